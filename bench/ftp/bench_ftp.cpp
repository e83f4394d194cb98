// FTP side by side with the curl command line, on local servers (pyftpdlib and vsftpd):
//   throughput: a large upload and download through the FTP control against curl, in MiB/s;
//   headless publish: the whole `tolvineposter-cli publish` process (page written, uploaded
//     as the program does it, on vsftpd) against a whole `curl -T` process uploading the same
//     page to the same server: wall time and peak memory;
//   in-process (not judged): the FTP control's publish against the bare upload by libcurl.
//   listing: a remote listing of 100,000 and 1,000,000 entries through the FTP control against
//     curl's LIST, its time and memory (--no-listing: not run);
// Usage: bench_ftp CLI [--size-mb N] [--rounds N] [--publishes N] [--no-listing]
// Prints one ROW line per figure (bench/common/benchrow.h); exits 1 when one misses its goal.

#include "base/ftp/curlftpcontrol.h"
#include "benchrow.h"
#include "support/base/ftpserver.h"
#include "support/base/vsftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <functional>
#include <malloc.h>
#include <sys/stat.h>
#include <vector>

using bench::median;
using tolvine::CurlFtpControl;
using tolvine::FtpStatus;
using tolvine::test::FtpServer;
using tolvine::test::VsftpServer;

namespace {

QString curlProgram;
bool allMet = true;
constexpr double kMiB = 1024.0 * 1024.0;

bool writeRandomFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (qsizetype i = 0; i < block.size(); i += 4) {
        const quint32 v = gen.generate();
        memcpy(block.data() + i, &v, 4);
    }
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// One server as the benchmark sees it: where to log in and where files go.
struct Server
{
    QString name;
    QString host; // 127.0.0.1:PORT
    QString user;
    QString password;
    QString dir; // the writable folder, as the server names it
};

// An ftp:// address of a file in the server's folder for curl, its path from the root.
QString curlUrl(const Server& s, const QString& name)
{
    QString path = s.dir;
    if (!path.endsWith('/'))
        path += '/';
    return QStringLiteral("ftp://%1/%2%3")
        .arg(s.host, path.startsWith('/') ? QStringLiteral("%2F") : QString(),
             path.mid(path.startsWith('/') ? 1 : 0) + name);
}

QStringList curlLogin(const Server& s)
{
    return {QStringLiteral("-u"), s.user + ':' + s.password, QStringLiteral("--ftp-method"),
            QStringLiteral("singlecwd")};
}

bool login(CurlFtpControl& ftp, const Server& s)
{
    ftp.setRemoteHost(s.host);
    ftp.setLoginUser(s.user);
    ftp.setLoginPassword(s.password);
    const FtpStatus status = ftp.Connect();
    if (!status.ok())
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(status.text));
    return status.ok() && ftp.setWorkingDirectory(s.dir).ok();
}

// Bytes a second of one curl transfer, by curl's own clock (-w %{time_total}: its connect, login
// and transfer, not its start-up, as the control's figure has none), or -1.
double curlRate(const QStringList& args, qint64 bytes)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    const bench::Run run = bench::spawnAndWait(
        curlProgram,
        QStringList{QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("%{time_total}")} +
            args,
        {}, out);
    QFile f(out);
    const double seconds =
        run.status == 0 && f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toDouble() : 0;
    return seconds > 0 ? double(bytes) / seconds : -1;
}

