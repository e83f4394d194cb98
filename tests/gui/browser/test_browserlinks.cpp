// Links a page opens in other ways than in place, in the real browser window and engine against a
// loopback web server: new windows, downloads, and addresses for other programs.

#include "gui/browser/browsefixture.h"
#include "gui/launcher/cyberspaceform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/webtestmain.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::status;

namespace {

// A page of one link as big as the view, so a click anywhere on the view follows it.
QByteArray linkPage(const QByteArray& attributes)
{
    // The attributes go into the tag as they are, so they must be valid HTML, with quotes that
    // close. The view is far shorter than 2000 pixels in these tests, so the point that
    // clickPageUntil picks, 60 pixels down, lies on the link.
    return "<html><body style='margin:0'><a " + attributes +
           " style='display:block;width:100%;height:2000px'>link</a></body></html>";
}

// Opens the address through the launcher, as a typed one would be, and waits for the window's
// closing status text. The status line is cleared first: a test that loads two pages would
// otherwise take the "All Done!" of the first for that of the second.
void loadPage(tolvine::test::TestContext& t, const QString& address)
{
    BrowseForm& browse = t.ctx().browse();
    browse.controls().lblstatus1->clear();
    t.ctx().cyberspace().ProcessURL(address);
    // A timeout here records the failure and returns from this helper alone. The calling test goes
    // on with its next line, so later failures in the same test may only follow from this one.
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
}

// A user's click in the page, through the engine's own input widget, until done says it worked
// (the engine may take a moment before the page takes input).
template <class Done> bool clickPageUntil(BrowseForm& browse, Done done)
{
    // The click is repeated until it has an effect, so done must test something that stays true
    // once it has happened, such as a recorded call or a new address. A state that passes quickly
    // could be missed between two looks.
    QWidget* view = browse.controls().WebBrowser1->widget();
    const QPoint pos(view->width() / 2, 60);
    // Twenty clicks with about 500 ms of waiting after each give the page roughly ten seconds. The
    // child widget is looked up again for each click, as the engine may create it late; with none
    // there yet, the click is skipped and the wait still runs.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QWidget* target = view->childAt(pos);
        if (target)
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(view, pos));
        // Ten looks, 50 ms apart. The condition is tested before the wait, so an effect that comes
        // at once costs no time, and qWait runs the event loop that the engine and the loopback
        // server need.
        for (int waited = 0; waited < 500; waited += 50) {
            if (done())
                return true;
            QTest::qWait(50);
        }
    }
    // One more look, for an effect that came during the last 50 ms wait.
    return done();
}

// The number has meaning only as a before and after pair: windows the test already has open are
// counted too. Each true condition adds 1 to the sum.
int shownTopLevels()
{
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->isVisible() && w->isWindow();
    return shown;
}

} // namespace

// The tests share just the home folder and the Downloads path set up by initTestCase; each makes
// its own TestContext, so queued box answers and recorded messages don't carry over from one to
// the next.
class TestBrowserLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void newWindowsOpenInTheView_data();
    void newWindowsOpenInTheView();
    void pageOpensNoWindowByItself();
    void downloadSavedWhereTheUserChooses();
    void downloadRefusedInTheBox();
    void downloadNameLosesControlCharacters_data();
    void downloadNameLosesControlCharacters();
    void downloadThatCannotBeWrittenIsTold();
    void stopEndsADownload();
    void linkWithoutAProgramSaysSo_data();
    void linkWithoutAProgramSaysSo();

private:
    // Removed with the test object, so the folders in it last for the whole run.
    QTemporaryDir home_;
    // Where a save box is expected to start. The tests save elsewhere or save nothing, and two of
    // them check that no file turns up here.
    QString downloads_;
};

void TestBrowserLinks::initTestCase()
{
    // The user's Downloads folder, as the desktop's user-dirs file names it.
    QVERIFY(home_.isValid());
    // The space in the name is deliberate work for the reader of the user-dirs file: a path cut at
    // the blank would not match the paths the save boxes are checked against.
    downloads_ = home_.filePath(QStringLiteral("Get here"));
    QVERIFY(QDir().mkpath(downloads_));
    QDir().mkpath(home_.filePath(QStringLiteral("config")));
    tolvine::test::writeFile(home_.filePath(QStringLiteral("config/user-dirs.dirs")),
                             "XDG_DOWNLOAD_DIR=\"" + downloads_.toUtf8() + "\"\n");
    // The variable belongs to the process, so setting it once here covers the tests that follow.
    // It must be set before the first TestContext looks for the Downloads folder.
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toLocal8Bit());
}

