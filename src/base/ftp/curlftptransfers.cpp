/*
 * Moves whole files between a local path and the session's working directory, and replaces a
 * remote file through a plan learned from the server. A download is one request whose sink writes
 * to a FetchTarget that is committed only on success. An upload goes from PutFile to putPage,
 * which calls back into Steps; these turn each step into a request for perform and sort its
 * replies into outcomes such as refused, broken or not started. What putPage learns is stored
 * under planKey for the next upload. Entry points need a session and hold one Guard for the whole
 * call.
 */
#include "base/ftp/curlfetchtarget.h"
#include "base/ftp/curlftplisting.h"
#include "base/ftp/curlftprequest.h"
#include "base/ftp/pageput.h"
#include "base/ftp/remotenames.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace tolvine {

namespace {

// The bytes of the local file for the data connection; ASCII mode sends lines ended by CR LF,
// whatever the local file uses. moved counts what was read from the file.
std::function<qint64(char*, size_t)> uploadSource(QFile& in, qint64& moved, bool text)
{
    if (!text) {
        return [&in, &moved](char* buffer, size_t room) -> qint64 {
            const qint64 n = in.read(buffer, qint64(room));
            if (n > 0)
                moved += n;
            return n < 0 ? -1 : n;
        };
    }
    // Shared so that copies of the returned std::function keep one set of leftover bytes. The file
    // and the counter are held by reference and must outlive the function.
    struct Pending
    {
        QByteArray bytes;
        bool lastWasCr = false;
    };
    auto pending = std::make_shared<Pending>();
    return [&in, &moved, pending](char* buffer, size_t room) -> qint64 {
        while (pending->bytes.size() < qsizetype(room)) {
            char chunk[16384];
            // Each byte can grow to two, so about half of room is read at a time. What still
            // overshoots stays in pending for the next call.
            const qint64 n = in.read(chunk, std::min<qint64>(sizeof chunk, qint64(room) / 2 + 1));
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            moved += n;
            for (qint64 i = 0; i < n; ++i) {
                // Only a bare LF gains a CR: "a\nb\r\n" goes out as "a\r\nb\r\n". lastWasCr
                // survives between chunks, so a CR LF pair split across two reads is not given a
                // second CR.
                if (chunk[i] == '\n' && !pending->lastWasCr)
                    pending->bytes += '\r';
                pending->bytes += chunk[i];
                pending->lastWasCr = chunk[i] == '\r';
            }
        }
        const qsizetype n = std::min<qsizetype>(pending->bytes.size(), qsizetype(room));
        std::memcpy(buffer, pending->bytes.constData(), size_t(n));
        pending->bytes.remove(0, n);
        return n;
    };
}

} // namespace

FtpStatus CurlFtpControl::GetFile()
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    const QString name = remoteFile_;
    if (name.isEmpty() || !isSendableName(name))
        return name.isEmpty() ? FtpStatus::failure(FtpError::TransferFailed,
                                                   QStringLiteral("No remote file was given."))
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
        // The leading asterisk tells libcurl to carry on when the server refuses the command, so a
        // server without SIZE still delivers the file, with its total unknown.
        const QByteArray size = "*SIZE " + name.toUtf8();
        // Servers give the size of a stored file in binary mode only.
        r.preQuote =
            binary_ ? QList<QByteArray>{size} : QList<QByteArray>{"TYPE I", size, "TYPE A"};
    }
    r.sink = [&out, &r](const char* data, size_t n) {
        if (r.total == 0 && r.sizeReply > 0)
            r.total = r.sizeReply;
        return out.write(data, qint64(n));
    };
    const Result res = perform(r);
    if (r.total == 0 && r.sizeReply > 0)
        r.total = r.sizeReply;

    // Checked before the result code, because a stop is reported with FtpError::None. ok() is
    // therefore true for a stopped transfer, and callers must look at stopped as well.
    if (r.stopped) {
        out.discard();
        return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
    }
    if (!res.ok()) {
        out.discard();
        if (r.localFailed)
            return FtpStatus::failure(FtpError::LocalFile,
                                      QStringLiteral("Unable to write %1").arg(localFile_));
        return FtpStatus::failure(FtpError::TransferFailed,
                                  QStringLiteral("Unable to fetch %1: %2").arg(name, res.error));
    }
    if (!out.commit())
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to write %1").arg(localFile_));
    // Without a SIZE reply total is still 0 here; after 5000 bytes it becomes 5000, so the last
    // progress event shows a finished transfer.
    r.total = std::max(r.total, r.moved);
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    // r is a local, so the pointer must not outlast this call.
    current_ = nullptr;
    return FtpStatus::success();
}

