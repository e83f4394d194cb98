#include "base/ftp/curlftprequest.h"

#include "base/ftp/curlftplisting.h"
#include "base/ftp/loginsecret.h"
#include "base/system/events.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace tolvine {

namespace {

// Large buffers: the transfer rate on a fast link is set by the number of calls. Uploads of
// 64, 128 and 512 KiB went at one rate in paired rounds against curl -T (pyftpdlib, vsftpd:
// the server sets the pace); 512 KiB makes an eighth of the calls.
constexpr long kBufferSize = 512 * 1024;
constexpr int kPumpIntervalMs = 20;
constexpr int kPollMs = 20;
constexpr int kImmediateTurns = 4;
// A listing bigger than this is not a listing (curlftplisting.h says why this size).
constexpr qint64 kMaxListingBytes = kListingCap;
// How long a closing control connection is read for the server's last word on an upload.
constexpr int kLateReplyMs = 500;
// After an upload a server may still be reading what its buffers took in: the wait for its
// final reply grows by a second for every kSlowestReadBytes bytes sent, up to kLongestExtraWait.
constexpr qint64 kSlowestReadBytes = 10;
constexpr qint64 kLongestExtraWaitSeconds = 600;
// A server's reply in a message is one short line.
constexpr int kMaxReplyChars = 300;

qint32 clamp32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, 0, std::numeric_limits<qint32>::max()));
}

// Bytes sent on the socket that its peer has not acknowledged yet; 0 where that can't be known.
qint64 unacknowledged(curl_socket_t socket)
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (socket != CURL_SOCKET_BAD && ::ioctl(socket, SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socket);
#endif
    return 0;
}

bool isReplyLine(const QByteArray& l, char after)
{
    return l.size() >= 4 && std::isdigit(uchar(l[0])) && std::isdigit(uchar(l[1])) &&
           std::isdigit(uchar(l[2])) && l[3] == after;
}

// The lines of the last reply in lines whose final line ("NNN text") has the code code, or any
// 4xx or 5xx code when code is empty; a multi-line reply ("NNN-first", ..., "NNN last") whole.
QList<QByteArray> lastReply(const QList<QByteArray>& lines, const QByteArray& code)
{
    qsizetype end = lines.size() - 1;
    for (; end >= 0; --end) {
        const QByteArray l = lines.at(end).trimmed();
        if (isReplyLine(l, ' ') &&
            (code.isEmpty() ? l[0] == '4' || l[0] == '5' : l.startsWith(code)))
            break;
    }
    if (end < 0)
        return {};
    const QByteArray prefix = lines.at(end).trimmed().left(3) + '-';
    qsizetype begin = end;
    for (qsizetype i = end - 1; i >= 0; --i) {
        const QByteArray l = lines.at(i).trimmed();
        if (isReplyLine(l, ' '))
            break; // the reply before
        if (l.startsWith(prefix))
            begin = i;
    }
    return lines.mid(begin, end - begin + 1);
}

} // namespace

// One request: set up on the easy handle, driven through the multi handle, its outcome
// collected.
CurlFtpControl::Result CurlFtpControl::perform(Request& r)
{
    // A stop that came before the request: nothing is started that would then have to end.
    if (stopAsked(r)) {
        r.stopped = true;
        Result stopped;
        stopped.code = CURLE_ABORTED_BY_CALLBACK;
        stopped.error = QStringLiteral("Stopped.");
        return stopped;
    }
    Held held;
    setUp(r, held);
    Result result = drive(r);
    current_ = nullptr;
    collect(r, held, result);
    return result;
}

