/*
 * Sends addresses through CyberspaceForm::ProcessURL() to a local server and checks what the
 * browser window, the launcher and the message boxes show afterwards. ProcessURL() returns when
 * the check made by Inet1 is over; WebBrowser1 loads the address by itself, so a page that is
 * shown normally costs two requests. While the check waits, events are still handled, and several
 * tests use this to act in the middle of it from a server signal. Each test has its own
 * TestContext and so its own forms, so no state passes between tests.
 */
#include "gui/browser/browsefixture.h"
#include "gui/launcher/cyberspaceform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/webtestmain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::shownSpiders;
using tolvine::test::status;

namespace {

// The message texts are compared character for character, so a change of wording in the launcher
// has to be made here as well.
const QString kOuchText = QStringLiteral("You select a blank entry by accident. Try again.");
const QString kBottleneckText = QStringLiteral(
    "Boy, is that server bogged down. It took way too long so I cancelled for you, try again or "
    "select another site");
const QString kSorryText = QStringLiteral(
    "Still busy with last request, please wait or click the stop button, then continue, I will "
    "cancel it for you in a moment.");

const QByteArray kPage = "<html><head><title>one</title></head><body>page one</body></html>";
const QByteArray kOtherPage = "<html><head><title>two</title></head><body>page two</body></html>";

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void successShowsThePageAndRestsTheIndicators();
    void blanksAroundTheAddressAreDropped();
    void malformedAddressSaysOuchAndKeepsThePage_data();
    void malformedAddressSaysOuchAndKeepsThePage();
    void failedFirstDispatchLeavesTheViewHidden();
    void timeOut_data();
    void timeOut();
    void secondDispatchWhileWaitingSaysSorry();
    void otherFailuresAreDropped_data();
    void otherFailuresAreDropped();
    void slowServerStillShows();
    void downloadIsAskedAboutOnceTheCheckHasPassed();
    void closingTheBrowserDuringTheWaitCancelsQuietly();
    void dispatchLoadsTheBrowserWithoutShowingIt();
};

void TestDispatch::successShowsThePageAndRestsTheIndicators()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", kPage);
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    // A leftover text that the dispatch has to replace.
    c.lblstatus1->setText(QStringLiteral("old"));

    // Notes at each state change of the request whether the busy picture is showing. It is hidden
    // again by the time ProcessURL() returns, so it can only be seen from inside the call.
    QList<bool> busyShownDuringRequest;
    connect(c.Inet1, &InetControl::StateChanged, this,
            [&] { busyShownDuringRequest << !c.picdrink->isHidden(); });

    const QString address = server.url("/");
    t.ctx().cyberspace().ProcessURL(address);

    QCOMPARE(c.Text2->text(), address);
    QVERIFY(c.WebBrowser1->isVisible());
    // Only picture 0 of the spider is shown and its timer is off, which is the resting state. The
    // tests below use the same pair of checks.
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(!c.spidertimer->isActive());
    QVERIFY(c.picdrink->isHidden());
    // Checked first, because an empty list holds no false either and would let the next line pass
    // without a single state change.
    QVERIFY(!busyShownDuringRequest.isEmpty());
    QVERIFY(!busyShownDuringRequest.contains(false));
    QVERIFY(t.dialogs().messages().isEmpty());
    QVERIFY(!t.ctx().cyberspace().isVisible());

    // The request control checked the page, then the view fetched it.
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(server.requestCount("/"), 2);
    QCOMPARE(c.WebBrowser1->currentAddress(), address);
}

void TestDispatch::blanksAroundTheAddressAreDropped()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/page", kPage);
    BrowseForm& browse = t.ctx().browse();
    // The signal carries the address just as it was given, blanks included. The request control,
    // the address box and the view get the trimmed one.
    QSignalSpy handed(&t.ctx().cyberspace(), &CyberspaceForm::dispatching);

    const QString padded = QStringLiteral("   ") + server.url("/page") + QStringLiteral("  \t");
    t.ctx().cyberspace().ProcessURL(padded);

    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), padded);
    QCOMPARE(browse.controls().Inet1->URL(), server.url("/page"));
    QCOMPARE(browse.controls().Text2->text(), server.url("/page"));
    QCOMPARE(server.requestCount("/page"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), server.url("/page"));
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestDispatch::malformedAddressSaysOuchAndKeepsThePage_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("scheme alone") << QStringLiteral("http://");
    QTest::newRow("scheme and blanks") << QStringLiteral("  http://  ");
}

