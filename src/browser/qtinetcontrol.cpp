/*
 * Checks whether an address can be reached, and makes the caller wait for the answer in a nested
 * event loop. OpenURL sorts out bad, local and non-web addresses at once; for the web it looks up
 * the host, then runGet sends a GET that ends at the final headers. Timer, lookup and reply all
 * report through Pending::finish, where the first result wins and ends the wait. Since events run
 * meanwhile, the control may be destroyed during the wait, so callbacks check the Pending before
 * they touch it.
 */
#include "browser/qtinetcontrol.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tolvine {

namespace {

constexpr qint16 kStateResolving = 1;
constexpr qint16 kStateResolved = 2;
constexpr qint16 kStateError = 11;

bool isWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// One running request. OpenURL keeps its own reference, so the wait ends cleanly even when
// the control is destroyed while it waits (the browser window closed during a request).
struct QtInetControl::Pending
{
    // Also the context object of the timer, lookup and reply callbacks, so they are dropped when
    // the request's data goes.
    QEventLoop loop;
    QUrl url;
    QPointer<QNetworkReply> reply;
    int lookupId = -1;
    bool done = false;
    // Set by the control's destructor; from then on a callback must not use its captured this.
    bool controlGone = false;
    InetResult result;

    void finish(InetResult r)
    {
        // Later results are ignored, which lets a callback finish first and then abort work whose
        // own signals come back here.
        if (done)
            return;
        done = true;
        result = std::move(r);
        loop.quit();
    }
};

QtInetControl::QtInetControl(QObject* parent)
    : InetControl(parent), url_(QStringLiteral("http://")), manager_(new QNetworkAccessManager(this))
{
}

QtInetControl::~QtInetControl()
{
    if (pending_) {
        // The flag goes up before the loop quits, so OpenURL returns the result without touching
        // the dead control.
        pending_->controlGone = true;
        if (pending_->lookupId >= 0)
            QHostInfo::abortHostLookup(pending_->lookupId);
        pending_->finish({kInetRequestFailed, tr("The request was cancelled")});
    }
}

InetResult QtInetControl::setURL(const QString& url)
{
    // Any text is accepted here; OpenURL judges it.
    url_ = url.trimmed();
    return {};
}

QString QtInetControl::URL() const
{
    const QUrl parsed(url_);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || !malformedReason(parsed).isEmpty())
        return url_;
    return parsed.toString();
}

void QtInetControl::setRequestTimeout(int seconds)
{
    // No time-out at all would let a dead server hold the dispatch for ever.
    setRequestTimeoutMs(std::max(1, seconds) * 1000);
}

// At least 1 ms here, while setRequestTimeout() allows no less than a second: 0 gives 1000 ms
// there.
void QtInetControl::setRequestTimeoutMs(int ms) { timeoutMs_ = std::max(1, ms); }

// Returns an empty string for an address that will do. Only web addresses need a host; "mailto:"
// and the like pass without one.
QString QtInetControl::malformedReason(const QUrl& url)
{
    if (url.isEmpty())
        return tr("No address was given");
    if (!url.isValid())
        return url.errorString();
    if (url.scheme().isEmpty())
        return tr("The address has no protocol");
    if (isWebScheme(url.scheme()) && url.host().isEmpty())
        return tr("The address has no host name");
    if (url.isLocalFile() && url.toLocalFile().isEmpty())
        return tr("The address names no file");
    return {};
}

// Keeps the text for later and builds the result, but emits nothing: a malformed address raises no
// StateChanged.
InetResult QtInetControl::fail(int error, const QString& text)
{
    errorText_ = text;
    return {error, text};
}

