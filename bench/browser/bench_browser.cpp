// Browser benchmarks, side by side in one run, as ratios, on the X display of bench/browser/run
// (Xvfb, the real xcb platform):
//   dispatch:   a dispatch of a 100 MB page against one of a 1 KB page, same local server
//   start-up:   the program from fork to its setup window mapped, and to painted and idle
//               (the whole process), time and peak memory, against a minimal Qt Widgets
//               program doing the same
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

// The time row and the peak memory row of paired rounds.
void timeAndMemoryRows(const bench::Paired& time, const bench::Paired& memory,
                       const QString& timeWhat, const QString& memoryWhat, const QString& yardstick,
                       double timeLimit, double memoryLimit)
{
    allMet &= bench::pairedRow(timeWhat, bench::ms(median(time.ours)),
                               yardstick + ' ' + bench::ms(median(time.theirs)), time, timeLimit);
    allMet &=
        bench::pairedRow(memoryWhat, bench::mib(median(memory.ours)),
                         yardstick + ' ' + bench::mib(median(memory.theirs)), memory, memoryLimit);
}

struct Shown
{
    double ms = -1;    // until the program printed "loaded", -1: never
    double peakKb = 0; // the largest sum of PSS over the process tree, sampled every 20 ms
};

// Starts a program and measures until it prints a line starting with "loaded" (and then quits
// by itself). The server of this process answers while it waits. Memory is sampled only when
// asked for: reading every process's smaps_rollup each 20 ms adds the same time to both sides,
// which would shrink the time ratio.
Shown showPage(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               bool sampleMemory)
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
            if (sampleMemory)
                sample();
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    if (sampleMemory)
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
    const int rounds = std::max(11, args.size() > 2 ? args[2].toInt() : 11);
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
        // Each round dispatched both: a pair.
        bench::Paired pairs;
        for (size_t i = 0; i < std::min(smallMs.size(), bigMs.size()); ++i)
            pairs.add(bigMs[i], smallMs[i]);
        const char* what = "browser: dispatch of a 100 MB page";
        if (smallMs.empty() || bigMs.empty()) {
            std::printf("  dispatch: no figures (exit %d)\n", process.exitCode());
            allMet &= bench::pairedRow(what, "-", "-", pairs, 1.2);
        } else {
            allMet &= bench::pairedRow(what, bench::ms(median(bigMs)),
                                       "dispatch of a 1 KB page " + bench::ms(median(smallMs)),
                                       pairs, 1.2);
            const int bigRequests = std::max(1, server.requestCount("/big.htm"));
            std::printf("  big page body sent: %.2f MiB over %d requests (page 100 MiB)\n",
                        double(server.bodyBytesSent("/big.htm")) / 1048576.0, bigRequests);
        }
    }

    // Start-up: fork to the setup window mapped, and the whole process to idle and exit.
    {
        bench::Paired mapped, idle, memory;
        const QString minimal = here.filePath("bench_minimal_widgets");
        QStringList quitEnv = tolvineEnv;
        quitEnv << "TOLVINE_QUIT_WHEN_IDLE=1";
        const auto ours = [&] { return bench::spawnAndWait(program, {}, quitEnv, {}, true); };
        const auto theirs = [&] { return bench::spawnAndWait(minimal, {}, {}, {}, true); };
        ours(); // warm the file cache for both
        theirs();
        for (int i = 0; i < rounds; ++i) {
            // Each goes first in every other round.
            bench::Run o, t;
            if (i % 2) {
                t = theirs();
                o = ours();
            } else {
                o = ours();
                t = theirs();
            }
            const bool clean = o.status == 0 && t.status == 0;
            mapped.add(clean ? o.mappedMs : -1, t.mappedMs);
            idle.add(clean ? o.ms : -1, t.ms);
            memory.add(clean ? o.maxRssKb : -1, t.maxRssKb);
        }
        if (mapped.failures)
            std::printf("  start-up: %d rounds did not exit cleanly or map no window\n",
                        mapped.failures);
        allMet &= bench::pairedRow(
            "fork to the setup window mapped on X (xcb): time", bench::ms(median(mapped.ours)),
            "bare Qt Widgets window " + bench::ms(median(mapped.theirs)), mapped, 1.3);
        timeAndMemoryRows(idle, memory,
                          "setup window mapped, painted and idle, whole process: time",
                          "the same: peak memory (ru_maxrss)", "bare Qt Widgets window", 1.3, 1.3);
    }

    // First page shown, whole process trees.
    {
        bench::Paired time, memory;
        const QString page = server.url("/page.htm");
        const QString window = here.filePath("bench_browser_window");
        const QString bare = here.filePath("bench_bare_webengine");
        showPage(window, {"page", page}, env, false); // warm-up: caches, the browser profile
        showPage(bare, {page}, env, false);
        // Rounds for the time, then rounds for the memory.
        for (int i = 0; i < 2 * rounds; ++i) {
            const bool memoryRound = i >= rounds;
            Shown ours, theirs;
            if (i % 2) {
                theirs = showPage(bare, {page}, env, memoryRound);
                ours = showPage(window, {"page", page}, env, memoryRound);
            } else {
                ours = showPage(window, {"page", page}, env, memoryRound);
                theirs = showPage(bare, {page}, env, memoryRound);
            }
            if (memoryRound)
                memory.add(ours.ms < 0 ? -1 : ours.peakKb, theirs.ms < 0 ? -1 : theirs.peakKb);
            else
                time.add(ours.ms, theirs.ms);
        }
        if (time.failures)
            std::printf("  first page: %d rounds never showed the page\n", time.failures);
        timeAndMemoryRows(time, memory, "browser window, first page shown on X (xcb): time",
                          "the same: peak memory of the process tree (sum of PSS)",
                          "bare QWebEngineView program", 1.1, 1.2);
    }

    std::printf("%s\n", allMet ? "all browser goals met" : "some browser goals NOT met");
    return allMet ? 0 : 1;
}
