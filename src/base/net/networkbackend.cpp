// Host lookups and header-only GETs on Qt Network for the HTTP request control
// (base/net/qtinetcontrol.cpp), behind the plain interface of base/net/networkbackend.h.

#include "base/net/networkbackend.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

namespace tolvine::network {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Request
{
    QPointer<QNetworkReply> reply;
    GetCallbacks callbacks;
    // Set once a callback has run or the request was ended: nothing more is reported.
    bool over = false;
};

class QtNetworkBackend final : public Backend
{
public:
    QtNetworkBackend() : alive_(std::make_shared<bool>(true)) {}
    ~QtNetworkBackend() override;

    int lookupHost(const QString& host,
                   std::function<void(bool found, const QString& error)> done) override;
    void abortLookup(int id) override;
    int get(const QUrl& url, int maxRedirects, const QString& userAgent,
            GetCallbacks callbacks) override;
    void endRequest(int id) override;

private:
    // Shared with every callback, so that none runs once the backend is gone.
    std::shared_ptr<bool> alive_;
    // The receiver of every connection; plain objects of ours, so the backend needs no moc.
    QObject* context_ = new QObject;
    QNetworkAccessManager* manager_ = new QNetworkAccessManager;
    std::map<int, std::shared_ptr<Request>> requests_;
    int nextRequestId_ = 1;
};

// The backend may go while one of its callbacks runs (the browser window closed from a state
// change), so its Qt objects go later, from the event loop.
void deleteSoon(QObject* object)
{
    if (QCoreApplication::instance())
        object->deleteLater();
    else
        delete object;
}

QtNetworkBackend::~QtNetworkBackend()
{
    *alive_ = false;
    for (auto& [id, request] : requests_) {
        request->over = true;
        if (QNetworkReply* reply = request->reply) {
            QObject::disconnect(reply, nullptr, context_, nullptr);
            // Closes the connection now rather than when the manager goes.
            if (!reply->isFinished())
                reply->abort();
        }
    }
    requests_.clear();
    deleteSoon(manager_);
    deleteSoon(context_);
}

int QtNetworkBackend::lookupHost(const QString& host,
                                 std::function<void(bool found, const QString& error)> done)
{
    std::weak_ptr<bool> alive = alive_;
    return QHostInfo::lookupHost(
        host, context_, [alive, done = std::move(done)](const QHostInfo& info) {
            const auto live = alive.lock();
            if (!live || !*live || !done)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                done(false, info.errorString());
            else
                done(true, QString());
        });
}

void QtNetworkBackend::abortLookup(int id)
{
    if (id >= 0)
        QHostInfo::abortHostLookup(id);
}

int QtNetworkBackend::get(const QUrl& url, int maxRedirects, const QString& userAgent,
                          GetCallbacks callbacks)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    QNetworkReply* reply = manager_->get(request);
    // Keeps the manager from pulling a big body off the socket before the headers are seen.
    reply->setReadBufferSize(16 * 1024);

    auto state = std::make_shared<Request>();
    state->reply = reply;
    state->callbacks = std::move(callbacks);
    const int id = nextRequestId_++;
    requests_[id] = state;
    std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<Request> r = state;

    // The headers of the final answer are all that is needed: stop there instead of reading
    // the body.
    auto headersIn = [alive, r, reply] {
        const auto live = alive.lock();
        if (!live || !*live || r->over)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        if (isRedirect(status.toInt()))
            return; // the manager follows it, or ends it (too many, no Location): see finished

        r->over = true;
        const std::function<void()> answered = r->callbacks.answered;
        QPointer<QNetworkReply> guard(reply);
        if (answered)
            answered();
        if (guard && !guard->isFinished())
            guard->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context_, headersIn);
    QObject::connect(reply, &QIODevice::readyRead, context_, headersIn);
    QObject::connect(reply, &QNetworkReply::finished, context_, [alive, r, reply] {
        const auto live = alive.lock();
        if (!live || !*live || r->over)
            return;
        r->over = true;
        const QNetworkReply::NetworkError error = reply->error();
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (answered && error != QNetworkReply::TooManyRedirectsError &&
            error != QNetworkReply::InsecureRedirectError) {
            if (const std::function<void()> done = r->callbacks.answered)
                done();
            return;
        }
        if (const std::function<void(const QString&)> failed = r->callbacks.failed)
            failed(reply->errorString());
    });
    return id;
}

void QtNetworkBackend::endRequest(int id)
{
    const auto it = requests_.find(id);
    if (it == requests_.end())
        return;
    const std::shared_ptr<Request> request = it->second;
    requests_.erase(it);
    request->over = true;
    if (QNetworkReply* reply = request->reply) {
        QObject::disconnect(reply, nullptr, context_, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

} // namespace

std::unique_ptr<Backend> createBackend()
{
    return std::make_unique<QtNetworkBackend>();
}

} // namespace tolvine::network