// Sends the local file or source_ under remoteName, then runs the commands in then. When sizes can
// be compared, those commands wait for a second request after the check; otherwise they travel as
// postQuote. thenFailed is required, while refused and started may be null. A failure in then
// alone still returns success, with thenFailed set.
FtpStatus CurlFtpControl::runUpload(const QString& remoteName, const QList<QByteArray>& then,
                                    bool* thenFailed, bool* refused, bool* started)
{
    *thenFailed = false;
    if (refused)
        *refused = false;
    if (started)
        *started = false;
    // Text mode ignores source_, and PutFile's check for a local file follows the same rule.
    UploadSource* const source = binary_ ? source_ : nullptr;
    QFile in(localFile_);
    if (source ? !source->rewind() : !in.open(QIODevice::ReadOnly))
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to read %1").arg(localFile_));

    Request r;
    r.kind = Request::Kind::Upload;
    r.url = fileUrl(remoteName);
    // A server's 226 is not the last word: what it holds must be all that was sent, before
    // anything is renamed over the live file. Sizes of binary files only.
    const bool checkSize = host_.security != FtpHost::Security::Sftp && binary_;
    // Putting then in here as well would run it before the size had been compared. A refused SIZE
    // is ignored and leaves sizeReply at -1, which skips the comparison.
    r.postQuote = checkSize ? QList<QByteArray>{"*SIZE " + remoteName.toUtf8()} : then;
    if (source) {
        r.total = std::max<qint64>(0, source->size());
        r.source = [source, &moved = r.moved](char* buffer, size_t room) -> qint64 {
            const qint64 n = source->read(buffer, qint64(room));
            if (n > 0)
                moved += n;
            return n;
        };
    } else {
        r.total = in.size();
        r.source = uploadSource(in, r.moved, !binary_);
    }

    current_ = &r;
    lastEmitted_ = -1;
    emitProgress(); // the first event sizes the window's bar
    Result res = perform(r);
    // A source learns its size as it goes.
    if (source)
        r.total = std::max(r.total, source->size());
    // The server opened the file once it asked for data (an empty file: once it said 150).
    if (started)
        *started =
            r.sending || std::any_of(r.replies.cbegin(), r.replies.cend(),
                                     [](const QByteArray& l) { return l.startsWith("150"); });
    // The commands after a complete upload failed; the upload itself stands.
    if (!checkSize && res.code == CURLE_QUOTE_ERROR && !then.isEmpty()) {
        *thenFailed = true;
        res = Result();
    }
    if (r.stopped)
        return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
    // With 10000 bytes sent and a reply of "213 8192" the upload fails although the server
    // reported success. The file had been opened by then, so store() calls it Broken.
    if (res.ok() && checkSize && r.sizeReply >= 0 && r.sizeReply != r.total) {
        return FtpStatus::failure(
            FtpError::TransferFailed,
            QStringLiteral("Unable to send %1: the server kept %2 of its %3 bytes")
                .arg(remoteName)
                .arg(r.sizeReply)
                .arg(r.total));
    }
    // A refused command only sets thenFailed; any other error here, such as a lost connection,
    // fails the whole call.
    if (res.ok() && checkSize && !then.isEmpty()) {
        Request after = commandRequest(then);
        const Result done = perform(after);
        if (done.code == CURLE_QUOTE_ERROR)
            *thenFailed = true;
        else if (!done.ok())
            res = done;
    }
    if (!res.ok()) {
        if (r.localFailed)
            return FtpStatus::failure(FtpError::LocalFile,
                                      QStringLiteral("Unable to read %1").arg(localFile_));
        // A permanent no to STOR comes before the server opens the file.
        if (refused && res.code == CURLE_UPLOAD_FAILED && res.reply >= 500 && res.reply < 600)
            *refused = true;
        return FtpStatus::failure(
            FtpError::TransferFailed,
            QStringLiteral("Unable to send %1: %2").arg(remoteName, res.error));
    }
    r.moved = std::max<qint64>(r.moved, r.total);
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    current_ = nullptr;
    return FtpStatus::success();
}

