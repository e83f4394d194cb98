#pragma once

// vsftpd as a second real FTP server for the tests, on 127.0.0.1 at a port picked at start,
// with a configuration written at start into a fresh temporary folder. It runs in the
// foreground as the user running the tests (run_as_launching_user), so it needs no root; the
// login is "anonymous" in every model, since vsftpd logs in local or virtual users only as
// root through PAM. Stopped when the object dies.
//
//   tolvine::test::VsftpServer server(tolvine::test::VsftpServer::Model::AnonymousUploadOnly);
//   if (!server.isRunning()) QSKIP(qPrintable(server.error()));
//   ftp.setRemoteHost(server.host());     // log in as "anonymous", any password
//   ftp.setWorkingDirectory(server.siteDir());
//   server.writeFile("tolvine.htm", "old");   // files in the site folder
//
// Models, each the way hosts commonly set it up:
//   AnonymousUploadOnly  new files may be stored; no rename, delete or overwrite
//   NoRenameCommands     writable, but cmds_denied=RNFR,RNTO
//   NoDotNames           writable, but deny_file={.*}: no name with a leading dot
//   Writable             store, overwrite, rename, delete all allowed

#include "serverprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tolvine::test {

class VsftpServer
{
public:
    enum class Model
    {
        AnonymousUploadOnly,
        NoRenameCommands,
        NoDotNames,
        Writable
    };

    // uploadBytesPerSecond: uploads are taken no faster (0: as fast as it can).
    explicit VsftpServer(Model model, int uploadBytesPerSecond = 0);
    ~VsftpServer();

    VsftpServer(const VsftpServer&) = delete;
    VsftpServer& operator=(const VsftpServer&) = delete;

    bool isRunning() const { return port_ != 0; }
    QString error() const { return error_; }
    // The server's process, for faults (tolvine::test::signalServer).
    qint64 pid() const { return process_.process() ? process_.process()->processId() : 0; }

    // "127.0.0.1:PORT"
    QString host() const;
    // The writable folder, as the server names it (an absolute path: no chroot).
    QString siteDir() const;

    // Files in the site folder.
    bool writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const; // empty when missing
    bool exists(const QString& name) const;
    // The names in the site folder, hidden ones too, sorted.
    QStringList entries() const;
    // The commands the clients sent that begin with verb (from the protocol log), e.g. "STOR".
    QStringList commands(const QString& verb) const;

    // After a kill of every process of the server: started again on the same port and folder.
    bool restart();

    static QString modelName(Model model);

private:
    bool start(Model model);
    void stop();

    QTemporaryDir dir_;
    ServerProcess process_;
    Model model_;
    int uploadRate_ = 0;
    quint16 port_ = 0;
    quint16 wantedPort_ = 0;
    QString error_;
};

} // namespace tolvine::test
