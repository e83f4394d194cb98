/*
 * Answers HTTP requests inside the owning thread's event loop, one request per connection.
 * Incoming bytes collect in a Connection until the blank line after the headers; the request is
 * then parsed, recorded and announced by a signal, and dispatch looks up its path in routes_. An
 * ordinary answer is written whole, while a big body is fed in chunks as the socket drains.
 * connections_ holds the live sockets and owns their Connection records, so a socket missing from
 * it has been dropped and is left alone.
 */
#include "support/base/httpserver.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tolvine::test {

namespace {

// How much a big body may queue in the socket before the server waits for the client.
constexpr qint64 kBigQueueBytes = 256 * 1024;
// pumpBig reads up to this many bytes from bigChunk, so the chunk must be at least this long. As
// the queue is checked before each write, it can pass kBigQueueBytes by nearly one chunk.
constexpr qint64 kBigChunkBytes = 64 * 1024;
// Applies only while the blank line that ends the headers has not arrived.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// length is the size of the full body, also for a HEAD request that gets none. no-store makes
// clients ask again each time, which keeps request counts meaningful. An empty contentType leaves
// that header out.
QByteArray headBlock(int status, const QByteArray& contentType, qint64 length,
                     const QList<QPair<QByteArray, QByteArray>>& extra)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : extra)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

// Built once, at first use. The line is 70 bytes long, so 937 copies make 65590 bytes, cut to
// 65536; a chunk therefore ends in the middle of a line.
const QByteArray& bigChunk()
{
    static const QByteArray chunk = [] {
        QByteArray line = "<p>TolvinePoster test page, a line of filler text to make it big.</p>\n";
        QByteArray c;
        while (c.size() < kBigChunkBytes)
            c += line;
        return c.left(kBigChunkBytes);
    }();
    return chunk;
}

} // namespace

// State of one socket from accept to close. A non-empty bigPath marks a big body in progress, and
// pumpBig does nothing without it.
struct HttpServer::Connection
{
    QByteArray buffer;
    bool requestDone = false;
    QString bigPath;
    qint64 bigRemaining = 0;
};

// Returns the first match, ignoring case. A missing header and one with an empty value look the
// same to the caller.
QByteArray HttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

HttpServer::HttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    server_->listen(QHostAddress::LocalHost, 0);
}

HttpServer::~HttpServer()
{
    server_->close();
    const auto sockets = connections_.keys();
    for (QTcpSocket* socket : sockets) {
        // Without this, abort would signal disconnected and run dropConnection, which would free
        // the record and schedule a second deletion of the socket. The loop runs over a copy of
        // the keys because take changes the hash.
        socket->disconnect(this);
        socket->abort();
        delete connections_.take(socket);
        delete socket;
    }
}

bool HttpServer::isListening() const
{
    return server_->isListening();
}

quint16 HttpServer::port() const
{
    return server_->serverPort();
}

QString HttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpServer::setHandler(const QString& path, Handler handler)
{
    // A later call for the same path replaces its route, whatever kind it was. Lookup uses the
    // decoded path without the query, so "/a b" matches a request for "/a%20b?x=1".
    Route route;
    route.handler = std::move(handler);
    routes_.insert(path, route);
}

void HttpServer::servePage(const QString& path, const QByteArray& html)
{
    // html is captured by value, since the handler runs long after this call has returned.
    setHandler(path, [html](const Request&) {
        return Response{200, "text/html; charset=utf-8", html, {}};
    });
}

void HttpServer::serveStatus(const QString& path, int status, const QByteArray& html)
{
    setHandler(path, [status, html](const Request&) {
        return Response{status, "text/html; charset=utf-8", html, {}};
    });
}

void HttpServer::serveFile(const QString& path, const QString& filePath,
                           const QByteArray& contentType)
{
    setHandler(path, [filePath, contentType](const Request&) {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return Response{404, "text/plain", "no such file", {}};
        return Response{200, contentType, file.readAll(), {}};
    });
}

void HttpServer::serveNever(const QString& path)
{
    Route route;
    route.kind = Kind::Never;
    routes_.insert(path, route);
}

void HttpServer::serveSlowly(const QString& path, const QByteArray& html, int delayMs)
{
    Route route;
    route.kind = Kind::Slow;
    route.delayMs = delayMs;
    route.handler = [html](const Request&) {
        return Response{200, "text/html; charset=utf-8", html, {}};
    };
    routes_.insert(path, route);
}

void HttpServer::serveRedirect(const QString& path, const QString& location, int status)
{
    setHandler(path, [location, status](const Request&) {
        return Response{
            status, "text/html; charset=utf-8", "<p>moved</p>", {{"Location", location.toUtf8()}}};
    });
}

void HttpServer::serveRedirectLoop(const QString& path)
{
    serveRedirect(path, path);
}

