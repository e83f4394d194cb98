// The HTTP request control against real servers on 127.0.0.1.

#include "base/net/qtinetcontrol.h"
#include "gui/browser/webcontrols.h"
#include "support/base/httpserver.h"
#include "support/base/ports.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using tolvine::test::closedPort;
using tolvine::test::HttpServer;

namespace {

QList<int> states(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

// A certificate for 127.0.0.1 that no authority signed (made for this test only).
const char kSelfSignedCert[] = "-----BEGIN CERTIFICATE-----\n"
                               "MIIDHDCCAgSgAwIBAgIURl+jkB8ZpUI3+YKGa4geZysMif4wDQYJKoZIhvcNAQEL\n"
                               "BQAwFDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMjAyMjQ1OVoYDzIxMjYx\n"
                               "MTI4MDIyNDU5WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwggEiMA0GCSqGSIb3DQEB\n"
                               "AQUAA4IBDwAwggEKAoIBAQDS5757AIEPAFijyB361E085x2TDtBiPp4U5ZTgFtIY\n"
                               "jd11K9pt392D1Tq0j/bd0Se97msPdXQErb+bxDqVRTdFrNKqb4wdKgQEJppiNJdN\n"
                               "kl7CVRxTWvLpuZJqmfC9JvE3IsgcPBzTEEMbbZrFTC4ckhV8Bmeq9SBaF8eAIT9z\n"
                               "3XePi77FV2GhgoB2hMgDgIan56dJVZOnqbYB0nKXRBcwKzJGngwA5wtpHc4KWMgc\n"
                               "H3QhGVsuAZGMmkmMC+upbe+M2l2Y9B46v7eggP1jl+NnHNXC2HRHKvUU6mpEkPDe\n"
                               "yYqQD774x/Q/XYBGEPMG43afHmvMLsxhjh/C7Ms1ZrXjAgMBAAGjZDBiMB0GA1Ud\n"
                               "DgQWBBTL2NYML+Ow595+KVnR1/aNb3dZPjAfBgNVHSMEGDAWgBTL2NYML+Ow595+\n"
                               "KVnR1/aNb3dZPjAPBgNVHRMBAf8EBTADAQH/MA8GA1UdEQQIMAaHBH8AAAEwDQYJ\n"
                               "KoZIhvcNAQELBQADggEBANGaq9Z5lnKJFxgoVmlBoUBmoXkIxpGzJ5bEYjXKVIr9\n"
                               "FOWWk2ugEZ4/ijiHtCO2LMwpBAXVaRVRvi5RDVEbcrWZ/YEYQR8FlihAcANSL5BK\n"
                               "v5eSRBN8YQMN03cVGjqKDKvBflzgZpzfNcZyvq7QINrHRY+zBEFvxqOfS6PUa1WU\n"
                               "MygAOYyKoqDewYGap+v8hRi6gYzq8EAsn12qzC510+d7l6Tb+LxEotq2r3NqP+HR\n"
                               "+hNKccqMx0sCA/kTkIZ3rdSNJ/SfYxWdD4TwoOeLltxWxD7ef8hwnjEuHTxAMpYM\n"
                               "wL2IhBSn3Squ25geIeZ0s7BCBm7uV9nPO/BI8LOLFEY=\n"
                               "-----END CERTIFICATE-----\n";
const char kSelfSignedKey[] = "-----BEGIN PRIVATE KEY-----\n"
                              "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQDS5757AIEPAFij\n"
                              "yB361E085x2TDtBiPp4U5ZTgFtIYjd11K9pt392D1Tq0j/bd0Se97msPdXQErb+b\n"
                              "xDqVRTdFrNKqb4wdKgQEJppiNJdNkl7CVRxTWvLpuZJqmfC9JvE3IsgcPBzTEEMb\n"
                              "bZrFTC4ckhV8Bmeq9SBaF8eAIT9z3XePi77FV2GhgoB2hMgDgIan56dJVZOnqbYB\n"
                              "0nKXRBcwKzJGngwA5wtpHc4KWMgcH3QhGVsuAZGMmkmMC+upbe+M2l2Y9B46v7eg\n"
                              "gP1jl+NnHNXC2HRHKvUU6mpEkPDeyYqQD774x/Q/XYBGEPMG43afHmvMLsxhjh/C\n"
                              "7Ms1ZrXjAgMBAAECggEABdm75PmcmuftjY2Nl1mwUtIuddfhW/hUtkuwF49KgLfe\n"
                              "vtNamdWt9WxC1qNvu7ODoLcubR1a/I49VHrbDS0AXYRvy56QinaR6fOQMM04rUQ0\n"
                              "MLvfr0hEmMs3DpH6paSg6GCkoHPicNBwrCAcPQDh/pTm16vt0EZAgX9LX3iMpBAh\n"
                              "zqn0w1XJem08JeYnLN45KugCFisTkHdgwNHH/mv24JHI74o4MXkmHdM5VRWDF0sF\n"
                              "W3v9/Dpm2K4wmy9GDLC49ZWcizjiXCQWbmSlnTN8RB8lEPRnsrXCFo0hy2RVYr0x\n"
                              "09s9g9/um09l07lGhico8jDdLz6D2W+zS8byGqmygQKBgQDpF+7gZoltOMrqodhL\n"
                              "LOWbaroxwNKO/nq8LBs/RW1xkLuA9vgGVvo9nIcnysRGyR3vaqpMB9mCm9Qjqhx8\n"
                              "mYo3pRwBX2CD/873DUEeNPf/NA/+/dLr5N9UzwTZAwZ/2mAvpj41b2ZLgV0xRMta\n"
                              "wpyDPEKXttmbkRgkzQg7hMafIQKBgQDnoZvSpEoJyF7Knf7aegi/tYyCdpr+h4l9\n"
                              "C7aFzuMjJ16VPk55LLFwKVZGc4/5d1H49DO114cY7T+hUuKWNqU/CyX7Ojhp7W3/\n"
                              "B2j9Dl04dikdudS4Go6Ki0l/KHU1uWqu+OBFOcIwl/sURLUVq/X3+88+Pe319fsW\n"
                              "Wh5P0MJIgwKBgQC24WM3RtvOCQAT5RWJrdkb/jnF7W6GaJ0tZEGge71pm8+xWJOy\n"
                              "ja1ah6P3EXy7uPG2tW6Vppb+hXqE3OPq0qCCFhYJ8aYNCrh8VzbfF1n4LgXa35UM\n"
                              "JY8fwCkihuAjkddjq0AltpiA5yeSD1KpjAU2ZiItXHYRO17BCOjLodogYQKBgEjY\n"
                              "v4vQlWRcOsuYQuVtCcFZFHaXXIl+ENRd0apldXPB1vIy5TUgxDEVHwgLIhV/3Czi\n"
                              "iDzBKsDBJIjU62P4jaG1HN3U4pcVz8ksCG3FjbXLG4U4w1ifKYMS6StviuU5if67\n"
                              "ULUUxCjKM3GdZiIJsdKqw/O8QFFhafUOpIfPjLqHAoGBAJpR26h/c2MW4Sa/BzrJ\n"
                              "OObPcNWSD5XV3RHnK23Fouoxjm4tu5GuYYQ6bD7UUOo7qzye/0RdsoCssUY3jHT0\n"
                              "P6tXr3J0UO2qFZAWbEIiK0tV7pZvZHgKhLVR4EIa14/QhqnzSk+tTmBkMHwc9tjY\n"
                              "LCqDnaChVYydT5svbSFvEQ2B\n"
                              "-----END PRIVATE KEY-----\n";

} // namespace

class TestQtInetControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void designValues();
    void addressInOwnForm_data();
    void addressInOwnForm();
    void malformed_data();
    void malformed();
    void successResolvesThenRequests_data();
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
    void checksCertificates();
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
    QCOMPARE(control->requestTimeout(), 1);
}

