// The HTML view on the web engine, against a real server on 127.0.0.1.

#include "base/system/events.h"
#include "gui/browser/webcontrols.h"
#include "gui/browser/webengineview.h"
#include "gui/setup/pagemakeform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

using namespace tolvine;
using tolvine::test::HttpServer;

namespace {

// Upper limit in milliseconds for one wait on the engine or the server. A wait ends as soon as its
// signal or answer arrives, so the full time is spent only when something fails to come.
constexpr int kLoadMs = 20000;

// Looks for the engine library among the files mapped into this process, which gives a second
// opinion beside WebEngineView::engineLoaded(). Where the map cannot be opened the answer is
// false, the same as for an engine that is not loaded.
bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// True once a ProgressChange with -1 has arrived after the spy's current end.
bool waitFinished(QSignalSpy& spy, int from)
{
    // Looks at the recorded signals from index from onwards. With 5 signals recorded before a new
    // load, from = 5 skips them, so the -1 of the earlier load does not count as the end of the
    // new one.
    auto finished = [&] {
        for (int i = from; i < spy.size(); ++i) {
            if (spy.at(i).at(0).toInt() == -1)
                return true;
        }
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the wait, so a -1 already recorded returns at once. Each
    // spy.wait() runs the event loop until the next signal or for 200 ms, which keeps the overrun
    // past kLoadMs small.
    while (!finished() && clock.elapsed() < kLoadMs)
        spy.wait(200);
    // Checked once more, because the -1 may have arrived in the last slice of the wait.
    return finished();
}

// The page's text as the view gives it, or a null string after the wait.
QString pageTextOf(WebView& view)
{
    QString text;
    // A separate flag, since a page without text gives an empty string that could not be told from
    // an answer still on its way.
    bool answered = false;
    view.pageText([&](const QString& t) {
        text = t;
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, kLoadMs))
        return {};
    return text;
}

} // namespace

// Each test makes its own window and view with makeView(), and cleanup() drops both. The server is
// made once and lives through the whole run, so its pages, handlers and request counts carry over
// from one test to the next; a test that compares exact counts needs paths of its own.
class TestWebEngineView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test runs the slots in the order they are declared. This one and the next must stay ahead
    // of the rest, because they check that the engine is not yet in the process and a single
    // makeView() brings it in.
    void setupWindowRunsWithoutTheEngine();
    void engineLoadsWithTheFirstView();
    void navigateReportsProgressAndAddress();
    void readmeShowsAsText();
    void historyFailsWhenThereIsNoPage();
    void historyGoesBackAndForward();
    void stopEndsTheLoad();
    void showAndHide();
    void nonWebSchemesGoToTheSystemHandler_data();
    void nonWebSchemesGoToTheSystemHandler();
    void clickedMailLinkGoesToTheSystemHandler();
    void pageCannotLaunchProgramsByItself();
    void optionsChangeWhatThePageLoads();
    void clearingForgetsCookies();
    void persistentProfileKeepsItsDataInTheDataFolder();
    void survivesItsWidgetBeingDestroyed();
    void cleanup();

private:
    // Declared before view_, so that on destruction the view goes first and its window after it,
    // the order cleanup() uses too.
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<WebView> view_;
    std::unique_ptr<HttpServer> server_;

    WebView& makeView(bool offTheRecord = true);
    bool load(const QString& address);
};

// The returned reference is good until cleanup() or the next makeView(). Only the persistent
// profile test passes false.
WebView& TestWebEngineView::makeView(bool offTheRecord)
{
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 300);
    view_ = createWebView(window_.get(), offTheRecord);
    // No layout manages the window, so the view is sized by hand to fill it. The click test counts
    // on these 400 by 300 pixels for its positions.
    view_->widget()->setGeometry(0, 0, 400, 300);
    window_->show();
    return *view_;
}

