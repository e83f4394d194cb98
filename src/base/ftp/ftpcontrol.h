#pragma once

#include "base/ftp/serverknowledge.h"

#include <QObject>
#include <QString>
#include <functional>

namespace tolvine {

enum class FtpError
{
    None,
    Busy, // another call of the same control is running
    NotConnected,
    HostNotFound,
    ConnectFailed, // refused, unreachable, timed out, TLS handshake or certificate refused
    LoginRefused,
    NoSuchDirectory,
    LocalFile, // the local file can't be read or written
    TransferFailed,
    CommandRefused, // DELE, MKD, RMD and the like answered with an error
    BadName,        // a name the control refuses to send (control characters)
    Other,
};

// The outcome of one call: errors are values, never exceptions.
struct FtpStatus
{
    FtpError error = FtpError::None;
    QString text; // what went wrong, for a person; never holds the password
    // A transfer stopped by CancelTransfer: not a failure. Any other call ended by the stop
    // check fails with this set as well.
    bool stopped = false;
    // A failed or stopped PutFile that was writing the remote file in place: it may be cut
    // short or missing until an upload succeeds. False: the remote file is as it was.
    bool targetMayBeIncomplete = false;
    // A failed or stopped PutFile into a folder that had no such file: the cut copy it made was
    // deleted again, so there is none.
    bool cutCopyRemoved = false;

    bool ok() const { return error == FtpError::None; }
    static FtpStatus success() { return {}; }
    static FtpStatus failure(FtpError e, const QString& why) { return {e, why, false}; }
};

// Bytes an upload takes in place of its local file's, from the first byte on.
class UploadSource
{
public:
    virtual ~UploadSource() = default;
    // Back to the first byte, before each upload; false when that can't be done.
    virtual bool rewind() = 0;
    // Up to room bytes into buffer: how many, 0 at the end, -1 when they can't be had.
    virtual qint64 read(char* buffer, qint64 room) = 0;
    // How many bytes there are, once read has returned 0; before that as many as are known.
    virtual qint64 size() const = 0;
};

// The transfer window's FTP control: one session, blocking calls on the caller's thread,
// events raised while a call runs.
class FtpControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~FtpControl() override = default;

    // Host forms: "host", "ftp://host[:port]" (plain FTP), "ftpes://host" (explicit TLS),
    // "ftps://host" (implicit TLS), "sftp://host".
    virtual void setRemoteHost(const QString& host) = 0;
    virtual void setLoginUser(const QString& user) = 0;
    virtual void setLoginPassword(const QString& password) = 0;

    virtual FtpStatus Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool isConnected() const = 0;

    // Read: the server's current directory ("" without a session). Write: change to it or fail.
    virtual QString workingDirectory() = 0;
    virtual FtpStatus setWorkingDirectory(const QString& path) = 0;

    virtual void setBinaryTransfer(bool binary) = 0;
    virtual void setOptionFlag(bool flag) = 0;
    virtual void setLocalFile(const QString& path) = 0;
    virtual void setRemoteFile(const QString& name) = 0;
    // Copy RemoteFile (in the working directory) to LocalFile, or back; stopped is not failed.
    virtual FtpStatus GetFile() = 0;
    virtual FtpStatus PutFile() = 0;
    // A binary PutFile sends source's bytes instead of LocalFile's (nullptr: the file's again);
    // source outlives the upload. False when the control sends files only.
    virtual bool setUploadSource(UploadSource* source)
    {
        Q_UNUSED(source);
        return false;
    }
    // How PutFile replaces a file in the working directory, as learned from the server. Kept
    // per host, login and directory for the life of the control; a caller may hand in what an
    // earlier session learned.
    virtual ServerKnowledge serverKnowledge() const { return {}; }
    virtual void setServerKnowledge(const ServerKnowledge&) {}
    // Asks the running transfer to stop soon.
    virtual void setCancelTransfer(bool cancel) = 0;
    // Asked over and over while any call waits, stalled or not; true ends the call at once, as
    // stopped. For a stop that comes from outside the event loop (a signal).
    void setStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }
    // Whether the window should show its transfer display; true before and after a transfer.
    virtual bool statusFlag() const = 0;

    virtual FtpStatus DeleteFile(const QString& name) = 0;
    virtual FtpStatus MakeDirectory(const QString& name) = 0;
    virtual FtpStatus RemoveDirectory(const QString& name) = 0;
    // Raises NextDirectoryEntry once per entry of the working directory before it returns.
    virtual FtpStatus ListDirectory(const QString& pattern) = 0;

protected:
    bool stopAsked() const { return stopCheck_ && stopCheck_(); }

public:
    // NextDirectoryEntry's Attributes: a directory, or a plain file.
    static constexpr qint32 kDirectoryAttribute = 16;
    static constexpr qint32 kFileAttribute = 128;

Q_SIGNALS:
    void NextDirectoryEntry(const QString& FileName, qint32 Attributes, double Length);
    void TransferProgress(qint32 BytesTransferred, qint32 TotalBytes);
    // Something the user should know before the step that follows (a page about to be
    // written in place with no way back, a file of ours the server would not delete).
    void Notice(const QString& text);

private:
    std::function<bool()> stopCheck_;
};

} // namespace tolvine