void throughput(const Server& s, const QString& big, const QString& localDir, qint64 bytes,
                int rounds)
{
    std::vector<double> ctlUp, ctlDown, curlUp, curlDown;
    CurlFtpControl ftp;
    if (!login(ftp, s)) {
        allMet = false;
        return;
    }
    ftp.setBinaryTransfer(true);
    bool ok = true;
    auto timed = [&](std::vector<double>& into, const std::function<bool()>& transfer) {
        QElapsedTimer clock;
        clock.start();
        const bool done = transfer();
        const double rate = double(bytes) / (double(clock.nsecsElapsed()) / 1e9);
        if (done)
            into.push_back(rate);
        ok &= done;
        if (!done)
            std::fprintf(stderr, "%s: a transfer failed\n", qPrintable(s.name));
    };
    auto controlUp = [&] {
        timed(ctlUp, [&] {
            ftp.setLocalFile(big);
            ftp.setRemoteFile(QStringLiteral("control.bin"));
            return ftp.PutFile().ok();
        });
    };
    auto controlDown = [&] {
        timed(ctlDown, [&] {
            ftp.setLocalFile(QDir(localDir).filePath(QStringLiteral("control-down.bin")));
            ftp.setRemoteFile(QStringLiteral("control.bin"));
            return ftp.GetFile().ok();
        });
    };
    auto commandUp = [&] {
        const double r = curlRate(
            curlLogin(s) + QStringList{QStringLiteral("-T"), big, curlUrl(s, "curl.bin")}, bytes);
        ok &= r > 0;
        if (r > 0)
            curlUp.push_back(r);
    };
    auto commandDown = [&] {
        const double r = curlRate(
            curlLogin(s) + QStringList{QStringLiteral("-o"),
                                       QDir(localDir).filePath(QStringLiteral("curl-down.bin")),
                                       curlUrl(s, "curl.bin")},
            bytes);
        ok &= r > 0;
        if (r > 0)
            curlDown.push_back(r);
    };
    bench::Paired up, down;
    for (int round = 0; round < rounds && ok; ++round) {
        // Each goes first in every other round, so neither always meets a warmer cache.
        const size_t before[] = {ctlUp.size(), curlUp.size(), ctlDown.size(), curlDown.size()};
        if (round % 2 == 0) {
            controlUp(), commandUp(), controlDown(), commandDown();
        } else {
            commandUp(), controlUp(), commandDown(), controlDown();
        }
        const auto last = [](const std::vector<double>& v, size_t was) {
            return v.size() > was ? v.back() : -1.0;
        };
        up.add(last(ctlUp, before[0]), last(curlUp, before[1]));
        down.add(last(ctlDown, before[2]), last(curlDown, before[3]));
    }
    ftp.Disconnect();
    const QString size = QStringLiteral("%1 MiB").arg(double(bytes) / kMiB, 0, 'f', 0);
    auto rate = [](const std::vector<double>& v) {
        return QStringLiteral("%1 MiB/s").arg(median(v) / kMiB, 0, 'f', 0);
    };
    auto one = [&](const QString& what, const bench::Paired& p, const char* yard, double limit) {
        const bool have = ok && !p.ours.empty();
        allMet &= bench::pairedRow(
            QStringLiteral("FTP control, %1 %2 (%3), throughput").arg(size, what, s.name),
            have ? rate(p.ours) : "-",
            QStringLiteral("%1 %2").arg(yard, have ? rate(p.theirs) : "-"), p, limit, false);
    };
    one(QStringLiteral("upload"), up, "curl -T", 0.97);
    one(QStringLiteral("download"), down, "curl", 0.95);
}

// What curl -T does, in this process: one upload on a fresh handle, then its cleanup, which
// says QUIT. Milliseconds, or -1.
double libcurlPublish(const QString& url, const QString& file, const QString& userpass)
{
    QElapsedTimer clock;
    clock.start();
    FILE* in = std::fopen(QFile::encodeName(file).constData(), "rb");
    if (!in)
        return -1;
    CURL* h = curl_easy_init();
    const QByteArray u = url.toUtf8();
    const QByteArray up = userpass.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_USERPWD, up.constData());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, in);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    std::fclose(in);
    return rc == CURLE_OK ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

