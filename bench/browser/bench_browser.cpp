// Browser benchmarks, side by side in one run, as ratios:
//   dispatch:   a dispatch of a 100 MB page against one of a 1 KB page, same local server
//   start-up:   the program to its setup window shown and idle, time and peak memory, against
//               a minimal Qt Widgets program
//   first page: the browser window showing a page against a bare QWebEngineView program
// Usage: bench_browser PROGRAM [ROUNDS]   (PROGRAM: the tolvineposter executable)
// Exits 1 when a ratio is above its goal.

#include "support/httpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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

using tolvine::test::HttpServer;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Goal
{
    const char* name;
    double ratio;
    double limit;
};
std::vector<Goal> goals;

void report(const char* name, const char* unit, double ours, double theirs, double limit)
{
    const double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf("  %-34s %10.2f %s vs %10.2f %s   ratio %.3f (goal <= %.2f) %s\n", name, ours, unit,
                theirs, unit, ratio, limit, ratio <= limit ? "ok" : "ABOVE GOAL");
    goals.push_back({name, ratio, limit});
}

// Time from spawn to exit, and peak resident memory, of one run of a program.
struct Run
{
    double ms = 0;
    double maxRssKb = 0;
    int status = -1;
};

Run spawnAndWait(const QString& program, const QStringList& extraEnv)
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
    QByteArray path = program.toLocal8Bit();
    char* argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    run.ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    run.maxRssKb = double(usage.ru_maxrss);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Starts a program and returns the milliseconds until it prints a line starting with
// "loaded", or -1. The server of this process answers while it waits.
double timeToLoaded(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QElapsedTimer clock;
    double ms = -1;
    QByteArray out;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        out += process.readAllStandardOutput();
        if (ms < 0 && out.contains("loaded")) {
            ms = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    loop.exec();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return ms;
}

QByteArray pageOfSize(qsizetype bytes)
{
    QByteArray html = "<html><head><title>TolvinePoster</title></head><body>\n";
    while (html.size() < bytes - 16)
        html += "<p>IP STAMP</p>\n";
    html += "</body></html>";
    return html;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_browser PROGRAM [ROUNDS]\n");
        return 2;
    }
    const QString program = args[1];
    const int rounds = args.size() > 2 ? args[2].toInt() : 10;
    const QDir here(QCoreApplication::applicationDirPath());

    QTemporaryDir temp;
    QDir(temp.path()).mkpath("home");
    QDir(temp.path()).mkpath("c");
    QDir(temp.path()).mkpath("data");
    const QStringList tolvineEnv = {
        "TOLVINE_HOME=" + temp.filePath("home"),
        "TOLVINE_DRIVE_C=" + temp.filePath("c"),
        "TOLVINE_DATA_DIR=" + temp.filePath("data"),
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : tolvineEnv)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    // The engine settings the program makes for itself, given to the bare program as well.
    if (::geteuid() == 0 && !env.contains("QTWEBENGINE_DISABLE_SANDBOX"))
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (env.value("QT_QPA_PLATFORM") == QLatin1String("offscreen") && !env.contains("QTWEBENGINE_CHROMIUM_FLAGS"))
        env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    HttpServer server;
    const QByteArray small = pageOfSize(1024);
    server.servePage("/small.htm", small);
    server.serveBig("/big.htm", qint64(100) * 1024 * 1024);
    server.servePage("/page.htm", pageOfSize(16 * 1024));

    std::printf("browser benchmarks, %d rounds each, medians\n", rounds);

    // Dispatch: the request control reads only the headers of the big page.
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardErrorFile(QProcess::nullDevice());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        process.start(here.filePath("bench_browser_window"),
                      {"dispatch", server.url("/small.htm"), server.url("/big.htm"), QString::number(rounds)});
        loop.exec();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        std::vector<double> smallMs, bigMs;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 3 || f[0] != "dispatch")
                continue;
            (f[1].endsWith("/big.htm") ? bigMs : smallMs).push_back(f[2].toDouble() / 1e6);
        }
        if (smallMs.empty() || bigMs.empty()) {
            std::printf("  dispatch: no figures (exit %d)\n", process.exitCode());
            goals.push_back({"dispatch", 99, 1.2});
        } else {
            report("dispatch 100 MB vs 1 KB page", "ms", median(bigMs), median(smallMs), 1.2);
            const int bigRequests = std::max(1, server.requestCount("/big.htm"));
            std::printf("  %-34s %10.2f MB over %d requests (page 100 MB)\n", "big page body sent",
                        server.bodyBytesSent("/big.htm") / 1048576.0, bigRequests);
        }
    }

    // Start-up to the setup window shown and idle.
    {
        std::vector<double> oursMs, theirsMs, oursKb, theirsKb;
        const QString minimal = here.filePath("bench_minimal_widgets");
        QStringList quitEnv = tolvineEnv;
        quitEnv << "TOLVINE_QUIT_WHEN_IDLE=1";
        spawnAndWait(program, quitEnv); // warm the file cache for both
        spawnAndWait(minimal, {});
        int failures = 0;
        for (int i = 0; i < rounds; ++i) {
            const Run ours = spawnAndWait(program, quitEnv);
            const Run theirs = spawnAndWait(minimal, {});
            failures += (ours.status != 0) + (theirs.status != 0);
            oursMs.push_back(ours.ms);
            theirsMs.push_back(theirs.ms);
            oursKb.push_back(ours.maxRssKb);
            theirsKb.push_back(theirs.maxRssKb);
        }
        if (failures)
            std::printf("  start-up: %d runs did not exit cleanly\n", failures);
        report("start-up to idle setup window", "ms", median(oursMs), median(theirsMs), 1.3);
        report("start-up peak memory", "MB", median(oursKb) / 1024, median(theirsKb) / 1024, 1.3);
    }

    // First page shown.
    {
        std::vector<double> oursMs, theirsMs;
        const QString page = server.url("/page.htm");
        const QString window = here.filePath("bench_browser_window");
        const QString bare = here.filePath("bench_bare_webengine");
        timeToLoaded(window, {"page", page}, env); // warm-up: caches, the browser profile
        timeToLoaded(bare, {page}, env);
        const int pageRounds = std::max(3, rounds / 2);
        for (int i = 0; i < pageRounds; ++i) {
            oursMs.push_back(timeToLoaded(window, {"page", page}, env));
            theirsMs.push_back(timeToLoaded(bare, {page}, env));
        }
        if (std::count(oursMs.begin(), oursMs.end(), -1.0) || std::count(theirsMs.begin(), theirsMs.end(), -1.0)) {
            std::printf("  first page: some runs never showed the page\n");
            goals.push_back({"first page", 99, 1.2});
        }
        report("first page in the browser window", "ms", median(oursMs), median(theirsMs), 1.2);
    }

    const bool met = std::all_of(goals.begin(), goals.end(), [](const Goal& g) { return g.ratio <= g.limit; });
    std::printf("%s\n", met ? "all browser goals met" : "some browser goals NOT met");
    return met ? 0 : 1;
}
