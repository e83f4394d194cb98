// FTP control against the curl command line, side by side on one local pyftpdlib server:
// a large upload and download (throughput), and the whole page publish (time).
// Usage: bench_ftp [--size-mb N] [--rounds N] [--publishes N]

#include "support/ftpserver.h"
#include "transfer/curlftpcontrol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using tolvine::CurlFtpControl;
using tolvine::FtpStatus;
using test::FtpServer;

namespace {

QString curlProgram;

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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs curl; returns its own total time in seconds (-w %{time_total}), or -1. wallMs gets
// the time of the whole process.
double runCurl(const QStringList& args, double* wallMs = nullptr)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    curl.start(curlProgram, QStringList{QStringLiteral("-sS"), QStringLiteral("-w"),
                                        QStringLiteral("%{time_total}")} + args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    if (wallMs)
        *wallMs = double(clock.nsecsElapsed()) / 1e6;
    return curl.readAllStandardOutput().trimmed().toDouble();
}

bool login(CurlFtpControl& ftp, const FtpServer& server)
{
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
    ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
    const FtpStatus s = ftp.Connect();
    if (!s.ok())
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(s.text));
    return s.ok();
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
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    std::fclose(in);
    return rc == CURLE_OK ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

const char* verdict(bool met)
{
    return met ? "goal met" : "goal MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int sizeMb = 200;
    int rounds = 7;
    int publishes = 30;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mb"))
            sizeMb = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--publishes"))
            publishes = std::max(1, args[i + 1].toInt());
    }
    curlProgram = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curlProgram.isEmpty()) {
        std::fprintf(stderr, "bench_ftp: the curl command line is not installed\n");
        return 1;
    }

    FtpServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir local;
    const QString big = local.filePath(QStringLiteral("big.bin"));
    const qint64 bytes = qint64(sizeMb) * 1024 * 1024;
    if (!writeRandomFile(big, bytes))
        return 1;
    server.makeDir(QStringLiteral("/site"));
    const QString base = QStringLiteral("ftp://%1/").arg(server.host());
    const QString userpass = QStringLiteral("%1:%2").arg(QString::fromLatin1(FtpServer::kWriter),
                                                         QString::fromLatin1(FtpServer::kPassword));

    // --- throughput -------------------------------------------------------------------
    std::vector<double> ctlUp, ctlDown, curlUp, curlDown;
    CurlFtpControl ftp;
    if (!login(ftp, server))
        return 1;
    ftp.setBinaryTransfer(true);
    auto controlUp = [&] {
        ftp.setLocalFile(big);
        ftp.setRemoteFile(QStringLiteral("control.bin"));
        QElapsedTimer clock;
        clock.start();
        if (!ftp.PutFile().ok())
            return false;
        ctlUp.push_back(double(bytes) / (double(clock.nsecsElapsed()) / 1e9));
        return true;
    };
    auto commandUp = [&] {
        const double t = runCurl({QStringLiteral("-u"), userpass, QStringLiteral("-T"), big,
                                  base + QStringLiteral("curl.bin")});
        curlUp.push_back(double(bytes) / t);
        return t > 0;
    };
    auto controlDown = [&] {
        ftp.setLocalFile(local.filePath(QStringLiteral("control-down.bin")));
        ftp.setRemoteFile(QStringLiteral("control.bin"));
        QElapsedTimer clock;
        clock.start();
        if (!ftp.GetFile().ok())
            return false;
        ctlDown.push_back(double(bytes) / (double(clock.nsecsElapsed()) / 1e9));
        return true;
    };
    auto commandDown = [&] {
        const double t = runCurl({QStringLiteral("-u"), userpass, QStringLiteral("-o"),
                                  local.filePath(QStringLiteral("curl-down.bin")),
                                  base + QStringLiteral("curl.bin")});
        curlDown.push_back(double(bytes) / t);
        return t > 0;
    };
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round, so neither always meets a warmer cache.
        const bool ok = round % 2 == 0
                            ? controlUp() && commandUp() && controlDown() && commandDown()
                            : commandUp() && controlUp() && commandDown() && controlDown();
        if (!ok)
            return 1;
    }
    ftp.Disconnect();

    const double mb = 1024.0 * 1024.0;
    auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    auto report = [&](const char* what, const std::vector<double>& ctl, const std::vector<double>& cli) {
        const double ratio = median(ctl) / median(cli);
        std::printf("%s %d MB: control %7.1f MB/s, curl %7.1f MB/s, ratio %.3f (>= 0.95: %s); "
                    "best of each: %.1f / %.1f MB/s, ratio %.3f\n",
                    what, sizeMb, median(ctl) / mb, median(cli) / mb, ratio, verdict(ratio >= 0.95),
                    best(ctl) / mb, best(cli) / mb, best(ctl) / best(cli));
    };
    report("upload  ", ctlUp, curlUp);
    report("download", ctlDown, curlDown);

    // --- page publish -----------------------------------------------------------------
    const QString page = local.filePath(QStringLiteral("tolvine.htm"));
    if (!writeRandomFile(page, 3000))
        return 1;
    std::vector<double> ctlPublish, curlPublish, curlWall, libcurlTimes;
    for (int i = 0; i < publishes; ++i) {
        QElapsedTimer clock;
        clock.start();
        {
            CurlFtpControl publisher;
            if (!login(publisher, server))
                return 1;
            if (!publisher.setWorkingDirectory(QStringLiteral("/site")).ok())
                return 1;
            publisher.setBinaryTransfer(true);
            publisher.setLocalFile(page);
            publisher.setRemoteFile(QStringLiteral("tolvine.htm"));
            if (!publisher.PutFile().ok())
                return 1;
            publisher.Disconnect();
        }
        ctlPublish.push_back(double(clock.nsecsElapsed()) / 1e6);

        double wall = 0;
        const double t = runCurl({QStringLiteral("-u"), userpass, QStringLiteral("-T"), page,
                                  base + QStringLiteral("site/tolvine.htm")},
                                 &wall);
        if (t <= 0)
            return 1;
        curlPublish.push_back(t * 1000.0);
        curlWall.push_back(wall);

        const double lib = libcurlPublish(base + QStringLiteral("site/tolvine.htm"), page, userpass);
        if (lib <= 0)
            return 1;
        libcurlTimes.push_back(lib);
    }
    const double publishRatio = median(ctlPublish) / median(curlPublish);
    std::printf("page publish:   control %7.2f ms, curl -T %7.2f ms (its own time_total, without "
                "its QUIT), ratio %.3f (<= 1.10: %s)\n",
                median(ctlPublish), median(curlPublish), publishRatio, verdict(publishRatio <= 1.10));
    std::printf("                against curl -T as a process %.2f ms: ratio %.3f; against the "
                "same upload by libcurl in-process, QUIT included, %.2f ms: ratio %.3f\n",
                median(curlWall), median(ctlPublish) / median(curlWall), median(libcurlTimes),
                median(ctlPublish) / median(libcurlTimes));
    std::printf("(medians of %d transfer rounds and %d publishes against one local pyftpdlib)\n",
                rounds, publishes);
    return 0;
}
