/*
 * Runs a Python FTP server as a child process and gives tests direct access to the folder it
 * serves. Construction launches it: start turns the options into arguments, waits for the child to
 * print its port and stores that; a failure shows as a zero port. The file helpers work on the
 * local disk through localPath, not over FTP. The temporary folder outlives stop, so restart finds
 * the same files, and the remembered port keeps the address unchanged.
 */
#include "ftpserver.h"

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvine::test {

namespace {

constexpr int kStartMs = 20000;

// Each word is a --mode value and has to be one that ftpserver.py accepts. Without a default, the
// compiler can warn about a mode left out of the switch; the last return serves values outside the
// enumeration.
QString modeName(FtpServer::Mode mode)
{
    switch (mode) {
    case FtpServer::Mode::Normal:
        return QStringLiteral("normal");
    case FtpServer::Mode::Tls:
        return QStringLiteral("tls");
    case FtpServer::Mode::ImplicitTls:
        return QStringLiteral("implicit");
    case FtpServer::Mode::Silent:
        return QStringLiteral("silent");
    case FtpServer::Mode::DropMidTransfer:
        return QStringLiteral("drop");
    case FtpServer::Mode::StallMidTransfer:
        return QStringLiteral("stall");
    case FtpServer::Mode::ListOnly:
        return QStringLiteral("list");
    case FtpServer::Mode::HostileList:
        return QStringLiteral("hostile");
    case FtpServer::Mode::NoRename:
        return QStringLiteral("norename");
    case FtpServer::Mode::NoOverwriteRename:
        return QStringLiteral("nooverwrite");
    case FtpServer::Mode::DiskFull:
        return QStringLiteral("diskfull");
    case FtpServer::Mode::ShortWrite:
        return QStringLiteral("short");
    case FtpServer::Mode::HostileReply:
        return QStringLiteral("hostilereply");
    case FtpServer::Mode::SlowReader:
        return QStringLiteral("slow");
    case FtpServer::Mode::NoFinalReply:
        return QStringLiteral("noreply");
    }
    return QStringLiteral("normal");
}

// Makes a self-signed P-256 certificate whose key has no passphrase (-nodes). The address stands
// in subjectAltName because TLS clients match the host they dialled against that list.
bool makeCertificate(const QString& cert, const QString& key)
{
    return runTool(QStringLiteral("/usr/bin/openssl"),
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
                   30000);
}

} // namespace

FtpServer::FtpServer(Mode mode) : FtpServer(Options{mode}) {}

FtpServer::FtpServer(const Options& options)
{
    start(options);
}

FtpServer::~FtpServer()
{
    stop();
}

void FtpServer::start(const Options& options)
{
    options_ = options;
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("root")) ||
        !QDir(dir_.path()).mkpath(QStringLiteral("tls"))) {
        error_ = QStringLiteral("cannot make the server's temporary folder");
        return;
    }
    QStringList args{QStringLiteral(TOLVINE_TEST_SUPPORT_DIR "/ftpserver.py"),
                     QStringLiteral("--root"),
                     rootDir(),
                     QStringLiteral("--mode"),
                     modeName(options.mode),
                     QStringLiteral("--after"),
                     QString::number(options.afterBytes),
                     QStringLiteral("--entries"),
                     QString::number(options.extraEntries)};
    if (!options.lineBreakNames)
        args << QStringLiteral("--no-line-breaks");
    if (options.noRename)
        args << QStringLiteral("--no-rename");
    if (!options.faultName.isEmpty())
        args << QStringLiteral("--fault-name") << options.faultName;
    if (options.takeRefused)
        args << QStringLiteral("--take-refused");
    args << QStringLiteral("--log") << dir_.filePath(QStringLiteral("commands.log"));
    // Zero until a start has succeeded, which leaves the choice of port to the server. After that,
    // a restart asks for the same port again.
    if (wantedPort_)
        args << QStringLiteral("--port") << QString::number(wantedPort_);
    if (!options.anonymousUpload.isEmpty())
        args << QStringLiteral("--anonymous-upload") << options.anonymousUpload;
    if (options.mode == Mode::SlowReader)
        args << QStringLiteral("--rate") << QString::number(options.bytesPerSecond);
    if (options.mode == Mode::Tls || options.mode == Mode::ImplicitTls) {
        args << QStringLiteral("--cert") << certificatePath() << QStringLiteral("--key")
             << dir_.filePath(QStringLiteral("tls/key.pem"));
    }

    // Standard output carries the port line, so standard error goes to a file, which the failure
    // message below quotes. This must be set before the process starts.
    process_.prepare().setStandardErrorFile(dir_.filePath(QStringLiteral("server.log")));
    if (!process_.start(QStringLiteral("/usr/bin/python3"), args, kStartMs, &error_))
        return;
    // Ready once it prints its port.
    const QByteArray out =
        process_.readUntil([](const QByteArray& read) { return read.contains('\n'); }, kStartMs);
    bool ok = false;
    // "40123\n" gives 40123. With no newline, indexOf gives -1, left returns an empty array and
    // toInt clears ok. The range is checked before the cast to quint16, where 65537 would wrap to
    // 1.
    const int port = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        QFile log(dir_.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("the FTP server did not start: ") +
                 QString::fromUtf8(log.readAll().right(2000));
        stop();
        return;
    }
    port_ = quint16(port);
    wantedPort_ = port_;
}