// --- replacing a file on the server -------------------------------------------------------
//
// The plan is putPage's; what worked is kept per host, login and directory.

QString CurlFtpControl::planKey() const
{
    // The newlines keep the three parts from running together. Plain FTP and explicit TLS share
    // the "ftp" scheme, so they also share what was learned.
    return host_.baseUrl() + QLatin1Char('\n') + user_ + QLatin1Char('\n') + workingDir_;
}

ServerKnowledge CurlFtpControl::serverKnowledge() const
{
    return known_.value(planKey());
}

void CurlFtpControl::setServerKnowledge(const ServerKnowledge& known)
{
    // A default value means nothing was learned. Dropping the entry reads back the same, since
    // value() returns a default for an absent key.
    if (known == ServerKnowledge())
        known_.remove(planKey());
    else
        known_.insert(planKey(), known);
}

bool CurlFtpControl::quietCommand(const QByteArray& command)
{
    Request r = commandRequest({command});
    return perform(r).ok();
}

bool CurlFtpControl::listNames(QStringList* names)
{
    QByteArray listing;
    const bool sftp = host_.security == FtpHost::Security::Sftp;
    // vsftpd leaves dot names out of a plain NLST; pyftpdlib takes "-a" for a file name.
    const QList<QByteArray> commands =
        sftp ? QList<QByteArray>{QByteArray()} : QList<QByteArray>{"NLST -a", QByteArray()};
    // Falls back to libcurl's own listing command when the first is refused. names is replaced
    // only on success, so a failed call leaves the caller's list as it was.
    for (const QByteArray& command : commands) {
        // Drops whatever a failed first attempt delivered, or its names would mix with the second
        // listing.
        listing.clear();
        Request r = listRequest(&listing);
        r.dirListOnly = true;
        r.customRequest = command;
        if (perform(r).ok()) {
            names->clear();
            for (const FtpListEntry& e : parseNameListing(listing))
                *names << e.name;
            return true;
        }
    }
    return false;
}

// putPage's steps as commands of this session.
class CurlFtpControl::Steps final : public PutSteps
{
public:
    explicit Steps(CurlFtpControl& c) : c_(c), sftp_(c.host_.security == FtpHost::Security::Sftp) {}

    bool stopAsked() override { return c_.cancel_ || c_.FtpControl::stopAsked(); }
    bool listNames(QStringList* names) override { return c_.listNames(names); }
    Probe probeRename(const QString& name, QString* why) override;
    bool deletesAllowed(const QString& absent) override;
    FtpStatus store(const QString& name, Stored* how) override
    {
        bool thenFailed = false;
        bool refused = false;
        bool started = false;
        FtpStatus s = c_.runUpload(name, {}, &thenFailed, &refused, &started);
        // Stays set for the rest of this PutFile, so every later remove() uses the short time
        // limits. Below, Broken means that the server had opened the file and may hold a cut copy.
        afterStop_ = afterStop_ || s.stopped;
        *how = s.ok() && !s.stopped ? Stored::Done
               : refused            ? Stored::Refused
               : started            ? Stored::Broken
                                    : Stored::NotStarted;
        return s;
    }
    Renamed rename(const QString& from, const QString& to) override
    {
        const QList<QByteArray> commands =
            sftp_ ? QList<QByteArray>{"rename " + c_.remotePath(from) + ' ' + c_.remotePath(to)}
                  : QList<QByteArray>{"RNFR " + from.toUtf8(), "RNTO " + to.toUtf8()};
        Request r = c_.commandRequest(commands);
        const Result res = c_.perform(r);
        if (res.ok())
            return Renamed::Done;
        // No error reply means that the server did not refuse anything; the request failed in some
        // other way, for instance on a dropped connection.
        if (res.reply < 400 && !sftp_)
            return Renamed::Failed;
        // SFTP renames with a single command, so an error can't be pinned on either name and is
        // counted against the target.
        if (sftp_)
            return res.code == CURLE_QUOTE_ERROR ? Renamed::ToRefused : Renamed::Failed;
        // A 350 shows that RNFR was accepted: 350 followed by 553 gives ToRefused, a lone 550
        // gives FromRefused.
        const bool fromTaken = std::any_of(r.replies.cbegin(), r.replies.cend(),
                                           [](const QByteArray& l) { return l.startsWith("350"); });
        return fromTaken ? Renamed::ToRefused : Renamed::FromRefused;
    }
    Removed remove(const QString& name) override
    {
        Request r =
            c_.commandRequest({sftp_ ? "rm " + c_.remotePath(name) : "DELE " + name.toUtf8()});
        // After a stop, the clean-up is tried briefly: a stalled server must not hold the stop.
        if (afterStop_)
            r.responseSeconds = r.connectSeconds = kCleanupAfterStopSeconds;
        const Result res = c_.perform(r);
        if (res.ok())
            return Removed::Done;
        if (sftp_)
            return res.code == CURLE_QUOTE_ERROR ? Removed::Refused : Removed::Failed;
        // Only a permanent 5xx counts as a refusal; a 4xx or a lost connection is Failed.
        return res.reply >= 500 ? Removed::Refused : Removed::Failed;
    }
    bool exists(const QString& name) override
    {
        QStringList names;
        // False also when the listing itself failed, so it does not prove that the file is absent.
        return listNames(&names) && names.contains(name);
    }
    void notice(const QString& text) override { Q_EMIT c_.Notice(text); }

private:
    static constexpr long kCleanupAfterStopSeconds = 1;
    CurlFtpControl& c_;
    const bool sftp_;
    bool afterStop_ = false;
};