void TestBrowserLinks::newWindowsOpenInTheView_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::newRow("target=_blank") << QByteArray("href='/second.htm' target='_blank'");
    QTest::newRow("named target") << QByteArray("href='/second.htm' target='other'");
    // Returning false cancels the link's own jump to "#", which leaves window.open as the one
    // thing the click does.
    QTest::newRow("window.open on click")
        << QByteArray("href='#' onclick=\"window.open('/second.htm'); return false;\"");
}

void TestBrowserLinks::newWindowsOpenInTheView()
{
    QFETCH(QByteArray, link);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/first.htm", linkPage(link));
    server.servePage("/second.htm", "<html><body>second</body></html>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/first.htm"));
    // Counted after the browser window is up and before the click, so an equal count afterwards
    // means that the click added no window.
    const int windows = shownTopLevels();

    WebView* view = browse.controls().WebBrowser1;
    QVERIFY(clickPageUntil(browse,
                           [&] { return view->currentAddress() == server.url("/second.htm"); }));
    // Finished there, as any page is: the address box has its address.
    QTRY_COMPARE_WITH_TIMEOUT(browse.controls().Text2->text(), server.url("/second.htm"),
                              kPageTimeoutMs);
    QCOMPARE(status(browse), QStringLiteral("All Done!"));
    QCOMPARE(shownTopLevels(), windows);
    // One request means the address was not fetched once for a new window and then again for the
    // view.
    QCOMPARE(server.requestCount(QStringLiteral("/second.htm")), 1);
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestBrowserLinks::pageOpensNoWindowByItself()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    // Two attempts without a click: one while the page is still being parsed, one from a timer 10
    // ms later, when the script itself has ended.
    server.servePage("/pushy.htm",
                     "<html><body><script>window.open('/popup.htm');"
                     "setTimeout(function() { window.open('/popup.htm', '_blank'); }, 10);"
                     "</script>pushy</body></html>");
    server.servePage("/popup.htm", "<html><body>popup</body></html>");
    server.servePage("/later.htm", "<html><body>later</body></html>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/pushy.htm"));
    // A later page has come and gone: anything the first one had asked for has been handled.
    QTest::qWait(200);
    // A window that was let through would open in this same view, as the clicked links do, and so
    // would replace the address checked here.
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), server.url("/pushy.htm"));
    loadPage(t, server.url("/later.htm"));
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), server.url("/later.htm"));
    // The count is taken last, after both loads, and covers both attempts: the popup was not even
    // fetched.
    QCOMPARE(server.requestCount(QStringLiteral("/popup.htm")), 0);
}

void TestBrowserLinks::downloadSavedWhereTheUserChooses()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/get.htm", linkPage("href='/files/setup.bin'"));
    // Large enough to be received in many pieces.
    const qint64 size = 8 * 1024 * 1024;
    server.serveBig(QStringLiteral("/files/setup.bin"), size, "application/octet-stream");
    QTemporaryDir saveIn;
    const QString chosen = saveIn.filePath(QStringLiteral("my copy.bin"));
    // The answer has to be queued before the click, because the box takes it the moment it opens.
    // Its folder and its name both differ from what is offered, so the checks below can tell the
    // chosen file from the suggested one.
    t.dialogs().answerSaveFiles({chosen});
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/get.htm"));
    auto& c = browse.controls();
    QSignalSpy progress(c.WebBrowser1, &WebView::downloadProgress);
    QStringList statuses;
    QList<int> bars;
    // Notes what the window shows at each progress signal. The status line and the bar are read
    // here because both have moved on by the time the download is finished.
    connect(c.WebBrowser1, &WebView::downloadProgress, this, [&] {
        statuses << status(browse);
        bars << c.ProgressBar1->value();
    });

    // The first box ends the clicking, and the count of 1 below then shows that a single click was
    // enough to bring up a single box.
    QVERIFY(clickPageUntil(browse, [&] { return !t.dialogs().calls().isEmpty(); }));
    // Offered in the user's Downloads folder under the server's name.
    QCOMPARE(t.dialogs().calls().size(), 1);
    QCOMPARE(t.dialogs().calls()[0].kind, tolvine::test::ScriptedDialogs::Kind::SaveFile);
    QCOMPARE(t.dialogs().calls()[0].title, QStringLiteral("Save download"));
    QCOMPARE(t.dialogs().calls()[0].text, QDir(downloads_).filePath(QStringLiteral("setup.bin")));

    const QString done =
        QStringLiteral("Downloaded my copy.bin to %1").arg(QDir::toNativeSeparators(saveIn.path()));
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), done, kPageTimeoutMs);
    // The finished text alone would not prove that the data arrived: the file must hold the full 8
    // MiB, 8388608 bytes.
    QCOMPARE(QFileInfo(chosen).size(), size);
    QCOMPARE(c.ProgressBar1->value(), 0);
    QVERIFY(t.dialogs().messages().isEmpty());
    // On the way, the bar and the status line said how far it had come.
    QVERIFY(!progress.isEmpty());
    QVERIFY2(statuses.last().startsWith(QStringLiteral("Downloading my copy.bin: ")),
             qPrintable(statuses.last()));
    // Equal neighbours count as sorted, so the bar may stand still between two signals but must
    // not go back.
    QVERIFY(std::is_sorted(bars.begin(), bars.end()));
    QVERIFY(!QFileInfo::exists(QDir(downloads_).filePath(QStringLiteral("setup.bin"))));
    // The page the link was on is still shown.
    QCOMPARE(c.WebBrowser1->currentAddress(), server.url("/get.htm"));
}

