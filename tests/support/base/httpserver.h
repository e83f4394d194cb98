#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, listening on a port the
// system picks. Each path gets a behaviour; a path not set answers 404, unless the fallback
// path "*" is set. Every connection is closed after its answer.
//
//     tolvine::test::HttpServer server;                          // listening as soon as it exists
//     QVERIFY(server.isListening());
//     server.servePage("/", "<html><body>hello</body></html>");
//     server.serveFile("/tolvine.htm", paths::pagePath());   // read at each request
//     server.serveNever("/hang");                       // accepts, never answers (time-outs)
//     server.serveSlowly("/slow", "<p>late</p>", 2000);  // answers after 2 s
//     server.serveRedirectLoop("/loop");                // 302 to itself, for ever
//     server.serveRedirect("/old", "/");                // one 302
//     server.serveBig("/big", 100 * 1024 * 1024);       // 100 MB made as the client reads
//     server.serveStatus("/missing", 404, "<p>gone</p>");
//     server.setHandler("/echo", [](const tolvine::test::HttpServer::Request& r) {
//         return tolvine::test::HttpServer::Response{200, "text/plain", r.path};
//     });
//     ctx.cyberspace().ProcessURL(server.url("/"));    // "http://127.0.0.1:PORT/"
//     server.requests();  server.bodyBytesSent("/big");
//
// The server lives on the thread that made it and does its work in that thread's event loop,
// so a test has to let events run (QTRY_*, QSignalSpy::wait, a control's own wait).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace tolvine::test {

class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent, query included
        QString path;      // decoded, without the query
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& name) const;
    };
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:PORT" followed by path.
    QString url(const QString& path = QStringLiteral("/")) const;

    void setHandler(const QString& path, Handler handler);
    void servePage(const QString& path, const QByteArray& html);
    void serveStatus(const QString& path, int status, const QByteArray& html = {});
    void serveFile(const QString& path, const QString& filePath,
                   const QByteArray& contentType = "text/html; charset=utf-8");
    void serveNever(const QString& path);
    void serveSlowly(const QString& path, const QByteArray& html, int delayMs);
    void serveRedirect(const QString& path, const QString& location, int status = 302);
    void serveRedirectLoop(const QString& path);
    // A body of the given size, written only as fast as the client takes it.
    void serveBig(const QString& path, qint64 bytes,
                  const QByteArray& contentType = "text/html; charset=utf-8");

    // Every request received, in order (also those never answered).
    const QList<Request>& requests() const { return requests_; }
    int requestCount(const QString& path) const;
    // Body bytes handed to the system for a path, over all its requests.
    qint64 bodyBytesSent(const QString& path) const { return bodySent_.value(path); }
    // Connections still open (the never-answered ones among them).
    int openConnections() const { return connections_.size(); }

Q_SIGNALS:
    void requestReceived(const QString& path);

private:
    enum class Kind
    {
        Handler,
        Never,
        Slow,
        Big
    };
    struct Route
    {
        Kind kind = Kind::Handler;
        Handler handler;
        int delayMs = 0;
        qint64 bigBytes = 0;
        QByteArray contentType;
    };
    struct Connection;

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void dispatch(Connection& connection, const Request& request);
    void sendResponse(QTcpSocket* socket, const Request& request, const Response& response);
    void startBig(Connection& connection, const Request& request, const Route& route);
    void pumpBig(QTcpSocket* socket);
    void dropConnection(QTcpSocket* socket);

    QTcpServer* server_ = nullptr;
    QHash<QString, Route> routes_;
    QHash<QTcpSocket*, Connection*> connections_;
    QList<Request> requests_;
    QHash<QString, qint64> bodySent_;
};

} // namespace tolvine::test