void FtpServer::stop()
{
    // The destructor comes here even after a start that launched nothing. isRunning reads the zero
    // port as stopped, while wantedPort_ is kept for restart.
    process_.stop();
    port_ = 0;
}

bool FtpServer::restart()
{
    stop();
    // start does not reset error_ itself, so an old message would survive a good restart.
    error_.clear();
    start(options_);
    return isRunning();
}

QString FtpServer::host(const QString& scheme) const
{
    const QString plain = QStringLiteral("127.0.0.1:%1").arg(port_);
    return scheme.isEmpty() ? plain : scheme + QStringLiteral("://") + plain;
}

QString FtpServer::rootDir() const
{
    return dir_.filePath(QStringLiteral("root"));
}

QString FtpServer::localPath(const QString& remotePath) const
{
    // Both "//site/a.htm" and "site/a.htm" map to site/a.htm under the root; "/" and an empty path
    // give the root itself, without a trailing slash.
    QString rel = remotePath;
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    return rel.isEmpty() ? rootDir() : rootDir() + QLatin1Char('/') + rel;
}

bool FtpServer::writeFile(const QString& remotePath, const QByteArray& content) const
{
    const QString path = localPath(remotePath);
    // Missing parent folders are made first. The full qualification is needed because the member
    // writeFile hides the free function of that name.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && tolvine::test::writeFile(path, content);
}

bool FtpServer::makeDir(const QString& remotePath) const
{
    return QDir().mkpath(localPath(remotePath));
}

QByteArray FtpServer::readFile(const QString& remotePath) const
{
    return tolvine::test::readFile(localPath(remotePath));
}

bool FtpServer::exists(const QString& remotePath) const
{
    return QFileInfo::exists(localPath(remotePath));
}

QStringList FtpServer::entries(const QString& remotePath) const
{
    return tolvine::test::entries(localPath(remotePath));
}

QString FtpServer::certificatePath() const
{
    return dir_.filePath(QStringLiteral("tls/cert.pem"));
}

QString FtpServer::strangerCertificatePath() const
{
    const QString cert = dir_.filePath(QStringLiteral("tls/stranger.pem"));
    if (!QFileInfo::exists(cert))
        makeCertificate(cert, dir_.filePath(QStringLiteral("tls/stranger-key.pem")));
    return cert;
}

QStringList FtpServer::hostileNames()
{
    // The explicit length 8 keeps the NUL inside its name; without it the string would end at
    // "nul".
    return {QStringLiteral("../x"),         QStringLiteral("a/b"),
            QStringLiteral("..\\x"),        QStringLiteral("/etc/x"),
            QStringLiteral("c:x"),          QStringLiteral("cr\r\nDELE victim"),
            QStringLiteral("bare\rcr"),     QString::fromUtf8("nul\0name", 8),
            QString(5000, QLatin1Char('L'))};
}

QStringList FtpServer::commands() const
{
    QStringList found;
    // split yields an empty piece after a final newline and for an empty log, so skipping those
    // makes "no commands" an empty list.
    for (const QByteArray& line :
         tolvine::test::readFile(dir_.filePath(QStringLiteral("commands.log"))).split('\n')) {
        if (!line.isEmpty())
            found << QString::fromUtf8(line);
    }
    return found;
}

} // namespace tolvine::test
