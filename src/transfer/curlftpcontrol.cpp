/*
 * Runs FTP, FTPS and SFTP operations through one libcurl easy handle driven by a multi handle. A
 * public method checks the session, marks the control busy, fills a Request and hands it to
 * perform, which sets the options, loops until libcurl is done and returns a Result that becomes
 * an FtpStatus. While the loop runs, the static callbacks reach the Request through current_, and
 * Qt events are pumped so that progress and cancelling work. Connect must succeed before the other
 * operations, and the working directory is tracked here as an absolute path and sent with each
 * request.
 */
#include "transfer/curlftpcontrol.h"

#include "app/settings.h"
#include "platform/events.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QTime>
#include <chrono>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <limits>

namespace tolvine {

namespace {

constexpr long kBufferSize = 512 * 1024;
// The least time between two rounds of event handling; pumpEvents is called far more often than
// this and returns early in between.
constexpr int kPumpIntervalMs = 20;
// An upper bound on one wait in perform. Socket activity ends the wait sooner, so this limits how
// long events stand still on a quiet connection, not the transfer rate.
constexpr int kPollMs = 20;
// A listing bigger than this is not a listing.
constexpr qint64 kMaxListingBytes = 64 * 1024 * 1024;
// The goodbye to a server is short: nobody waits for it.
constexpr long kQuitSeconds = 3;
constexpr int kFileAttribute = 128; // a plain file
constexpr int kDirectoryAttribute = 16;

// Asks the libcurl that is loaded at run time, whose protocol list ends with a null pointer.
// Connect uses the answer to refuse an SFTP host before any handle is made.
bool curlHasSftp()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    for (const char* const* p = info->protocols; p && *p; ++p) {
        if (std::strcmp(*p, "sftp") == 0)
            return true;
    }
    return false;
}

// Progress events carry 32-bit counts, so larger values stick at the top instead of wrapping:
// 3,000,000,000 bytes is reported as 2,147,483,647, and a negative value as 0.
qint32 clamp32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, 0, std::numeric_limits<qint32>::max()));
}

// A slash is encoded too: "a b/c" becomes "a%20b%2Fc". The text therefore stays one URL segment,
// and a path has to be split at its slashes before it comes here.
QByteArray encodeSegment(const QString& segment)
{
    return QUrl::toPercentEncoding(segment);
}

} // namespace

// A fetched file, written beside its target and renamed over it only once complete.
// (QSaveFile would also force every fetch to disk, halving the download rate.)
class LocalReplacement
{
public:
    explicit LocalReplacement(const QString& target) : target_(target) {}
    ~LocalReplacement() { discard(); }

    // Creates the temporary file in the target's own directory, so that the rename in commit stays
    // on one file system. For "/tmp/a.txt" the name looks like "/tmp/.a.txt.0f3c91d2.part".
    // NewOnly refuses a name that already exists, and another random one is then tried, up to five
    // times in all.
    bool open()
    {
        const QFileInfo info(target_);
        // An empty target or a directory could never be renamed over, so it is refused before
        // anything is fetched.
        if (target_.isEmpty() || info.isDir())
            return false;
        for (int attempt = 0; attempt < 5 && !file_.isOpen(); ++attempt) {
            file_.setFileName(info.absolutePath() + QStringLiteral("/.%1.%2.part")
                                                        .arg(info.fileName())
                                                        .arg(QRandomGenerator::global()->generate(), 8, 16,
                                                             QLatin1Char('0')));
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return true;
        }
        return false;
    }
    // A short write counts as a failure; a full disk, for one, shows up this way.
    bool write(const char* data, qint64 n) { return file_.write(data, n) == n; }
    bool commit()
    {
        // Closing flushes what QFile still buffers, so a write error may appear only now. The
        // error is therefore read after the close and before the rename.
        file_.close();
        if (file_.error() != QFileDevice::NoError) {
            discard();
            return false;
        }
        std::error_code error;
        // This rename replaces an existing target, which QFile::rename refuses to do.
        std::filesystem::rename(QFile::encodeName(file_.fileName()).toStdString(),
                                QFile::encodeName(target_).toStdString(), error);
        if (error) {
            discard();
            return false;
        }
        // An empty name tells discard that nothing is left to remove. Without this the destructor
        // would go on to work on a name that has been given up.
        file_.setFileName(QString());
        return true;
    }
    // May be called repeatedly: the first call clears the name and later ones return at once. That
    // lets callers discard explicitly and the destructor do it again.
    void discard()
    {
        if (file_.fileName().isEmpty())
            return;
        file_.close();
        file_.remove();
        file_.setFileName(QString());
    }

private:
    QString target_;
    QFile file_;
};

// Describes one run of perform and collects what the callbacks learn. It lives on the caller's
// stack, and current_ points to it only while it is in use, so input and outcome of one request
// never mix with the next.
struct CurlFtpControl::Request
{
    // The kind steers the callbacks as well as the options: Upload and Download report progress
    // and can be cancelled, List has its size limited, and Command does none of these.
    enum class Kind { Command, Upload, Download, List };

