/*
 * Runs proftpd or pure-ftpd on loopback with one chosen behaviour and lets a test strike it with
 * faults. The constructor checks what the machine offers, prepares a temporary folder with a site
 * and a user file, then calls start() until it says to stop trying. A nonzero port_ is the one
 * sign of a running server; error_ tells what went wrong. Faults work on the process tree found
 * through /proc, and restart() brings the server back on its remembered port with the same files.
 */
#include "ftpdaemon.h"

#include "files.h"
#include "ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvine::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kAttempts = 3; // a picked port can be taken before the server binds it
// The same id stands as plain text in the user files and in the tmpfs options below, so they must
// change together.
constexpr uid_t kNobody = 65534;
// "secret", hashed for the servers' own user files (a test login, not a secret).
const QByteArray kHash = "$6$tolvineposter$W.tNfChCUcbbYFyPXdudwPReGR9p/zL2FucwET4K5ac2IYoChT.9I6"
                         "zg5A9i85LwTTCIdPdOqm72L1PPpaHDh1";

QString cacheDir()
{
    // A variable that is set but empty counts as unset.
    const QString set = qEnvironmentVariable("TOLVINE_FTPD_CACHE");
    return set.isEmpty() ? QStringLiteral("/var/cache/tolvineposter-tests/ftpd") : set;
}

QString program(FtpDaemon::Server server)
{
    // The cache folder acts as the root of the unpacked packages, so proftpd is by default
    // /var/cache/tolvineposter-tests/ftpd/usr/sbin/proftpd.
    return cacheDir() + (server == FtpDaemon::Server::ProFtpd
                             ? QStringLiteral("/usr/sbin/proftpd")
                             : QStringLiteral("/usr/sbin/pure-ftpd"));
}

bool smallDisk(FtpDaemon::Config c)
{
    return c == FtpDaemon::Config::SmallDisk || c == FtpDaemon::Config::SmallDiskNoRename;
}

bool put(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode)
{
    return tolvine::test::writeFile(path, bytes) && QFile::setPermissions(path, mode);
}

// Builds the whole proftpd.conf as text: common settings first, then the lines that make the
// chosen Config differ. start() writes it anew at each try, because the port is part of it.
QByteArray proftpdConfig(FtpDaemon::Config config, quint16 port, const QString& dir, int uploadKBps)
{
    using C = FtpDaemon::Config;
    const QByteArray d = QFile::encodeName(dir);
    QByteArray c = "ServerType standalone\nDefaultAddress 127.0.0.1\nSocketBindTight on\n"
                   "UseIPv6 off\nUseReverseDNS off\nWtmpLog off\nDelayTable none\n"
                   "User nobody\nGroup nogroup\nRequireValidShell off\nUseFtpUsers off\n"
                   "AuthOrder mod_auth_file.c mod_auth_unix.c\n"
                   "TimeoutIdle 60\nTimeoutNoTransfer 60\nTimeoutStalled 60\n";
    c += "Port " + QByteArray::number(port) + '\n';
    c += "PidFile " + d + "/proftpd.pid\nScoreboardFile " + d + "/scoreboard\n";
    c += "AuthUserFile " + d + "/passwd\nAuthGroupFile " + d + "/group\n";
    c += "SystemLog " + d + "/system.log\nTransferLog none\n";
    // Each line holds the command as the client sent it and the reply code, such as "STOR page.htm
    // 226". commands() reads this file.
    c += "LogFormat commands \"%r %s\"\nExtendedLog " + d + "/commands.log ALL commands\n";
    c += config == C::NoOverwrite ? "AllowOverwrite off\n" : "AllowOverwrite on\n";
    if (config == C::HiddenStores)
        c += "HiddenStores on\n";
    // Matches a dot at the start of the path or just after a slash: ".page" and "dir/.page" are
    // refused, "page.htm" is not.
    if (config == C::NoDotNames)
        c += "PathDenyFilter \"(^|/)[.]\"\n";
    if (config == C::SizeLimit)
        c += "MaxStoreFileSize 64 Kb\n";
    if (uploadKBps > 0)
        c += "TransferRate STOR " + QByteArray::number(uploadKBps) + "\n";
    c += "<Directory " + d + "/site>\n";
    c += config == C::NoOverwrite ? "  AllowOverwrite off\n" : "  AllowOverwrite on\n";
    if (config == C::NoRename || config == C::SmallDiskNoRename)
        c += "  <Limit RNFR RNTO>\n    DenyAll\n  </Limit>\n";
    c += "</Directory>\n";
    // The WRITE limit denies uploads, deletes and renames together; the STOR limit then opens
    // uploads again. With AllowOverwrite off, only names not yet taken can be stored.
    if (config == C::AnonymousUploadOnly) {
        c += "<Anonymous " + d +
             "/site>\n  User nobody\n  Group nogroup\n"
             "  UserAlias anonymous nobody\n  AnonRequirePassword off\n  AllowOverwrite off\n"
             "  <Limit WRITE>\n    DenyAll\n  </Limit>\n"
             "  <Limit STOR>\n    AllowAll\n  </Limit>\n</Anonymous>\n";
    }
    return c;
}

} // namespace

