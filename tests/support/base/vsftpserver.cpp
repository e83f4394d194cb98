/*
 * Runs a vsftpd process for the tests. The constructor makes the folders, then calls start() until
 * that reports there is no point in going on. start() writes the configuration, launches the
 * daemon and waits for its FTP greeting; only then is port_ set, which is all that isRunning()
 * looks at. The file methods work on the site folder directly on disk, not over FTP, while
 * commands() reads the protocol log that the configuration turns on.
 */
#include "vsftpserver.h"

#include "files.h"
#include "ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace tolvine::test {

namespace {

const QString kVsftpd = QStringLiteral("/usr/sbin/vsftpd");
// Passed both to the launch and to the wait for the greeting, so each has its own allowance.
constexpr int kStartMs = 10000;
constexpr int kAttempts = 3; // a picked port can be taken by someone else before vsftpd binds it

// Only three settings depend on the model: anon_other_write_enable, cmds_denied and deny_file. The
// rest is the same for each server, apart from the port, the paths and the upload rate.
QByteArray configFor(VsftpServer::Model model, quint16 port, const QString& root,
                     const QString& empty, const QString& log, int uploadRate)
{
    QByteArray c;
    // No blanks around the equals sign: vsftpd takes a line with blanks there as an error.
    const auto set = [&c](const char* key, const QByteArray& value) {
        c += key;
        c += '=';
        c += value;
        c += '\n';
    };
    set("listen", "YES");
    set("listen_ipv6", "NO");
    set("listen_address", "127.0.0.1");
    set("listen_port", QByteArray::number(port));
    set("background", "NO");
    // As the user running the tests, without the sandboxes that need root or namespaces.
    set("run_as_launching_user", "YES");
    set("seccomp_sandbox", "NO");
    set("isolate", "NO");
    set("isolate_network", "NO");
    set("secure_chroot_dir", QFile::encodeName(empty));
    set("anonymous_enable", "YES");
    set("local_enable", "NO");
    set("no_anon_password", "YES");
    set("anon_root", QFile::encodeName(root));
    set("anon_world_readable_only", "NO");
    set("anon_umask", "022");
    set("write_enable", "YES");
    set("anon_upload_enable", "YES");
    set("anon_mkdir_write_enable", "NO");
    // This setting covers delete and rename, among others. It stays on for NoRenameCommands, so
    // that there the refusal of a rename comes from cmds_denied alone.
    const bool otherWrite = model != VsftpServer::Model::AnonymousUploadOnly;
    set("anon_other_write_enable", otherWrite ? "YES" : "NO");
    if (model == VsftpServer::Model::NoRenameCommands)
        set("cmds_denied", "RNFR,RNTO");
    if (model == VsftpServer::Model::NoDotNames)
        set("deny_file", "{.*}");
    set("pasv_enable", "YES");
    set("pasv_address", "127.0.0.1");
    set("xferlog_enable", "YES");
    set("dual_log_enable", "NO");
    set("syslog_enable", "NO");
    set("log_ftp_protocol", "YES");
    set("vsftpd_log_file", QFile::encodeName(log));
    // Left out for 0, which keeps vsftpd's own default of no limit; the value is in bytes per
    // second.
    if (uploadRate > 0)
        set("anon_max_rate", QByteArray::number(uploadRate));
    set("idle_session_timeout", "60");
    set("data_connection_timeout", "60");
    return c;
}

} // namespace

QString VsftpServer::modelName(Model model)
{
    switch (model) {
    case Model::AnonymousUploadOnly:
        return QStringLiteral("anonymous upload only");
    case Model::NoRenameCommands:
        return QStringLiteral("cmds_denied=RNFR,RNTO");
    case Model::NoDotNames:
        return QStringLiteral("deny_file={.*}");
    case Model::Writable:
        return QStringLiteral("writable");
    }
    return {};
}

