#include "base/ftp/curlfetchtarget.h"
#include "base/ftp/curlftplisting.h"
#include "base/ftp/curlftprequest.h"
#include "base/ftp/remotenames.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace tolvine {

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
    r.total = std::max(r.total, r.moved);
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    current_ = nullptr;
    return FtpStatus::success();
}

FtpStatus CurlFtpControl::runUpload(const QString& remoteName, const QList<QByteArray>& then,
                                    bool* thenFailed, bool* refused)
{
    *thenFailed = false;
    if (refused)
        *refused = false;
    QFile in(localFile_);
    if (!in.open(QIODevice::ReadOnly))
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to read %1").arg(localFile_));

    Request r;
    r.kind = Request::Kind::Upload;
    r.url = fileUrl(remoteName);
    // A server's 226 is not the last word: what it holds must be all that was sent, before
    // anything is renamed over the live file. Sizes of binary files only.
    const bool checkSize = host_.security != FtpHost::Security::Sftp && binary_;
    r.postQuote = checkSize ? QList<QByteArray>{"*SIZE " + remoteName.toUtf8()} : then;
    r.total = in.size();
    const bool text = !binary_;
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
            const qint64 n = in.read(chunk, std::min<qint64>(sizeof chunk, qint64(room) / 2 + 1));
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            r.moved += n;
            for (qint64 i = 0; i < n; ++i) {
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
    if (!checkSize && res.code == CURLE_QUOTE_ERROR && !then.isEmpty()) {
        *thenFailed = true;
        res = Result();
    }
    if (r.stopped)
        return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
    if (res.ok() && checkSize && r.sizeReply >= 0 && r.sizeReply != r.total) {
        return FtpStatus::failure(
            FtpError::TransferFailed,
            QStringLiteral("Unable to send %1: the server kept %2 of its %3 bytes")
                .arg(remoteName)
                .arg(r.sizeReply)
                .arg(r.total));
    }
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
// The live file is replaced only by a complete copy: upload beside it under a temporary name,
// then rename it over. Servers that refuse renames get the file once, directly; servers that
// refuse names with a leading dot get a temporary name without one. What worked is kept per
// host, login and directory.

QString CurlFtpControl::planKey() const
{
    return host_.baseUrl() + QLatin1Char('\n') + user_ + QLatin1Char('\n') + workingDir_;
}

QString CurlFtpControl::uploadPlan() const
{
    switch (plans_.value(planKey(), UploadPlan::Unknown)) {
    case UploadPlan::Rename:
        return QStringLiteral("rename");
    case UploadPlan::RenamePlainTemp:
        return QStringLiteral("rename-plain");
    case UploadPlan::Direct:
        return QStringLiteral("direct");
    case UploadPlan::DirectOnly:
        return QStringLiteral("direct-only");
    case UploadPlan::Unknown:
        break;
    }
    return {};
}

void CurlFtpControl::setUploadPlan(const QString& plan)
{
    UploadPlan p = UploadPlan::Unknown;
    if (plan == QLatin1String("rename"))
        p = UploadPlan::Rename;
    else if (plan == QLatin1String("rename-plain"))
        p = UploadPlan::RenamePlainTemp;
    else if (plan == QLatin1String("direct"))
        p = UploadPlan::Direct;
    else if (plan == QLatin1String("direct-only"))
        p = UploadPlan::DirectOnly;
    if (p == UploadPlan::Unknown)
        plans_.remove(planKey());
    else
        plans_.insert(planKey(), p);
}

void CurlFtpControl::removeRemoteQuietly(const QString& name)
{
    if (host_.security == FtpHost::Security::Sftp)
        quietCommand("*rm " + remotePath(name));
    else
        quietCommand("*DELE " + name.toUtf8());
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
    for (const QByteArray& command : commands) {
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

CurlFtpControl::RenameProbe CurlFtpControl::probeRename(const QString& name, QString* why)
{
    // RNFR alone renames nothing. No command that both vsftpd and pyftpdlib accept takes a
    // pending RNFR back (vsftpd drops it at a refused RNFR, pyftpdlib only at RNTO or a new
    // login): the second RNFR, of a name that isn't there, clears it where it can. Where it
    // stays, it waits for an RNTO, and ours always follow an RNFR of their own.
    Request r =
        commandRequest({"*RNFR " + name.toUtf8(), "*RNFR " + temporaryName(name, false).toUtf8()});
    const Result res = perform(r);
    if (!res.ok()) {
        *why = res.error;
        return RenameProbe::Failed;
    }
    QList<QByteArray> finals;
    for (const QByteArray& line : std::as_const(r.replies)) {
        if (line.size() >= 4 && line[3] == ' ' && std::isdigit(uchar(line[0])))
            finals << line;
    }
    if (finals.size() < 2)
        return RenameProbe::Refused;
    return finals.at(finals.size() - 2).startsWith("350") ? RenameProbe::Allowed
                                                          : RenameProbe::Refused;
}

FtpStatus CurlFtpControl::putDirect(const QString& target)
{
    bool thenFailed = false;
    bool refused = false;
    FtpStatus s = runUpload(target, {}, &thenFailed, &refused);
    // Written in place: once the server has started on it, the file may be cut short.
    if ((!s.ok() || s.stopped) && !refused)
        s.targetMayBeIncomplete = true;
    return s;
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
    if (!QFileInfo(localFile_).isFile())
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to read %1").arg(localFile_));

    Guard guard(*this);
    cancel_ = false;
    const bool sftp = host_.security == FtpHost::Security::Sftp;
    const QString key = planKey();
    UploadPlan plan = plans_.value(key, UploadPlan::Unknown);

    auto renameCommands = [&](const QString& from) {
        if (sftp)
            return QList<QByteArray>{"rename " + remotePath(from) + ' ' + remotePath(target)};
        return QList<QByteArray>{"RNFR " + from.toUtf8(), "RNTO " + target.toUtf8()};
    };
    const QByteArray deleteTarget = sftp ? "rm " + remotePath(target) : "DELE " + target.toUtf8();

    // Temporary files of ours that an upload cut off earlier are removed first. The same
    // listing says whether there is a file to replace, or else another one whose RNFR tells
    // whether renames work here (the page's pictures are usually beside it).
    QString probeName = target;
    QStringList names;
    if (listNames(&names)) {
        if (!names.contains(target))
            probeName.clear();
        for (const QString& name : std::as_const(names)) {
            if (isTemporaryName(name, target))
                removeRemoteQuietly(name);
            else if (probeName.isEmpty() && name != QLatin1String(".") &&
                     name != QLatin1String(".."))
                probeName = name;
        }
    }

    // A stop between the steps: nothing of the page has been written yet.
    const auto stopped = [this] {
        return cancel_ || FtpControl::stopAsked()
                   ? std::optional<FtpStatus>(FtpStatus{
                         FtpError::None, QStringLiteral("The transfer was stopped."), true})
                   : std::nullopt;
    };
    if (auto s = stopped())
        return *s;
    if (plan == UploadPlan::DirectOnly)
        return putDirect(target);
    if (plan == UploadPlan::Unknown || plan == UploadPlan::Direct) {
        // An empty folder has nothing to ask about, and no page to lose: the page goes
        // directly, so that no temporary file is made that the server might not let go of.
        if (!sftp && probeName.isEmpty())
            return putDirect(target);
        QString why;
        const RenameProbe probe = sftp ? RenameProbe::Allowed : probeRename(probeName, &why);
        if (auto s = stopped())
            return *s;
        if (probe == RenameProbe::Failed) {
            return FtpStatus::failure(FtpError::TransferFailed,
                                      QStringLiteral("Unable to send %1: %2").arg(target, why));
        }
        if (probe == RenameProbe::Refused) {
            plans_.insert(key, UploadPlan::Direct);
            return putDirect(target);
        }
        plan = UploadPlan::Rename;
    }

    for (;;) {
        const QString temp = temporaryName(target, plan == UploadPlan::Rename);
        bool renameFailed = false;
        bool refused = false;
        FtpStatus status = runUpload(temp, renameCommands(temp), &renameFailed, &refused);
        if (refused && plan == UploadPlan::Rename) {
            // Names with a leading dot refused: nothing was stored, try a plain one.
            plan = UploadPlan::RenamePlainTemp;
            continue;
        }
        if (refused) {
            // No new name may be made here at all; writing over the file is all that is left.
            return putDirect(target);
        }
        if (!status.ok() || status.stopped) {
            removeRemoteQuietly(temp);
            return status;
        }
        if (!renameFailed) {
            plans_.insert(key, plan);
            return status;
        }

        // Some servers rename nothing over an existing file: remove it now that the whole new
        // copy is there (and still there: another upload may have cleaned it away), then rename.
        QStringList now;
        const bool tempThere = !listNames(&now) || now.contains(temp);
        const bool removed = tempThere && quietCommand(deleteTarget);
        if (removed) {
            Request r = commandRequest(renameCommands(temp));
            if (perform(r).ok()) {
                plans_.insert(key, plan);
                return FtpStatus::success();
            }
        }
        // No rename goes through: the copy goes, and the file is sent directly from now on.
        removeRemoteQuietly(temp);
        plans_.insert(key, UploadPlan::DirectOnly);
        status = putDirect(target);
        if (removed && (!status.ok() || status.stopped))
            status.targetMayBeIncomplete = true;
        return status;
    }
}

} // namespace tolvine