    Kind kind = Kind::Command;
    QByteArray url;
    // No data connection is made: libcurl logs in, changes directory and runs the quoted commands.
    bool noBody = false;
    // Lets libcurl parse the listing itself and report it through the chunk callbacks instead of
    // sink.
    bool wildcard = false;
    bool forbidReuse = false;
    bool pump = true;         // let events run while waiting
    bool dirListOnly = false; // names only (NLST)
    long responseSeconds = 0; // 0: the control's own
    long connectSeconds = 0;  // 0: the control's own
    QByteArray customRequest;
    QList<QByteArray> quote;
    // Runs after libcurl has set the transfer type and just before the transfer; postQuote runs
    // after it. In these lists a leading "*" is stripped by libcurl and means that a refusal of
    // that command does not fail the request.
    QList<QByteArray> preQuote;
    QList<QByteArray> postQuote;

    std::function<bool(const char*, size_t)> sink;  // false: the local side failed
    std::function<qint64(char*, size_t)> source;    // -1: the local side failed
    // With -1 libcurl does not know the length and reads until source returns 0.
    qint64 uploadSize = -1;
    std::vector<Entry>* entries = nullptr;

    // Zero means that the size is not known yet; emitProgress then uses the moved count in its
    // place.
    qint64 total = 0;     // for TransferProgress
    qint64 moved = 0;     // bytes through sink or source
    // A failing local file also makes libcurl abort, so the result code alone cannot tell it from
    // a server error. This flag lets the caller choose the right message.
    bool localFailed = false;
    bool tooLarge = false;
    bool stopped = false;
    // Stays at -1 until a size arrives, so that a real reply of 0 can be told from none.
    qint64 sizeReply = -1; // the first "213 n" reply
    QList<QByteArray> replies;

    bool isTransfer() const { return kind == Kind::Upload || kind == Kind::Download; }
};

struct CurlFtpControl::Result
{
    CURLcode code = CURLE_OK;
    long reply = 0;
    QString error;

    bool ok() const { return code == CURLE_OK; }
};