InetResult QtInetControl::OpenURL(const QString& url)
{
    // The nested loop can deliver a click that calls this again. The second call is refused and
    // leaves the first one's address and error text alone.
    if (pending_)
        return {kInetStillExecuting, tr("Still executing the last request")};

    setURL(url);
    const QUrl parsed(url_);
    if (const QString reason = malformedReason(parsed); !reason.isEmpty())
        return fail(kInetMalformedUrl, reason);

    errorText_.clear();
    if (parsed.isLocalFile()) {
        // Nothing to resolve; the file only has to be there.
        const QFileInfo file(parsed.toLocalFile());
        if (file.isFile() && file.isReadable())
            return {};
        InetResult r = fail(kInetRequestFailed, tr("The file %1 cannot be read").arg(file.filePath()));
        Q_EMIT StateChanged(kStateError);
        return r;
    }
    if (!isWebScheme(parsed.scheme())) {
        // Mail, FTP, telnet and the like are not ours to check; the view hands them to the
        // system's handler.
        return {};
    }

    // This local reference keeps the data alive to the last line, even when the control and its
    // pending_ are gone.
    auto pending = std::make_shared<Pending>();
    pending->url = parsed;
    pending_ = pending;
    Pending* p = pending.get();

    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &p->loop, [this, p] {
        if (p->controlGone)
            return;
        if (p->lookupId >= 0)
            QHostInfo::abortHostLookup(p->lookupId);
        // Finish comes before abort: abort() emits finished, and that handler must find the
        // request done or it would report a cancelled request in place of the time-out.
        p->finish({kInetTimeout, tr("The request timed out")});
        if (p->reply)
            p->reply->abort();
    });
    // One time limit covers the lookup and the request together.
    timer.start(timeoutMs_);

    Q_EMIT StateChanged(kStateResolving);
    // A StateChanged handler may have destroyed the control, so this is asked again after each
    // emit that is followed by more work.
    if (!p->controlGone && !p->done) {
        p->lookupId = QHostInfo::lookupHost(parsed.host(), &p->loop, [this, p](const QHostInfo& info) {
            // The lookup is over, so neither the timer nor the destructor may abort this id any
            // more.
            p->lookupId = -1;
            if (p->controlGone || p->done)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                const QString text = info.errorString().isEmpty()
                    ? tr("Host %1 not found").arg(p->url.host()) : info.errorString();
                // Stored before the signal so that a handler can read it. After the emit only p
                // and the local text are used, as this may be gone.
                errorText_ = text;
                Q_EMIT StateChanged(kStateError);
                p->finish({kInetRequestFailed, text});
                return;
            }
            Q_EMIT StateChanged(kStateResolved);
            if (!p->controlGone && !p->done)
                runGet(*p);
        });
    }
    // Quitting a loop that hasn't started has no effect, so entering it with the result already in
    // would wait for ever.
    if (!p->done)
        p->loop.exec();

    if (p->controlGone)
        return p->result;
    // From here on the control takes a new request.
    pending_.reset();
    if (p->reply) {
        p->reply->disconnect(this);
        if (!p->reply->isFinished())
            p->reply->abort();
        p->reply->deleteLater();
    }
    if (!p->result.ok())
        errorText_ = p->result.text;
    return p->result;
}

void QtInetControl::runGet(Pending& pending)
{
    QNetworkRequest request(pending.url);
    // Redirects from https to http are refused and end in an error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects_);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("TolvineSurf/2.2"));
    QNetworkReply* reply = manager_->get(request);
    // Keeps the manager from pulling a big body off the socket before the headers are seen.
    reply->setReadBufferSize(16 * 1024);
    pending.reply = reply;
    Pending* p = &pending;

    // The headers of the final answer are all we need: stop there instead of reading the body.
    auto headersIn = [p, reply] {
        if (p->controlGone || p->done)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        // With 302 and then 200, the first set of headers is passed over and the second ends the
        // wait.
        if (isRedirect(status.toInt()))
            return; // the manager follows it, or ends it (too many, no Location): see finished

        p->finish({});
        if (!reply->isFinished())
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, &p->loop, headersIn);
    // Either signal may bring the news first; once done is set the other changes nothing.
    connect(reply, &QIODevice::readyRead, &p->loop, headersIn);
    connect(reply, &QNetworkReply::finished, &p->loop, [this, p, reply] {
        if (p->controlGone || p->done)
            return;
        const QNetworkReply::NetworkError error = reply->error();
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Qt reports a 404 as an error too, but its status shows that the server answered. A
        // refused or endless redirect also has a status, yet never reached a final answer, so it
        // counts as a failure.
        if (answered && error != QNetworkReply::TooManyRedirectsError
            && error != QNetworkReply::InsecureRedirectError) {
            p->finish({}); // any HTTP answer, 404 and 500 included
            return;
        }
        const QString text = reply->errorString();
        errorText_ = text;
        Q_EMIT StateChanged(kStateError);
        p->finish({kInetRequestFailed, text});
    });
}

} // namespace tolvine
