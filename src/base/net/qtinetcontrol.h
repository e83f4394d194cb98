#pragma once

#include "base/net/inetcontrol.h"

#include <QPointer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace tolvine {

// The HTTP request control on Qt Network. A request resolves the host (states 1 and 2), sends
// a GET and counts any HTTP answer as done once its headers are in; the body is not read, so
// the view's later load is the only download of the page.
class QtInetControl final : public InetControl
{
    Q_OBJECT

public:
    explicit QtInetControl(QObject* parent = nullptr);
    ~QtInetControl() override;

    InetResult setURL(const QString& url) override;
    QString URL() const override;
    InetResult OpenURL(const QString& url) override;
    bool stillExecuting() const override { return pending_ != nullptr; }
    QString errorText() const override { return errorText_; }
    void setRequestTimeout(int seconds) override;
    int requestTimeout() const override { return timeoutMs_ / 1000; }

    // Finer than the design's whole seconds, for tests of the time-out.
    void setRequestTimeoutMs(int ms);
    int maxRedirects() const { return maxRedirects_; }

private:
    struct Pending;

    // Empty when the address can be requested, otherwise why not.
    static QString malformedReason(const QUrl& url);
    void lookUp(const std::shared_ptr<Pending>& pending);
    void runGet(const std::shared_ptr<Pending>& pending);
    // The final answer's headers are in, or the reply ended.
    void headersIn(const std::shared_ptr<Pending>& pending);
    void replyFinished(const std::shared_ptr<Pending>& pending);
    // Stops the lookup and the request of pending, if they still run; nothing of them is
    // reported after this.
    void end(Pending& pending);
    InetResult fail(int error, const QString& text);

    QString url_;
    QString errorText_;
    int timeoutMs_ = 15000;
    int maxRedirects_ = 10;
    // Made on the first web request.
    QNetworkAccessManager* manager_ = nullptr;
    // Set while OpenURL waits; shared so that a control destroyed during the wait is noticed.
    std::shared_ptr<Pending> pending_;
};

} // namespace tolvine