// Marks the control busy for one call; a call reached from inside it is refused.
class CurlFtpControl::Guard
{
public:
    // Expects busy_ to be false already, so it is created after the check that returns busyStatus,
    // never before.
    explicit Guard(CurlFtpControl& c) : c_(c) { c_.busy_ = true; }
    // The busy mark has to go first: Disconnect would otherwise see it and merely postpone itself
    // again.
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

namespace {

FtpStatus busyStatus()
{
    return FtpStatus::failure(FtpError::Busy,
                              QStringLiteral("The FTP connection is busy with another command."));
}

FtpStatus badName(const QString&)
{
    return FtpStatus::failure(FtpError::BadName,
                              QStringLiteral("The name contains control characters."));
}

} // namespace

CurlFtpControl::CurlFtpControl(const Settings& settings, QObject* parent)
    : CurlFtpControl(settings.ftpCaBundle, parent)
{
}

CurlFtpControl::CurlFtpControl(const QString& caBundle, QObject* parent)
    : FtpControl(parent), caBundle_(caBundle)
{
    ensureCurlInitialised();
}

CurlFtpControl::~CurlFtpControl()
{
    // The goodbye request in closeSession still logs in with password_, and libcurl reuses an FTP
    // connection only for matching credentials, so the password is wiped afterwards.
    closeSession();
    wipePassword();
}

void CurlFtpControl::setLoginPassword(const QString& password)
{
    wipePassword();
    password_ = password;
}

void CurlFtpControl::wipePassword()
{
    if (!password_.isEmpty() && !password_.isDetached())
        password_.detach();
    password_.fill(QChar(u'\0'));
    password_.clear();
}

// FTP commands end at a line break, so a name holding CR or LF could carry a second command to the
// server. The test refuses the control ranges below 0x20 and 0x7f to 0x9f and the Unicode line and
// paragraph separators. An empty name passes; callers test for that themselves.
bool CurlFtpControl::isSendableName(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

// Works on the text alone, without asking the server. With base "/pub/a", the path "../b/./c"
// gives "/pub/b/c", while "/x//y/" ignores the base and gives "/x/y". The result starts with a
// slash and ends with one only when it is the root.
QString CurlFtpControl::resolvePath(const QString& base, const QString& path)
{
    QStringList parts;
    if (!path.startsWith(QLatin1Char('/')))
        parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Going up from the root stays at the root.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QByteArray CurlFtpControl::remotePath(const QString& name) const
{
    // SFTP commands take a full path, in double quotes.
    QString full = workingDir_;
    // The root already ends with a slash; other working directories do not.
    if (!full.endsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    QByteArray path = (full + name).toUtf8();
    // Backslashes are doubled before the quotes are escaped. The other way round, the backslash
    // put before a quote would itself be doubled and the quote would end the path early.
    path.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + path + '"';
}

// Takes an absolute path and returns a URL that ends with a slash, which makes libcurl treat it as
// a directory. "/pub/my docs" becomes the base URL plus "/%2Fpub/my%20docs/" for FTP and plus
// "/pub/my%20docs/" for SFTP; the FTP root becomes "/%2F/".
QByteArray CurlFtpControl::directoryUrl(const QString& dir) const
{
    QByteArray path;
    for (const QString& part : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += '/' + encodeSegment(part);
    path += '/';
    if (host_.security == FtpHost::Security::Sftp)
        return host_.baseUrl().toUtf8() + path;
    // "%2F" makes libcurl's CWD absolute rather than relative to the login directory; the
    // root keeps a slash of its own so that a wildcard after it stays a pattern.
    return host_.baseUrl().toUtf8() + "/%2F" + (path == "/" ? path : path.mid(1));
}

QByteArray CurlFtpControl::fileUrl(const QString& name) const
{
    // The directory URL ends with a slash, so the encoded name follows it directly.
    return directoryUrl(workingDir_) + encodeSegment(name);
}

// --- the request loop ---------------------------------------------------------------

CurlFtpControl::Result CurlFtpControl::perform(Request& r)
{
    CURL* h = easy_.get();
    // Every option returns to its default while open connections are kept, so each request sets
    // all it needs and inherits nothing from the one before.
    curl_easy_reset(h);

    // The buffer is on the stack, so the handle must be told to forget it before this method
    // returns, as happens at the end.
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                     r.connectSeconds ? r.connectSeconds : long(timeouts_.connectSeconds));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     r.responseSeconds ? r.responseSeconds : long(timeouts_.responseSeconds));
    // Together with the next option this gives up when less than one byte per second has moved for
    // lowSpeedSeconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(timeouts_.lowSpeedSeconds));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, qEnvironmentVariableIsSet("UBUFX") ? long(qEnvironmentVariableIntValue("UBUFX")) : kBufferSize);
    // One CWD with the whole path is sent, instead of one for each level.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, r.forbidReuse ? 1L : 0L);

    const QByteArray user = user_.toUtf8();
    QByteArray password = password_.toUtf8();
    if (!user_.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    // libcurl has copied the string by now, so this temporary UTF-8 form can be overwritten at
    // once.
    password.fill('\0');

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caBundle = QFile::encodeName(caBundle_);
    if (!caBundle_.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.constData());
    // The connection starts in plain text and is then upgraded; ALL makes the request fail unless
    // both the control and the data connection are encrypted.
    if (host_.security == FtpHost::Security::ExplicitTls)
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    const QByteArray knownHosts = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
    if (host_.security == FtpHost::Security::Sftp) {
        // Limits the login to the password methods; key files and agents are not tried.
        curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
        // Only a key already known for this host is accepted.
        curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION,
                         +[](CURL*, const curl_khkey*, const curl_khkey*, enum curl_khmatch match,
                             void*) -> int {
                             return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
                         });
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlFtpControl::writeCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlFtpControl::headerCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // Despite its name this has to be 0, or libcurl would never call progressCallback, and with it
    // cancelling and the wildcard listing limit would be lost.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlFtpControl::progressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, binary_ ? 0L : 1L);
    if (qEnvironmentVariableIsSet("TOLVINE_FTP_TRACE_DEBUG")) { // TEMPORARY
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, +[](CURL*, curl_infotype t, char* d, size_t n, void*) -> int {
            QByteArray line(d, qsizetype(n));
            if (line.startsWith("PASS")) line = "PASS ***\n";
            if (t == CURLINFO_TEXT || t == CURLINFO_HEADER_IN || t == CURLINFO_HEADER_OUT)
                fprintf(stderr, "%s %s%s", qPrintable(QString::number(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() % 100000000)), t == CURLINFO_HEADER_OUT ? "> " : t == CURLINFO_HEADER_IN ? "< " : "* ", line.constData());
            return 0;
        });
    }

    if (r.noBody)
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (r.kind == Request::Kind::Upload) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &CurlFtpControl::readCallback);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
        // A size of -1 is passed on as it is and means unknown.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.uploadSize));
    }
    if (!r.customRequest.isEmpty())
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.customRequest.constData());
    if (r.dirListOnly)
        curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
    if (r.wildcard) {
        curl_easy_setopt(h, CURLOPT_WILDCARDMATCH, 1L);
        curl_easy_setopt(h, CURLOPT_CHUNK_BGN_FUNCTION, &CurlFtpControl::chunkBeginCallback);
        curl_easy_setopt(h, CURLOPT_CHUNK_END_FUNCTION, &CurlFtpControl::chunkEndCallback);
        curl_easy_setopt(h, CURLOPT_CHUNK_DATA, this);
    }
    // libcurl keeps only pointers to these lists and does not copy them, so they have to outlive
    // the loop below.
    const CurlSlist quote = makeSlist(r.quote);
    const CurlSlist preQuote = makeSlist(r.preQuote);
    const CurlSlist postQuote = makeSlist(r.postQuote);
    if (quote)
        curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    if (preQuote)
        curl_easy_setopt(h, CURLOPT_PREQUOTE, preQuote.get());
    if (postQuote)
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, postQuote.get());

    // The callbacks find the request through this pointer, so it is set before the handle joins
    // the multi handle. A lastEmitted_ of -1 means that no progress has been reported, which lets
    // even a count of 0 through.
    current_ = &r;
    lastEmitted_ = -1;
    pumpClock_.start();

    Result result;
    CURLMcode mc = curl_multi_add_handle(multi_.get(), h);
    if (mc == CURLM_OK) {
        int running = 1;
        for (;;) {
            // Does the work that is possible without waiting and then returns; running drops to 0
            // once the request has finished, well or badly.
            mc = curl_multi_perform(multi_.get(), &running);
            if (mc != CURLM_OK || running == 0)
                break;
            // The closing request turns this off, because no slot may run while the object is
            // being destroyed.
            if (r.pump)
                pumpEvents();
            mc = curl_multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr);
            if (mc != CURLM_OK)
                break;
        }
        // Stands as the outcome if the loop broke off before libcurl posted a completion message.
        result.code = CURLE_FAILED_INIT;
        int left = 0;
        // The message belongs to the multi handle and is invalid once the easy handle is removed,
        // so its code is copied out here.
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                result.code = msg->data.result;
        }
        if (mc != CURLM_OK)
            result.code = CURLE_FAILED_INIT;
        // An open socket after the request means that the connection is still there for the next
        // one. It is asked for before the handle leaves multi_, which holds the connection pool.
        // closeSession relies on the answer.
        curl_socket_t socket = CURL_SOCKET_BAD;
        connectionAlive_ = curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK
                           && socket != CURL_SOCKET_BAD;
        curl_multi_remove_handle(multi_.get(), h);
    } else {
        result.code = CURLE_FAILED_INIT;
    }
    current_ = nullptr;

    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.reply);
    if (!result.ok()) {
        result.error = QString::fromUtf8(errors).trimmed();
        if (result.error.isEmpty())
            result.error = QString::fromUtf8(curl_easy_strerror(result.code));
    }
    // libcurl keeps its copy of the password in the handle until the next reset.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    // The lists and the error buffer die with this call, while the handle lives on; it must not
    // keep pointers to them.
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_PREQUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
    return result;
}