QString FtpDaemon::serverName(Server server)
{
    return server == Server::ProFtpd ? QStringLiteral("proftpd") : QStringLiteral("pure-ftpd");
}

QString FtpDaemon::configName(Config config)
{
    switch (config) {
    case Config::Normal:
        return QStringLiteral("normal");
    case Config::NoOverwrite:
        return QStringLiteral("overwrite off");
    case Config::HiddenStores:
        return QStringLiteral("hidden stores");
    case Config::NoDotNames:
        return QStringLiteral("dot names refused");
    case Config::NoRename:
        return QStringLiteral("renames refused");
    case Config::AnonymousUploadOnly:
        return QStringLiteral("anonymous upload only");
    case Config::NoDelete:
        return QStringLiteral("deletes refused");
    case Config::SizeLimit:
        return QStringLiteral("size limit");
    case Config::Quota:
        return QStringLiteral("quota");
    case Config::SmallDisk:
        return QStringLiteral("small disk");
    case Config::SmallDiskNoRename:
        return QStringLiteral("small disk, renames refused");
    }
    return {};
}

// Must agree with proftpdConfig() and start(). A pair refused here has no setting there, so the
// server would run as Normal and a test would check nothing of what it names.
bool FtpDaemon::offers(Server server, Config config)
{
    using C = Config;
    if (server == Server::ProFtpd)
        return config != C::NoDelete && config != C::Quota;
    return config != C::NoOverwrite && config != C::HiddenStores && config != C::SizeLimit &&
           config != C::AnonymousUploadOnly;
}

FtpDaemon::FtpDaemon(Server server, Config config, int uploadKBps)
    : server_(server), config_(config), uploadKBps_(uploadKBps)
{
    // Each failed check returns with error_ set and port_ still 0, so isRunning() is false and the
    // test can skip with the reason.
    if (!offers(server, config)) {
        error_ = serverName(server) + QStringLiteral(" has no ") + configName(config);
        return;
    }
    if (!QFileInfo(program(server)).isExecutable()) {
        error_ = program(server) + QStringLiteral(" is missing: scripts/deps unpacks it");
        return;
    }
    if (::geteuid() != 0) {
        error_ = serverName(server) + QStringLiteral(" logs users in only when started as root");
        return;
    }
    if (smallDisk(config) && !QFileInfo(QStringLiteral("/usr/bin/unshare")).isExecutable()) {
        error_ = QStringLiteral("/usr/bin/unshare is missing (Debian package util-linux)");
        return;
    }
    // Others may enter and read the temporary folder (0755), but only the site folder is handed to
    // nobody, so sessions can write there and not beside it.
    const QString site = dir_.filePath(QStringLiteral("site"));
    // The server's sessions run as nobody: the folders must let it in.
    if (!dir_.isValid() || !QDir().mkpath(site) || ::chmod(QFile::encodeName(dir_.path()), 0755) ||
        ::chown(QFile::encodeName(site), kNobody, kNobody)) {
        error_ = QStringLiteral("cannot make the server's temporary folder");
        return;
    }
    const QByteArray siteBytes = QFile::encodeName(site);
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    bool ok = true;
    if (server == Server::ProFtpd) {
        ok = put(dir_.filePath(QStringLiteral("passwd")),
                 "writer:" + kHash + ":65534:65534::" + siteBytes + ":/bin/sh\n", mode) &&
             put(dir_.filePath(QStringLiteral("group")), "nogroup:x:65534:\n", mode);
    } else {
        // The "/./" after the home folder marks it as the user's root, which is why siteDir() is
        // "/" for this server. pure-ftpd doesn't read this text file: pure-pw turns it into the
        // pureftpd.pdb that start() passes on.
        const QString passwd = dir_.filePath(QStringLiteral("pureftpd.passwd"));
        ok = put(passwd, "writer:" + kHash + ":65534:65534::" + siteBytes + "/./::::::::::::\n",
                 mode) &&
             runTool(cacheDir() + QStringLiteral("/usr/bin/pure-pw"),
                     {QStringLiteral("mkdb"), dir_.filePath(QStringLiteral("pureftpd.pdb")),
                      QStringLiteral("-f"), passwd},
                     kStartMs, &error_);
    }
    if (!ok) {
        // pure-pw's run may have left its own message, which says more than this one.
        if (error_.isEmpty())
            error_ = QStringLiteral("cannot write the server's user file");
        return;
    }
    // Only a false from start() is tried again, up to kAttempts times.
    for (int i = 0; i < kAttempts && !start(); ++i) {
    }
}