void TestQtInetControl::addressInOwnForm_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("form");
    QTest::newRow("blanks around") << "  http://127.0.0.1:8080/a.htm \t"
                                   << "http://127.0.0.1:8080/a.htm";
    QTest::newRow("host case") << "http://WWW.Example.COM/Path"
                               << "http://www.example.com/Path";
    QTest::newRow("scheme case") << "HTTP://example.com/"
                                 << "http://example.com/";
    QTest::newRow("prefix alone") << "http://"
                                  << "http://";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks") << "   "
                            << "";
    QTest::newRow("no scheme kept") << " example.com "
                                    << "example.com";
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
    QTest::newRow("no host, path") << "http:///tolvine.htm";
    QTest::newRow("no host, port") << "http://:8080/";
    QTest::newRow("https no host") << "https://";
    QTest::newRow("no scheme") << "127.0.0.1/page.htm";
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
    QVERIFY(spy.isEmpty());
    QVERIFY(!control.stillExecuting());
    QVERIFY(server.requests().isEmpty());
}

void TestQtInetControl::successResolvesThenRequests_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << "127.0.0.1";
    QTest::newRow("name") << "localhost"; // from the hosts file
}

void TestQtInetControl::successResolvesThenRequests()
{
    QFETCH(QString, host);
    HttpServer server;
    server.servePage("/index.htm", "<html><body>home</body></html>");
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const QString address = QStringLiteral("http://%1:%2/index.htm").arg(host).arg(server.port());
    const InetResult r = control.OpenURL("  " + address + "  ");
    QVERIFY2(r.ok(), qPrintable(r.text));
    QCOMPARE(states(spy), (QList<int>{1, 2}));
    QCOMPARE(control.URL(), address);
    QVERIFY(!control.stillExecuting());
    QCOMPARE(server.requestCount("/index.htm"), 1);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
}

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
    connect(&control, &InetControl::StateChanged, this, [&](qint16 state) {
        if (state == 11)
            textAtState11 = control.errorText();
    });
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r = control.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    QCOMPARE(r.error, int(kInetRequestFailed));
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
    QVERIFY(clock.elapsed() >= 250);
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
        if (path != QLatin1String("/slow"))
            return;
        busyDuringWait = control.stillExecuting();
        control.setURL(server.url("/other"));
        urlDuringWait = control.URL();
        second = control.OpenURL(server.url("/other"));
    });
    const InetResult first = control.OpenURL(server.url("/slow"));
    QVERIFY(busyDuringWait);
    QCOMPARE(second.error, int(kInetStillExecuting));
    QVERIFY2(first.ok(), qPrintable(first.text));
    QCOMPARE(urlDuringWait, server.url("/other"));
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
    QVERIFY(ticks >= 3);
}