// The headless command against curl -T, whole processes, on one server. htmlFile: a big
// --html-file (its page is what curl uploads then).
void publish(const QString& cli, const Server& s, const QString& localDir, int publishes,
             const QString& htmlFile = {})
{
    const QDir local(localDir);
    local.mkpath(QStringLiteral("home"));
    local.mkpath(QStringLiteral("data"));
    const QString page = local.filePath(QStringLiteral("tolvine.htm"));
    const QStringList env = {
        "TOLVINE_HOME=" + local.filePath(QStringLiteral("home")),
        "TOLVINE_DRIVE_C=" + localDir,
        "TOLVINE_DATA_DIR=" + local.filePath(QStringLiteral("data")),
    };
    // The address is given: the command publishes no loopback address of its own accord.
    const QStringList args = {QStringLiteral("publish"),
                              QStringLiteral("--host"),
                              s.host,
                              QStringLiteral("--dir"),
                              s.dir,
                              QStringLiteral("--address"),
                              QStringLiteral("192.0.2.10"),
                              QStringLiteral("--web"),
                              QStringLiteral("--page"),
                              page};
    const QStringList bigArgs =
        htmlFile.isEmpty() ? args : args + QStringList{QStringLiteral("--html-file"), htmlFile};
    const bench::Run first =
        bench::spawnAndWait(cli, bigArgs, env); // warm-up, and the page for curl
    if (first.status != 0 || !QFile::exists(page)) {
        std::fprintf(stderr, "publish failed (exit %d)\n", first.status);
        allMet = false;
        return;
    }
    const QStringList curlArgs = QStringList{QStringLiteral("-sS")} + curlLogin(s) +
                                 QStringList{QStringLiteral("-T"), page, curlUrl(s, "tolvine.htm")};
    bench::spawnAndWait(curlProgram, curlArgs);
    if (!htmlFile.isEmpty()) {
        bench::Paired time, memory;
        for (int i = 0; i < publishes; ++i) {
            bench::Run ours, theirs;
            if (i % 2) {
                theirs = bench::spawnAndWait(curlProgram, curlArgs);
                ours = bench::spawnAndWait(cli, bigArgs, env);
            } else {
                ours = bench::spawnAndWait(cli, bigArgs, env);
                theirs = bench::spawnAndWait(curlProgram, curlArgs);
            }
            const bool clean = ours.status == 0 && theirs.status == 0;
            time.add(clean ? ours.ms : -1, theirs.ms);
            memory.add(clean ? ours.maxRssKb : -1, theirs.maxRssKb);
        }
        const double pageMiB = double(QFileInfo(page).size()) / kMiB;
        allMet &= bench::pairedRow(
            QStringLiteral("headless publish with a 16 MiB --html-file (%1, page %2 MiB), whole "
                           "process: wall time")
                .arg(s.name)
                .arg(pageMiB, 0, 'f', 1),
            bench::ms(median(time.ours)), "curl -T of that page " + bench::ms(median(time.theirs)),
            time, 1.6);
        bench::rowOf(QStringLiteral("the same: peak memory (ru_maxrss)"),
                     bench::mib(median(memory.ours)),
                     "curl -T " + bench::mib(median(memory.theirs)), memory.spread(),
                     QStringLiteral("none (information)"), "PASS");
        return;
    }

    const QString floor =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_core_curl"));
    std::vector<double> floorMs, floorKb;
    bench::Paired wall, peak, inProcess;
    int failures = 0;
    for (int i = 0; i < publishes; ++i) {
        bench::Run ours, theirs;
        if (i % 2) {
            theirs = bench::spawnAndWait(curlProgram, curlArgs);
            ours = bench::spawnAndWait(cli, args, env);
        } else {
            ours = bench::spawnAndWait(cli, args, env);
            theirs = bench::spawnAndWait(curlProgram, curlArgs);
        }
        const bool clean = ours.status == 0 && theirs.status == 0;
        wall.add(clean ? ours.ms : -1, theirs.ms);
        peak.add(clean ? ours.maxRssKb : -1, theirs.maxRssKb);
        const bench::Run bare = bench::spawnAndWait(floor, {});
        failures += bare.status != 0;
        floorMs.push_back(bare.ms);
        floorKb.push_back(bare.maxRssKb);

        QElapsedTimer clock;
        clock.start();
        bool done = false;
        {
            CurlFtpControl publisher;
            done = login(publisher, s);
            publisher.setBinaryTransfer(true);
            publisher.setLocalFile(page);
            publisher.setRemoteFile(QStringLiteral("tolvine.htm"));
            done = done && publisher.PutFile().ok();
            publisher.Disconnect();
        }
        const double ctl = done ? double(clock.nsecsElapsed()) / 1e6 : -1;
        inProcess.add(ctl,
                      libcurlPublish(curlUrl(s, "tolvine.htm"), page, s.user + ':' + s.password));
    }
    if (failures)
        std::printf("  publish (%s): %d runs failed\n", qPrintable(s.name), failures);
    allMet &= bench::pairedRow(
        QStringLiteral("headless publish of the page (%1), whole process: wall time").arg(s.name),
        bench::ms(median(wall.ours)), "curl -T of the same page " + bench::ms(median(wall.theirs)),
        wall, 1.4);
    allMet &= bench::pairedRow(QStringLiteral("the same: peak memory (ru_maxrss)"),
                               bench::mib(median(peak.ours)),
                               "curl -T " + bench::mib(median(peak.theirs)), peak, 1.75);
    bench::row(QStringLiteral(
                   "floor: a program on Qt Core and libcurl that starts and ends, doing nothing"),
               bench::ms(median(floorMs)) + ", " + bench::mib(median(floorKb)),
               "curl -T " + bench::ms(median(wall.theirs)) + ", " + bench::mib(median(peak.theirs)),
               failures ? -1 : median(floorMs) / median(wall.theirs),
               QStringLiteral("none (information; ratio of times)"), true);
    bench::rowOf(
        QStringLiteral(
            "in-process: the FTP control's publish (connect, log in, cd, upload as the program "
            "does it, disconnect) (%1)")
            .arg(s.name),
        bench::ms(median(inProcess.ours)),
        "libcurl's bare upload, QUIT included " + bench::ms(median(inProcess.theirs)),
        inProcess.spread(), QStringLiteral("none (information)"), "PASS");
}

