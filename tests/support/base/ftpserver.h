#pragma once

// A real FTP server for the tests: pyftpdlib under /usr/bin/python3 on 127.0.0.1, on a
// port picked at start, serving a fresh temporary folder. Stopped when the object dies.
//
//   tolvine::test::FtpServer server;                              // plain FTP
//   QVERIFY2(server.isRunning(), qPrintable(server.error()));
//   ftp.setRemoteHost(server.host());                    // "127.0.0.1:PORT"
//   ftp.setLoginUser(tolvine::test::FtpServer::kWriter);          // or kReader (read only)
//   ftp.setLoginPassword(tolvine::test::FtpServer::kPassword);
//   server.writeFile("/site/old.htm", "old");            // put files on the server
//   QCOMPARE(server.readFile("/site/tolvine.htm"), page);// and look at them
//
//   tolvine::test::FtpServer tls(tolvine::test::FtpServer::Mode::Tls);     // explicit TLS only
//   ftp.setRemoteHost(tls.host("ftpes"));                // "ftpes://127.0.0.1:PORT"
//   settings.ftpCaBundle = tls.certificatePath();        // trust its test certificate
//
// Modes (Options::mode):
//   Normal             MLSD, SIZE, rename: a well-behaved server
//   Tls                explicit TLS required on control and data (self-signed test certificate)
//   ImplicitTls        TLS from the first byte (host("ftps")), same certificate
//   Silent             accepts connections and never sends a byte
//   DropMidTransfer    cuts both connections after Options::afterBytes of a file transfer
//   StallMidTransfer   stops moving data after Options::afterBytes, connections left open
//   ListOnly           no MLSD: listings go by LIST
//   HostileList        no MLSD; LIST (and NLST) answer hostileNames(), a directory "../up",
//                      the real entries, then Options::extraEntries files "entry00000"...;
//                      the names with CR or LF break every LIST parser, so
//                      Options::lineBreakNames can leave them out
//   NoRename           RNFR and RNTO refused
//   NoOverwriteRename  RNTO refused onto an existing file
//   DiskFull           after Options::afterBytes of an upload, as a full disk: the data
//                      connection closes, then "451 Failure writing to local file."
//   SlowReader         takes uploads at Options::bytesPerSecond, as over a slow line
//   NoFinalReply       takes all of an upload, then never gives its final reply
//   ShortWrite         keeps only the first Options::afterBytes of an upload, yet answers 226
//   HostileReply       refuses every STOR with terminal escapes and the login's password in
//                      the reply
// Options::noRename refuses RNFR and RNTO in any mode (faults on a server that renames nothing).
// Users kWriter and kReader (password kPassword) and "anonymous" (read only, but for
// Options::anonymousUpload).

#include "serverprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tolvine::test {

class FtpServer
{
public:
    enum class Mode
    {
        Normal,
        Tls,
        ImplicitTls,
        Silent,
        DropMidTransfer,
        StallMidTransfer,
        ListOnly,
        HostileList,
        NoRename,
        NoOverwriteRename,
        DiskFull,
        SlowReader,
        NoFinalReply,
        ShortWrite,
        HostileReply,
    };

    struct Options
    {
        Mode mode = Mode::Normal;
        qint64 afterBytes = 256 * 1024; // DropMidTransfer, StallMidTransfer
        int extraEntries = 0;           // HostileList
        bool lineBreakNames = true;     // HostileList: also the names with CR or LF
        bool noRename = false;          // RNFR and RNTO refused, whatever the mode
        QString anonymousUpload = {}; // e.g. "/incoming": made at start, anonymous may write there
        int bytesPerSecond = 20 * 1024; // SlowReader
        QString faultName = {};         // DropMidTransfer, StallMidTransfer, DiskFull: only
                                        // uploads of this name
        bool takeRefused = false;       // NoOverwriteRename: a refused RNTO removes its source too
    };

    static constexpr const char* kWriter = "writer"; // may read and write
    static constexpr const char* kReader = "reader"; // may only read
    static constexpr const char* kPassword = "secret";

    explicit FtpServer(Mode mode = Mode::Normal);
    explicit FtpServer(const Options& options);
    ~FtpServer();

    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // True once the server has reported its port; otherwise error() says why.
    bool isRunning() const { return port_ != 0; }
    QString error() const { return error_; }
    // The server's process, for faults (tolvine::test::signalServer).
    qint64 pid() const { return process_.process() ? process_.process()->processId() : 0; }

    quint16 port() const { return port_; }
    // "127.0.0.1:PORT", or with a scheme: host("ftpes") gives "ftpes://127.0.0.1:PORT".
    QString host(const QString& scheme = {}) const;

    // The folder served as "/".
    QString rootDir() const;
    // The local path of a remote path such as "/site/page.htm".
    QString localPath(const QString& remotePath) const;
    bool writeFile(const QString& remotePath, const QByteArray& content) const;
    bool makeDir(const QString& remotePath) const;
    QByteArray readFile(const QString& remotePath) const; // empty when missing
    bool exists(const QString& remotePath) const;
    // The names in a remote directory, hidden ones too, sorted.
    QStringList entries(const QString& remotePath) const;

    // Mode::Tls, ImplicitTls: the server's self-signed certificate (PEM), to be trusted as its own
    // CA.
    QString certificatePath() const;
    // Another self-signed certificate for 127.0.0.1 that the server does not use.
    QString strangerCertificatePath() const;

    // Every command the clients sent, in order ("PASS ***" for the password).
    QStringList commands() const;

    // The hostile names of Mode::HostileList, as the server sends them.
    static QStringList hostileNames();

    // After a kill of the server: started again on the same port and folder.
    bool restart();

private:
    void start(const Options& options);
    void stop();

    QTemporaryDir dir_;
    ServerProcess process_;
    Options options_;
    quint16 port_ = 0;
    quint16 wantedPort_ = 0;
    QString error_;
};

} // namespace tolvine::test