void TestQtInetControl::readsHeadersOnlyOfBigPage()
{
    constexpr qint64 kBig = 100 * 1024 * 1024;
    HttpServer server;
    server.serveBig("/big", kBig);
    QtInetControl control;
    const InetResult r = control.OpenURL(server.url("/big"));
    QVERIFY2(r.ok(), qPrintable(r.text));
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
    QCOMPARE(states(spy).last(), 11);
    QVERIFY(!control.errorText().isEmpty());
    // Followed up to the bound (the manager may resend one that the server closed early).
    QVERIFY(server.requestCount("/loop") > control.maxRedirects());
    QVERIFY(server.requestCount("/loop") <= 2 * (control.maxRedirects() + 1));
}

void TestQtInetControl::checksCertificates()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(QByteArray(kSelfSignedCert)));
    tls.setPrivateKey(QSslKey(QByteArray(kSelfSignedKey), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(tls);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    const InetResult r =
        control.OpenURL(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
    QCOMPARE(r.error, int(kInetRequestFailed));
    QCOMPARE(states(spy), (QList<int>{1, 2, 11}));
    QVERIFY2(control.errorText().contains("certificate", Qt::CaseInsensitive) ||
                 control.errorText().contains("SSL", Qt::CaseInsensitive),
             qPrintable(control.errorText()));
}

void TestQtInetControl::localFiles()
{
    QTemporaryDir dir;
    const QString page = dir.filePath("tolvine.htm");
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html></html>");
    f.close();

    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    QVERIFY(control.OpenURL(QUrl::fromLocalFile(page).toString()).ok());
    QCOMPARE(control.URL(), QUrl::fromLocalFile(page).toString());
    QVERIFY(spy.isEmpty());

    const InetResult missing =
        control.OpenURL(QUrl::fromLocalFile(dir.filePath("none.htm")).toString());
    QCOMPARE(missing.error, int(kInetRequestFailed));
    QCOMPARE(states(spy), QList<int>{11});
    QVERIFY(control.errorText().contains("none.htm"));
}

void TestQtInetControl::otherSchemesAreNotChecked()
{
    // The view hands these to the system's handler; there is nothing here to request.
    QtInetControl control;
    QSignalSpy spy(&control, &InetControl::StateChanged);
    QVERIFY(control.OpenURL("ftp://127.0.0.1/pub").ok());
    QVERIFY(control.OpenURL("mailto:someone@example.com").ok());
    QVERIFY(spy.isEmpty());
}

void TestQtInetControl::destroyedWhileWaiting()
{
    HttpServer server;
    server.serveNever("/hang");
    auto* control = new QtInetControl;
    // The browser window closes during a request.
    connect(&server, &HttpServer::requestReceived, this, [control] { delete control; });
    const InetResult r = control->OpenURL(server.url("/hang"));
    QVERIFY(!r.ok());
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
}

QTEST_MAIN(TestQtInetControl)
#include "test_qtinetcontrol.moc"
