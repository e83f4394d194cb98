/*
 * Moves one file between localFile_ and remoteFile_ over FTP or SFTP. GetFile() and PutFile()
 * first check the session and the names, then describe the work in a Request (URL, data callback,
 * commands to run before or after) and hand it to perform(). A download goes through a FetchTarget
 * that is committed only on success. An upload goes through runUpload() to a temporary name and is
 * then renamed, with two fallbacks when the rename is refused. Progress events depend on the
 * shared fields current_ and lastEmitted_.
 */
#include "transfer/curlfetchtarget.h"
#include "transfer/curlftprequest.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace tolvine {

FtpStatus CurlFtpControl::GetFile()
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    const QString name = remoteFile_;
    if (name.isEmpty() || !isSendableName(name))
        return name.isEmpty() ? FtpStatus::failure(FtpError::TransferFailed, QStringLiteral("No remote file was given."))
                              : badName();

    // The old local file stays whole until the new one is complete.
    FetchTarget out(localFile_);
    if (!out.open()) {
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to write %1").arg(localFile_));
    }

    Guard guard(*this);
    cancel_ = false;
    lastEmitted_ = -1;
    Request r;
    r.kind = Request::Kind::Download;
    r.url = fileUrl(name);
    if (host_.security != FtpHost::Security::Sftp) {
        // The leading asterisk tells libcurl to carry on when the command fails, so a server
        // without SIZE can still deliver the file; the total then stays 0 during the transfer.
        const QByteArray size = "*SIZE " + name.toUtf8();
        // Servers give the size of a stored file in binary mode only.
        r.preQuote = binary_ ? QList<QByteArray>{size}
                             : QList<QByteArray>{"TYPE I", size, "TYPE A"};
    }
    // The SIZE reply comes before the data, so the first block can already set the total. The
    // lambda holds references to out and r, which must both outlive perform().
    r.sink = [&out, &r](const char* data, size_t n) {
        if (r.total == 0 && r.sizeReply > 0)
            r.total = r.sizeReply;
        return out.write(data, qint64(n));
    };
    const Result res = perform(r);
    if (r.total == 0 && r.sizeReply > 0)
        r.total = r.sizeReply;

    // Tested before the result, so that a stop is not reported as a failed transfer. The status
    // carries FtpError::None, so callers have to look at its stopped flag as well as ok().
    if (r.stopped) {
        out.discard();
        return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
    }
    if (!res.ok()) {
        out.discard();
        if (r.localFailed)
            return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to write %1").arg(localFile_));
        return FtpStatus::failure(FtpError::TransferFailed,
                                  QStringLiteral("Unable to fetch %1: %2").arg(name, res.error));
    }
    if (!out.commit())
        return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to write %1").arg(localFile_));
    // Without a SIZE reply the total is still 0 here; after 5000 bytes it becomes 5000, so the
    // last event has a real total.
    r.total = std::max(r.total, r.moved);
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    current_ = nullptr;
    return FtpStatus::success();
}