// Loads an address and waits for its end. The spy is connected before navigate(), so an early
// signal is not missed, and being new it can be searched from index 0. True means that the load
// ended, not that the page arrived: a stopped load reports -1 as well.
bool TestWebEngineView::load(const QString& address)
{
    QSignalSpy spy(view_.get(), &WebView::ProgressChange);
    view_->navigate(address);
    return waitFinished(spy, 0);
}

void TestWebEngineView::initTestCase()
{
    server_ = std::make_unique<HttpServer>();
    server_->servePage("/one.htm", "<html><head><title>one</title></head><body>one</body></html>");
    server_->servePage("/two.htm", "<html><head><title>two</title></head><body>two</body></html>");
    // The long delay keeps this load pending while stopEndsTheLoad() stops it.
    server_->serveSlowly("/slow.htm", "<html><body>slow</body></html>", 15000);
}

// Qt Test calls this after each test and each data row, also when one has failed. The view goes
// before the window that holds its widget. A second call does nothing, as both pointers are null
// by then.
void TestWebEngineView::cleanup()
{
    view_.reset();
    window_.reset();
}

void TestWebEngineView::setupWindowRunsWithoutTheEngine()
{
    tolvine::test::TestContext t;
    t.ctx().pagemake().show();
    // Lets the work queued by show() run first, so that an engine load set off by it would be seen
    // by the checks below.
    processPendingEvents();
    QVERIFY(t.ctx().pagemake().isVisible());
    QVERIFY(!WebEngineView::engineLoaded());
    QVERIFY(!webEngineMapped());
}

void TestWebEngineView::engineLoadsWithTheFirstView()
{
    // The program and its tests start without the engine; the first view brings it in.
    QVERIFY(!WebEngineView::engineLoaded());
    QVERIFY(!webEngineMapped());
    makeView();
    // On failure the test log shows the engine's own error text as the reason.
    QVERIFY2(WebEngineView::engineLoaded(), qPrintable(WebEngineView::engineError()));
    QVERIFY(webEngineMapped());
    QVERIFY(static_cast<WebEngineView&>(*view_).hasEngine());
}

void TestWebEngineView::navigateReportsProgressAndAddress()
{
    WebView& view = makeView();
    QSignalSpy spy(&view, &WebView::ProgressChange);
    view.navigate(server_->url("/one.htm"));
    QVERIFY(waitFinished(spy, 0));
    // A load opens with progress 0 of 100 and closes with -1. In between the value stays within 0
    // to 100, and the second argument is 100 throughout, also beside the closing -1.
    QCOMPARE(spy.first(), (QList<QVariant>{0, 100}));
    QCOMPARE(spy.last().at(0).toInt(), -1);
    for (const QList<QVariant>& args : spy) {
        const int p = args.at(0).toInt();
        QVERIFY(p == -1 || (p >= 0 && p <= 100));
        QCOMPARE(args.at(1).toInt(), 100);
    }
    QCOMPARE(view.currentAddress(), server_->url("/one.htm"));
    QVERIFY(server_->requestCount("/one.htm") >= 1);

    const QString text = pageTextOf(view);
    QCOMPARE(text.trimmed(), QStringLiteral("one"));
}

// The read-me's suffix would make the engine take it for a download and show nothing.
void TestWebEngineView::readmeShowsAsText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tolvine.hlp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("TolvinePoster read-me\r\nsecond line <b>as typed</b>\r\n");
    file.close();

    WebView& view = makeView();
    QVERIFY(load(QUrl::fromLocalFile(path).toString()));
    const QString text = pageTextOf(view);
    // The tags must come through as typed. Read as HTML, the line would have lost them and come
    // back as "second line as typed".
    QVERIFY2(text.contains(QStringLiteral("second line <b>as typed</b>")), qPrintable(text));
}

void TestWebEngineView::historyFailsWhenThereIsNoPage()
{
    WebView& view = makeView();
    // Before the first load there is no entry to move to. After one load there is a single entry,
    // the current one, so both directions still fail.
    QCOMPARE(view.goBack(), kGeneralFailure);
    QCOMPARE(view.goForward(), kGeneralFailure);
    QVERIFY(load(server_->url("/one.htm")));
    QCOMPARE(view.goBack(), kGeneralFailure);
    QCOMPARE(view.goForward(), kGeneralFailure);
}

