/*
 * Sends one HTTP request and holds the caller in a local event loop until the reply finishes, the
 * deadline passes, the body outgrows its limit or a stop is requested. The last three work alike:
 * a handler sets its flag in the answer, then aborts the reply, which emits finished and so ends
 * the loop. The code after the loop reads those flags to choose the body and error text.
 */
#include "base/net/boundedhttp.h"

#include "base/system/stopcheck.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tolvine::net {

namespace {

QNetworkRequest requestFor(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                           const HttpLimits& limits)
{
    QNetworkRequest request(url);
    if (limits.maxRedirects > 0) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(limits.maxRedirects);
    } else {
        // Set outright, as Qt may follow redirects by default: a 302 comes back as status 302.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    }
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (limits.direct)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

} // namespace

HttpAnswer httpRequest(const QUrl& url, const QByteArray& verb,
                       const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                       const HttpLimits& limits)
{
    HttpAnswer answer;
    if (limits.stop && limits.stop->requested()) {
        answer.stopped = true;
        answer.error = QStringLiteral("stopped");
        return answer;
    }
    QNetworkAccessManager manager;
    if (limits.direct)
        manager.setProxy(QNetworkProxy::NoProxy);
    // The reply stays ours until the delete at the end, since its attributes are read after it has
    // finished.
    manager.setAutoDeleteReplies(false);

    QBuffer upload;
    upload.setData(body);
    upload.open(QIODevice::ReadOnly);
    QNetworkReply* reply =
        manager.sendCustomRequest(requestFor(url, headers, limits), verb, &upload);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        answer.timedOut = true;
        reply->abort();
    });
    auto take = [&] {
        // Asks for one byte beyond the limit to tell a full body from a longer one: with maxBytes
        // 65536, a total of 65537 sets truncated and is cut back, while exactly 65536 passes.
        answer.body += reply->read(limits.maxBytes + 1 - answer.body.size());
        if (answer.body.size() > limits.maxBytes) {
            answer.truncated = true;
            answer.body.truncate(limits.maxBytes);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (limits.stop) {
        QObject::connect(limits.stop, &StopCheck::stopRequested, &loop, [&] {
            answer.stopped = true;
            reply->abort();
        });
    }
    deadline.start(limits.timeout);
    // A reply that has already finished emits no second finished signal to end the loop.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    if (!answer.timedOut && !answer.truncated && !answer.stopped)
        take();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // A truncated body still counts as answered; a time-out or stop does not, even if a status had
    // arrived.
    answer.answered = status.isValid() && !answer.timedOut && !answer.stopped;
    // An abort leaves an error on the reply too, so the flags are tested first and a merely
    // truncated answer gets no error text.
    if (answer.stopped) {
        answer.body.clear();
        answer.error = QStringLiteral("stopped");
    } else if (answer.timedOut) {
        answer.body.clear();
        answer.error = QStringLiteral("%1 did not answer within %2 s")
                           .arg(url.toString())
                           .arg(double(limits.timeout.count()) / 1000.0);
    } else if (!answer.answered ||
               (reply->error() != QNetworkReply::NoError && !answer.truncated)) {
        // No answer, one that broke off, a redirect that went too far, or an HTTP error status.
        answer.error = QStringLiteral("%1: %2").arg(url.toString(), reply->errorString());
    }
    delete reply;
    return answer;
}

} // namespace tolvine::net