VsftpServer::VsftpServer(Model model, int uploadBytesPerSecond)
    : model_(model), uploadRate_(uploadBytesPerSecond)
{
    if (!QFileInfo(kVsftpd).isExecutable()) {
        error_ = kVsftpd + QStringLiteral(" is not installed (Debian package vsftpd)");
        return;
    }
    // mkpath() makes the parents too, so one call gives both root (the anon_root) and root/site;
    // empty becomes the secure_chroot_dir.
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("root/site")) ||
        !QDir(dir_.path()).mkpath(QStringLiteral("empty"))) {
        error_ = QStringLiteral("cannot make the server's temporary folder");
        return;
    }
    // The body is empty because start() does the work. It returns true to end the loop, which
    // happens on success and also on failures that another try would not cure.
    for (int i = 0; i < kAttempts && !start(model); ++i) {
    }
}

VsftpServer::~VsftpServer()
{
    stop();
}

bool VsftpServer::start(Model model)
{
    // wantedPort_ is 0 until a first success, so until then each attempt picks a new port. Later
    // starts keep the port, and an address that a test got from host() stays good.
    const quint16 port = wantedPort_ ? wantedPort_ : tolvine::test::closedPort();
    const QString config = dir_.filePath(QStringLiteral("vsftpd.conf"));
    const QString log = dir_.filePath(QStringLiteral("vsftpd.log"));
    {
        // The block closes the file, and so flushes it, before vsftpd reads it.
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(configFor(model, port, dir_.filePath(QStringLiteral("root")),
                              dir_.filePath(QStringLiteral("empty")), log, uploadRate_)) < 0) {
            error_ = QStringLiteral("cannot write ") + config;
            return true; // no point in trying again
        }
    }
    // vsftpd refuses a configuration file that others may write.
    QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // One channel for output and errors, so that the message below has vsftpd's complaint
    // whichever stream it used.
    process_.prepare().setProcessChannelMode(QProcess::MergedChannels);
    if (!process_.start(kVsftpd, {config}, kStartMs, &error_))
        return true;
    // Ready once it answers with its greeting.
    if (process_.waitForFtpGreeting(port, kStartMs)) {
        port_ = port;
        wantedPort_ = port;
        return true;
    }
    // Read before stop(), while the failed process is still at hand.
    error_ = QStringLiteral("vsftpd did not start: ") +
             QString::fromLocal8Bit(process_.process()->readAll()).trimmed();
    stop();
    return false;
}

void VsftpServer::stop()
{
    process_.stop();
}

bool VsftpServer::restart()
{
    stop();
    // Cleared so that isRunning() speaks of the new process and not of the old one; wantedPort_ is
    // kept.
    port_ = 0;
    for (int i = 0; i < kAttempts && !start(model_); ++i) {
    }
    return isRunning();
}

QString VsftpServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QString VsftpServer::siteDir() const
{
    return dir_.filePath(QStringLiteral("root/site"));
}

bool VsftpServer::writeFile(const QString& name, const QByteArray& content) const
{
    // The full name is needed: inside the class, plain writeFile means this member.
    return tolvine::test::writeFile(QDir(siteDir()).filePath(name), content);
}

QByteArray VsftpServer::readFile(const QString& name) const
{
    return tolvine::test::readFile(QDir(siteDir()).filePath(name));
}

bool VsftpServer::exists(const QString& name) const
{
    return QFileInfo::exists(QDir(siteDir()).filePath(name));
}

QStringList VsftpServer::entries() const
{
    return tolvine::test::entries(siteDir());
}

// Gives each command with its argument, such as "STOR tolvine.htm", in log order. A command sent
// without an argument is not found, because the match wants a blank after the verb. The list is
// empty when the log cannot be opened.
QStringList VsftpServer::commands(const QString& verb) const
{
    // Protocol lines read: ... [pid N] [ftp] FTP command: Client "127.0.0.1", "STOR name"
    QFile f(dir_.filePath(QStringLiteral("vsftpd.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    static const QRegularExpression line(
        QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        // Trimmed so that the closing quote is the last character, as the $ in the pattern
        // requires.
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw).trimmed());
        if (m.hasMatch() && m.captured(1).startsWith(verb + QLatin1Char(' ')))
            found << m.captured(1);
    }
    return found;
}

} // namespace tolvine::test