void TestWebEngineView::historyGoesBackAndForward()
{
    WebView& view = makeView();
    QVERIFY(load(server_->url("/one.htm")));
    QVERIFY(load(server_->url("/two.htm")));
    QCOMPARE(view.goForward(), kGeneralFailure);

    QSignalSpy spy(&view, &WebView::ProgressChange);
    // A result of 0 only says that the move has begun; the page arrives later, and its end is read
    // from the spy.
    QCOMPARE(view.goBack(), 0u);
    QVERIFY(waitFinished(spy, 0));
    QCOMPARE(view.currentAddress(), server_->url("/one.htm"));
    QCOMPARE(view.goBack(), kGeneralFailure);

    // The spy already holds the -1 of the step back. Starting at its current size makes the wait
    // look for the -1 of the step forward.
    const int from = spy.size();
    QCOMPARE(view.goForward(), 0u);
    QVERIFY(waitFinished(spy, from));
    QCOMPARE(view.currentAddress(), server_->url("/two.htm"));
    QCOMPARE(view.goForward(), kGeneralFailure);
}

void TestWebEngineView::stopEndsTheLoad()
{
    WebView& view = makeView();
    view.stop(); // nothing loading: nothing happens
    QVERIFY(load(server_->url("/one.htm")));

    QSignalSpy requested(server_.get(), &HttpServer::requestReceived);
    QSignalSpy spy(&view, &WebView::ProgressChange);
    view.navigate(server_->url("/slow.htm"));
    // Waits until the server has the request, so that stop() meets a load under way and not one
    // that has yet to start.
    QVERIFY(requested.wait(kLoadMs));
    view.stop();
    // Ended long before the server would answer.
    QVERIFY(waitFinished(spy, 0));
    QVERIFY(server_->requestCount("/slow.htm") >= 1);
    // The stopped page never replaced the shown one, so the address is still that of the page
    // before.
    QCOMPARE(view.currentAddress(), server_->url("/one.htm"));
}

void TestWebEngineView::showAndHide()
{
    WebView& view = makeView();
    QVERIFY(view.isVisible());
    view.setVisible(false);
    QVERIFY(!view.isVisible());
    QVERIFY(view.widget()->isHidden());
    view.setVisible(true);
    QVERIFY(view.isVisible());
    // The view's own switch, also while its window is not shown.
    window_->hide();
    // QWidget::isVisible() would be false here, as it depends on the parent window. The view
    // reports its own switch instead, which hiding the window leaves alone.
    QVERIFY(view.isVisible());
    view.setVisible(false);
    QVERIFY(!view.isVisible());
}

void TestWebEngineView::nonWebSchemesGoToTheSystemHandler_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("ftp") << "ftp://127.0.0.1:2121/pub/";
    QTest::newRow("telnet") << "telnet://127.0.0.1:2323";
    QTest::newRow("mailto") << "mailto:owner@example.com";
    QTest::newRow("news") << "news:comp.lang.c";
}

void TestWebEngineView::nonWebSchemesGoToTheSystemHandler()
{
    QFETCH(QString, address);
    WebView& view = makeView();
    // Loads a web page first, so there is an address that the handed-over one must leave in place.
    QVERIFY(load(server_->url("/one.htm")));
    QSignalSpy external(&view, &WebView::externalUrlRequested);
    QSignalSpy progress(&view, &WebView::ProgressChange);
    view.navigate(address);
    QVERIFY(external.wait(kLoadMs));
    QCOMPARE(external.size(), 1);
    QCOMPARE(external.first().first().toString(), address);
    QCOMPARE(view.currentAddress(), server_->url("/one.htm"));
    // An address handed over does not count as a load: not even the opening 0 is reported, so
    // nobody is left waiting for a -1.
    QVERIFY(progress.isEmpty());
}