// Sends localFile_ to remoteName and runs the commands in then after the data. A failure of those
// commands alone is reported through thenFailed with a successful status, so the caller must check
// both.
FtpStatus CurlFtpControl::runUpload(const QString& remoteName, const QList<QByteArray>& then,
                                     bool* thenFailed)
{
    *thenFailed = false;
    QFile in(localFile_);
    if (!in.open(QIODevice::ReadOnly))
        return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to read %1").arg(localFile_));

    Request r;
    r.kind = Request::Kind::Upload;
    r.url = fileUrl(remoteName);
    r.postQuote = then;
    r.total = in.size();
    const bool text = !binary_;
    // The CRs added in text mode make the sent length unknown until the end, hence -1. Progress
    // still works, because r.total and r.moved both count bytes of the local file.
    r.uploadSize = text ? -1 : in.size();
    // ASCII mode sends lines ended by CR LF, whatever the local file uses.
    bool lastWasCr = false;
    QByteArray pending;
    r.source = [&](char* buffer, size_t room) -> qint64 {
        if (!text) {
            const qint64 n = in.read(buffer, qint64(room));
            if (n > 0)
                r.moved += n;
            return n < 0 ? -1 : n;
        }
        while (pending.size() < qsizetype(room)) {
            char chunk[16384];
            // Each byte can become two, so about half the room is read at a time. With room 10, up
            // to 6 bytes are read; six bare LFs become 12 bytes, of which 10 go out and 2 wait in
            // pending for the next call.
            const qint64 n = in.read(chunk, std::min<qint64>(sizeof chunk, qint64(room) / 2 + 1));
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            r.moved += n;
            for (qint64 i = 0; i < n; ++i) {
                // A line that already ends in CR LF stays as it is. lastWasCr lives outside the
                // callback, so this also holds when the CR ends one chunk and the LF starts the
                // next.
                if (chunk[i] == '\n' && !lastWasCr)
                    pending += '\r';
                pending += chunk[i];
                lastWasCr = chunk[i] == '\r';
            }
        }
        const qsizetype n = std::min<qsizetype>(pending.size(), qsizetype(room));
        std::memcpy(buffer, pending.constData(), size_t(n));
        pending.remove(0, n);
        return n;
    };

    current_ = &r;
    lastEmitted_ = -1;
    emitProgress(); // the first event sizes the window's bar
    Result res = perform(r);
    // The commands after a complete upload failed; the upload itself stands.
    if (res.code == CURLE_QUOTE_ERROR && !then.isEmpty()) {
        *thenFailed = true;
        // The request has no commands before the upload, so a quote error can only come from those
        // after it. Clearing the result lets the success path below run.
        res = Result();
    }
    if (r.stopped)
        return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
    if (!res.ok()) {
        if (r.localFailed)
            return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to read %1").arg(localFile_));
        return FtpStatus::failure(FtpError::TransferFailed,
                                  QStringLiteral("Unable to send %1: %2").arg(remoteName, res.error));
    }
    r.moved = std::max<qint64>(r.moved, r.total);
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    current_ = nullptr;
    return FtpStatus::success();
}

// Deletes a remote file as far as possible: the asterisk makes libcurl ignore a refused command,
// and the result of perform() is dropped. The request has no body and exists only to carry the
// command. FTP gets the bare name, so the URL must be that of the working directory; SFTP gets the
// path from remotePath().
void CurlFtpControl::removeRemoteQuietly(const QString& name)
{
    Request r;
    r.noBody = true;
    r.url = directoryUrl(workingDir_);
    if (host_.security == FtpHost::Security::Sftp)
        r.postQuote = {"*rm " + remotePath(name)};
    else
        r.postQuote = {"*DELE " + name.toUtf8()};
    perform(r);
}

FtpStatus CurlFtpControl::PutFile()
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    const QString target = remoteFile_;
    if (target.isEmpty())
        return FtpStatus::failure(FtpError::TransferFailed, QStringLiteral("No remote file was given."));
    if (!isSendableName(target))
        return badName();
    if (!QFileInfo(localFile_).isFile())
        return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to read %1").arg(localFile_));

    Guard guard(*this);
    cancel_ = false;
    // The live file is replaced only by a complete copy: upload beside it, then rename.
    const QString temp = QStringLiteral(".%1.%2.part")
                             .arg(target)
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const bool sftp = host_.security == FtpHost::Security::Sftp;
    auto renameOver = [&](bool deleteFirst) {
        QList<QByteArray> commands;
        if (sftp) {
            if (deleteFirst)
                commands << "*rm " + remotePath(target);
            commands << "rename " + remotePath(temp) + ' ' + remotePath(target);
        } else {
            if (deleteFirst)
                commands << "*DELE " + target.toUtf8();
            // RNTO must directly follow RNFR, which names the file it applies to.
            commands << "RNFR " + temp.toUtf8() << "RNTO " + target.toUtf8();
        }
        return commands;
    };

    bool renameFailed = false;
    FtpStatus status = runUpload(temp, renameOver(false), &renameFailed);
    // A failed or stopped upload may leave a partial temporary file on the server, so it is
    // removed before the status goes back.
    if (!status.ok() || status.stopped) {
        removeRemoteQuietly(temp);
        return status;
    }
    if (!renameFailed)
        return status;

    // Some servers rename nothing over an existing file.
    Request r;
    // The data is already on the server under the temporary name, so this request only runs
    // commands: delete the target, then rename. The delete may fail without stopping the rename.
    r.noBody = true;
    r.url = directoryUrl(workingDir_);
    r.postQuote = renameOver(true);
    if (perform(r).ok())
        return FtpStatus::success();

    // A server that renames nothing at all gets the file directly, as a last resort.
    removeRemoteQuietly(temp);
    return runUpload(target, {}, &renameFailed);
}

} // namespace tolvine