void TestBrowserLinks::downloadRefusedInTheBox()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    // A browser would show plain text in the view; the attachment header is what turns it into a
    // download, and its filename is the name offered in the box.
    server.setHandler(QStringLiteral("/report"), [](const tolvine::test::HttpServer::Request&) {
        return tolvine::test::HttpServer::Response{
            200,
            "text/plain",
            "report",
            {{"Content-Disposition", "attachment; filename=\"report.txt\""}}};
    });
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    // No answer queued: the box is cancelled.
    t.ctx().cyberspace().ProcessURL(server.url("/report"));
    // The address itself is the download, so there is no page to click and no "All Done!" to wait
    // for; the recorded box is the first sign that the answer has come.
    QTRY_COMPARE_WITH_TIMEOUT(t.dialogs().calls().size(), 1, kPageTimeoutMs);
    QCOMPARE(t.dialogs().calls()[0].text, QDir(downloads_).filePath(QStringLiteral("report.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(status(browse),
                              QStringLiteral("The download of report.txt was cancelled."),
                              kPageTimeoutMs);
    QVERIFY(!QFileInfo::exists(QDir(downloads_).filePath(QStringLiteral("report.txt"))));
    // Cancelling is the user's own choice: it is told on the status line, without a message box.
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestBrowserLinks::downloadNameLosesControlCharacters_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("offered");
    QTest::newRow("line break and tab")
        << QStringLiteral("re\nport\t.txt") << QStringLiteral("report.txt");
    // Just the escape (0x1b) and the bell (0x07) go; the "]0;" between them is printable and
    // stays. In the literal, \x07 ends at the "r" because that is no hex digit; a letter from a to
    // f there would become part of the number.
    QTest::newRow("escape sequence and bell")
        << QStringLiteral("\x1b]0;hi\x07red.txt") << QStringLiteral("]0;hired.txt");
    QTest::newRow("DEL and a C1 control")
        << QStringLiteral("a\x7f\u0085b.zip") << QStringLiteral("ab.zip");
    // This one is a formatting character, not a control. Left in, it would show the rest of the
    // name backwards, as "invoiceexe.txt", and hide that the file ends in .exe.
    QTest::newRow("right-to-left override")
        << QStringLiteral("invoice\u202Etxt.exe") << QStringLiteral("invoicetxt.exe");
    // Both characters are dropped and nothing is left, so the last part of the address, data.bin,
    // is offered instead.
    QTest::newRow("nothing but controls: the address's name")
        << QStringLiteral("\x01\x02") << QStringLiteral("data.bin");
    // Joined to the Downloads folder, this would name the folder above it rather than a file in
    // it.
    QTest::newRow("a parent folder: the address's name")
        << QStringLiteral("..") << QStringLiteral("data.bin");
    QTest::newRow("plain") << QStringLiteral("setup.bin") << QStringLiteral("setup.bin");
}

// Calls the window's handler directly with a made-up request, so names that a real server or the
// engine might alter on the way arrive exactly as the row has them. The address matters only for
// its last part, which two rows fall back on.
void TestBrowserLinks::downloadNameLosesControlCharacters()
{
    QFETCH(QString, suggested);
    QFETCH(QString, offered);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    // The box is accepted with the name it offers: the name saved is the name shown.
    const QString path = QDir(downloads_).filePath(offered);
    t.dialogs().answerSaveFiles({path});
    const QString saved = browse.WebBrowser1_DownloadRequested(
        {QStringLiteral("http://127.0.0.1:9/files/data.bin"), suggested,
         QStringLiteral("application/octet-stream"), 10});
    QCOMPARE(t.dialogs().calls().size(), 1);
    QCOMPARE(t.dialogs().calls()[0].text, path);
    QCOMPARE(saved, path);
    // The status line gets the cleaned name too, so a line break or an override can't disturb it
    // there either.
    QCOMPARE(status(browse), QStringLiteral("Downloading %1...").arg(offered));
}

void TestBrowserLinks::downloadThatCannotBeWrittenIsTold()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.setHandler(QStringLiteral("/data.zip"), [](const tolvine::test::HttpServer::Request&) {
        return tolvine::test::HttpServer::Response{
            200, "application/zip", QByteArray(4096, 'z'), {}};
    });
    // A folder that can't be made: its parent is a file.
    QTemporaryDir saveIn;
    tolvine::test::writeFile(saveIn.filePath(QStringLiteral("plain file")), "x");
    // The failure comes after the choice: the box accepts this path, and only the writing then
    // finds that a folder is needed where a file stands.
    t.dialogs().answerSaveFiles({saveIn.filePath(QStringLiteral("plain file/data.zip"))});
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    t.ctx().cyberspace().ProcessURL(server.url("/data.zip"));
    QTRY_VERIFY2_WITH_TIMEOUT(!t.dialogs().messages().isEmpty(), qPrintable(status(browse)),
                              kPageTimeoutMs);
    const auto box = t.dialogs().messages().first();
    QVERIFY2(box.text.startsWith(QStringLiteral("The download of data.zip failed: ")),
             qPrintable(box.text));
    // Some reason must follow the fixed words. Its text is left open, since it may differ between
    // systems.
    QVERIFY(box.text.size() > QStringLiteral("The download of data.zip failed: ").size());
    QCOMPARE(box.title, QStringLiteral("TolvineSurf"));
    QCOMPARE(box.icon, MessageIcon::Critical);
    QCOMPARE(status(browse), box.text);
}

