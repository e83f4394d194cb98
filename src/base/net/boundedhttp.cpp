#include "base/net/boundedhttp.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tolvine::router {

HttpAnswer httpRequest(const QUrl& url, const QByteArray& verb,
                       const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                       const HttpLimits& limits)
{
    HttpAnswer answer;
    QNetworkAccessManager manager;
    // The router is on the LAN: a proxy would send our request elsewhere.
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setAutoDeleteReplies(false);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("tolvineposter UPnP/1.1"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QBuffer upload;
    upload.setData(body);
    upload.open(QIODevice::ReadOnly);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, &upload);

    bool timedOut = false;
    bool tooLong = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    auto take = [&] {
        answer.body += reply->read(limits.maxBytes + 1 - answer.body.size());
        if (answer.body.size() > limits.maxBytes) {
            tooLong = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(limits.timeout);
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    if (!timedOut && !tooLong)
        take();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.answered = status.isValid();
    answer.status = status.toInt();
    if (tooLong) {
        answer.answered = false;
        answer.body.clear();
        answer.error = QStringLiteral("%1 sent more than %2 KB")
                           .arg(url.toString())
                           .arg(limits.maxBytes / 1024);
    } else if (timedOut) {
        answer.answered = false;
        answer.body.clear();
        answer.error = QStringLiteral("%1 did not answer within %2 s")
                           .arg(url.toString())
                           .arg(double(limits.timeout.count()) / 1000.0);
    } else if (!answer.answered) {
        answer.error = QStringLiteral("%1: %2").arg(url.toString(), reply->errorString());
    }
    delete reply;
    return answer;
}

} // namespace tolvine::router
