#include "base/publish/publisher.h"

#include "base/ftp/ftpcontrol.h"
#include "base/ftp/loginsecret.h"
#include "base/page/pagegenerator.h"
#include "base/page/pagestamp.h"
#include "base/publish/exitcodes.h"
#include "base/publish/output.h"
#include "base/publish/refusedlogin.h"
#include "base/router/portforwarder.h"
#include "base/system/stopcheck.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tolvine::cli {

// A big page made on a thread of its own, written to its file by another while the upload
// sends the same bytes, each piece from memory as soon as it is made: the page is neither
// written first and read back nor held whole, as neither the file nor the upload falls more
// than kAhead bytes behind. The upload's last byte waits until the file is complete, so a page
// that can't be written never goes up whole. An upload that starts again after some bytes
// went reads the finished file instead.
class PageStream final : public UploadSource
{
public:
    static constexpr qsizetype kAhead = qsizetype(1) << 20;

    PageStream(QString path, PageSettings settings, PageStamp stamp)
        : path_(std::move(path)), settings_(std::move(settings)), stamp_(std::move(stamp))
    {
        writer_ = std::thread([this] { writeFile(); });
        maker_ = std::thread([this] { make(); });
    }
    ~PageStream() override { finishWriting(); }
    PageStream(const PageStream&) = delete;
    PageStream& operator=(const PageStream&) = delete;

    // Waits until the file is written whole (nobody takes pieces any more) and tells how.
    PageWriteResult finishWriting()
    {
        {
            const std::lock_guard lock(mutex_);
            unread_ = true;
            forUpload_.clear();
            uploadQueued_ = 0;
        }
        changed_.notify_all();
        if (maker_.joinable())
            maker_.join();
        if (writer_.joinable())
            writer_.join();
        return result_;
    }

    bool rewind() override
    {
        {
            const std::lock_guard lock(mutex_);
            if (!fromFile_ && handed_ == 0)
                return true;
        }
        if (!finishWriting().ok)
            return false;
        file_.close();
        file_.setFileName(path_);
        fromFile_ = file_.open(QIODevice::ReadOnly);
        return fromFile_;
    }

    qint64 read(char* buffer, qint64 room) override
    {
        if (fromFile_)
            return file_.read(buffer, room);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !forUpload_.empty() || done_; });
        if (failed_)
            return -1;
        if (forUpload_.empty())
            return 0;
        const QByteArray& piece = forUpload_.front();
        const qint64 n = std::min<qint64>(room, piece.size() - at_);
        std::memcpy(buffer, piece.constData() + at_, size_t(n));
        at_ += n;
        handed_ += n;
        if (at_ == piece.size()) {
            uploadQueued_ -= piece.size();
            forUpload_.pop_front();
            at_ = 0;
            lock.unlock();
            changed_.notify_all();
        }
        return n;
    }

    qint64 size() const override
    {
        const std::lock_guard lock(mutex_);
        return made_;
    }

