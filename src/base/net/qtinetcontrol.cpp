#include "base/net/qtinetcontrol.h"

#include "base/config/version.h"
#include "base/net/networkbackend.h"

#include <QEventLoop>
#include <QFileInfo>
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

} // namespace

// One running request. OpenURL keeps its own reference, so the wait ends cleanly even when
// the control is destroyed while it waits (the browser window closed during a request).
struct QtInetControl::Pending
{
    QEventLoop loop;
    QUrl url;
    int lookupId = -1;
    int requestId = -1;
    bool done = false;
    bool controlGone = false;
    InetResult result;

    void finish(InetResult r)
    {
        if (done)
            return;
        done = true;
        result = std::move(r);
        loop.quit();
    }
};

QtInetControl::QtInetControl(QObject* parent) : InetControl(parent), url_(QStringLiteral("http://"))
{
}

QtInetControl::~QtInetControl()
{
    if (pending_) {
        pending_->controlGone = true;
        if (backend_) {
            backend_->abortLookup(pending_->lookupId);
            pending_->lookupId = -1;
            backend_->endRequest(pending_->requestId);
            pending_->requestId = -1;
        }
        pending_->finish({kInetRequestFailed, tr("The request was cancelled")});
    }
}

network::Backend* QtInetControl::backend()
{
    if (!backend_)
        backend_ = network::createBackend();
    return backend_.get();
}

InetResult QtInetControl::setURL(const QString& url)
{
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

void QtInetControl::setRequestTimeoutMs(int ms)
{
    timeoutMs_ = std::max(1, ms);
}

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

InetResult QtInetControl::fail(int error, const QString& text)
{
    errorText_ = text;
    return {error, text};
}

InetResult QtInetControl::OpenURL(const QString& url)
{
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
        InetResult r =
            fail(kInetRequestFailed, tr("The file %1 cannot be read").arg(file.filePath()));
        Q_EMIT StateChanged(kStateError);
        return r;
    }
    if (!isWebScheme(parsed.scheme())) {
        // Mail, FTP, telnet and the like are not ours to check; the view hands them to the
        // system's handler.
        return {};
    }

    network::Backend* net = backend();
    auto pending = std::make_shared<Pending>();
    pending->url = parsed;
    pending_ = pending;
    Pending* p = pending.get();
    const std::weak_ptr<Pending> weak = pending;

    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &p->loop, [this, p] {
        if (p->controlGone)
            return;
        backend_->abortLookup(p->lookupId);
        p->lookupId = -1;
        p->finish({kInetTimeout, tr("The request timed out")});
        backend_->endRequest(p->requestId);
        p->requestId = -1;
    });
    timer.start(timeoutMs_);

    Q_EMIT StateChanged(kStateResolving);
    if (!p->controlGone && !p->done) {
        p->lookupId =
            net->lookupHost(parsed.host(), [this, weak](bool found, const QString& error) {
                const std::shared_ptr<Pending> p = weak.lock();
                if (!p)
                    return;
                p->lookupId = -1;
                if (p->controlGone || p->done)
                    return;
                if (!found) {
                    const QString text =
                        error.isEmpty() ? tr("Host %1 not found").arg(p->url.host()) : error;
                    errorText_ = text;
                    Q_EMIT StateChanged(kStateError);
                    p->finish({kInetRequestFailed, text});
                    return;
                }
                Q_EMIT StateChanged(kStateResolved);
                if (!p->controlGone && !p->done)
                    runGet(p);
            });
    }
    if (!p->done)
        p->loop.exec();

    if (p->controlGone)
        return p->result;
    pending_.reset();
    backend_->abortLookup(p->lookupId);
    backend_->endRequest(p->requestId);
    if (!p->result.ok())
        errorText_ = p->result.text;
    return p->result;
}

void QtInetControl::runGet(const std::shared_ptr<Pending>& pending)
{
    const std::weak_ptr<Pending> weak = pending;
    network::GetCallbacks callbacks;
    callbacks.answered = [weak] {
        const std::shared_ptr<Pending> p = weak.lock();
        if (p && !p->controlGone)
            p->finish({}); // any HTTP answer, 404 and 500 included
    };
    callbacks.failed = [this, weak](const QString& text) {
        const std::shared_ptr<Pending> p = weak.lock();
        if (!p || p->controlGone || p->done)
            return;
        errorText_ = text;
        Q_EMIT StateChanged(kStateError);
        p->finish({kInetRequestFailed, text});
    };
    const QString userAgent = QStringLiteral("TolvineSurf/") + QLatin1String(kVersion);
    pending->requestId =
        backend_->get(pending->url, maxRedirects_, userAgent, std::move(callbacks));
}

} // namespace tolvine
