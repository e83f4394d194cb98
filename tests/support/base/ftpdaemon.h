#pragma once

// proftpd and pure-ftpd as real FTP servers for the tests, beside vsftpd and pyftpdlib. They
// conflict with vsftpd as Debian packages, so scripts/deps unpacks their .debs into a cache
// folder (TOLVINE_FTPD_CACHE, by default /var/cache/tolvineposter-tests/ftpd) and they run from
// there: standalone, in the foreground, on 127.0.0.1 at a port picked at start, with a
// configuration written into a fresh temporary folder. They need root (they log users in and
// drop to "nobody"); without it, or without the cache, isRunning() is false and error() says why.
//
//   tolvine::test::FtpDaemon server(tolvine::test::FtpDaemon::Server::ProFtpd,
//   tolvine::test::FtpDaemon::Config::Normal); if (!server.isRunning())
//   QSKIP(qPrintable(server.error())); ftp.setRemoteHost(server.host());
//   ftp.setLoginUser(server.user()); ftp.setLoginPassword(server.password());
//   ftp.setWorkingDirectory(server.siteDir());
//
// Configurations, as hosts commonly set them:
//   Normal               store, overwrite, rename, delete
//   NoOverwrite          proftpd AllowOverwrite off
//   HiddenStores         proftpd HiddenStores on (uploads go to ".in.NAME." first)
//   NoDotNames           proftpd PathDenyFilter on a leading dot; pure-ftpd -x
//   NoRename             proftpd <Limit RNFR RNTO>; pure-ftpd -G
//   AnonymousUploadOnly  proftpd <Anonymous>: new files only, no overwrite, rename or delete
//   NoDelete             pure-ftpd -K (keep all files)
//   SizeLimit            proftpd MaxStoreFileSize 64 KiB
//   Quota                pure-ftpd -n with a 1 MB quota
//   SmallDisk            the site folder is a tmpfs of Options::diskBytes, in a mount
//                        namespace of the server's own (unshare); files are reached through
//                        /proc/PID/root
//   SmallDiskNoRename    both

#include "serverprocess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tolvine::test {

// Faults of a forking server whose listening process is pid: its session processes killed
// (which cuts their connections), or all of it stopped (SIGSTOP) or let go on (SIGCONT).
void killSessions(qint64 pid);
void pauseServer(qint64 pid, bool stopped);
// The listening process pid and every process below it, listening process last; and a signal
// sent to each. Reads nothing but /proc: safe from a thread of its own.
QList<qint64> serverProcesses(qint64 pid);
void signalProcesses(const QList<qint64>& pids, int signal);

class FtpDaemon
{
public:
    enum class Server
    {
        ProFtpd,
        PureFtpd
    };
    enum class Config
    {
        Normal,
        NoOverwrite,
        HiddenStores,
        NoDotNames,
        NoRename,
        AnonymousUploadOnly,
        NoDelete,
        SizeLimit,
        Quota,
        SmallDisk,
        SmallDiskNoRename,
    };

    static constexpr qint64 kDiskBytes = 512 * 1024;

    // uploadKBps: the server takes uploads no faster (0: as fast as it can), so that a fault
    // struck from outside comes long before the end of a big upload, however busy the machine.
    FtpDaemon(Server server, Config config, int uploadKBps = 0);
    ~FtpDaemon();

    FtpDaemon(const FtpDaemon&) = delete;
    FtpDaemon& operator=(const FtpDaemon&) = delete;

    bool isRunning() const { return port_ != 0; }
    QString error() const { return error_; }

    QString host() const; // "127.0.0.1:PORT"
    QString user() const;
    QString password() const;
    // The site folder as the server names it.
    QString siteDir() const;

    bool writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const; // empty when missing
    // The names in the site folder, hidden ones too, sorted.
    QStringList entries() const;
    QString local(const QString& name) const; // the site file as this process reaches it
    // proftpd: the commands clients sent, from its command log ("STOR name", ...).
    QStringList commands() const;

    // Faults: the sessions (not the listening server) killed, which cuts their connections;
    // every process of the server stopped (SIGSTOP) or let go on; the whole server killed; and
    // a fresh start on the same port and folder after that.
    void killSessions() const;
    void pause(bool stopped) const;
    qint64 pid() const { return process_.process() ? process_.process()->processId() : 0; }
    void kill();
    bool restart();

    static QString serverName(Server server);
    static QString configName(Config config);
    // Whether this server has this configuration at all.
    static bool offers(Server server, Config config);

private:
    bool start();

    Server server_;
    Config config_;
    int uploadKBps_ = 0;
    QTemporaryDir dir_;
    ServerProcess process_;
    quint16 port_ = 0;
    quint16 wantedPort_ = 0;
    QString error_;
};

} // namespace tolvine::test