void TestDispatch::malformedAddressSaysOuchAndKeepsThePage()
{
    QFETCH(QString, address);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", kPage);
    BrowseForm& browse = t.ctx().browse();
    CyberspaceForm& launcher = t.ctx().cyberspace();
    // A good page is loaded first, so that there is something for the bad address to leave alone.
    browse.show();
    launcher.ProcessURL(server.url("/"));
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    // Hidden, so that finding the launcher visible later can only come from the failed dispatch.
    launcher.hide();
    const int requestsBefore = server.requests().size();

    // Starts as true, the value that fails the check below, so the test does not pass if the
    // handler is never called.
    bool launcherShownAtMessage = true;
    t.dialogs().onMessage = [&](const tolvine::test::ScriptedDialogs::Call&) {
        launcherShownAtMessage = launcher.isVisible();
    };
    launcher.ProcessURL(address);

    const auto messages = t.dialogs().messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, kOuchText);
    QCOMPARE(messages[0].title, QStringLiteral("Ouch!"));
    QCOMPARE(messages[0].icon, MessageIcon::Information);
    // The launcher comes to the front after the box.
    QVERIFY(!launcherShownAtMessage);
    QVERIFY(launcher.isVisible());

    auto& c = browse.controls();
    QCOMPARE(c.WebBrowser1->currentAddress(), server.url("/"));
    QVERIFY(c.WebBrowser1->isVisible());
    // The address was turned down before a request went out, by the check or by the view.
    QCOMPARE(server.requests().size(), requestsBefore);
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(!c.spidertimer->isActive());
    QVERIFY(c.picdrink->isHidden());
    // The address box does change: it holds the trimmed bad address while the view stays on the
    // old page.
    QCOMPARE(c.Text2->text(), address.trimmed());
}

void TestDispatch::failedFirstDispatchLeavesTheViewHidden()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    t.ctx().cyberspace().ProcessURL(QStringLiteral("http://"));
    // The view's isVisible() is its own switch, so the check means something although the browser
    // window was never shown.
    QVERIFY(!browse.controls().WebBrowser1->isVisible());
    QCOMPARE(t.dialogs().messages().size(), 1);
}

void TestDispatch::timeOut_data()
{
    // The phantom box only silences the message. Everything else that timeOut() checks is the same
    // for both rows.
    QTest::addColumn<bool>("phantomOn");
    QTest::newRow("phantom off: message") << false;
    QTest::newRow("phantom on: no message") << true;
}

void TestDispatch::timeOut()
{
    QFETCH(bool, phantomOn);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.serveNever("/hang");
    BrowseForm& browse = t.ctx().browse();
    CyberspaceForm& launcher = t.ctx().cyberspace();
    browse.show();
    auto& c = browse.controls();
    // A short limit, so that the test does not sit through the normal time-out.
    c.Inet1->setRequestTimeout(1);
    c.chkphantom->setChecked(phantomOn);
    QList<qint32> viewLoadEnded;
    // Collects the view's progress values, so the test can tell when its load has ended with -1.
    connect(c.WebBrowser1, &WebView::ProgressChange, this,
            [&](qint32 Progress, qint32) { viewLoadEnded << Progress; });

    launcher.ProcessURL(server.url("/hang"));

    // The check's request and the hidden view's own, started with it.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/hang"), 2, kPageTimeoutMs);
    const auto messages = t.dialogs().messages();
    if (phantomOn) {
        QVERIFY(messages.isEmpty());
    } else {
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, kBottleneckText);
        QCOMPARE(messages[0].title, QStringLiteral("Bottleneck detected!"));
        QCOMPARE(messages[0].icon, MessageIcon::Information);
    }
    QVERIFY(launcher.isVisible());
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(!c.spidertimer->isActive());
    QVERIFY(c.picdrink->isHidden());
    QVERIFY(!c.WebBrowser1->isVisible());
    QCOMPARE(c.Text2->text(), server.url("/hang"));

    // The view's own load, stopped with the check, ends without a word to the window.
    const QString statusAfter = status(browse);
    QTRY_VERIFY_WITH_TIMEOUT(viewLoadEnded.contains(-1), kPageTimeoutMs);
    QCOMPARE(status(browse), statusAfter);
    QCOMPARE(c.Text2->text(), server.url("/hang"));
    QVERIFY(c.picdrink->isHidden());
    QVERIFY(!c.WebBrowser1->isVisible());
}