void TestBrowserLinks::stopEndsADownload()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    // Far more than arrives before STOP.
    server.serveBig(QStringLiteral("/huge.iso"), qint64(4) * 1024 * 1024 * 1024,
                    "application/octet-stream");
    QTemporaryDir saveIn;
    const QString chosen = saveIn.filePath(QStringLiteral("huge.iso"));
    t.dialogs().answerSaveFiles({chosen});
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    QSignalSpy progress(c.WebBrowser1, &WebView::downloadProgress);
    t.ctx().cyberspace().ProcessURL(server.url("/huge.iso"));
    // Two progress signals show that data is flowing, so STOP meets a running download and not one
    // that has yet to begin.
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, kPageTimeoutMs);
    QVERIFY(status(browse).startsWith(QStringLiteral("Downloading huge.iso: ")));
    QTest::mouseClick(c.Command3, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        status(browse), QStringLiteral("The download of huge.iso was stopped."), kPageTimeoutMs);
    QVERIFY(t.dialogs().messages().isEmpty());
    QCOMPARE(c.ProgressBar1->value(), 0);
    // Fewer bytes sent than the full size shows that the transfer really ended early, and not just
    // its display.
    QVERIFY(server.bodyBytesSent(QStringLiteral("/huge.iso")) < qint64(4) * 1024 * 1024 * 1024);
}

void TestBrowserLinks::linkWithoutAProgramSaysSo_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("handled");
    QTest::newRow("ftp, no program") << "ftp://127.0.0.1:2121/" << false;
    QTest::newRow("telnet, no program") << "telnet://127.0.0.1:2323" << false;
    QTest::newRow("telnet, a program takes it") << "telnet://127.0.0.1:2323" << true;
}

void TestBrowserLinks::linkWithoutAProgramSaysSo()
{
    QFETCH(QString, address);
    QFETCH(bool, handled);
    tolvine::test::TestContext t;
    // Decides what the start of a program reports back, so it has to be set before the click.
    t.programs().succeed = handled;
    tolvine::test::HttpServer server;
    server.servePage("/links.htm", linkPage("href='" + address.toUtf8() + "'"));
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/links.htm"));
    // A start is recorded whether it succeeds or not, so the same condition serves the rows with
    // and without a program.
    QVERIFY(clickPageUntil(browse, [&] { return !t.programs().starts.isEmpty(); }));
    QCOMPARE(t.programs().starts[0].program, QStringLiteral("system"));
    QCOMPARE(t.programs().starts[0].arguments, QStringList{address});
    if (handled) {
        QVERIFY(t.dialogs().messages().isEmpty());
        return;
    }
    QCOMPARE(t.dialogs().messages().size(), 1);
    const QString scheme = QUrl(address).scheme();
    QCOMPARE(t.dialogs().messages()[0].text,
             QStringLiteral("No program on this system opens %1 links, so %2 can't be opened.")
                 .arg(scheme, address));
    QCOMPARE(t.dialogs().messages()[0].title, QStringLiteral("TolvineSurf"));
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), server.url("/links.htm"));
}

TOLVINE_WEB_TEST_MAIN(TestBrowserLinks)
#include "test_browserlinks.moc"
