#pragma once

// A real OpenSSH server for the SFTP tests: /usr/sbin/sshd in the foreground on 127.0.0.1, on
// a port picked at start, with a host key, a login key for the current user and a known_hosts
// file all made at start in a fresh temporary folder. Stopped when the object dies.
//
//   tolvine::test::SshServer sshd;
//   if (!sshd.isRunning())
//       QSKIP(qPrintable(sshd.error()));
//   ftp.setSshFiles(sshd.knownHostsPath(), sshd.clientKeyPath());
//   ftp.setRemoteHost(sshd.host());                 // "sftp://127.0.0.1:PORT"
//   ftp.setLoginUser(tolvine::test::SshServer::userName());
//   ftp.setWorkingDirectory(sshd.siteDir());        // a real folder of this machine
//
// sshd takes only that key (no passwords); the program checks the server against the
// known_hosts file, which names only this server's key.

#include "serverprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tolvine::test {

class SshServer
{
public:
    SshServer();
    ~SshServer();

    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // True once sshd listens; otherwise error() says why (no sshd, no ssh-keygen, ...).
    bool isRunning() const { return port_ != 0; }
    QString error() const { return error_; }

    quint16 port() const { return port_; }
    QString host() const; // "sftp://127.0.0.1:PORT"

    // known_hosts naming this server's key, and the key the current user logs in with.
    QString knownHostsPath() const;
    QString clientKeyPath() const;
    // A known_hosts file that gives this server a key it does not have.
    QString wrongKnownHostsPath() const;

    // An empty folder for the tests' files, as an absolute path on this machine and so on
    // the server.
    QString siteDir() const;

    static QString userName();

private:
    bool makeKeys();
    void start();
    void stop();

    QTemporaryDir dir_;
    ServerProcess process_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace tolvine::test