void HttpServer::serveBig(const QString& path, qint64 bytes, const QByteArray& contentType)
{
    Route route;
    route.kind = Kind::Big;
    route.bigBytes = bytes;
    route.contentType = contentType;
    routes_.insert(path, route);
}

int HttpServer::requestCount(const QString& path) const
{
    int n = 0;
    for (const Request& r : requests_)
        n += r.path == path ? 1 : 0;
    return n;
}

void HttpServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so all are taken here.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connections_.insert(socket, new Connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pumpBig(socket); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { dropConnection(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket] { dropConnection(socket); });
    }
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    Connection* connection = connections_.value(socket);
    if (!connection)
        return;
    // Read even when the bytes are then ignored, so that they do not pile up in the socket.
    const QByteArray data = socket->readAll();
    if (connection->requestDone)
        return; // one request per connection; anything after it is ignored
    connection->buffer += data;
    const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (connection->buffer.size() > kMaxHeaderBytes)
            dropConnection(socket);
        return;
    }
    // Set before the signal below: a receiver that runs an event loop may bring more data here,
    // and the request must not be parsed twice.
    connection->requestDone = true;

    const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
    Request request;
    // value gives an empty array where a part is missing, so a malformed request line leaves an
    // empty method or target instead of reading out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    request.path = QUrl(QString::fromLatin1(request.target)).path();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the first colon splits, so a Host value keeps the colon before its port. Lines with
        // no name before the colon are skipped.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    requests_.append(request);
    Q_EMIT requestReceived(request.path);
    if (connections_.value(socket) == connection) // the signal's receivers may have closed it
        dispatch(*connection, request);
}

void HttpServer::dispatch(Connection& connection, const Request& request)
{
    auto* socket = connections_.key(&connection);
    auto it = routes_.constFind(request.path);
    if (it == routes_.constEnd())
        it = routes_.constFind(QStringLiteral("*"));
    if (it == routes_.constEnd()) {
        sendResponse(socket, request,
                     Response{404, "text/html; charset=utf-8", "<p>not found</p>", {}});
        return;
    }
    // A copy, because a handler may set routes while it runs, which could replace this entry or
    // move the hash's contents.
    const Route route = it.value();
    switch (route.kind) {
    case Kind::Handler:
        sendResponse(socket, request, route.handler(request));
        break;
    case Kind::Never:
        break;
    case Kind::Slow:
        // With the socket as context, the timer's call is dropped if the socket is deleted before
        // the delay ends.
        QTimer::singleShot(route.delayMs, socket, [this, socket, request, route] {
            sendResponse(socket, request, route.handler(request));
        });
        break;
    case Kind::Big:
        startBig(connection, request, route);
        break;
    }
}

void HttpServer::sendResponse(QTcpSocket* socket, const Request& request, const Response& response)
{
    const bool head = request.method == "HEAD";
    socket->write(
        headBlock(response.status, response.contentType, response.body.size(), response.headers));
    if (!head) {
        socket->write(response.body);
        bodySent_[request.path] += response.body.size();
    }
    // Closes only after the queued bytes have been written, so the body is not cut short.
    socket->disconnectFromHost();
}

void HttpServer::startBig(Connection& connection, const Request& request, const Route& route)
{
    auto* socket = connections_.key(&connection);
    socket->write(headBlock(200, route.contentType, route.bigBytes, {}));
    // Must be set before pumpBig is called, which returns at once while bigPath is empty. A HEAD
    // request has nothing remaining, so that call just closes the connection.
    connection.bigPath = request.path;
    connection.bigRemaining = request.method == "HEAD" ? 0 : route.bigBytes;
    pumpBig(socket);
}

// Called once by startBig and again whenever the socket has written bytes. A body of 100000 bytes
// goes out as 65536 and then 34464; a slow client leaves the queue full, and the loop stops until
// the next bytesWritten.
void HttpServer::pumpBig(QTcpSocket* socket)
{
    Connection* connection = connections_.value(socket);
    if (!connection || connection->bigPath.isEmpty())
        return;
    while (connection->bigRemaining > 0 && socket->bytesToWrite() < kBigQueueBytes &&
           socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 n = qMin(connection->bigRemaining, kBigChunkBytes);
        socket->write(bigChunk().constData(), n);
        connection->bigRemaining -= n;
        bodySent_[connection->bigPath] += n;
    }
    if (connection->bigRemaining == 0) {
        // Cleared first, so later bytesWritten signals do not close again. disconnectFromHost may
        // signal disconnected at once, which frees connection; nothing may use it afterwards.
        connection->bigPath.clear();
        socket->disconnectFromHost();
    }
}

void HttpServer::dropConnection(QTcpSocket* socket)
{
    // take lets only the first of several calls for a socket do the work. The signals are cut
    // before abort to avoid re-entry, and deleteLater is needed because the caller may be one of
    // the socket's own signals.
    Connection* connection = connections_.take(socket);
    if (!connection)
        return;
    delete connection;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace tolvine::test