// Stays silent for commands and listings, for a count that was already reported, and while both
// count and total are 0. The total never falls below the count: 5000 bytes of unknown size are
// reported as 5000 of 5000.
void CurlFtpControl::emitProgress()
{
    if (!current_ || !current_->isTransfer())
        return;
    const qint64 moved = current_->moved;
    if (moved == lastEmitted_ || (moved == 0 && current_->total == 0))
        return;
    lastEmitted_ = moved;
    Q_EMIT TransferProgress(clamp32(moved), clamp32(std::max(current_->total, moved)));
}

// Called from the loop in perform and from inside libcurl by progressCallback; the shared clock
// keeps the two together to one round per interval. Slots run from here may call back into this
// control, which is why busy_ is set for the whole operation.
void CurlFtpControl::pumpEvents()
{
    if (pumpClock_.isValid() && pumpClock_.elapsed() < kPumpIntervalMs)
        return;
    pumpClock_.restart();
    if (current_ && current_->isTransfer()) {
        emitProgress();
        processPendingEvents();
    } else {
        // User input is held back, not lost: Qt delivers it once a later round allows it. Commands
        // and listings cannot be cancelled midway, so they offer no reaction to it.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// Returning the full byte count tells libcurl to go on, so data without a sink is dropped and
// counts as handled.
size_t CurlFtpControl::writeCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const size_t bytes = size * count;
    Request* r = c->current_;
    if (!r || !r->sink)
        return bytes;
    // Tested before the data is handed on, so a sink never receives more than the limit.
    if (r->kind == Request::Kind::List && r->moved + qint64(bytes) > kMaxListingBytes) {
        r->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Holds for the first block alone, since moved grows below. If the size reply has arrived, the
    // event carries the total; otherwise both numbers are 0 and emitProgress sends nothing.
    if (r->kind == Request::Kind::Download && r->moved == 0 && c->lastEmitted_ < 0) {
        // The first event sizes the window's bar: it comes before any data.
        if (r->total == 0 && r->sizeReply > 0)
            r->total = r->sizeReply;
        c->emitProgress();
    }
    if (!r->sink(data, bytes)) {
        r->localFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    r->moved += qint64(bytes);
    return bytes;
}

// A return of 0 means end of file to libcurl, so a read error needs the separate abort value;
// otherwise a cut-off upload would pass as complete.
size_t CurlFtpControl::readCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    Request* r = c->current_;
    if (!r || !r->source)
        return 0;
    const qint64 n = r->source(data, size * count);
    if (n < 0) {
        r->localFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// For FTP, libcurl delivers each line of the server's replies here. ListDirectory reads the
// feature list from what is gathered, and downloads take the file size from it.
size_t CurlFtpControl::headerCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const size_t bytes = size * count;
    Request* r = c->current_;
    if (!r)
        return bytes;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    // Bounds the memory that a talkative server can use; a size reply is still recognised after
    // the limit.
    if (r->replies.size() < 1000)
        r->replies << line;
    // "213 1048576" gives 1048576. Later replies are ignored, as are ones that are not a plain
    // number, which leaves sizeReply at -1.
    if (r->sizeReply < 0 && line.startsWith("213 ")) {
        bool ok = false;
        const qint64 n = line.mid(4).trimmed().toLongLong(&ok);
        if (ok && n >= 0)
            r->sizeReply = n;
    }
    return bytes;
}

// A non-zero return makes libcurl abort the request. The flag set before it tells the caller
// whether this was a stop or an oversized listing rather than a network error.
int CurlFtpControl::progressCallback(void* self, curl_off_t, curl_off_t dlnow, curl_off_t,
                                     curl_off_t)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    Request* r = c->current_;
    if (!r)
        return 0;
    if (r->isTransfer()) {
        // Events run first, so a stop requested by a slot in this round takes effect right below.
        // This code runs inside libcurl, so such a slot must not free the handles; Disconnect
        // postpones that.
        c->pumpEvents();
        if (c->cancel_) {
            r->stopped = true;
            return 1;
        }
    }
    // A listing fed to libcurl's own parser never reaches our write callback.
    if (r->kind == Request::Kind::List && dlnow > kMaxListingBytes) {
        r->tooLarge = true;
        return 1;
    }
    return 0;
}

// Called for each entry that matches the wildcard. Skipping it after noting its details keeps
// libcurl from downloading the file itself, which turns a wildcard fetch into a listing.
long CurlFtpControl::chunkBeginCallback(const void* info, void* self, int)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const auto* f = static_cast<const curl_fileinfo*>(info);
    Request* r = c->current_;
    if (r && r->entries && f && f->filename) {
        Entry e;
        e.name = QString::fromUtf8(f->filename);
        e.directory = f->filetype == CURLFILETYPE_DIRECTORY;
        // Without the flag the size field has no meaning, so 0 is stored.
        e.size = (f->flags & CURLFINFOFLAG_KNOWN_SIZE) ? double(f->size) : 0.0;
        r->entries->push_back(e);
    }
    return CURL_CHUNK_BGN_FUNC_SKIP;
}

long CurlFtpControl::chunkEndCallback(void*)
{
    return CURL_CHUNK_END_FUNC_OK;
}

// --- session ------------------------------------------------------------------------

FtpStatus CurlFtpControl::requireSession() const
{
    // Busy is reported ahead of not connected, because a nested call may arrive in the middle of a
    // request.
    if (busy_)
        return busyStatus();
    if (!connected_)
        return FtpStatus::failure(FtpError::NotConnected, QStringLiteral("Not connected."));
    return FtpStatus::success();
}

FtpStatus CurlFtpControl::Connect()
{
    if (busy_)
        return busyStatus();
    // Says goodbye to the old host, and needs the old host_ for that; the newly parsed host is
    // therefore stored only further down.
    closeSession();

    FtpHost host;
    QString why;
    if (!FtpHost::parse(remoteHost_, &host, &why))
        return FtpStatus::failure(FtpError::HostNotFound, why);
    if (host.security == FtpHost::Security::Sftp && !curlHasSftp())
        return FtpStatus::failure(FtpError::ConnectFailed,
                                  QStringLiteral("This build cannot connect by SFTP."));

    host_ = host;
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) {
        closeSession();
        return FtpStatus::failure(FtpError::Other, QStringLiteral("Out of memory."));
    }

    Guard guard(*this);
    Request r;
    // Asks for nothing but the login, which is enough to prove that host and password work and to
    // learn the starting directory.
    r.noBody = true;
    if (host_.security == FtpHost::Security::Sftp) {
        // libcurl reads "/~/" as the home directory of the user.
        r.url = host_.baseUrl().toUtf8() + "/~/";
    } else {
        r.url = host_.baseUrl().toUtf8() + '/';
    }
    const Result res = perform(r);
    if (!res.ok()) {
        const QString text = QStringLiteral("Could not connect to %1: %2").arg(host_.host, res.error);
        FtpError error = FtpError::ConnectFailed;
        if (res.code == CURLE_COULDNT_RESOLVE_HOST)
            error = FtpError::HostNotFound;
        else if (res.code == CURLE_LOGIN_DENIED)
            error = FtpError::LoginRefused;
        multi_.reset();
        easy_.reset();
        connectionAlive_ = false;
        return FtpStatus::failure(error, text);
    }

    mlsd_ = false;
    // SFTP has no feature list to ask for. Marking it as known skips the question, and with mlsd_
    // false listings take the wildcard way.
    featuresKnown_ = host_.security == FtpHost::Security::Sftp;
    const char* entry = nullptr;
    // The text belongs to the handle, so it is copied before the next request. It is the directory
    // the server chose at login; without an absolute one the session starts at the root.
    curl_easy_getinfo(easy_.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
    const QString entryPath = entry ? QString::fromUtf8(entry) : QString();
    workingDir_ = entryPath.startsWith(QLatin1Char('/')) ? resolvePath(QStringLiteral("/"), entryPath)
                                                          : QStringLiteral("/");
    connected_ = true;
    return FtpStatus::success();
}

// May be called at any time, also from a slot during a transfer. In that case the session is still
// open on return and closes when the running call's Guard goes.
void CurlFtpControl::Disconnect()
{
    if (busy_) {
        // Never inside libcurl: stop what runs and close once it has returned.
        cancel_ = true;
        disconnectAfterCall_ = true;
        return;
    }
    closeSession();
}

// Works with or without a session and leaves everything as before Connect, apart from the host and
// the login. Callers make sure that no request is running.
void CurlFtpControl::closeSession()
{
    // Without a live connection the goodbye would first have to open a new one, so it is left out.
    if (easy_ && multi_ && connected_ && connectionAlive_) {
        // Say goodbye on our own time-outs; a cached connection would otherwise be closed
        // by libcurl with its long default reply wait.
        busy_ = true;
        // busy_ is set by hand here because a Guard could call Disconnect at its end and so enter
        // this method again.
        Request r;
        r.noBody = true;
        // Makes libcurl end the connection after this request instead of keeping it for reuse.
        r.forbidReuse = true;
        r.pump = false; // also runs from the destructor
        // The shorter limit wins: a setting of 30 seconds becomes 3, while one of 2 stays 2.
        r.responseSeconds = std::min<long>(kQuitSeconds, timeouts_.responseSeconds);
        r.connectSeconds = std::min<long>(kQuitSeconds, timeouts_.connectSeconds);
        r.url = directoryUrl(workingDir_);
        perform(r);
        busy_ = false;
    }
    easy_.reset();
    multi_.reset();
    connected_ = false;
    connectionAlive_ = false;
    mlsd_ = false;
    featuresKnown_ = false;
    workingDir_.clear();
}

// --- directories --------------------------------------------------------------------

QString CurlFtpControl::workingDirectory()
{
    return connected_ ? workingDir_ : QString();
}

// Accepts relative and absolute paths and makes them absolute before asking the server, so the
// server's own idea of a current directory never matters.
FtpStatus CurlFtpControl::setWorkingDirectory(const QString& path)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    if (path.trimmed().isEmpty())
        return FtpStatus::failure(FtpError::NoSuchDirectory, QStringLiteral("No directory was given."));
    if (!isSendableName(path))
        return badName(path);

    const QString target = resolvePath(workingDir_, path);
    Guard guard(*this);
    Request r;
    r.noBody = true;
    r.url = directoryUrl(target);
    const Result res = perform(r);
    if (!res.ok()) {
        return FtpStatus::failure(FtpError::NoSuchDirectory,
                                  QStringLiteral("Unable to change to %1: %2").arg(target, res.error));
    }
    // Stored after the request has succeeded, so a refused path leaves the old directory in force.
    workingDir_ = target;
    return FtpStatus::success();
}

