// Browser benchmarks, side by side in one run, as ratios, on the X display of bench/browser/run
// (Xvfb, the real xcb platform):
//   dispatch:   a dispatch of a 100 MB page against one of a 1 KB page, same local server
//   start-up:   the program to its setup window mapped, painted and idle, time and peak memory
//               of the whole process, against a minimal Qt Widgets program doing the same
//   first page: the browser window showing a page against a bare QWebEngineView program, time
//               and the peak memory of the whole process tree (the engine's helper processes)
// Usage: bench_browser PROGRAM [ROUNDS]   (PROGRAM: the tolvineposter executable)
// Prints one ROW line per figure (bench/common/benchrow.h); exits 1 when one misses its goal.

#include "benchrow.h"
#include "support/base/httpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

using bench::median;
using tolvine::test::HttpServer;

namespace {

bool allMet = true;

// Proportional set size (shared pages split between the processes that map them) of one
// process in kB, or 0 when it is gone.
qint64 pssKb(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The process and all its descendants, from the parents in /proc/PID/stat.
std::vector<qint64> processTree(qint64 root)
{
    std::multimap<qint64, qint64> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toLongLong(), pid);
    }
    std::vector<qint64> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

// One program against its yardstick, in runs taken in turns.
struct Turns
{
    std::vector<double> oursMs, theirsMs, oursKb, theirsKb;
    int failures = 0;
};

// The time row and the peak memory row of the medians; a failed run fails both.
void timeAndMemoryRows(const Turns& t, const QString& timeWhat, const QString& memoryWhat,
                       const QString& yardstick, double limit)
{
    const double bad = t.failures ? -1 : 1;
    allMet &= bench::rowAtMost(timeWhat, bench::ms(median(t.oursMs)),
                               yardstick + ' ' + bench::ms(median(t.theirsMs)),
                               bad * median(t.oursMs) / median(t.theirsMs), limit);
    allMet &= bench::rowAtMost(memoryWhat, bench::mib(median(t.oursKb)),
                               yardstick + ' ' + bench::mib(median(t.theirsKb)),
                               bad * median(t.oursKb) / median(t.theirsKb), limit);
}

struct Shown
{
    double ms = -1;    // until the program printed "loaded", -1: never
    double peakKb = 0; // the largest sum of PSS over the process tree, sampled every 20 ms
};

// Starts a program and measures until it prints a line starting with "loaded" (and then quits
// by itself). The server of this process answers while it waits.
Shown showPage(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QElapsedTimer clock;
    Shown shown;
    QByteArray out;
    QTimer sampler;
    const auto sample = [&] {
        if (process.processId() <= 0)
            return;
        qint64 sum = 0;
        for (qint64 pid : processTree(process.processId()))
            sum += pssKb(pid);
        shown.peakKb = std::max(shown.peakKb, double(sum));
    };
    QObject::connect(&sampler, &QTimer::timeout, &loop, sample);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        out += process.readAllStandardOutput();
        if (shown.ms < 0 && out.contains("loaded")) {
            shown.ms = double(clock.nsecsElapsed()) / 1e6;
            sample();
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    sampler.start(20);
    loop.exec();
    sampler.stop();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return shown;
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

    HttpServer server;
    const QByteArray small = pageOfSize(1024);
    server.servePage("/small.htm", small);
    server.serveBig("/big.htm", qint64(100) * 1024 * 1024);
    server.servePage("/page.htm", pageOfSize(16 * 1024));

    std::printf("browser benchmarks on %s (%s), %d rounds each, medians\n",
                qPrintable(env.value("DISPLAY")), qPrintable(env.value("QT_QPA_PLATFORM")), rounds);

    // Dispatch: the request control reads only the headers of the big page.
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardErrorFile(QProcess::nullDevice());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        process.start(here.filePath("bench_browser_window"),
                      {"dispatch", server.url("/small.htm"), server.url("/big.htm"),
                       QString::number(rounds)});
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
        const char* what = "browser: dispatch of a 100 MB page";
        if (smallMs.empty() || bigMs.empty()) {
            std::printf("  dispatch: no figures (exit %d)\n", process.exitCode());
            allMet &= bench::rowAtMost(what, "-", "-", -1, 1.2);
        } else {
            allMet &= bench::rowAtMost(what, bench::ms(median(bigMs)),
                                       "dispatch of a 1 KB page " + bench::ms(median(smallMs)),
                                       median(bigMs) / median(smallMs), 1.2);
            const int bigRequests = std::max(1, server.requestCount("/big.htm"));
            std::printf("  big page body sent: %.2f MiB over %d requests (page 100 MiB)\n",
                        double(server.bodyBytesSent("/big.htm")) / 1048576.0, bigRequests);
        }
    }

    // Start-up to the setup window mapped and idle, whole processes.
    {
        Turns t;
        const QString minimal = here.filePath("bench_minimal_widgets");
        QStringList quitEnv = tolvineEnv;
        quitEnv << "TOLVINE_QUIT_WHEN_IDLE=1";
        bench::spawnAndWait(program, {}, quitEnv); // warm the file cache for both
        bench::spawnAndWait(minimal, {});
        for (int i = 0; i < rounds; ++i) {
            // Each goes first in every other round.
            bench::Run ours, theirs;
            if (i % 2) {
                theirs = bench::spawnAndWait(minimal, {});
                ours = bench::spawnAndWait(program, {}, quitEnv);
            } else {
                ours = bench::spawnAndWait(program, {}, quitEnv);
                theirs = bench::spawnAndWait(minimal, {});
            }
            t.failures += (ours.status != 0) + (theirs.status != 0);
            t.oursMs.push_back(ours.ms);
            t.theirsMs.push_back(theirs.ms);
            t.oursKb.push_back(ours.maxRssKb);
            t.theirsKb.push_back(theirs.maxRssKb);
        }
        if (t.failures)
            std::printf("  start-up: %d runs did not exit cleanly\n", t.failures);
        timeAndMemoryRows(t, "setup window mapped and idle on X (xcb), whole process: time",
                          "the same: peak memory (ru_maxrss)", "bare Qt Widgets window", 1.3);
    }

    // First page shown, whole process trees.
    {
        Turns t;
        const QString page = server.url("/page.htm");
        const QString window = here.filePath("bench_browser_window");
        const QString bare = here.filePath("bench_bare_webengine");
        showPage(window, {"page", page}, env); // warm-up: caches, the browser profile
        showPage(bare, {page}, env);
        const int pageRounds = std::max(3, rounds / 2);
        for (int i = 0; i < pageRounds; ++i) {
            Shown ours, theirs;
            if (i % 2) {
                theirs = showPage(bare, {page}, env);
                ours = showPage(window, {"page", page}, env);
            } else {
                ours = showPage(window, {"page", page}, env);
                theirs = showPage(bare, {page}, env);
            }
            t.failures += (ours.ms < 0) + (theirs.ms < 0);
            t.oursMs.push_back(ours.ms);
            t.theirsMs.push_back(theirs.ms);
            t.oursKb.push_back(ours.peakKb);
            t.theirsKb.push_back(theirs.peakKb);
        }
        if (t.failures)
            std::printf("  first page: %d runs never showed the page\n", t.failures);
        timeAndMemoryRows(t, "browser window, first page shown on X (xcb): time",
                          "the same: peak memory of the process tree (sum of PSS)",
                          "bare QWebEngineView program", 1.2);
    }

    std::printf("%s\n", allMet ? "all browser goals met" : "some browser goals NOT met");
    return allMet ? 0 : 1;
}
