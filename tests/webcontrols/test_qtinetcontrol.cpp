// The HTTP request control against real servers on 127.0.0.1.

#include "browser/qtinetcontrol.h"
#include "browser/webcontrols.h"
#include "support/httpserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using test::HttpServer;

namespace {

// The first argument of each recorded StateChanged signal, in order, so that a test can compare
// the whole sequence at once.
QList<int> states(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

// A loopback port nobody listens on: taken from the system, then given back.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Listening on port 0 lets the system choose. The number must be read before close(), as a
    // server that no longer listens reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// The tests look at a request from up to three sides: the InetResult, the sequence of StateChanged
// values and what the server saw. A request that gets an answer gives 1, 2; a failed one adds 11,
// but a time-out does not. OpenURL() returns only when the request is over and runs events
// meanwhile, so handlers connected here can act in the middle of it. Slots ending in _data supply
// the rows for the test of the same name.
class TestQtInetControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void designValues();
    void addressInOwnForm_data();
    void addressInOwnForm();
    void malformed_data();
    void malformed();
    void successResolvesThenRequests();
    void anyHttpAnswerCountsAsFinished_data();
    void anyHttpAnswerCountsAsFinished();
    void refusedConnectionReportsState11WithText();
    void timesOut();
    void stillExecutingWhileWaiting();
    void eventsRunWhileWaiting();
    void readsHeadersOnlyOfBigPage();
    void followsRedirects();
    void redirectLoopEndsAsError();
    void localFiles();
    void otherSchemesAreNotChecked();
    void destroyedWhileWaiting();
};

void TestQtInetControl::designValues()
{
    auto control = createInetControl();
    QCOMPARE(control->URL(), QStringLiteral("http://"));
    QCOMPARE(control->requestTimeout(), 15);
    QVERIFY(!control->stillExecuting());
    control->setRequestTimeout(0); // no time-out at all would let a dead server hang the dispatch
    // A time-out of 0 is raised to 1, the smallest value that still ends a wait.
    QCOMPARE(control->requestTimeout(), 1);
}

void TestQtInetControl::addressInOwnForm_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("form");
    QTest::newRow("blanks around") << "  http://127.0.0.1:8080/a.htm \t" << "http://127.0.0.1:8080/a.htm";
    // Only the scheme and the host are put in lower case; the path keeps its capitals, since a
    // server may tell them apart.
    QTest::newRow("host case") << "http://WWW.Example.COM/Path" << "http://www.example.com/Path";
    QTest::newRow("scheme case") << "HTTP://example.com/" << "http://example.com/";
    // setURL() accepts this row and the ones below although none can be requested. Refusing them
    // is left to OpenURL(), which malformed() covers.
    QTest::newRow("prefix alone") << "http://" << "http://";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks") << "   " << "";
    QTest::newRow("no scheme kept") << " example.com " << "example.com";
}

void TestQtInetControl::addressInOwnForm()
{
    QFETCH(QString, given);
    QFETCH(QString, form);
    QtInetControl control;
    QVERIFY(control.setURL(given).ok());
    QCOMPARE(control.URL(), form);
}

void TestQtInetControl::malformed_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "    ";
    QTest::newRow("prefix alone") << "http://";
    QTest::newRow("prefix and blanks") << "  http://   ";
    // The host would stand between the second and the third slash, and there is nothing there.
    QTest::newRow("no host, path") << "http:///tolvine.htm";
    QTest::newRow("no host, port") << "http://:8080/";
    QTest::newRow("https no host") << "https://";
    QTest::newRow("no scheme") << "127.0.0.1/page.htm";
    // The highest TCP port is 65535.
    QTest::newRow("bad port") << "http://127.0.0.1:99999/";
}

void TestQtInetControl::malformed()
{
    QFETCH(QString, address);
    HttpServer server;
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r = control.OpenURL(address);
    QCOMPARE(r.error, int(kInetMalformedUrl));
    QVERIFY(!control.errorText().isEmpty());
    // An address turned down beforehand emits no state at all, not even 11; the caller learns of
    // it from the result and errorText().
    QVERIFY(spy.isEmpty());
    QVERIFY(!control.stillExecuting());
    QVERIFY(server.requests().isEmpty());
}

void TestQtInetControl::successResolvesThenRequests()
{
    HttpServer server;
    server.servePage("/index.htm", "<html><body>home</body></html>");
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    // The blanks must be gone from the request as well as from URL(), which is compared below.
    const InetResult r = control.OpenURL("  " + server.url("/index.htm") + "  ");
    QVERIFY2(r.ok(), qPrintable(r.text));
    QCOMPARE(states(spy), (QList<int>{1, 2}));
    QCOMPARE(control.URL(), server.url("/index.htm"));
    QVERIFY(!control.stillExecuting());
    // Exactly one request, and a GET: a HEAD sent first, or a second fetch, would fail here.
    QCOMPARE(server.requestCount("/index.htm"), 1);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
}