void TestDispatch::secondDispatchWhileWaitingSaysSorry()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.serveSlowly("/slow", kPage, 1500);
    server.servePage("/other", kOtherPage);
    BrowseForm& browse = t.ctx().browse();
    CyberspaceForm& launcher = t.ctx().cyberspace();
    browse.show();
    auto& c = browse.controls();

    // The starting values are the ones that fail the checks below, so each has to be set by the
    // message handler.
    bool firstStillWaiting = false;
    bool busyHiddenAtSorry = false;
    bool spiderResetAtSorry = false;
    int otherRequestsAtSorry = -1;
    t.dialogs().onMessage = [&](const tolvine::test::ScriptedDialogs::Call&) {
        // Sampled while the box is up. When ProcessURL() returns, the first dispatch has finished
        // and these states are gone.
        firstStillWaiting = c.Inet1->stillExecuting();
        otherRequestsAtSorry = server.requestCount("/other");
        busyHiddenAtSorry = c.picdrink->isHidden();
        spiderResetAtSorry = !c.spidertimer->isActive() && shownSpiders(browse) == QList<int>{0};
    };
    // The second dispatch starts while the first waits for its answer, as a click would; once,
    // though the check and the view both ask for the slow page.
    bool secondStarted = false;
    connect(&server, &tolvine::test::HttpServer::requestReceived, this, [&](const QString& path) {
        if (path != QLatin1String("/slow") || secondStarted)
            return;
        secondStarted = true;
        // The zero timer moves the call out of the server's signal and into the event loop, which
        // is running inside the first dispatch's wait. The second ProcessURL() is therefore nested
        // in the first.
        QTimer::singleShot(0, this, [&] { launcher.ProcessURL(server.url("/other")); });
    });

    // Returns after the first dispatch has run to its end, with the second one begun and refused
    // inside it.
    launcher.ProcessURL(server.url("/slow"));

    const auto messages = t.dialogs().messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, kSorryText);
    QCOMPARE(messages[0].title, QStringLiteral("Sorry."));
    QCOMPARE(messages[0].icon, MessageIcon::Information);
    QVERIFY(firstStillWaiting);
    QVERIFY(busyHiddenAtSorry);
    QVERIFY(spiderResetAtSorry);
    // The second never asked the server; the first went on to its end and showed the address
    // the second left in the box.
    QCOMPARE(otherRequestsAtSorry, 0);
    QCOMPARE(server.requestCount("/slow"), 2);
    QVERIFY(c.WebBrowser1->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    // The second dispatch was refused but had already put its address in the box, and the view is
    // sent to what the box holds once the first check has passed.
    QCOMPARE(c.WebBrowser1->currentAddress(), server.url("/other"));
    // The count was 0 at the message and is 1 now. That one request is the view's, as no check was
    // made for this address.
    QCOMPARE(server.requestCount("/other"), 1);
}

void TestDispatch::otherFailuresAreDropped_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("redirect loop") << QStringLiteral("/loop");
    // The empty path selects the address where nothing listens.
    QTest::newRow("nobody listening") << QString();
}

