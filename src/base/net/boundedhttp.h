#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

namespace tolvine::router {

struct HttpAnswer
{
    bool answered = false; // a status line came back
    int status = 0;
    QByteArray body;
    QString error; // why there is no usable answer
};

struct HttpLimits
{
    std::chrono::milliseconds timeout{3000}; // for the whole exchange, headers and body
    qint64 maxBytes = 64 * 1024;
};

// One request to a router: no redirect, no proxy, no cookie, and an answer cut off at
// maxBytes or timeout, whichever comes first, so a router that sends without end can't
// hold us or fill the memory.
HttpAnswer httpRequest(const QUrl& url, const QByteArray& verb,
                       const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                       const HttpLimits& limits);

} // namespace tolvine::router
