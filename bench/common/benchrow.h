#pragma once

// What every benchmark shares: medians, whole-process runs (wall time, peak resident memory), and
// the rows of the figures table that scripts/bench collects:
//   ROW<TAB>what<TAB>ours<TAB>yardstick<TAB>ratio<TAB>goal<TAB>PASS|FAIL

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
    int status = -1; // exit code, -1 when killed or not started
};

// Runs program with args, extraEnv added to this process's environment, its output to
// /dev/null (stdoutFile: standard output there instead).
inline Run spawnAndWait(const QString& program, const QStringList& args,
                        const QStringList& extraEnv = {}, const QString& stdoutFile = {})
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
        QStringList{result, stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile,
                    program} +
            args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return run;
    QFile f(result);
    if (!f.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    if (fields.size() != 3)
        return run;
    run.ms = fields[0].toDouble();
    run.maxRssKb = fields[1].toDouble();
    run.status = fields[2].toInt();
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
