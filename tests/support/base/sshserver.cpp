/*
 * Runs a private OpenSSH server on a loopback port, with its keys, configuration and known_hosts
 * files in a temporary folder. start() checks the programs, makes the keys once, then tries up to
 * three ports, writing the files anew for each because the port is part of them. port_ stays 0
 * until sshd reports that it listens, and stop() sets it back.
 */
#include "sshserver.h"

#include "files.h"
#include "ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace tolvine::test {

namespace {

// Applies to the launch and to the wait for the log line separately.
constexpr int kStartMs = 15000;
// sshd runs itself again for its connections and refuses to start without an absolute path.
const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

// A key file of "type data test" gives "type data". Empty when the file can't be read or has fewer
// than two parts.
QByteArray publicKey(const QString& path)
{
    QFile f(path + QStringLiteral(".pub"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // "type base64 comment": the comment stays out of known_hosts.
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
}

} // namespace

SshServer::SshServer()
{
    start();
}

SshServer::~SshServer()
{
    stop();
}

QString SshServer::userName()
{
    // Asks the user database for the effective user, not the environment: an sshd without root
    // rights can log in only the user it runs as.
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString SshServer::host() const
{
    return QStringLiteral("sftp://127.0.0.1:%1").arg(port_);
}

QString SshServer::knownHostsPath() const
{
    return dir_.filePath(QStringLiteral("known_hosts"));
}

QString SshServer::wrongKnownHostsPath() const
{
    return dir_.filePath(QStringLiteral("wrong_known_hosts"));
}

QString SshServer::clientKeyPath() const
{
    return dir_.filePath(QStringLiteral("client_key"));
}

QString SshServer::siteDir() const
{
    return dir_.filePath(QStringLiteral("site"));
}

bool SshServer::makeKeys()
{
    // host_key is the server's identity and client_key the one let in by authorized_keys.
    // stranger_key is never used by the server; it stands in wrong_known_hosts under the server's
    // address, so a client reading that file meets a host key that does not match. ssh-keygen puts
    // the public half beside each as .pub, where publicKey() looks.
    for (const char* name : {"host_key", "client_key", "stranger_key"}) {
        if (!runTool(kKeygen,
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ecdsa"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-C"), QStringLiteral("test"),
                      QStringLiteral("-f"), dir_.filePath(QLatin1String(name))},
                     30000, &error_))
            return false;
    }
    return tolvine::test::writeFile(dir_.filePath(QStringLiteral("authorized_keys")),
                                    publicKey(clientKeyPath()) + '\n');
}

void SshServer::start()
{
    if (!QFileInfo(kSshd).isExecutable() || !QFileInfo(kKeygen).isExecutable()) {
        error_ = QStringLiteral("OpenSSH's sshd or ssh-keygen is not installed");
        return;
    }
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("site"))) {
        error_ = QStringLiteral("cannot make the server's temporary folder");
        return;
    }
    if (userName().isEmpty()) {
        error_ = QStringLiteral("the current user has no name");
        return;
    }
    if (!makeKeys())
        return;
    // sshd started by root wants its privilege separation folder, which the system service
    // would otherwise make.
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/run/sshd")))
        QDir().mkpath(QStringLiteral("/run/sshd"));

    // A port taken between the probe and sshd's bind is tried again with another.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        const quint16 port = tolvine::test::closedPort();
        // StrictModes is off because it would check the owner and mode of the folders above
        // authorized_keys, which is in a temporary folder here. internal-sftp is part of sshd, so
        // no separate SFTP program is needed.
        const QByteArray config =
            "Port " + QByteArray::number(port) +
            "\n"
            "ListenAddress 127.0.0.1\n"
            "HostKey " +
            QFile::encodeName(dir_.filePath(QStringLiteral("host_key"))) +
            "\n"
            "PidFile none\n"
            "AuthorizedKeysFile " +
            QFile::encodeName(dir_.filePath(QStringLiteral("authorized_keys"))) +
            "\n"
            "AllowUsers " +
            userName().toLocal8Bit() +
            "\n"
            "StrictModes no\n"
            "UsePAM no\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "PubkeyAuthentication yes\n"
            "PermitRootLogin prohibit-password\n"
            "UseDNS no\n"
            "Subsystem sftp internal-sftp\n"
            "LogLevel INFO\n";
        const QString configPath = dir_.filePath(QStringLiteral("sshd_config"));
        if (!tolvine::test::writeFile(configPath, config)) {
            error_ = QStringLiteral("cannot write the sshd configuration");
            return;
        }
        const QByteArray hostEntry = "[127.0.0.1]:" + QByteArray::number(port) + ' ';
        tolvine::test::writeFile(knownHostsPath(),
                                 hostEntry + publicKey(dir_.filePath(QStringLiteral("host_key"))) +
                                     '\n');
        tolvine::test::writeFile(
            wrongKnownHostsPath(),
            hostEntry + publicKey(dir_.filePath(QStringLiteral("stranger_key"))) + '\n');

        // With -e sshd logs to standard error, so that channel must be chosen for readUntil() to
        // see the listening line. -D keeps it in the foreground, where stopping the process stops
        // the server.
        process_.prepare().setReadChannel(QProcess::StandardError);
        if (!process_.start(
                kSshd,
                {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), configPath},
                kStartMs, &error_))
            return;
        const QByteArray ready = "Server listening on 127.0.0.1 port " + QByteArray::number(port);
        const QByteArray log = process_.readUntil(
            [&ready](const QByteArray& read) { return read.contains(ready); }, kStartMs);
        // port_ is set only now, so host() names a port on which sshd really listens.
        if (log.contains(ready)) {
            port_ = port;
            return;
        }
        error_ = QStringLiteral("sshd did not start: ") + QString::fromUtf8(log.right(1000));
        // Ends an sshd that is still running without having reported the port, before the next
        // attempt.
        stop();
    }
}

void SshServer::stop()
{
    process_.stop();
    port_ = 0;
}

} // namespace tolvine::test