private:
    // On the maker's thread: the page, piece by piece, for the file and while anyone takes
    // them for the upload (a piece is shared, not copied, between the two).
    void make()
    {
        QString unread;
        const bool made = streamLinkPage(
            settings_, stamp_,
            [this](const char* data, qsizetype size) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] {
                    return fileFailed_ ||
                           (fileQueued_ < kAhead && (unread_ || uploadQueued_ < kAhead));
                });
                if (fileFailed_)
                    return false;
                const QByteArray piece(data, size);
                forFile_.push_back(piece);
                fileQueued_ += size;
                if (!unread_) {
                    forUpload_.push_back(piece);
                    uploadQueued_ += size;
                }
                made_ += size;
                lock.unlock();
                changed_.notify_all();
                return true;
            },
            kPagePiece, &unread);
        {
            const std::lock_guard lock(mutex_);
            madeAll_ = made;
            makeError_ = unread;
            makerDone_ = true;
        }
        changed_.notify_all();
    }

    // On the writer's thread: the pieces into the file, replaced whole or not at all.
    void writeFile()
    {
        QSaveFile file(path_);
        bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(mutex_);
                fileFailed_ = !ok;
                if (!ok)
                    break;
                changed_.wait(lock, [this] { return !forFile_.empty() || makerDone_; });
                if (forFile_.empty())
                    break;
                piece = forFile_.front();
                forFile_.pop_front();
                fileQueued_ -= piece.size();
            }
            changed_.notify_all();
            ok = writeAll(file, piece);
        }
        changed_.notify_all();
        // Every piece is in, or the file failed; the maker is done either way.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return makerDone_; });
        PageWriteResult result;
        if (!ok || !madeAll_) {
            result.error = !makeError_.isEmpty() ? makeError_ : file.errorString();
            file.cancelWriting();
        } else if (!file.commit()) {
            result.error = file.errorString();
        } else {
            result = {true, {}, made_};
        }
        result_ = result;
        done_ = true;
        failed_ = !result.ok;
        lock.unlock();
        changed_.notify_all();
    }

    // Unbuffered, so a short write (full disk, size limit) shows at once.
    static bool writeAll(QSaveFile& file, const QByteArray& piece)
    {
        for (qsizetype done = 0; done < piece.size();) {
            const qint64 n = file.write(piece.constData() + done, piece.size() - done);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    const QString path_;
    const PageSettings settings_;
    const PageStamp stamp_;
    std::thread writer_;
    std::thread maker_;
    PageWriteResult result_; // the writer's, read once it has ended

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> forFile_;   // made, not yet written
    std::deque<QByteArray> forUpload_; // made, not yet all handed to the upload
    qsizetype fileQueued_ = 0;         // their bytes
    qsizetype uploadQueued_ = 0;
    qsizetype at_ = 0; // how much of the upload's first piece has gone
    qint64 made_ = 0;
    qint64 handed_ = 0;
    bool unread_ = false; // nobody takes pieces for the upload any more
    bool makerDone_ = false;
    bool madeAll_ = false;
    QString makeError_;
    bool fileFailed_ = false;
    bool done_ = false; // the file is complete or given up
    bool failed_ = false;

    // The upload's own, after a start again.
    QFile file_;
    bool fromFile_ = false;
};

namespace {

// A big extra HTML file that the page will take whole: only a fault of the disk can then stop
// the page half way, with part of it sent (the upload is then broken off).
bool streamsWell(const PageSettings& page)
{
    if (!page.extraHtml || page.extraHtmlPath.isEmpty())
        return false;
    const QFileInfo file(page.extraHtmlPath);
    return file.isFile() && file.size() >= kStreamedFrom &&
           (page.extraHtmlLimit <= 0 || file.size() <= page.extraHtmlLimit);
}

// Lines held back, as they would have been shown, to be shown later in their order.
struct HeldLines
{
    QList<std::pair<bool, QString>> lines; // on standard error, the line
    Output output{[this](const QString& line) {
                      lines.append({false, line});
                  },
                  [this](const QString& line) {
                      lines.append({true, line});
                  }};

    void showOn(const Output& out) const
    {
        static const QString prefix = QStringLiteral("tolvineposter: ");
        for (const auto& [onError, line] : lines) {
            if (!onError)
                out.step(line);
            else
                out.error(line.startsWith(prefix) ? line.mid(prefix.size()) : line);
        }
    }
};

const QString kAnonymousUser = QStringLiteral("anonymous");

PublishResult stoppedBeforeTheUpload(const Output& out)
{
    out.error(QStringLiteral("stopped before the upload; the page on the site is unchanged"));
    return {OtherFailure, false};
}

} // namespace

QString Publisher::said(const QString& reply) const
{
    return maskPassword(reply, password_);
}

Publisher::Publisher(Options options, QString password, PublishEnvironment environment)
    : options_(std::move(options)), password_(std::move(password)), env_(std::move(environment))
{
}

address::AddressAnswer Publisher::readAddress() const
{
    const address::AddressAnswer r =
        cli::readAddress(options_, env_.stop, kAddressPageTimeout, env_.router);
    if (!r.warning.isEmpty())
        env_.output->warning(r.warning);
    if (r.ok)
        env_.output->step(QStringLiteral("address %1 (%2)").arg(r.address, r.origin));
    else if (r.stopped)
        env_.output->error(r.error);
    else
        env_.output->error(QStringLiteral("could not read the address: %1").arg(r.error));
    return r;
}

// The router's lines: a mapping made or removed is a step, one that failed a warning.
static void tellLines(const Output& out, const QList<router::PortForwarder::Line>& lines)
{
    for (const router::PortForwarder::Line& line : lines) {
        if (line.ok)
            out.step(line.text);
        else
            out.warning(line.text);
    }
}

void Publisher::forward(const QString& address) const
{
    if (env_.forwarder)
        tellLines(*env_.output, env_.forwarder->forward(address));
}

void Publisher::unforward() const
{
    if (env_.forwarder)
        tellLines(*env_.output, env_.forwarder->removeAll());
}

QString Publisher::linkPorts() const
{
    if (!env_.forwarder)
        return {};
    return QStringLiteral("%1 %2 %3")
        .arg(env_.forwarder->outsidePort(QStringLiteral("http")))
        .arg(env_.forwarder->outsidePort(QStringLiteral("ftp")))
        .arg(env_.forwarder->outsidePort(QStringLiteral("telnet")));
}

PublishResult Publisher::publish(const QString& address)
{
    const Output& out = *env_.output;
    const QString reach = limitedReach(address);
    if (!reach.isEmpty() && options_.page.available)
        out.warning(QStringLiteral("%1 is %2: the page will not be reachable from outside this "
                                   "network. Give --address-url URL, a web page that answers with "
                                   "your public address, to publish that one instead.")
                        .arg(address, reach));

    const QDateTime now = env_.now ? env_.now() : QDateTime::currentDateTime();
    LinkPorts ports;
    if (env_.forwarder) {
        // A link carries a port only where the router gave another one than the usual.
        auto outside = [this](const QString& name, int usual) {
            const int port = env_.forwarder->outsidePort(name);
            return port == usual ? 0 : port;
        };
        ports = {outside(QStringLiteral("http"), 80), outside(QStringLiteral("ftp"), 21),
                 outside(QStringLiteral("telnet"), 23)};
    }
    const PageStamp stamp = pageStamp(address, now, env_.settings, ports);
    if (!options_.noUpload && streamsWell(options_.page))
        return publishStreamed(address, stamp);
    const PageWriteResult written = writeLinkPage(options_.pagePath, options_.page, stamp);
    if (!written.ok) {
        out.error(QStringLiteral("could not write the page %1: %2")
                      .arg(options_.pagePath, written.error));
        return {PageUnwritable, false};
    }
    out.step(
        QStringLiteral("wrote the page %1 (%2 bytes)").arg(options_.pagePath).arg(written.bytes));

    if (options_.noUpload) {
        out.step(QStringLiteral("page written for %1, not uploaded (--no-upload)").arg(address));
        return {Success, false};
    }
    const PublishResult uploaded = upload(written.bytes);
    if (uploaded.exitCode == Success)
        out.step(QStringLiteral("published %1").arg(address));
    return uploaded;
}

PublishResult Publisher::publishStreamed(const QString& address, const PageStamp& stamp)
{
    const Output& out = *env_.output;
    PageStream page(options_.pagePath, options_.page, stamp);
    // The page's line comes first, as when the page is written before the upload: the
    // upload's lines wait until the page is done.
    HeldLines held;
    env_.output = &held.output;
    pageStream_ = &page;
    const PublishResult uploaded = upload(-1);
    pageStream_ = nullptr;
    env_.output = &out;
    const PageWriteResult written = page.finishWriting();
    if (!written.ok)
        out.error(QStringLiteral("could not write the page %1: %2")
                      .arg(options_.pagePath, written.error));
    else
        out.step(QStringLiteral("wrote the page %1 (%2 bytes)")
                     .arg(options_.pagePath)
                     .arg(written.bytes));
    held.showOn(out);
    if (!written.ok)
        return {PageUnwritable, false, uploaded.pageMayBeIncomplete};
    if (uploaded.exitCode == Success)
        out.step(QStringLiteral("published %1").arg(address));
    return uploaded;
}

QString Publisher::loginUser() const
{
    return options_.anonymous() ? kAnonymousUser : options_.user;
}

std::optional<PublishResult> Publisher::refusedBefore() const
{
    if (options_.retryLogin)
        return std::nullopt;
    const std::optional<RefusedLogin::Refusal> refusal =
        RefusedLogin(env_.refusedLoginFolder, options_).find();
    if (!refusal)
        return std::nullopt;
    env_.output->error(
        QStringLiteral("not logging in to %1 as %2: it refused this login at %3 (%4). Mend the "
                       "password or the login options, or give --retry-login to try again.")
            .arg(options_.host, loginUser(), refusal->at.toLocalTime().toString(Qt::ISODate),
                 refusal->reply));
    return PublishResult{LoginFailed, true};
}

std::optional<PublishResult> Publisher::logIn(FtpControl& ftp) const
{
    const Output& out = *env_.output;
    const QString user = loginUser();
    const FtpStatus connected = ftp.Connect();
    if (connected.stopped)
        return stoppedBeforeTheUpload(out);
    if (connected.error == FtpError::BadName) {
        out.error(QStringLiteral("could not log in to %1: %2").arg(options_.host, connected.text));
        return PublishResult{BadUsage, false};
    }
    const RefusedLogin record(env_.refusedLoginFolder, options_);
    if (!connected.ok()) {
        const bool refused = connected.error == FtpError::LoginRefused;
        if (refused) {
            record.remember(said(connected.text), QDateTime::currentDateTimeUtc());
            // It did connect: the server's reply alone says why.
            out.error(QStringLiteral("the server refused the login as %1: %2")
                          .arg(user, said(connected.text)));
            if (!record.path().isEmpty())
                out.error(QStringLiteral("this login is not tried again until the password or "
                                         "the login options change; give --retry-login to try "
                                         "it again"));
        } else {
            // The control's text names the host and says it could not connect.
            QString why = said(connected.text);
            if (!why.isEmpty())
                why[0] = why[0].toLower();
            out.error(why);
        }
        return PublishResult{LoginFailed, refused};
    }
    record.forget();
    out.step(QStringLiteral("logged in to %1 as %2").arg(options_.host, user));
    return std::nullopt;
}

std::optional<PublishResult> Publisher::changeFolder(FtpControl& ftp) const
{
    const Output& out = *env_.output;
    if (options_.remoteDir.isEmpty()) {
        out.step(QStringLiteral("staying in the login folder %1 (no --dir)")
                     .arg(said(ftp.workingDirectory())));
        return std::nullopt;
    }
    const FtpStatus changed = ftp.setWorkingDirectory(options_.remoteDir);
    if (changed.stopped)
        return stoppedBeforeTheUpload(out);
    if (!changed.ok()) {
        out.error(QStringLiteral("could not change to the directory %1: %2")
                      .arg(options_.remoteDir, said(changed.text)));
        return PublishResult{DirectoryFailed, false};
    }
    out.step(QStringLiteral("changed to the directory %1").arg(options_.remoteDir));
    return std::nullopt;
}

PublishResult Publisher::putPage(FtpControl& ftp, qint64 pageBytes)
{
    const Output& out = *env_.output;
    if (env_.stop && env_.stop->requested())
        return stoppedBeforeTheUpload(out);
    ftp.setBinaryTransfer(true);
    ftp.setLocalFile(options_.pagePath);
    // A control that sends files only gets the page once it is written whole.
    if (pageStream_ && !ftp.setUploadSource(pageStream_) && !pageStream_->finishWriting().ok)
        return {PageUnwritable, false};
    ftp.setRemoteFile(kRemotePageName);
    ftp.setServerKnowledge(known_);
    const QMetaObject::Connection notices = QObject::connect(
        &ftp, &FtpControl::Notice, [&out](const QString& text) { out.warning(text); });
    const FtpStatus put = ftp.PutFile();
    ftp.setUploadSource(nullptr);
    if (pageStream_)
        pageBytes = pageStream_->size();
    QObject::disconnect(notices);
    known_ = ftp.serverKnowledge();
    // Only a page written in place (where the server renames nothing, or there was no page
    // yet) can be left cut short.
    const QString inPlace =
        QStringLiteral("%1 on the site may be incomplete or missing, as it was being written in "
                       "place")
            .arg(kRemotePageName);
    const QString cutRemoved =
        QStringLiteral("the cut copy was deleted, so the site has no %1 yet").arg(kRemotePageName);
    if (put.stopped) {
        if (put.cutCopyRemoved) {
            out.error(QStringLiteral("stopped during the upload; %1").arg(cutRemoved));
            return {OtherFailure, false};
        }
        if (put.targetMayBeIncomplete) {
            out.error(
                QStringLiteral("stopped during the upload; %1. The next publish sends it again.")
                    .arg(inPlace));
            return {OtherFailure, false, true};
        }
        out.error(QStringLiteral("stopped during the upload; the page on the site is unchanged"));
        return {OtherFailure, false};
    }
    if (!put.ok()) {
        // The server's reply usually ends in a full stop of its own.
        QString why = said(put.text);
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        if (put.cutCopyRemoved) {
            out.error(QStringLiteral("could not upload %1: %2; %3.")
                          .arg(kRemotePageName, why, cutRemoved));
            return {UploadFailed, false};
        }
        if (put.targetMayBeIncomplete) {
            out.error(
                QStringLiteral("could not upload %1: %2. %3.").arg(kRemotePageName, why, inPlace));
            return {UploadFailed, false, true};
        }
        out.error(QStringLiteral("could not upload %1: %2. The page on the site is unchanged.")
                      .arg(kRemotePageName, why));
        return {UploadFailed, false};
    }
    out.step(QStringLiteral("uploaded %1 (%2 bytes)").arg(kRemotePageName).arg(pageBytes));
    return {Success, false};
}

PublishResult Publisher::upload(qint64 pageBytes)
{
    const Output& out = *env_.output;
    if (env_.stop && env_.stop->requested()) {
        out.error(QStringLiteral("stopped before the upload"));
        return {OtherFailure, false};
    }
    if (const std::optional<PublishResult> refused = refusedBefore())
        return *refused;

    const std::unique_ptr<FtpControl> ftp = env_.makeFtp();
    ftp->setRemoteHost(options_.host);
    ftp->setLoginUser(loginUser());
    ftp->setLoginPassword(options_.anonymous() ? env_.settings.anonymousPassword : password_);
    // A stop ends whatever call runs at once, stalled or not.
    if (const StopCheck* stop = env_.stop)
        ftp->setStopCheck([stop] { return stop->requested(); });

    struct Disconnect
    {
        FtpControl& ftp;
        ~Disconnect() { ftp.Disconnect(); }
    } disconnect{*ftp};

    if (const std::optional<PublishResult> failed = logIn(*ftp))
        return *failed;
    if (const std::optional<PublishResult> failed = changeFolder(*ftp))
        return *failed;
    return putPage(*ftp, pageBytes);
}

} // namespace tolvine::cli