void TestWebEngineView::clickedMailLinkGoesToTheSystemHandler()
{
    // The link page's own kind of links, clicked by the user in the page.
    server_->servePage(
        "/links.htm",
        "<html><body style='margin:0'>"
        "<a href='ftp://127.0.0.1:2121/' style='display:block;width:100%;height:100px'>FTP</a>"
        "<a href='telnet://127.0.0.1:2323' style='display:block;width:100%;height:100px'>BBS</a>"
        "</body></html>");
    WebView& view = makeView();
    QVERIFY(load(server_->url("/links.htm")));
    QSignalSpy external(&view, &WebView::externalUrlRequested);

    // Mouse events have to reach the child widget that lies under the point, so the position is
    // translated from the view's coordinates into that child's.
    auto clickAt = [&](QPoint pos) {
        QWidget* target = view.widget()->childAt(pos);
        QVERIFY(target);
        const QPoint local = target->mapFrom(view.widget(), pos);
        // The page gets its input through the engine's render widget, from its window.
        tolvine::test::clickAt(target, local);
    };
    bool clicked = false;
    // A finished load does not mean that the page already takes input, so the click is repeated:
    // up to 20 tries of 500 ms, about 10 s. With no margin and blocks 100 pixels high, y = 50 hits
    // the first link and y = 150 the second.
    for (int attempt = 0; attempt < 20 && external.isEmpty(); ++attempt) {
        clickAt(QPoint(200, 50));
        clicked = external.wait(500);
    }
    QVERIFY(clicked);
    QCOMPARE(external.first().first().toString(), QStringLiteral("ftp://127.0.0.1:2121/"));
    // Emptied so that first() below is the second link's address.
    external.clear();
    clickAt(QPoint(200, 150));
    QVERIFY(external.wait(kLoadMs));
    QCOMPARE(external.first().first().toString(), QStringLiteral("telnet://127.0.0.1:2323"));
    QCOMPARE(view.currentAddress(), server_->url("/links.htm"));
}

void TestWebEngineView::pageCannotLaunchProgramsByItself()
{
    // Three ways for a page to open another program without a click: a script, a frame and a
    // server redirect. The same kinds of address are handed over when the user asks for them, as
    // the two tests before this one show.
    server_->servePage("/pushy.htm",
                       "<html><body><script>location.href = 'telnet://127.0.0.1:2323';</script>"
                       "<iframe src='mailto:owner@example.com'></iframe>pushy</body></html>");
    server_->serveRedirect("/jump.htm", "ftp://127.0.0.1:2121/");
    WebView& view = makeView();
    QSignalSpy external(&view, &WebView::externalUrlRequested);
    // The results are left unchecked here, since only the absence of a hand-over matters, not how
    // these two loads end.
    load(server_->url("/pushy.htm"));
    load(server_->url("/jump.htm"));
    // A later page has come and gone: anything the engine had to hand over has been.
    QVERIFY(load(server_->url("/one.htm")));
    QVERIFY(external.isEmpty());
}

void TestWebEngineView::optionsChangeWhatThePageLoads()
{
    server_->servePage("/scripted.htm", "<html><head><script src='/script.js'></script></head>"
                                        "<body><img src='/pic.gif'></body></html>");
    server_->setHandler("/script.js", [](const HttpServer::Request&) {
        return HttpServer::Response{200, "application/javascript", "var x = 1;", {}};
    });
    // The picture need not exist; the test only counts the requests for it.
    server_->setHandler("/pic.gif", [](const HttpServer::Request&) {
        return HttpServer::Response{404, "text/plain", "", {}};
    });
    WebView& view = makeView();
    QVERIFY(view.javaScriptEnabled());
    QVERIFY(view.imagesEnabled());

    view.setJavaScriptEnabled(false);
    view.setImagesEnabled(false);
    QVERIFY(!view.javaScriptEnabled());
    QVERIFY(!view.imagesEnabled());
    QVERIFY(load(server_->url("/scripted.htm")));
    // A count of 0 shows that the files were not even asked for, which is more than not running or
    // not drawing them.
    QCOMPARE(server_->requestCount("/script.js"), 0);
    QCOMPARE(server_->requestCount("/pic.gif"), 0);

    view.setJavaScriptEnabled(true);
    view.setImagesEnabled(true);
    // The query makes this a new address for the engine, while the server still finds the page by
    // its path.
    QVERIFY(load(server_->url("/scripted.htm") + "?again"));
    QCOMPARE(server_->requestCount("/script.js"), 1);
    // (the page shown when images come back on may fetch its own as well)
    QVERIFY(server_->requestCount("/pic.gif") >= 1);
}