void CurlFtpControl::setUp(Request& r, Held& held)
{
    CURL* h = easy_.get();
    curlapi::easy_reset(h);

    curlapi::easy_setopt(h, CURLOPT_ERRORBUFFER, held.errors);
    curlapi::easy_setopt(h, CURLOPT_URL, r.url.constData());
    curlapi::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
    curlapi::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curlapi::easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                         r.connectSeconds ? r.connectSeconds : long(timeouts_.connectSeconds));
    curlapi::easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         r.responseSeconds ? r.responseSeconds : long(timeouts_.responseSeconds));
    // An upload counts its own low speed (watchUpload): libcurl's would take the wait for
    // the socket to drain for a stall.
    if (r.kind != Request::Kind::Upload) {
        curlapi::easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curlapi::easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(timeouts_.lowSpeedSeconds));
    }
    curlapi::easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &CurlFtpControl::socketCallback);
    curlapi::easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curlapi::easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curlapi::easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curlapi::easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curlapi::easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curlapi::easy_setopt(h, CURLOPT_FORBID_REUSE, r.forbidReuse ? 1L : 0L);
    // A stop during a name lookup leaves the lookup behind instead of waiting for it.
    curlapi::easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curlapi::easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CurlFtpControl::openSocketCallback);
    curlapi::easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curlapi::easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CurlFtpControl::closeSocketCallback);
    curlapi::easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);

    held.user = user_.toUtf8();
    QByteArray password = password_.toUtf8();
    if (!user_.isEmpty()) {
        curlapi::easy_setopt(h, CURLOPT_USERNAME, held.user.constData());
        curlapi::easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    password.fill('\0');

    curlapi::easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curlapi::easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    held.caBundle = QFile::encodeName(caBundle_);
    if (!caBundle_.isEmpty())
        curlapi::easy_setopt(h, CURLOPT_CAINFO, held.caBundle.constData());
    if (host_.security == FtpHost::Security::ExplicitTls)
        curlapi::easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    held.knownHosts = QFile::encodeName(knownHosts_);
    held.keyFile = QFile::encodeName(keyFile_);
    if (host_.security == FtpHost::Security::Sftp) {
        long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
        if (!keyFile_.isEmpty()) {
            // The public half is worked out from the private key.
            auth |= CURLSSH_AUTH_PUBLICKEY;
            curlapi::easy_setopt(h, CURLOPT_SSH_PRIVATE_KEYFILE, held.keyFile.constData());
        }
        curlapi::easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, auth);
        curlapi::easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, held.knownHosts.constData());
        // Only a key already known for this host is accepted.
        curlapi::easy_setopt(
            h, CURLOPT_SSH_KEYFUNCTION,
            +[](CURL*, const curl_khkey*, const curl_khkey*, enum curl_khmatch match, void*)
                -> int { return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT; });
    }

    curlapi::easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlFtpControl::writeCallback);
    curlapi::easy_setopt(h, CURLOPT_WRITEDATA, this);
    curlapi::easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlFtpControl::headerCallback);
    curlapi::easy_setopt(h, CURLOPT_HEADERDATA, this);
    curlapi::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curlapi::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlFtpControl::progressCallback);
    curlapi::easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curlapi::easy_setopt(h, CURLOPT_TRANSFERTEXT, binary_ ? 0L : 1L);
    if (r.noBody)
        curlapi::easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (r.kind == Request::Kind::Upload) {
        curlapi::easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curlapi::easy_setopt(h, CURLOPT_READFUNCTION, &CurlFtpControl::readCallback);
        curlapi::easy_setopt(h, CURLOPT_READDATA, this);
        // No size: with one, libcurl ends the upload by itself after the last byte, and the
        // read callback could not hold the end back until the socket has drained.
    }
    if (!r.customRequest.isEmpty())
        curlapi::easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.customRequest.constData());
    if (r.dirListOnly)
        curlapi::easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
    held.quote = makeSlist(r.quote);
    held.preQuote = makeSlist(r.preQuote);
    held.postQuote = makeSlist(r.postQuote);
    if (held.quote)
        curlapi::easy_setopt(h, CURLOPT_QUOTE, held.quote.get());
    if (held.preQuote)
        curlapi::easy_setopt(h, CURLOPT_PREQUOTE, held.preQuote.get());
    if (held.postQuote)
        curlapi::easy_setopt(h, CURLOPT_POSTQUOTE, held.postQuote.get());
}

CurlFtpControl::Result CurlFtpControl::drive(Request& r)
{
    current_ = &r;
    dataSocket_ = CURL_SOCKET_BAD;
    pumpClock_.start();

    CURL* h = easy_.get();
    Result result;
    if (curlapi::multi_add_handle(multi_.get(), h) != CURLM_OK) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    const CURLMcode mc = turn(r);
    result.code = r.stopped   ? CURLE_ABORTED_BY_CALLBACK
                  : r.tooSlow ? CURLE_OPERATION_TIMEDOUT
                              : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* msg = curlapi::multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            result.code = msg->data.result;
    }
    if (mc != CURLM_OK)
        result.code = CURLE_FAILED_INIT;
    curl_socket_t socket = CURL_SOCKET_BAD;
    connectionAlive_ = curlapi::easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
                       socket != CURL_SOCKET_BAD;
    if (r.stopped && host_.security == FtpHost::Security::Sftp) {
        // The same for a stop seen here, between libcurl's turns.
        cutConnection();
        connectionAlive_ = false;
    }
    if (connectionAlive_)
        controlSocket_ = socket;
    curlapi::multi_remove_handle(multi_.get(), h);
    return result;
}