// Runs one command on a name in the working directory. It goes out as a postQuote, after libcurl
// has changed into that directory, so FTP needs just the bare name. The verb is the FTP one for
// both protocols.
FtpStatus CurlFtpControl::commandInDirectory(const QString& name, const QByteArray& verb,
                                             const QString& failure)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    if (name.isEmpty())
        return FtpStatus::failure(FtpError::CommandRefused, QStringLiteral("No name was given."));
    if (!isSendableName(name))
        return badName(name);

    Guard guard(*this);
    Request r;
    r.noBody = true;
    r.url = directoryUrl(workingDir_);
    if (host_.security == FtpHost::Security::Sftp) {
        // SFTP has no working directory of its own: name the path in full.
        const QByteArray sftpVerb = verb == "DELE" ? "rm" : verb == "MKD" ? "mkdir" : "rmdir";
        // In "/pub", DELE for a.txt is sent as rm "/pub/a.txt". A verb other than DELE and MKD
        // turns into rmdir, so a new caller has to extend the choice above.
        r.postQuote = {sftpVerb + ' ' + remotePath(name)};
    } else {
        r.postQuote = {verb + ' ' + name.toUtf8()};
    }
    const Result res = perform(r);
    if (!res.ok())
        return FtpStatus::failure(FtpError::CommandRefused, failure + QStringLiteral(": ") + res.error);
    return FtpStatus::success();
}