// Empty files named as people name them, a folder every thousand.
bool makeEntries(const QString& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(
            dir + QStringLiteral("/%1 Report-%2.txt")
                      .arg(i % 3 == 0 ? QStringLiteral("Holiday") : QStringLiteral("notes"))
                      .arg(i, 7, 10, QLatin1Char('0')));
        if (i % 1000 == 0 ? ::mkdir(path.constData(), 0755) != 0
                          : !QFile(path).open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// The peak resident memory of this process, kB; resetPeak() starts it again from now.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

bool resetPeak()
{
    // What the last round freed goes back to the system first: else this round reuses it and
    // seems to take nothing.
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A remote listing through the FTP control (entries read and handed on, as the pane gets them)
// against curl's LIST of the same folder by its own transfer clock; the memory the listing took
// against the listing's bytes. At two sizes: the larger one's time against curl's, over the
// smaller one's against curl's, says whether our reading is linear. The server's own time per
// entry grows with the folder (vsftpd sorts its listing), and curl's LIST meets the same server.
void listing(const Server& s, const QString& siteRoot, int rounds)
{
    const int sizes[] = {100000, 1000000};
    double perEntry[2] = {0, 0};
    double curlPerEntry[2] = {0, 0};
    std::vector<double> ratios[2];
    for (int k = 0; k < 2; ++k) {
        const int count = sizes[k];
        const QString name = QStringLiteral("list%1").arg(count);
        if (!QDir(siteRoot).mkpath(name) || !makeEntries(siteRoot + '/' + name, count)) {
            std::fprintf(stderr, "listing: could not make %d entries\n", count);
            allMet = false;
            return;
        }
        CurlFtpControl ftp;
        const QString dir = s.dir + '/' + name;
        if (!login(ftp, s) || !ftp.setWorkingDirectory(dir).ok()) {
            allMet = false;
            return;
        }
        qint64 seen = 0;
        QObject::connect(&ftp, &CurlFtpControl::NextDirectoryEntry, [&seen] { ++seen; });
        QTemporaryDir out;
        const QString bytesFile = out.filePath(QStringLiteral("list"));
        const QStringList curlArgs =
            curlLogin(s) + QStringList{QStringLiteral("-o"), bytesFile, curlUrl(s, name + '/')};
        bench::Paired time, memory;
        for (int r = 0; r < rounds; ++r) {
            const auto ours = [&] {
                seen = 0;
                resetPeak();
                const qint64 before = peakKb();
                QElapsedTimer clock;
                clock.start();
                const bool ok = ftp.ListDirectory(QString()).ok() && seen >= count;
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                return std::pair{ok ? ms : -1.0, double(peakKb() - before)};
            };
            const auto theirs = [&] {
                const double rate = curlRate(curlArgs, 1);
                return rate > 0 ? 1e3 / rate : -1.0; // ms
            };
            std::pair<double, double> o;
            double t = 0;
            if (r % 2) {
                t = theirs();
                o = ours();
            } else {
                o = ours();
                t = theirs();
            }
            const double listingKb = double(QFileInfo(bytesFile).size()) / 1024.0;
            time.add(o.first, t);
            memory.add(o.first > 0 ? std::max(1.0, o.second) : -1, listingKb);
        }
        ftp.Disconnect();
        const QString what = QStringLiteral("remote listing of %1 entries (%2), FTP control")
                                 .arg(QLocale::c().toString(count), s.name);
        allMet &= bench::pairedRow(what + QStringLiteral(": time"), bench::ms(median(time.ours)),
                                   "curl LIST " + bench::ms(median(time.theirs)), time, 1.4);
        allMet &= bench::pairedRow(
            QStringLiteral("the same: memory the listing took (peak growth)"),
            bench::mib(median(memory.ours)),
            "the listing's bytes " + bench::mib(median(memory.theirs)), memory, 3.0);
        perEntry[k] = median(time.ours) / count;
        curlPerEntry[k] = median(time.theirs) / count;
        ratios[k] = time.ratios();
        if (time.failures)
            ratios[k].clear();
        QDir(siteRoot + '/' + name).removeRecursively();
    }
    // Round i of the larger folder against round i of the smaller one, each against curl.
    bench::Paired growth;
    for (size_t i = 0; i < std::max(ratios[0].size(), ratios[1].size()); ++i)
        growth.add(i < ratios[1].size() ? ratios[1][i] : -1,
                   i < ratios[0].size() ? ratios[0][i] : -1);
    const auto us = [](double ms) { return QStringLiteral("%1 us").arg(ms * 1e3, 0, 'f', 2); };
    allMet &= bench::pairedRow(
        QStringLiteral("the listing's time per entry against curl LIST's, 1,000,000 against "
                       "100,000 entries (linear: 1)"),
        us(perEntry[1]) + " against " + us(perEntry[0]),
        "curl LIST " + us(curlPerEntry[1]) + " against " + us(curlPerEntry[0]), growth, 1.25);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int sizeMb = 200;
    int rounds = 11;
    int publishes = 30;
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_ftp CLI [--size-mb N] [--rounds N] [--publishes N]\n");
        return 2;
    }
    const QString cli = args[1];
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mb"))
            sizeMb = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(11, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--publishes"))
            publishes = std::max(11, args[i + 1].toInt());
    }
    curlProgram = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curlProgram.isEmpty()) {
        std::fprintf(stderr, "bench_ftp: the curl command line is not installed\n");
        return 1;
    }

    FtpServer pyftpdlib;
    if (!pyftpdlib.isRunning()) {
        std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(pyftpdlib.error()));
        return 1;
    }
    pyftpdlib.makeDir(QStringLiteral("/site"));
    VsftpServer vsftpd(VsftpServer::Model::Writable);
    if (!vsftpd.isRunning()) {
        std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(vsftpd.error()));
        return 1;
    }
    const std::vector<Server> servers = {
        {QStringLiteral("pyftpdlib"), pyftpdlib.host(), QString::fromLatin1(FtpServer::kWriter),
         QString::fromLatin1(FtpServer::kPassword), QStringLiteral("/site")},
        {QStringLiteral("vsftpd"), vsftpd.host(), QStringLiteral("anonymous"),
         QStringLiteral("bench@"), vsftpd.siteDir()},
    };

    QTemporaryDir local;
    const QString big = local.filePath(QStringLiteral("big.bin"));
    const qint64 bytes = qint64(sizeMb) * 1024 * 1024;
    if (!writeRandomFile(big, bytes))
        return 1;
    std::printf("ftp benchmarks: %d transfer rounds of %d MiB and %d publishes a server, medians\n",
                rounds, sizeMb, publishes);
    for (const Server& s : servers)
        throughput(s, big, local.path(), bytes, rounds);
    QFile::remove(big);
    QTemporaryDir dir;
    publish(cli, servers[1], dir.path(), publishes);
    // The largest --html-file the command takes, LF, CR LF and CR line ends and some UTF-8.
    QTemporaryDir bigDir;
    const QString html = bigDir.filePath(QStringLiteral("extra.html"));
    {
        QFile f(html);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text;
        const char* const ends[] = {"\n", "\r\n", "\n", "\r"};
        for (int i = 0; text.size() < 16 * 1024 * 1024; ++i)
            text += QByteArray("<p>Line ") + QByteArray::number(i).rightJustified(7, '0') +
                    ": servers up from 8 to 22 h, caf\xc3\xa9 open</p>" + ends[i % 4];
        text.truncate(16 * 1024 * 1024);
        f.write(text);
    }
    publish(cli, servers[1], bigDir.path(), std::max(11, publishes / 2), html);
    if (!args.contains(QStringLiteral("--no-listing")))
        listing(servers[1], vsftpd.siteDir(), rounds);
    std::printf("%s\n", allMet ? "all ftp goals met" : "some ftp goals NOT met");
    return allMet ? 0 : 1;
}