void TestDispatch::otherFailuresAreDropped()
{
    QFETCH(QString, path);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.serveRedirectLoop("/loop");
    QString address;
    if (path.isEmpty()) {
        // Listening gives a port that was free. The socket closes at the end of this block, so a
        // connection to that port is then refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    } else {
        address = server.url(path);
    }
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    QList<qint32> viewLoadEnded;
    connect(c.WebBrowser1, &WebView::ProgressChange, this,
            [&](qint32 Progress, qint32) { viewLoadEnded << Progress; });

    t.ctx().cyberspace().ProcessURL(address);
    // The view's own load of the loop fails too; the window hears nothing of it.
    if (!path.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(viewLoadEnded.contains(-1), kPageTimeoutMs);

    // Unlike a time-out, these failures bring up neither a box nor the launcher.
    QVERIFY(t.dialogs().messages().isEmpty());
    QVERIFY(!t.ctx().cyberspace().isVisible());
    QVERIFY(!c.WebBrowser1->isVisible());
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(c.picdrink->isHidden());
    // The failed request's own text stays on the status line.
    QVERIFY(!c.Inet1->errorText().isEmpty());
    QCOMPARE(status(browse), c.Inet1->errorText());
}

void TestDispatch::slowServerStillShows()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.serveSlowly("/slow", kPage, 300);
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    t.ctx().cyberspace().ProcessURL(server.url("/slow"));
    // The view asked for the page while the check still waited for it.
    QCOMPARE(server.requestCount("/slow"), 2);
    QVERIFY(t.dialogs().messages().isEmpty());
    QVERIFY(browse.controls().WebBrowser1->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
}

// The view starts on the address while the check runs; a download it offers is asked about
// only once the check has passed, and then saved as usual.
void TestDispatch::downloadIsAskedAboutOnceTheCheckHasPassed()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    // 4 * 1024 * 1024 is 4194304 bytes. The saved file reaching exactly this size is how the test
    // knows that the download is complete.
    const qint64 size = 4 * 1024 * 1024;
    server.serveBig(QStringLiteral("/files/setup.bin"), size, "application/octet-stream");
    QTemporaryDir saveIn;
    const QString chosen = saveIn.filePath(QStringLiteral("setup copy.bin"));
    // The answer is laid ready before the dispatch, as the save dialog opens from inside the event
    // loop.
    t.dialogs().answerSaveFiles({chosen});
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    WebView* view = browse.controls().WebBrowser1;
    bool checkDone = false;
    bool askedDuringCheck = false;
    // Wraps the prompt already set on the view: the wrapper notes the moment and passes the
    // download on, so the usual saving still takes place. The old prompt is captured by value,
    // because the view keeps the wrapper.
    const auto prompt = view->downloadPrompt();
    view->setDownloadPrompt([&, prompt](const WebDownload& download) {
        // Once true it stays true, so one early question is remembered even if a later one comes
        // at the right time.
        askedDuringCheck = askedDuringCheck || !checkDone;
        return prompt(download);
    });

    t.ctx().cyberspace().ProcessURL(server.url("/files/setup.bin"));
    // Set as soon as ProcessURL() returns, so a question asked from within that call counts as
    // asked during the check.
    checkDone = true;

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(chosen).size() == size, kPageTimeoutMs);
    QVERIFY(!askedDuringCheck);
    // One save dialog and nothing else, although the check and the view both asked for the
    // address.
    QCOMPARE(t.dialogs().calls().size(), 1);
    QCOMPARE(t.dialogs().calls()[0].kind, tolvine::test::ScriptedDialogs::Kind::SaveFile);
}

void TestDispatch::closingTheBrowserDuringTheWaitCancelsQuietly()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.serveNever("/hang");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    // Closes the browser from the event loop once a request has come in, so the close falls inside
    // the dispatch's wait.
    connect(&server, &tolvine::test::HttpServer::requestReceived, this,
            [&] { QTimer::singleShot(0, this, [&] { browse.Command1_Click(); }); });

    QElapsedTimer waited;
    waited.start();
    t.ctx().cyberspace().ProcessURL(server.url("/hang"));

    // The server never answers, so a quick return shows that closing the window ended the wait and
    // not the time limit.
    QVERIFY(waited.elapsed() < 10000); // well before the 15 s time-out
    // The form is unloaded, not just hidden, and in contrast to a time-out there is no message and
    // the launcher stays away.
    QVERIFY(!browse.isLoaded());
    QVERIFY(t.dialogs().messages().isEmpty());
    QVERIFY(!t.ctx().cyberspace().isVisible());
}

void TestDispatch::dispatchLoadsTheBrowserWithoutShowingIt()
{
    tolvine::test::TestContext t;
    // An empty address is enough: it is refused without a request, so the test needs no server,
    // yet the browser form gets loaded on the way.
    t.ctx().cyberspace().ProcessURL(QString());
    QVERIFY(t.ctx().browse().isLoaded());
    QVERIFY(!t.ctx().browse().isVisible());
}

TOLVINE_WEB_TEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
