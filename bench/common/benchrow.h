#pragma once

// What every benchmark shares: medians, paired rounds, whole-process runs (wall time, peak
// resident memory), and the rows of the figures table that scripts/bench collects:
//   ROW<TAB>what<TAB>ours<TAB>yardstick<TAB>ratio<TAB>goal<TAB>PASS|FAIL|UNSURE
// A ratio from paired rounds is the median of the rounds' own ratios, printed with its spread
// (the middle half of them); when that spread reaches across the goal, the row says UNSURE
// instead of a PASS or FAIL that the noise of this run picked.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One row of the table; returns whether it passed. ratio < 0: no figure (a failed run).
inline bool row(const QString& what, const QString& ours, const QString& yardstick, double ratio,
                const QString& goal, bool pass)
{
    if (ratio < 0)
        pass = false;
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(what), qPrintable(ours),
                qPrintable(yardstick), ratio < 0 ? "-" : qPrintable(QString::number(ratio, 'f', 2)),
                qPrintable(goal), pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}

// The value at fraction q (0..1) of the sorted values, between neighbours.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const auto low = size_t(at);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - double(low));
}

// Rounds of ours against the yardstick, taken in turns (each goes first in every other round),
// so that a slower minute of a busy machine falls on both.
struct Paired
{
    std::vector<double> ours, theirs;
    int failures = 0;

    void add(double oursValue, double theirsValue)
    {
        if (oursValue <= 0 || theirsValue <= 0) {
            ++failures;
            return;
        }
        ours.push_back(oursValue);
        theirs.push_back(theirsValue);
    }
    std::vector<double> ratios() const
    {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size(); ++i)
            r.push_back(ours[i] / theirs[i]);
        return r;
    }
    double ratio() const { return ours.empty() ? -1 : median(ratios()); }
    double low() const { return quantile(ratios(), 0.25); }
    double high() const { return quantile(ratios(), 0.75); }
    QString spread() const
    {
        return QStringLiteral("%1 [%2-%3], %4 rounds")
            .arg(ratio(), 0, 'f', 2)
            .arg(low(), 0, 'f', 2)
            .arg(high(), 0, 'f', 2)
            .arg(ours.size());
    }
};

inline bool rowOf(const QString& what, const QString& ours, const QString& yardstick,
                  const QString& ratio, const QString& goal, const char* verdict)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(what), qPrintable(ours),
                qPrintable(yardstick), qPrintable(ratio), qPrintable(goal), verdict);
    std::fflush(stdout);
    return std::strcmp(verdict, "PASS") == 0;
}

// A paired row whose goal is "ratio <= limit" (atMost) or "ratio >= limit". A failed round,
// or fewer than 11, fails it.
inline bool pairedRow(const QString& what, const QString& ours, const QString& yardstick,
                      const Paired& p, double limit, bool atMost = true)
{
    const QString goal = QStringLiteral("%1 %2").arg(atMost ? "<=" : ">=").arg(limit, 0, 'f', 2);
    if (p.failures || p.ours.size() < 11)
        return rowOf(
            what, ours, yardstick,
            QStringLiteral("- (%1 failed runs, %2 rounds)").arg(p.failures).arg(p.ours.size()),
            goal, "FAIL");
    const bool allMeet = atMost ? p.high() <= limit : p.low() >= limit;
    const bool noneMeet = atMost ? p.low() > limit : p.high() < limit;
    return rowOf(what, ours, yardstick, p.spread(), goal,
                 allMeet    ? "PASS"
                 : noneMeet ? "FAIL"
                            : "UNSURE");
}

// A row whose goal is "ratio <= limit".
inline bool rowAtMost(const QString& what, const QString& ours, const QString& yardstick,
                      double ratio, double limit)
{
    return row(what, ours, yardstick, ratio, QStringLiteral("<= %1").arg(limit, 0, 'f', 2),
               ratio >= 0 && ratio <= limit);
}

// A row whose goal is "ratio >= limit".
inline bool rowAtLeast(const QString& what, const QString& ours, const QString& yardstick,
                       double ratio, double limit)
{
    return row(what, ours, yardstick, ratio, QStringLiteral(">= %1").arg(limit, 0, 'f', 2),
               ratio >= limit);
}

// One whole run of a program: from fork to exit, its peak resident memory (wait4's
// ru_maxrss), measured by bench_run (bench_run.cpp says why a process of its own).
struct Run
{
    double ms = 0;
    double maxRssKb = 0;
    int status = -1;      // exit code, -1 when killed or not started
    double mappedMs = -1; // fork to the first window mapped (mapped runs only), -1: none
};

// Runs program with args, extraEnv added to this process's environment, its output to
// /dev/null (stdoutFile: standard output there instead).
// mapped: also the time to its first window mapped on the X display.
inline Run spawnAndWait(const QString& program, const QStringList& args,
                        const QStringList& extraEnv = {}, const QString& stdoutFile = {},
                        bool mapped = false)
{
    Run run;
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("result"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_run")),
        (mapped ? QStringList{QStringLiteral("--mapped")} : QStringList{}) +
            QStringList{result, stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile,
                        program} +
            args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return run;
    QFile f(result);
    if (!f.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    if (fields.size() != 4)
        return run;
    run.ms = fields[0].toDouble();
    run.maxRssKb = fields[1].toDouble();
    run.status = fields[2].toInt();
    run.mappedMs = fields[3].toDouble();
    return run;
}

inline QString ms(double v)
{
    return QStringLiteral("%1 ms").arg(v, 0, 'f', v < 10 ? 2 : 1);
}

inline QString mib(double kb)
{
    return QStringLiteral("%1 MiB").arg(kb / 1024.0, 0, 'f', 1);
}

} // namespace bench
