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

const char* verdict(bool met)
{
    return met ? "goal met" : "goal MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int sizeMb = 200;
    int rounds = 3;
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
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;

        ftp.setLocalFile(big);
        ftp.setRemoteFile(QStringLiteral("control.bin"));
        clock.start();
        if (!ftp.PutFile().ok())
            return 1;
        ctlUp.push_back(double(bytes) / (double(clock.nsecsElapsed()) / 1e9));

        const double up = runCurl({QStringLiteral("-u"), userpass, QStringLiteral("-T"), big,
                                   base + QStringLiteral("curl.bin")});
        if (up <= 0)
            return 1;
        curlUp.push_back(double(bytes) / up);

        ftp.setLocalFile(local.filePath(QStringLiteral("control-down.bin")));
        ftp.setRemoteFile(QStringLiteral("control.bin"));
        clock.start();
        if (!ftp.GetFile().ok())
            return 1;
        ctlDown.push_back(double(bytes) / (double(clock.nsecsElapsed()) / 1e9));

        const double down = runCurl({QStringLiteral("-u"), userpass, QStringLiteral("-o"),
                                     local.filePath(QStringLiteral("curl-down.bin")),
                                     base + QStringLiteral("curl.bin")});
        if (down <= 0)
            return 1;
        curlDown.push_back(double(bytes) / down);
    }
    ftp.Disconnect();

    const double mb = 1024.0 * 1024.0;
    const double upRatio = median(ctlUp) / median(curlUp);
    const double downRatio = median(ctlDown) / median(curlDown);
    std::printf("upload %d MB:   control %7.1f MB/s, curl %7.1f MB/s, ratio %.3f (>= 0.95: %s)\n",
                sizeMb, median(ctlUp) / mb, median(curlUp) / mb, upRatio, verdict(upRatio >= 0.95));
    std::printf("download %d MB: control %7.1f MB/s, curl %7.1f MB/s, ratio %.3f (>= 0.95: %s)\n",
                sizeMb, median(ctlDown) / mb, median(curlDown) / mb, downRatio,
                verdict(downRatio >= 0.95));

    // --- page publish -----------------------------------------------------------------
    const QString page = local.filePath(QStringLiteral("tolvine.htm"));
    if (!writeRandomFile(page, 3000))
        return 1;
    std::vector<double> ctlPublish, curlPublish, curlWall;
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
    }
    const double publishRatio = median(ctlPublish) / median(curlPublish);
    std::printf("page publish:   control %7.2f ms, curl -T %7.2f ms (its own time; %.2f ms as a "
                "process), ratio %.3f (<= 1.10: %s)\n",
                median(ctlPublish), median(curlPublish), median(curlWall), publishRatio,
                verdict(publishRatio <= 1.10));
    std::printf("(medians of %d transfer rounds and %d publishes against one local pyftpdlib)\n",
                rounds, publishes);
    return 0;
}