FtpStatus CurlFtpControl::DeleteFile(const QString& name)
{
    return commandInDirectory(name, "DELE", QStringLiteral("Unable to delete %1").arg(name));
}

FtpStatus CurlFtpControl::MakeDirectory(const QString& name)
{
    return commandInDirectory(name, "MKD", QStringLiteral("Unable to make directory %1").arg(name));
}

FtpStatus CurlFtpControl::RemoveDirectory(const QString& name)
{
    return commandInDirectory(name, "RMD", QStringLiteral("Unable to remove directory %1").arg(name));
}

// Lists the working directory; the argument is ignored. It prefers MLSD, then libcurl's own
// parsing, then bare names. Entries are gathered first and emitted at the end, so a failed listing
// emits none.
FtpStatus CurlFtpControl::ListDirectory(const QString&)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;

    Guard guard(*this);
    if (!featuresKnown_) {
        // Asked only now: a page upload never needs it.
        Request feat;
        feat.noBody = true;
        feat.url = directoryUrl(workingDir_);
        // The star lets a server that does not know the command still count as answered, with
        // mlsd_ left false. If the request itself fails, featuresKnown_ stays false and the next
        // listing asks again.
        feat.postQuote = {"*FEAT"};
        if (perform(feat).ok()) {
            featuresKnown_ = true;
            for (const QByteArray& line : std::as_const(feat.replies)) {
                const QByteArray feature = line.trimmed().toUpper();
                // Servers announce MLSD through the MLST feature, usually followed by a list of
                // facts, so both spellings count.
                if (feature == "MLST" || feature.startsWith("MLST ") || feature == "MLSD")
                    mlsd_ = true;
            }
        }
    }
    std::vector<Entry> entries;
    Request r;
    r.kind = Request::Kind::List;
    QByteArray listing;
    Result res;
    if (mlsd_) {
        r.url = directoryUrl(workingDir_);
        // Replaces the LIST that libcurl would send.
        r.customRequest = "MLSD";
        r.sink = [&listing](const char* data, size_t n) {
            listing.append(data, qsizetype(n));
            return true;
        };
        res = perform(r);
        if (res.ok()) {
            for (const QByteArray& raw : listing.split('\n')) {
                const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
                // The first "; " parts the facts from the name: "type=file;size=120; a; b.txt"
                // gives the name "a; b.txt". A line without it is no entry and is passed over.
                const qsizetype gap = line.indexOf("; ");
                if (gap < 0)
                    continue;
                Entry e;
                e.name = QString::fromUtf8(line.mid(gap + 2));
                QByteArray type;
                for (const QByteArray& fact : line.left(gap).split(';')) {
                    const qsizetype eq = fact.indexOf('=');
                    if (eq <= 0)
                        continue;
                    // Fact names and the type may come in either case, so they are lowered before
                    // the comparison.
                    const QByteArray key = fact.left(eq).toLower();
                    const QByteArray value = fact.mid(eq + 1);
                    if (key == "type")
                        type = value.toLower();
                    else if (key == "size" || key == "sizd")
                        e.size = value.toDouble();
                }
                // These stand for the listed directory and its parent, which are emitted
                // separately below.
                if (type == "cdir" || type == "pdir")
                    continue;
                // Types other than "dir", links among them, are shown as plain files.
                e.directory = type == "dir";
                entries.push_back(e);
            }
        }
    } else {
        // The star is the pattern for libcurl's wildcard match and stays outside the encoding,
        // which would make it a literal name.
        r.url = directoryUrl(workingDir_) + '*';
        r.wildcard = true;
        r.entries = &entries;
        res = perform(r);
        // libcurl reports an empty match as a missing file; an empty directory is no failure.
        if (res.code == CURLE_REMOTE_FILE_NOT_FOUND && entries.empty())
            res = Result();
        if (res.code == CURLE_FTP_BAD_FILE_LIST) {
            // A listing libcurl cannot read: fall back to the bare names, as plain files.
            entries.clear();
            Request names;
            names.kind = Request::Kind::List;
            names.url = directoryUrl(workingDir_);
            names.dirListOnly = true;
            names.sink = [&listing](const char* data, size_t n) {
                listing.append(data, qsizetype(n));
                return true;
            };
            res = perform(names);
            // The error message below looks at r, so the flag of the second request is carried
            // over to it.
            r.tooLarge = names.tooLarge;
            if (res.ok()) {
                // The text after the last line break gives an empty name, which the emitting loop
                // drops.
                for (const QByteArray& raw : listing.split('\n')) {
                    Entry e;
                    e.name = QString::fromUtf8(raw.endsWith('\r') ? raw.chopped(1) : raw);
                    entries.push_back(e);
                }
            }
        }
    }
    if (!res.ok()) {
        return FtpStatus::failure(FtpError::TransferFailed,
                                  r.tooLarge ? QStringLiteral("The directory listing is too large.")
                                             : QStringLiteral("Unable to list the directory: ") + res.error);
    }

    // Both entries are made up here, so that they appear whatever the server sends; the root has
    // no parent and gets neither.
    if (workingDir_ != QLatin1String("/")) {
        Q_EMIT NextDirectoryEntry(QStringLiteral("."), kDirectoryAttribute, 0);
        Q_EMIT NextDirectoryEntry(QStringLiteral(".."), kDirectoryAttribute, 0);
    }
    for (const Entry& e : entries) {
        // The server's own dot entries are dropped, since they would otherwise appear twice.
        if (e.name.isEmpty() || e.name == QLatin1String(".") || e.name == QLatin1String(".."))
            continue;
        Q_EMIT NextDirectoryEntry(e.name, e.directory ? kDirectoryAttribute : kFileAttribute, e.size);
    }
    return FtpStatus::success();
}

