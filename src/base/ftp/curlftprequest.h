#pragma once

// The inside of CurlFtpControl, shared by its source files: one request on the easy
// handle, its outcome, and the guard that keeps calls from nesting.

#include "base/ftp/curlftpcontrol.h"

#include <QElapsedTimer>
#include <functional>

namespace tolvine {

struct CurlFtpControl::Request
{
    enum class Kind
    {
        Command,
        Upload,
        Download,
        List
    };

    Kind kind = Kind::Command;
    QByteArray url;
    bool noBody = false;
    bool forbidReuse = false;
    bool pump = true;         // let events run while waiting
    bool dirListOnly = false; // names only (NLST)
    long responseSeconds = 0; // 0: the control's own
    long connectSeconds = 0;  // 0: the control's own
    QByteArray customRequest;
    QList<QByteArray> quote;
    QList<QByteArray> preQuote;
    QList<QByteArray> postQuote;

    std::function<bool(const char*, size_t)> sink; // false: the local side failed
    std::function<qint64(char*, size_t)> source;   // -1: the local side failed

    qint64 total = 0; // for TransferProgress
    qint64 moved = 0; // bytes through sink or source
    bool localFailed = false;
    bool tooLarge = false;
    bool stopped = false;
    qint64 sizeReply = -1; // the first "213 n" reply
    QList<QByteArray> replies;
    // A reply the server sent on the control connection that libcurl closed unread, such as
    // "451 Failure writing to local file." sent while the upload was still going.
    QByteArray lateReply;

    // Uploads: the end of the data is told only once the server has acknowledged all of it,
    // so the wait for its final reply starts when it has the data, not while the socket
    // buffers still drain over a slow line.
    bool sending = false;  // the data connection has asked for data
    bool draining = false; // all read, paused until the socket's queue is empty
    bool drained = false;
    bool tooSlow = false; // nothing moved for the low-speed time
    qint64 lastMark = -1;
    QElapsedTimer sinceMove;

    bool isTransfer() const { return kind == Kind::Upload || kind == Kind::Download; }
};

struct CurlFtpControl::Result
{
    CURLcode code = CURLE_OK;
    long reply = 0;
    long osErrno = 0; // the system's error of a failed connect
    QString error;

    bool ok() const { return code == CURLE_OK; }
};

// Marks the control busy for one call; a call reached from inside it is refused.
class CurlFtpControl::Guard
{
public:
    explicit Guard(CurlFtpControl& c) : c_(c) { c_.busy_ = true; }
    ~Guard()
    {
        c_.busy_ = false;
        if (c_.disconnectAfterCall_) {
            c_.disconnectAfterCall_ = false;
            c_.Disconnect();
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CurlFtpControl& c_;
};

inline FtpStatus busyStatus()
{
    return FtpStatus::failure(FtpError::Busy,
                              QStringLiteral("The FTP connection is busy with another command."));
}

// A call other than a transfer, ended by the stop check.
inline FtpStatus stoppedCall(FtpError error)
{
    return {error, QStringLiteral("Stopped."), true};
}

inline FtpStatus badName()
{
    return FtpStatus::failure(FtpError::BadName,
                              QStringLiteral("The name contains control characters."));
}

} // namespace tolvine
