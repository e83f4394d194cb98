// The HTTP server fixture's own modes, seen from a plain socket client.

#include "support/base/httpserver.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

using tolvine::test::HttpServer;

namespace {

// Sends one request and reads until the server closes or the wait runs out.
QByteArray fetch(HttpServer& server, const QByteArray& target, int waitMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    // A failed connect gives the same empty answer as a silent server; neverAnswers tells them
    // apart by the request count.
    if (!socket.waitForConnected(waitMs))
        return {};
    // The request does not ask for the connection to be closed, so an early return relies on the
    // server closing it after its answer.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The server runs in this thread, so its events must run while we wait.
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        waitMs);
    // Picks up bytes that came in between the last read and the end of the wait.
    return answer + socket.readAll();
}

} // namespace

// Each test has its own HttpServer, so pages and request counts do not carry over.
class TestHttpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listensOnLoopback();
    void pagesStatusesAndFallback();
    void neverAnswers();
    void slowAnswerComesLate();
    void redirectLoopPointsAtItself();
    void bigBodyHasItsLength();
};

void TestHttpServer::listensOnLoopback()
{
    HttpServer server;
    QVERIFY(server.isListening());
    QVERIFY(server.port() != 0);
    QCOMPARE(server.url("/a"), QStringLiteral("http://127.0.0.1:%1/a").arg(server.port()));
}

void TestHttpServer::pagesStatusesAndFallback()
{
    HttpServer server;
    server.servePage("/p", "<p>page</p>");
    server.serveStatus("/gone", 404, "gone");
    // The query takes no part in finding the page: it is cut from path but kept in target.
    QByteArray a = fetch(server, "/p?x=1");
    QVERIFY(a.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(a.endsWith("\r\n\r\n<p>page</p>"));
    // The body is 3 + 4 + 4 = 11 bytes.
    QVERIFY(a.contains("Content-Length: 11\r\n"));
    QCOMPARE(server.requests().last().path, QStringLiteral("/p"));
    QCOMPARE(server.requests().last().target, QByteArray("/p?x=1"));
    QCOMPARE(server.requests().last().header("host"), QByteArray("127.0.0.1"));
    QVERIFY(fetch(server, "/gone").startsWith("HTTP/1.1 404 "));
    QVERIFY(fetch(server, "/unknown").startsWith("HTTP/1.1 404 "));
    // "*" answers for paths with no entry of their own, so the 404 just seen for /unknown turns
    // into this page.
    server.servePage("*", "any");
    QVERIFY(fetch(server, "/unknown").endsWith("any"));
}

void TestHttpServer::neverAnswers()
{
    HttpServer server;
    server.serveNever("/hang");
    // This wait runs out in full, hence 300 ms and not the default 5 seconds.
    QCOMPARE(fetch(server, "/hang", 300), QByteArray());
    QCOMPARE(server.requestCount("/hang"), 1);
}

void TestHttpServer::slowAnswerComesLate()
{
    HttpServer server;
    server.serveSlowly("/slow", "late", 300);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(fetch(server, "/slow").endsWith("late"));
    // The 20 ms below the asked 300 allow for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 280);
}

void TestHttpServer::redirectLoopPointsAtItself()
{
    HttpServer server;
    server.serveRedirectLoop("/loop");
    const QByteArray a = fetch(server, "/loop");
    QVERIFY(a.startsWith("HTTP/1.1 302 "));
    // The leading line break makes sure that Location starts a header line.
    QVERIFY(a.contains("\r\nLocation: /loop\r\n"));
}

void TestHttpServer::bigBodyHasItsLength()
{
    HttpServer server;
    server.serveBig("/big", 3 * 1024 * 1024 + 17);
    const QByteArray a = fetch(server, "/big");
    // Skips the four bytes of the blank line that ends the headers, so that only the body is
    // measured.
    const qsizetype head = a.indexOf("\r\n\r\n") + 4;
    // 3 * 1048576 + 17 = 3145745; the odd 17 keeps the size off a round block boundary.
    QVERIFY(a.contains("Content-Length: 3145745\r\n"));
    QCOMPARE(a.size() - head, qsizetype(3 * 1024 * 1024 + 17));
    QCOMPARE(server.bodyBytesSent("/big"), qint64(3 * 1024 * 1024 + 17));
}

QTEST_MAIN(TestHttpServer)
#include "test_httpserver.moc"