// --- transfers ----------------------------------------------------------------------

FtpStatus CurlFtpControl::GetFile()
{
    // Fetches remoteFile_ from the working directory into localFile_. The local file is opened
    // before the server is asked, so an unwritable target costs no transfer.
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    const QString name = remoteFile_;
    if (name.isEmpty() || !isSendableName(name))
        return name.isEmpty() ? FtpStatus::failure(FtpError::TransferFailed, QStringLiteral("No remote file was given."))
                              : badName(name);

    // The old local file stays whole until the new one is complete.
    LocalReplacement out(localFile_);
    if (!out.open()) {
        return FtpStatus::failure(FtpError::LocalFile,
                                  QStringLiteral("Unable to write %1").arg(localFile_));
    }

    Guard guard(*this);
    // A stop left over from an earlier call would otherwise end this transfer at once.
    cancel_ = false;
    Request r;
    r.kind = Request::Kind::Download;
    r.url = fileUrl(name);
    if (host_.security != FtpHost::Security::Sftp) {
        // The star keeps the fetch going on a server without SIZE. In text mode the type is
        // switched to binary for the question and then back, because libcurl has already set it
        // for the transfer by this time.
        const QByteArray size = "*SIZE " + name.toUtf8();
        // Servers give the size of a stored file in binary mode only.
        r.preQuote = binary_ ? QList<QByteArray>{size}
                             : QList<QByteArray>{"TYPE I", size, "TYPE A"};
    }
    r.sink = [&out, &r](const char* data, size_t n) {
        if (r.total == 0 && r.sizeReply > 0)
            r.total = r.sizeReply;
        return out.write(data, qint64(n));
    };
    const Result res = perform(r);
    // An empty file never reaches the sink, so the size is taken over here as well.
    if (r.total == 0 && r.sizeReply > 0)
        r.total = r.sizeReply;

    // Tested before the result code, because a stop also makes perform fail. The status carries no
    // error but has its stopped mark set, so callers have to look at both.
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
    r.total = std::max(r.total, r.moved);
    // perform has cleared current_, and emitProgress works through it, so it is set again for the
    // closing event. Resetting lastEmitted_ lets that event out even if the same count was already
    // reported.
    current_ = &r;
    lastEmitted_ = -1;
    emitProgress();
    current_ = nullptr;
    return FtpStatus::success();
}

