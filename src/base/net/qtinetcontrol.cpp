#include "base/net/qtinetcontrol.h"

#include "base/config/version.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// The control may go while one of its signals runs (the browser window closed from a state
// change), so its Qt Network objects go later, from the event loop.
void deleteSoon(QObject* object)
{
    if (QCoreApplication::instance())
        object->deleteLater();
    else
        delete object;
}

} // namespace

// One running request. OpenURL keeps its own reference, so the wait ends cleanly even when
// the control is destroyed while it waits (the browser window closed during a request).
struct QtInetControl::Pending
{
    QEventLoop loop;
    QUrl url;
    int lookupId = -1;
    QPointer<QNetworkReply> reply;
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
        end(*pending_);
        pending_->finish({kInetRequestFailed, tr("The request was cancelled")});
    }
    if (manager_)
        deleteSoon(manager_);
}

void QtInetControl::end(Pending& pending)
{
    if (pending.lookupId >= 0)
        QHostInfo::abortHostLookup(pending.lookupId);
    pending.lookupId = -1;
    if (QNetworkReply* reply = pending.reply) {
        QObject::disconnect(reply, nullptr, this, nullptr);
        // Closes the connection now rather than when the manager goes.
        if (!reply->isFinished())
            reply->abort();
        deleteSoon(reply);
    }
    pending.reply = nullptr;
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

    auto pending = std::make_shared<Pending>();
    pending->url = parsed;
    pending_ = pending;
    Pending* p = pending.get();

    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &p->loop, [this, p] {
        if (p->controlGone)
            return;
        p->finish({kInetTimeout, tr("The request timed out")});
        end(*p);
    });
    timer.start(timeoutMs_);

    Q_EMIT StateChanged(kStateResolving);
    if (!p->controlGone && !p->done)
        lookUp(pending);
    if (!p->done)
        p->loop.exec();

    if (p->controlGone)
        return p->result;
    pending_.reset();
    end(*p);
    if (!p->result.ok())
        errorText_ = p->result.text;
    return p->result;
}

void QtInetControl::lookUp(const std::shared_ptr<Pending>& pending)
{
    const std::weak_ptr<Pending> weak = pending;
    pending->lookupId =
        QHostInfo::lookupHost(pending->url.host(), this, [this, weak](const QHostInfo& info) {
            const std::shared_ptr<Pending> p = weak.lock();
            if (!p)
                return;
            p->lookupId = -1;
            if (p->controlGone || p->done)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                const QString error = info.errorString();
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

void QtInetControl::runGet(const std::shared_ptr<Pending>& pending)
{
    if (!manager_)
        manager_ = new QNetworkAccessManager;
    QNetworkRequest request(pending->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects_);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("TolvineSurf/") + QLatin1String(kVersion));
    QNetworkReply* reply = manager_->get(request);
    // Keeps the manager from pulling a big body off the socket before the headers are seen.
    reply->setReadBufferSize(16 * 1024);
    pending->reply = reply;

    const std::weak_ptr<Pending> weak = pending;
    auto headers = [this, weak] {
        if (const std::shared_ptr<Pending> p = weak.lock())
            headersIn(p);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, headers);
    connect(reply, &QIODevice::readyRead, this, headers);
    connect(reply, &QNetworkReply::finished, this, [this, weak] {
        if (const std::shared_ptr<Pending> p = weak.lock())
            replyFinished(p);
    });
}

void QtInetControl::headersIn(const std::shared_ptr<Pending>& pending)
{
    QNetworkReply* reply = pending->reply;
    if (!reply || pending->done || pending->controlGone)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect the manager follows, or ends (too many, no Location): see replyFinished.
    if (!status.isValid() || isRedirect(status.toInt()))
        return;
    // The headers of the final answer are all that is needed: any HTTP answer, 404 and 500
    // included, and the body is not read.
    pending->finish({});
    end(*pending);
}

void QtInetControl::replyFinished(const std::shared_ptr<Pending>& pending)
{
    QNetworkReply* reply = pending->reply;
    if (!reply || pending->done || pending->controlGone)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered && error != QNetworkReply::TooManyRedirectsError &&
        error != QNetworkReply::InsecureRedirectError) {
        pending->finish({});
        end(*pending);
        return;
    }
    const QString text = reply->errorString();
    end(*pending);
    errorText_ = text;
    Q_EMIT StateChanged(kStateError);
    pending->finish({kInetRequestFailed, text});
}

} // namespace tolvine