// What counts is that a server answered, not what it said, so 404 or 503 ends like a page that was
// found. A 302 without Location names nowhere to go and is taken as a plain answer too.
void TestQtInetControl::anyHttpAnswerCountsAsFinished_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("204") << 204;
    QTest::newRow("302 without Location") << 302;
    QTest::newRow("403") << 403;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
}

void TestQtInetControl::anyHttpAnswerCountsAsFinished()
{
    QFETCH(int, status);
    HttpServer server;
    server.serveStatus("/x", status, "<p>answer</p>");
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r = control.OpenURL(server.url("/x"));
    QVERIFY2(r.ok(), qPrintable(r.text));
    QCOMPARE(states(spy), (QList<int>{1, 2}));
}

void TestQtInetControl::refusedConnectionReportsState11WithText()
{
    QtInetControl control;
    QString textAtState11;
    // The text is read inside the signal, because it must already be set when state 11 is emitted
    // and not just when OpenURL() returns.
    connect(&control, &InetControl::StateChanged, this, [&](qint16 state) {
        if (state == 11)
            textAtState11 = control.errorText();
    });
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r = control.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    QCOMPARE(r.error, int(kInetRequestFailed));
    // State 2 is emitted even though the connection is then refused, so 2 alone does not mean that
    // a server was reached.
    QCOMPARE(states(spy), (QList<int>{1, 2, 11}));
    QVERIFY(!textAtState11.isEmpty());
    QCOMPARE(control.errorText(), textAtState11);
    QCOMPARE(r.text, textAtState11);
    QVERIFY(!control.stillExecuting());
}

void TestQtInetControl::timesOut()
{
    HttpServer server;
    server.serveNever("/hang");
    QtInetControl control;
    control.setRequestTimeoutMs(300);
    QSignalSpy spy(&control, &InetControl::StateChanged);
    QElapsedTimer clock;
    clock.start();
    const InetResult r = control.OpenURL(server.url("/hang"));
    QCOMPARE(r.error, int(kInetTimeout));
    // Shows that the control did wait; 250 and not 300 leaves room for a timer that fires slightly
    // early.
    QVERIFY(clock.elapsed() >= 250);
    // No 11 here, unlike a refused connection: a time-out shows only in the result and in
    // errorText().
    QCOMPARE(states(spy), (QList<int>{1, 2}));
    QVERIFY(!control.errorText().isEmpty());
    QVERIFY(!control.stillExecuting());
    QCOMPARE(server.requestCount("/hang"), 1);
    // The abandoned connection is closed, not left to the server.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
    // And the control takes the next request.
    server.servePage("/", "<p>ok</p>");
    QVERIFY(control.OpenURL(server.url("/")).ok());
}

void TestQtInetControl::stillExecutingWhileWaiting()
{
    HttpServer server;
    server.serveSlowly("/slow", "<p>late</p>", 600);
    server.servePage("/other", "<p>other</p>");
    QtInetControl control;
    InetResult second{-1, {}};
    bool busyDuringWait = false;
    QString urlDuringWait;
    // A second dispatch begins while the first waits (another pick in the launcher).
    connect(&server, &HttpServer::requestReceived, this, [&](const QString& path) {
        // Keeps the handler to the first request, so it could not call itself again through
        // /other.
        if (path != QLatin1String("/slow"))
            return;
        busyDuringWait = control.stillExecuting();
        // setURL() takes effect during the wait while OpenURL() is refused, so URL() already names
        // /other as the request for /slow runs on to its end.
        control.setURL(server.url("/other"));
        urlDuringWait = control.URL();
        // This call is made from within the first OpenURL(), which is still waiting further up the
        // stack. It must come back at once with an error and leave the first request alone.
        second = control.OpenURL(server.url("/other"));
    });
    const InetResult first = control.OpenURL(server.url("/slow"));
    QVERIFY(busyDuringWait);
    QCOMPARE(second.error, int(kInetStillExecuting));
    QVERIFY2(first.ok(), qPrintable(first.text));
    QCOMPARE(urlDuringWait, server.url("/other"));
    // The refused call sent nothing, neither at once nor after the first had finished.
    QCOMPARE(server.requestCount("/other"), 0);
    QVERIFY(!control.stillExecuting());
}