// Sends localFile_ under the given name. The caller holds the Guard and has cleared cancel_. An ok
// status may still mean a stopped transfer, as in GetFile.
FtpStatus CurlFtpControl::runUpload(const QString& remoteName, qint64* sent)
{
    QFile in(localFile_);
    if (!in.open(QIODevice::ReadOnly))
        return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to read %1").arg(localFile_));

    Request r;
    r.kind = Request::Kind::Upload;
    r.url = fileUrl(remoteName);
    r.total = in.size();
    const bool text = !binary_;
    // Added CRs change the length in text mode, so the size cannot be promised beforehand.
    r.uploadSize = text ? -1 : in.size();
    // ASCII mode sends lines ended by CR LF, whatever the local file uses.
    bool lastWasCr = false;
    // Converted bytes that did not fit into libcurl's buffer wait here for the next call.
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
            // A byte can grow to two, so about half the room is read: with room for 100 bytes at
            // most 51 are read, giving at most 102. The surplus stays in pending.
            const qint64 n = in.read(chunk, std::min<qint64>(sizeof chunk, qint64(room) / 2 + 1));
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            // Counts local bytes before conversion, so that the count matches the total, which is
            // the local file size.
            r.moved += n;
            for (qint64 i = 0; i < n; ++i) {
                // "a\nb\r\n" goes out as "a\r\nb\r\n". The last character is remembered across
                // blocks and calls, so a CR LF pair split between two reads does not get a second
                // CR.
                if (chunk[i] == '\n' && !lastWasCr)
                    pending += '\r';
                pending += chunk[i];
                lastWasCr = chunk[i] == '\r';
            }
        }
        // At the end of the file the rest of pending goes out first; the call after that finds
        // nothing, returns 0 and so ends the upload.
        const qsizetype n = std::min<qsizetype>(pending.size(), qsizetype(room));
        std::memcpy(buffer, pending.constData(), size_t(n));
        pending.remove(0, n);
        return n;
    };

    current_ = &r;
    lastEmitted_ = -1;
    emitProgress(); // the first event sizes the window's bar
    const Result res = perform(r);
    *sent = r.moved;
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

// Runs inside a caller that holds the Guard, so it does not call requireSession, which would
// refuse it. A stop still in force does not hinder it, since cancel_ affects transfers alone.
// Failures are ignored.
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
    // A copy serves the upload, the rename and the fallback alike, since slots run in between.
    const QString target = remoteFile_;
    if (target.isEmpty())
        return FtpStatus::failure(FtpError::TransferFailed, QStringLiteral("No remote file was given."));
    if (!isSendableName(target))
        return badName(target);
    if (!QFileInfo(localFile_).isFile())
        return FtpStatus::failure(FtpError::LocalFile, QStringLiteral("Unable to read %1").arg(localFile_));

    Guard guard(*this);
    cancel_ = false;
    // The live file is replaced only by a complete copy: upload beside it, then rename.
    const QString temp = QStringLiteral(".%1.%2.part")
                             .arg(target)
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    qint64 sent = 0;
    FtpStatus status = runUpload(temp, &sent);
    // A stopped upload has an ok status, so both are tested; either way the partial file is
    // removed from the server.
    if (!status.ok() || status.stopped) {
        removeRemoteQuietly(temp);
        return status;
    }

    const bool sftp = host_.security == FtpHost::Security::Sftp;
    // Renames the uploaded file to its final name in one request. FTP needs RNFR directly followed
    // by RNTO. With deleteFirst the old file is removed ahead of it, and the star lets a missing
    // one pass.
    auto renameOver = [&](bool deleteFirst) {
        Request r;
        r.noBody = true;
        r.url = directoryUrl(workingDir_);
        if (sftp) {
            if (deleteFirst)
                r.postQuote << "*rm " + remotePath(target);
            r.postQuote << "rename " + remotePath(temp) + ' ' + remotePath(target);
        } else {
            if (deleteFirst)
                r.postQuote << "*DELE " + target.toUtf8();
            r.postQuote << "RNFR " + temp.toUtf8() << "RNTO " + target.toUtf8();
        }
        return perform(r).ok();
    };
    // The plain rename comes first, as it leaves the old file in place until the new one takes
    // over. Some servers refuse to rename over an existing file, and the second try is for those.
    if (renameOver(false) || renameOver(true))
        return FtpStatus::success();

    // A server that renames nothing gets the file directly, as a last resort.
    removeRemoteQuietly(temp);
    // This is a fresh request, so progress starts again from 0.
    status = runUpload(target, &sent);
    return status;
}

} // namespace tolvine
