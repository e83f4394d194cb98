#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

namespace tolvine {
class StopCheck;
}

namespace tolvine::net {

struct HttpLimits
{
    std::chrono::milliseconds timeout{3000}; // for the whole exchange, headers and body
    qint64 maxBytes = 64 * 1024;             // of the body; the rest is never read
    int maxRedirects = 0;                    // 0: a redirect is the answer itself
    // A device on the LAN: no proxy (it would send the request elsewhere) and plain HTTP/1.1.
    bool direct = true;
    const StopCheck* stop = nullptr; // ends the request at once
};

struct HttpAnswer
{
    bool answered = false; // a status line came back
    int status = 0;
    QString reason; // the status line's text
    QByteArray body;
    bool truncated = false; // the body went on past maxBytes: body holds its start
    bool timedOut = false;
    bool stopped = false;
    // Why no answer came ("URL did not answer within 3 s", "URL: Connection refused"), or
    // what went wrong after the status line (an answer cut off, too many redirects).
    QString error;
};

// One request, bounded in time and size and cut short by a stop: no cookie, redirects only
// as limits allow and never to a less safe address, and a body read no further than
// maxBytes, so a server that sends without end can't hold us or fill the memory. Waits in a
// local event loop.
HttpAnswer httpRequest(const QUrl& url, const QByteArray& verb,
                       const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                       const HttpLimits& limits);

} // namespace tolvine::net