PutSteps::Probe CurlFtpControl::Steps::probeRename(const QString& name, QString* why)
{
    if (sftp_)
        return Probe::Allowed;
    // The RNTO names a folder that is not there, so it renames nothing and fails wherever the
    // RNFR was taken; either way no rename is left pending.
    Request r =
        c_.commandRequest({"*RNFR " + name.toUtf8(),
                           "*RNTO " + temporaryName(name, true).toUtf8() + "/" + name.toUtf8()});
    // Both commands carry the asterisk, so their refusals don't fail the request. An error here
    // comes from something else, and the probe has no answer.
    const Result res = c_.perform(r);
    if (!res.ok()) {
        *why = res.error;
        return Probe::Failed;
    }
    for (const QByteArray& line : std::as_const(r.replies)) {
        if (line.startsWith("350"))
            return Probe::Allowed;
    }
    return Probe::Refused;
}

// Tries to delete a name and judges by the wording of the refusal: "550 Permission denied" gives
// false, "550 No such file" gives true. absent must not exist on the server, as the DELE is a real
// one. Every unclear outcome counts as allowed.
bool CurlFtpControl::Steps::deletesAllowed(const QString& absent)
{
    if (sftp_)
        return true;
    Request r = c_.commandRequest({"*DELE " + absent.toUtf8()});
    if (!c_.perform(r).ok() || r.replies.isEmpty())
        return true;
    const QString said = QString::fromUtf8(r.replies.constLast()).toLower();
    if (!said.startsWith(QLatin1Char('5')))
        return true;
    for (const char* word : {"permission", "privilege", "not permitted", "denied", "not allowed"}) {
        if (said.contains(QLatin1String(word)))
            return false;
    }
    return true;
}

FtpStatus CurlFtpControl::PutFile()
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    const QString target = remoteFile_;
    if (target.isEmpty())
        return FtpStatus::failure(FtpError::TransferFailed,
                                  QStringLiteral("No remote file was given."));
    if (!isSendableName(target))
        return badName();
    if (!(source_ && binary_) && !QFileInfo(localFile_).isFile())
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to read %1").arg(localFile_));

    // Covers all of putPage's steps. runUpload, listNames and the steps must not take a Guard of
    // their own, because the inner one would clear busy_ on its way out.
    Guard guard(*this);
    cancel_ = false;
    ServerKnowledge known = serverKnowledge();
    Steps steps(*this);
    const FtpStatus status = putPage(steps, target, known);
    // Stored whatever the status, so a failed upload's lessons are kept too.
    setServerKnowledge(known);
    return status;
}

} // namespace tolvine
