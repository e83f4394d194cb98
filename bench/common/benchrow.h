#pragma once

// What every benchmark shares: medians, whole-process runs measured by wait4 (wall time, peak
// resident memory), and the rows of the figures table that scripts/bench collects:
//   ROW<TAB>what<TAB>ours<TAB>yardstick<TAB>ratio<TAB>goal<TAB>PASS|FAIL

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

// One whole run of a program: from spawn to exit, its peak resident memory (wait4's
// ru_maxrss: the process itself, the largest of the children it waited for included).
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
    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const QString& kv : extraEnv)
        envStore.push_back(kv.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& kv : envStore)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> argStore{program.toLocal8Bit()};
    for (const QString& a : args)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = stdoutFile.isEmpty() ? QByteArray("/dev/null") : stdoutFile.toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    Run run;
    const int rc = posix_spawn(&pid, argStore[0].constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    run.ms = double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
    run.maxRssKb = double(usage.ru_maxrss);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