void TestWebEngineView::clearingForgetsCookies()
{
    server_->setHandler("/setcookie.htm", [](const HttpServer::Request&) {
        return HttpServer::Response{
            200, "text/html", "<p>set</p>", {{"Set-Cookie", "visit=1; Max-Age=3600"}}};
    });
    server_->servePage("/readcookie.htm", "<p>read</p>");
    // Searches from the newest request back. "none" means that the page was never asked for, which
    // keeps that case apart from a request that carried no cookie.
    auto lastCookie = [&] {
        for (qsizetype i = server_->requests().size() - 1; i >= 0; --i) {
            if (server_->requests().at(i).path == QLatin1String("/readcookie.htm"))
                return server_->requests().at(i).header("Cookie");
        }
        return QByteArray("none");
    };
    // The cookie would last an hour (3600 s), so when it is missing later, the clearing took it
    // and not its age.
    WebView& view = makeView();
    QVERIFY(load(server_->url("/setcookie.htm")));
    QVERIFY(load(server_->url("/readcookie.htm")));
    QCOMPARE(lastCookie(), QByteArray("visit=1"));

    view.clearCookiesAndCache();
    // A load asked for at once still finishes (the engine may stall one begun mid-clear).
    QVERIFY(load(server_->url("/readcookie.htm?after")));
    QCOMPARE(lastCookie(), QByteArray());
}

void TestWebEngineView::persistentProfileKeepsItsDataInTheDataFolder()
{
    QTemporaryDir data;
    // Set before the view is made, so that the profile finds the folder when it is created.
    qputenv("TOLVINE_DATA_DIR", data.path().toLocal8Bit());
    server_->setHandler("/cookie.htm", [](const HttpServer::Request&) {
        return HttpServer::Response{
            200, "text/html", "<p>cookie</p>", {{"Set-Cookie", "visit=1; Max-Age=3600"}}};
    });
    makeView(false);
    QVERIFY(load(server_->url("/cookie.htm")));
    const QString browserDir = QDir(data.path()).filePath("browser");
    // The engine writes its files in its own time, so the folder is polled for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(browserDir).exists() && !QDir(browserDir).isEmpty(), 10000);
    // Drops the view here, while the folder still exists; the temporary directory is deleted when
    // this function returns.
    cleanup();
    qunsetenv("TOLVINE_DATA_DIR");
}

void TestWebEngineView::survivesItsWidgetBeingDestroyed()
{
    // The browser window unloads its controls before the view object goes.
    WebView& view = makeView();
    QVERIFY(load(server_->url("/one.htm")));
    // Destroys the view's widget along with its parent window, while view_ still owns the view
    // object. From here on calls do nothing or give the empty answer: failure, an empty address,
    // not visible even after setVisible(true), and a null widget.
    window_.reset();
    view.navigate(server_->url("/two.htm"));
    view.stop();
    view.setVisible(true);
    QCOMPARE(view.goBack(), kGeneralFailure);
    QCOMPARE(view.currentAddress(), QString());
    QVERIFY(!view.isVisible());
    QCOMPARE(view.widget(), nullptr);
}

TOLVINE_WEB_TEST_MAIN(TestWebEngineView)
#include "test_webengineview.moc"