// A server stopped by pause(true) can't act on an ordinary signal to end, so it is let go on
// first. Both calls also serve an object whose server never started.
FtpDaemon::~FtpDaemon()
{
    pause(false);
    process_.stop();
}

// Returns true when trying again is pointless, which covers success as well as errors that another
// port wouldn't cure; false means the server came up without a greeting. Callers must therefore
// ask isRunning() for the outcome.
bool FtpDaemon::start()
{
    // The first start picks a free port. Once one has worked, wantedPort_ keeps it, so a restarted
    // server has the same host() as before.
    const quint16 port = wantedPort_ ? wantedPort_ : tolvine::test::closedPort();
    const QString site = dir_.filePath(QStringLiteral("site"));
    QStringList args;
    if (server_ == Server::ProFtpd) {
        const QString config = dir_.filePath(QStringLiteral("proftpd.conf"));
        if (!put(config, proftpdConfig(config_, port, dir_.path(), uploadKBps_),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            error_ = QStringLiteral("cannot write ") + config;
            return true;
        }
        args = {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), config};
    } else {
        // -E turns anonymous logins away, -A confines every user to the home folder, and -H skips
        // name lookups.
        args = {QStringLiteral("-S"),
                QStringLiteral("127.0.0.1,%1").arg(port),
                QStringLiteral("-l"),
                QStringLiteral("puredb:") + dir_.filePath(QStringLiteral("pureftpd.pdb")),
                QStringLiteral("-E"),
                QStringLiteral("-A"),
                QStringLiteral("-H"),
                QStringLiteral("-I"),
                QStringLiteral("60")};
        if (config_ == Config::NoDotNames)
            args << QStringLiteral("-x");
        if (config_ == Config::NoRename || config_ == Config::SmallDiskNoRename)
            args << QStringLiteral("-G");
        if (config_ == Config::NoDelete)
            args << QStringLiteral("-K");
        // The quota reads files:megabytes, so this is 1000 files and 1 MB.
        if (config_ == Config::Quota)
            args << QStringLiteral("-n") << QStringLiteral("1000:1");
        // The pair is upload:download in KB/s. With uploadKBps 200 it is "200:1048576": uploads
        // crawl while downloads are in effect unlimited.
        if (uploadKBps_ > 0)
            args << QStringLiteral("-T") << QStringLiteral("%1:1048576").arg(uploadKBps_);
    }
    QString prog = program(server_);
    // The shell gets the site folder as $0 and the server with its arguments as "$@". It mounts
    // the tmpfs, 524288 bytes owned by nobody, over the site and then becomes the server through
    // exec. unshare execs too, so the process id that QProcess knows is the server's own, as
    // local() and the faults need.
    if (smallDisk(config_)) {
        // The tmpfs is the server's alone: mounted in a mount namespace made for it.
        args = QStringList{QStringLiteral("--mount"),
                           QStringLiteral("--propagation"),
                           QStringLiteral("private"),
                           QStringLiteral("--"),
                           QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("mount -t tmpfs -o size=%1,mode=0755,uid=65534,gid=65534 "
                                          "tmpfs \"$0\" && exec \"$@\"")
                               .arg(kDiskBytes),
                           site,
                           prog} +
               args;
        prog = QStringLiteral("/usr/bin/unshare");
    }
    // Standard error is merged in, so the message for a failed start below holds all that the
    // server said.
    process_.prepare().setProcessChannelMode(QProcess::MergedChannels);
    if (!process_.start(prog, args, kStartMs, &error_))
        return true;
    // The port is published only after the greeting, so once isRunning() is true a client can
    // connect.
    if (process_.waitForFtpGreeting(port, kStartMs)) {
        port_ = port;
        wantedPort_ = port;
        return true;
    }
    // The output is taken before the process is stopped, and the next try then starts with no
    // server left from this one.
    error_ = serverName(server_) + QStringLiteral(" did not start: ") +
             QString::fromLocal8Bit(process_.process()->readAll()).trimmed();
    process_.stop();
    return false;
}

QString FtpDaemon::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QString FtpDaemon::user() const
{
    return config_ == Config::AnonymousUploadOnly ? QStringLiteral("anonymous")
                                                  : QStringLiteral("writer");
}

QString FtpDaemon::password() const
{
    return config_ == Config::AnonymousUploadOnly ? QStringLiteral("guest@example.invalid")
                                                  : QStringLiteral("secret");
}