void TestQtInetControl::eventsRunWhileWaiting()
{
    HttpServer server;
    server.serveSlowly("/slow", "<p>late</p>", 400);
    QtInetControl control;
    int ticks = 0;
    QTimer spider;
    spider.setInterval(20);
    connect(&spider, &QTimer::timeout, this, [&] { ++ticks; });
    spider.start();
    QVERIFY(control.OpenURL(server.url("/slow")).ok());
    // 400 ms at 20 ms a tick allows about 20; asking for 3 leaves room for a slow machine, while a
    // wait that blocked events would give next to none.
    QVERIFY(ticks >= 3);
}

void TestQtInetControl::readsHeadersOnlyOfBigPage()
{
    // Far more than the socket buffers hold, so that reading the whole body differs clearly from
    // hanging up after the headers.
    constexpr qint64 kBig = 100 * 1024 * 1024;
    HttpServer server;
    server.serveBig("/big", kBig);
    QtInetControl control;
    const InetResult r = control.OpenURL(server.url("/big"));
    QVERIFY2(r.ok(), qPrintable(r.text));
    // Waits for the connection to close first, so that the byte count below has stopped growing.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
    // What the loopback buffers take before the client hangs up, far from the whole page.
    QVERIFY2(server.bodyBytesSent("/big") < 16 * 1024 * 1024,
             qPrintable(QString::number(server.bodyBytesSent("/big"))));
}

void TestQtInetControl::followsRedirects()
{
    HttpServer server;
    server.serveRedirect("/old.htm", "/new.htm");
    server.servePage("/new.htm", "<p>new</p>");
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    QVERIFY(control.OpenURL(server.url("/old.htm")).ok());
    QCOMPARE(server.requestCount("/new.htm"), 1);
    // The states are not repeated for the second address: to the caller, the redirect is part of
    // one request.
    QCOMPARE(states(spy), (QList<int>{1, 2}));
}

void TestQtInetControl::redirectLoopEndsAsError()
{
    HttpServer server;
    server.serveRedirectLoop("/loop");
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r = control.OpenURL(server.url("/loop"));
    QCOMPARE(r.error, int(kInetRequestFailed));
    // Only the last state matters here: giving up at the bound counts as a failed request.
    QCOMPARE(states(spy).last(), 11);
    QVERIFY(!control.errorText().isEmpty());
    // Followed up to the bound (the manager may resend one that the server closed early).
    QVERIFY(server.requestCount("/loop") > control.maxRedirects());
    // A bound of n means n + 1 requests, the first and n redirects, and twice that if each is sent
    // again once. With a bound of 5, the two checks together allow 6 to 12.
    QVERIFY(server.requestCount("/loop") <= 2 * (control.maxRedirects() + 1));
}

void TestQtInetControl::localFiles()
{
    QTemporaryDir dir;
    const QString page = dir.filePath("tolvine.htm");
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html></html>");
    // Closed so that the page is on disk before the control looks for it.
    f.close();

    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    QVERIFY(control.OpenURL(QUrl::fromLocalFile(page).toString()).ok());
    QCOMPARE(control.URL(), QUrl::fromLocalFile(page).toString());
    // A file that exists is accepted without a request, so 1 and 2 do not appear.
    QVERIFY(spy.isEmpty());

    const InetResult missing = control.OpenURL(QUrl::fromLocalFile(dir.filePath("none.htm")).toString());
    QCOMPARE(missing.error, int(kInetRequestFailed));
    // The spy was still empty after the first call, so this 11 comes from the missing file alone,
    // with no 1 or 2 before it.
    QCOMPARE(states(spy), QList<int>{11});
    QVERIFY(control.errorText().contains("none.htm"));
}

void TestQtInetControl::otherSchemesAreNotChecked()
{
    // The view hands these to the system's handler; there is nothing here to request.
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    // ok() does not say that the address was reached, only that the control has no objection; no
    // state is emitted for it.
    QVERIFY(control.OpenURL("ftp://127.0.0.1/pub").ok());
    QVERIFY(control.OpenURL("mailto:someone@example.com").ok());
    QVERIFY(spy.isEmpty());
}

void TestQtInetControl::destroyedWhileWaiting()
{
    HttpServer server;
    server.serveNever("/hang");
    // A plain pointer, because the handler below deletes the control. Nothing may use it once
    // OpenURL() has returned.
    auto* control = new QtInetControl;
    // The browser window closes during a request.
    connect(&server, &HttpServer::requestReceived, this, [control] { delete control; });
    // The control is deleted while its own OpenURL() is still running, so after the wait that call
    // must not touch a member again. It still has to return a result, by value, and that result
    // must be a failure.
    const InetResult r = control->OpenURL(server.url("/hang"));
    QVERIFY(!r.ok());
    // The connection has to go with the control, although the server never answered.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
}

// Makes the application object that the control's network requests and event loop need. The moc
// file is included below because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(TestQtInetControl)
#include "test_qtinetcontrol.moc"