CURLMcode CurlFtpControl::turn(Request& r)
{
    int running = 1;
    int idleTurns = 0; // turns in a row on which libcurl offered no socket
    for (;;) {
        CURLMcode mc = curlapi::multi_perform(multi_.get(), &running);
        if (mc != CURLM_OK || running == 0)
            return mc;
        if (r.pump)
            pumpEvents();
        // Every turn, moving or not: a stalled server or a silent connect never holds a stop.
        if (stopAsked(r)) {
            r.stopped = true;
            return CURLM_OK;
        }
        if (r.kind == Request::Kind::Upload && !watchUpload(r))
            return CURLM_OK;
        // Between two steps (after EPSV, before the data connection exists) libcurl
        // waits on no socket and sets no timer of its own: it goes on at its next turn, so
        // that turn comes at once (every data connection waited a millisecond here). A few
        // such turns in a row, then short waits: a state with no socket can't spin the CPU.
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int maxfd = -1;
        curlapi::multi_fdset(multi_.get(), &readable, &writable, &failed, &maxfd);
        idleTurns = maxfd < 0 ? idleTurns + 1 : 0;
        if (idleTurns > 0 && idleTurns <= kImmediateTurns)
            continue;
        mc = curlapi::multi_poll(multi_.get(), nullptr, 0, maxfd < 0 ? 1 : kPollMs, nullptr);
        if (mc != CURLM_OK)
            return mc;
    }
}

void CurlFtpControl::collect(const Request& r, Held& held, Result& result)
{
    CURL* h = easy_.get();
    curlapi::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.reply);
    curlapi::easy_getinfo(h, CURLINFO_OS_ERRNO, &result.osErrno);
    if (r.tooSlow) {
        std::snprintf(held.errors, sizeof held.errors,
                      "Operation too slow. Less than 1 bytes/sec transferred the last %d seconds",
                      timeouts_.lowSpeedSeconds);
    }
    if (!result.ok()) {
        // The server's own words say more than libcurl's ("Failed FTP upload: 553").
        result.error = replyText(r, result.reply);
        if (result.error.isEmpty())
            result.error = QString::fromUtf8(held.errors).trimmed();
        if (result.error.isEmpty())
            result.error = QString::fromUtf8(curlapi::easy_strerror(result.code));
    }
    // libcurl keeps its copy of the password in the handle until the next reset.
    curlapi::easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curlapi::easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curlapi::easy_setopt(h, CURLOPT_PREQUOTE, nullptr);
    curlapi::easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
}

void CurlFtpControl::cutConnection()
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curlapi::easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD)
        socket = controlSocket_;
    if (socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

bool CurlFtpControl::watchUpload(Request& r)
{
    if (!r.sending)
        return true; // still logging in or opening the data connection: replies have their own
                     // limit
    // Only FTP's data connection drains this way; SFTP opens no socket of its own for the data.
    const qint64 queued = r.draining ? unacknowledged(dataSocket_) : 0;
    curl_off_t sent = 0;
    curlapi::easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    // What the server has acknowledged so far: it grows while anything moves.
    const qint64 mark = qint64(sent) - queued;
    if (mark != r.lastMark || !r.sinceMove.isValid()) {
        r.lastMark = mark;
        r.sinceMove.start();
    } else if (r.sinceMove.elapsed() >= qint64(timeouts_.lowSpeedSeconds) * 1000) {
        r.tooSlow = true;
        return false;
    }
    if (r.draining && queued == 0) {
        r.draining = false;
        r.drained = true;
        curlapi::easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    return true;
}

int CurlFtpControl::socketCallback(void* self, curl_socket_t socket, curlsocktype)
{
    static_cast<CurlFtpControl*>(self)->dataSocket_ = socket;
    return CURL_SOCKOPT_OK;
}

bool CurlFtpControl::stopAsked(const Request& r) const
{
    return (r.isTransfer() && cancel_) || FtpControl::stopAsked();
}

QString CurlFtpControl::replyText(const Request& r, long code) const
{
    // A multi-line reply is read whole: the line that gives the reason is often not the last
    // (pure-ftpd ends a failed upload's reply with its transfer figures).
    QList<QByteArray> lines;
    if (!r.lateReply.isEmpty())
        lines = r.lateReply.split('\n');
    else if (code >= 400)
        lines = lastReply(r.replies, QByteArray::number(qlonglong(code)) + ' ');
    if (lines.isEmpty() || lines.last().trimmed()[0] < '4')
        return {};
    QStringList parts;
    for (const QByteArray& raw : std::as_const(lines)) {
        QByteArray l = raw.trimmed();
        // "451-" lines after the first drop their code: one reply, one code.
        if (!parts.isEmpty() && l.size() >= 4 && std::isdigit(uchar(l[0])) &&
            (l[3] == '-' || l[3] == ' '))
            l = l.mid(4).trimmed();
        else if (parts.isEmpty() && l.size() >= 4 && l[3] == '-')
            l[3] = ' ';
        if (!l.isEmpty())
            parts << QString::fromUtf8(l);
    }
    QString text = parts.join(QLatin1Char(' '));
    // Outside text: nothing that could steer a terminal, and never a password echoed back.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    text = maskPassword(text, password_);
    if (text.size() > kMaxReplyChars)
        text = text.left(kMaxReplyChars) + QStringLiteral("...");
    return text;
}

curl_socket_t CurlFtpControl::openSocketCallback(void* self, curlsocktype purpose,
                                                 struct curl_sockaddr* address)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
    // With no connection open, the first socket is the next control connection.
    if (s != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN &&
        c->controlSocket_ == CURL_SOCKET_BAD)
        c->controlSocket_ = s;
    return s;
}

int CurlFtpControl::closeSocketCallback(void* self, curl_socket_t socket)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    if (socket == c->controlSocket_) {
        c->controlSocket_ = CURL_SOCKET_BAD;
        Request* r = c->current_;
        // A failed upload: the server often says why on the control connection just as it
        // drops the data connection, and libcurl closes without reading it. Plain FTP only:
        // a TLS connection's bytes are no text. Never for a stop, which must be quick.
        if (r && r->kind == Request::Kind::Upload && !r->stopped && !c->stopAsked(*r) &&
            c->host_.security == FtpHost::Security::Plain) {
            QByteArray pending;
            pollfd p{socket, POLLIN, 0};
            char buffer[4096];
            while (pending.size() < 16384 &&
                   ::poll(&p, 1, pending.isEmpty() ? kLateReplyMs : 0) > 0) {
                const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                pending.append(buffer, qsizetype(n));
            }
            QList<QByteArray> lines = pending.split('\n');
            r->lateReply = lastReply(lines, {}).join('\n');
        }
    }
    return ::close(socket);
}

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