QString FtpDaemon::siteDir() const
{
    // pure-ftpd and proftpd's anonymous login see the site folder as their root.
    if (server_ == Server::PureFtpd || config_ == Config::AnonymousUploadOnly)
        return QStringLiteral("/");
    // proftpdConfig() sets no other root for writer, who sees the whole file system and needs the
    // full path.
    return dir_.filePath(QStringLiteral("site"));
}

// On a small disk the files exist only in the server's mount namespace, and the plain path would
// show the empty folder under the mount. For process 4321 and /tmp/x/site/a.htm the result is
// /proc/4321/root/tmp/x/site/a.htm, so the server must be alive.
QString FtpDaemon::local(const QString& name) const
{
    const QString path = QDir(dir_.filePath(QStringLiteral("site"))).filePath(name);
    if (smallDisk(config_) && process_.process())
        return QStringLiteral("/proc/%1/root%2").arg(process_.process()->processId()).arg(path);
    return path;
}

// Hands the file to nobody, since one owned by root could not be overwritten by the server's
// sessions.
bool FtpDaemon::writeFile(const QString& name, const QByteArray& content) const
{
    const QByteArray path = QFile::encodeName(local(name));
    return tolvine::test::writeFile(local(name), content) &&
           ::chown(path.constData(), kNobody, kNobody) == 0;
}

QByteArray FtpDaemon::readFile(const QString& name) const
{
    return tolvine::test::readFile(local(name));
}

QStringList FtpDaemon::entries() const
{
    return tolvine::test::entries(local(QString()));
}

// Only proftpd is told to write this log, so for pure-ftpd the list is empty. Lines keep the reply
// code at their end.
QStringList FtpDaemon::commands() const
{
    QStringList found;
    for (const QByteArray& line :
         tolvine::test::readFile(dir_.filePath(QStringLiteral("commands.log"))).split('\n')) {
        if (!line.trimmed().isEmpty())
            found << QString::fromUtf8(line.trimmed());
    }
    return found;
}

namespace {

// Every process below parent (pure-ftpd's sessions fork again to drop their rights).
QList<qint64> children(qint64 parent)
{
    QList<qint64> found;
    // No process of ours: never the tree of init (a process not running has id 0).
    if (parent <= 1 || parent == ::getpid())
        return found;
    // One pass over /proc for each process in the tree. It is a snapshot: a session forked during
    // the walk may be missed.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // "/proc/PID/stat": pid (comm) state ppid ...
        const QByteArray stat = tolvine::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name may itself hold spaces and brackets, so fields are counted from the
        // last bracket. "4321 (ftp d) S 4300 1" leaves "S 4300 1", whose second field is the
        // parent, 4300. A process that ended meanwhile reads as empty and is passed over.
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (close > 0 && rest.size() > 1 && rest.at(1).toLongLong() == parent)
            found << pid << children(pid);
    }
    return found;
}

} // namespace

QList<qint64> serverProcesses(qint64 pid)
{
    // kill() takes 0 and negative ids as whole groups of processes, the test's own among them, so
    // such an id must never get into the list.
    if (pid <= 1)
        return {};
    QList<qint64> pids = children(pid);
    pids << pid;
    return pids;
}

// The result of kill() is ignored, as a process on the list may have ended by now.
void signalProcesses(const QList<qint64>& pids, int signal)
{
    for (const qint64 p : pids)
        ::kill(pid_t(p), signal);
}

void killSessions(qint64 pid)
{
    if (pid <= 1)
        return;
    // children() leaves pid itself out, so the listening server lives on and can accept new
    // connections.
    signalProcesses(children(pid), SIGKILL);
}

void pauseServer(qint64 pid, bool stopped)
{
    signalProcesses(serverProcesses(pid), stopped ? SIGSTOP : SIGCONT);
}

void FtpDaemon::killSessions() const
{
    // The member hides the free function of the same name, so the call has to be qualified.
    if (process_.process())
        tolvine::test::killSessions(process_.process()->processId());
}

void FtpDaemon::pause(bool stopped) const
{
    if (process_.process())
        pauseServer(process_.process()->processId(), stopped);
}

// Sessions go first: once the listening process is dead they get another parent, and children()
// could no longer find them. wantedPort_ is left alone for restart().
void FtpDaemon::kill()
{
    killSessions();
    pause(false);
    if (process_.process()) {
        process_.process()->kill();
        process_.process()->waitForFinished(3000);
    }
    port_ = 0;
}

bool FtpDaemon::restart()
{
    kill();
    for (int i = 0; i < kAttempts && !start(); ++i) {
    }
    // start() also ends the loop when it gives up, so only isRunning() tells whether the server is
    // back.
    return isRunning();
}

} // namespace tolvine::test