void CurlFtpControl::pumpEvents()
{
    if (pumpClock_.isValid() && pumpClock_.elapsed() < kPumpIntervalMs)
        return;
    pumpClock_.restart();
    if (current_ && current_->isTransfer()) {
        emitProgress();
        processPendingEvents();
    } else {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

size_t CurlFtpControl::writeCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const size_t bytes = size * count;
    Request* r = c->current_;
    if (!r || !r->sink)
        return bytes;
    if (r->kind == Request::Kind::List && r->moved + qint64(bytes) > kMaxListingBytes) {
        r->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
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

size_t CurlFtpControl::readCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    Request* r = c->current_;
    if (!r || !r->source)
        return 0;
    r->sending = true;
    if (r->draining)
        return CURL_READFUNC_PAUSE;
    const qint64 n = r->source(data, size * count);
    if (n < 0) {
        r->localFailed = true;
        return CURL_READFUNC_ABORT;
    }
    if (n == 0 && !r->drained && unacknowledged(c->dataSocket_) > 0) {
        r->draining = true;
        return CURL_READFUNC_PAUSE;
    }
    if (n == 0) {
        // The end of the data: the wait for the final reply starts now.
        const long base =
            r->responseSeconds ? r->responseSeconds : long(c->timeouts_.responseSeconds);
        const qint64 extra =
            std::min(std::max(r->total, r->moved) / kSlowestReadBytes, kLongestExtraWaitSeconds);
        curlapi::easy_setopt(c->easy_.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, long(base + extra));
    }
    return size_t(n);
}

size_t CurlFtpControl::headerCallback(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    const size_t bytes = size * count;
    Request* r = c->current_;
    if (!r)
        return bytes;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (r->replies.size() < 1000)
        r->replies << line;
    if (r->sizeReply < 0 && line.startsWith("213 ")) {
        bool ok = false;
        const qint64 n = line.mid(4).trimmed().toLongLong(&ok);
        if (ok && n >= 0)
            r->sizeReply = n;
    }
    return bytes;
}

int CurlFtpControl::progressCallback(void* self, curl_off_t dltotal, curl_off_t, curl_off_t,
                                     curl_off_t)
{
    auto* c = static_cast<CurlFtpControl*>(self);
    Request* r = c->current_;
    if (!r)
        return 0;
    // Without a SIZE reply (SFTP, or a server that refuses it) libcurl may still know.
    if (r->kind == Request::Kind::Download && r->total == 0 && r->sizeReply < 0 && dltotal > 0)
        r->total = dltotal;
    // Also reached inside libcurl's own waits for a reply, where the loop above does not turn.
    if (r->isTransfer())
        c->pumpEvents();
    if (c->stopAsked(*r)) {
        // libcurl ends the SSH connection of an aborted transfer right away, in waits of a
        // second each that a stalled server would hold: the connection is cut under it first.
        if (c->host_.security == FtpHost::Security::Sftp)
            c->cutConnection();
        r->stopped = true;
        return 1;
    }
    return 0;
}

} // namespace tolvine
