/*
 * Drives the login dialog and the transfer window from the keyboard against test servers, and
 * checks what the user sees and what ends up on the server. A test seeds the server, writes a
 * page, then calls login, which returns only after the upload has ended, so the assertions below
 * it read the final state. What must be seen while bytes are moving is sampled by a hook that
 * onceDuringTransfer puts on the progress signal before login is called. The outcome is then read
 * from the status label, the recorded message boxes, the windows still loaded and the server's
 * files.
 */
#include "gui/about/aboutboxform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "support/base/sshserver.h"
#include "support/gui/userinput.h"
#include "transferfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace tolvine;
using namespace tolvine::test;
using Call = ScriptedDialogs::Call;

namespace {

// Big enough that a cancel at the first progress event lands well before the end.
constexpr int kCancelledBytes = 64 * 1024 * 1024;
// Placed on the server as the page already there, so comparing with it afterwards shows whether a
// failed upload touched it. It is plain ASCII, so toLatin1 and toUtf8 give the same bytes and the
// FTP and SFTP tests can share it.
const QString kOldPage = QStringLiteral("<HTML>the page of yesterday</HTML>\r\n");

// The tail of the status text whenever the page did not go through. The leading blank belongs to
// it, as it is joined straight on to the sentence before.
const QString kTryAgain = QStringLiteral(" Press Esc to close this window and try again.");

// The login as the user gives it, from the keyboard: Tab from field to field, then Enter. The
// whole upload runs inside that Enter.
void login(TestContext& t, const FtpServer& server, const QString& dir,
           const char* user = FtpServer::kWriter)
{
    // The page must have been written and any progress hook connected before this is called,
    // because there is no later chance to do either: the Enter at the end carries the job through
    // to success or failure.
    FtpLoginForm& form = t.ctx().ftpLogin();
    form.show();
    auto& c = form.controls();
    QVERIFY(tolvine::test::activateWindow(c.Host));
    typeIntoField(c.Host, server.host());
    typeIntoField(c.txtremotedir, dir);
    typeIntoField(c.UserName, QString::fromLatin1(user));
    typeIntoField(c.Password, QString::fromLatin1(FtpServer::kPassword));
    tolvine::test::pressKey(c.Password, Qt::Key_Return);
}

// A key to the transfer window while its upload runs: the window must be the active one.
void keyDuringTransfer(TransferForm& main, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    // Key events go to the active window, and the login dialog was the last one used, so the
    // transfer window is brought forward first.
    QVERIFY(tolvine::test::activateWindow(main.window()));
    tolvine::test::pressKey(main.window(), key, modifiers);
}

// Runs action once, at the first progress event of a transfer that has moved some bytes.
void onceDuringTransfer(TransferForm& main, std::function<void()> action)
{
    // The flag lives on the heap because the connection outlasts this function, and copies of the
    // lambda must share one value.
    auto done = std::make_shared<bool>(false);
    // The connection stays for as long as main exists. Tests that upload a second time through the
    // same window rely on the flag to keep the hook quiet then.
    QObject::connect(&main.ftp(), &FtpControl::TransferProgress, &main,
                     [done, action](qint32 sent, qint32) {
                         // A first report of 0 bytes is passed over, the next one with sent above
                         // 0 runs the action, and later ones return here.
                         if (*done || sent <= 0)
                             return;
                         *done = true;
                         // The flag is already set at this point. An action that waits with
                         // QTRY_VERIFY runs the event loop, more progress can arrive meanwhile,
                         // and without the flag the action would start again inside itself.
                         action();
                     });
}

} // namespace

// Qt Test runs the private slots. A slot with a twin ending in _data runs once per row of that
// twin's table and picks up its values with QFETCH. Each run builds its own TestContext, so
// windows, settings and recorded boxes do not carry over from one run to the next.
class TestTransferWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void designAndTabOrder();
    void wholeRoadFromGenerateToLauncher();
    void missingDirectoryStopsBeforeSending();
    void readOnlyUserCannotSend();
    void droppedConnectionKeepsTheOldPage();
    void cancelledPageUploadIsNotPosted_data();
    void cancelledPageUploadIsNotPosted();
    void failedCancelRecoveryIsReported_data();
    void failedCancelRecoveryIsReported();
    void notSentLeadsBackToTheSetupWindow_data();
    void notSentLeadsBackToTheSetupWindow();
    void brokenInPlaceSaysThePageMayBeIncomplete_data();
    void brokenInPlaceSaysThePageMayBeIncomplete();
    void closingDuringUploadWaitsForTheTransfer_data();
    void closingDuringUploadWaitsForTheTransfer();
    void accessKeysWhenIdle();
    void pageOverExplicitTls_data();
    void pageOverExplicitTls();
    void pageOverSftp_data();
    void pageOverSftp();
};

// Checks the window as built, with no server and without showing it: texts, sizes, tab order and
// the starting position.
void TestTransferWindow::designAndTabOrder()
{
    TestContext t;
    TransferForm& main = t.ctx().transfer();
    auto& c = main.controls();
    QCOMPARE(main.window()->objectName(), QStringLiteral("Main"));
    QCOMPARE(main.window()->windowTitle(), QStringLiteral("Uploading, this may take a minute..."));
    // Sizes are given in twips, 15 to a pixel on the test screen, so the client area is 4515 / 15
    // = 301 by 2955 / 15 = 197 pixels.
    QCOMPARE(main.client()->size(), QSize(toPx(4515), toPx(2955)));
    QCOMPARE(c.frsending->title(), QStringLiteral("Progress:"));
    // The progress frame ends at 120 + 4215 = 4335 across and 240 + 2415 = 2655 down, inside the
    // 4515 by 2955 client area, unlike the controls checked below.
    QCOMPARE(c.frsending->geometry(), twipsRect(120, 240, 4215, 2415));
    QVERIFY(c.lblstatus->text().startsWith(
        QStringLiteral(" Please wait, Preparing and sending Page...")));
    QVERIFY(c.lblstatus->text().endsWith(QStringLiteral("Do not just jump the gun! :)")));
    QVERIFY(c.lblstatus->alignment() & Qt::AlignHCenter);
    // The icon keeps its shape: drawn at its own size, not stretched to its wider box.
    QCOMPARE(drawnSize(c.Picture1), opaqueSize(tolvine::kProgramIcon));

    // The file manager lies wholly beyond the visible client area.
    const QRect visible = main.client()->rect();
    const QList<QWidget*> beyond{c.Local,     c.Remote, c.ToLocal, c.ToRemote,   c.BinaryMode,
                                 c.ASCIIMode, c.About,  c.exit,    c.ProgressBar};
    // Being children of the client area matters as much as lying outside it: they stay in the
    // window's tab order and keep their access keys although nobody sees them.
    for (QWidget* w : beyond) {
        QCOMPARE(w->parentWidget(), main.client());
        QVERIFY2(!visible.intersects(w->geometry()), qPrintable(w->objectName()));
    }
    QCOMPARE(c.Local->title(), QStringLiteral("Local System"));
    QCOMPARE(c.Remote->title(), QStringLiteral("Remote System"));
    QCOMPARE(c.ToLocal->text(), QStringLiteral("<--"));
    QCOMPARE(c.ToRemote->text(), QStringLiteral("-->"));
    QCOMPARE(c.About->text(), QStringLiteral("&About"));
    QCOMPARE(c.exit->text(), QStringLiteral("E&xit"));
    QVERIFY(c.BinaryMode->isChecked());
    QVERIFY(!c.ASCIIMode->isChecked());
    // isHidden asks for the widget's own hide flag. Testing for not visible would prove nothing
    // here, since no child of an unshown window is visible.
    QVERIFY(c.ProgressBar->isHidden());
    QCOMPARE(c.ProgressBar->minimum(), 0);
    QCOMPARE(c.ProgressBar->maximum(), 100);
    QCOMPARE(c.ProgressBar->objectName(), QStringLiteral("ProgressBar"));
    QVERIFY(c.LocalPWD->text().isEmpty() && c.RemotePWD->text().isEmpty());
    QCOMPARE(c.LocalDEL->geometry(), twipsRect(2460, 1800, 495, 315));
    QCOMPARE(c.RemotePWD->geometry(), twipsRect(180, 300, 2715, 255));

    const QList<QWidget*> expected{
        c.ToLocal,  c.ToRemote,          c.LocalDirectories, c.LocalFiles, c.LocalCD,  c.LocalRD,
        c.LocalMD,  c.RemoteDirectories, c.RemoteFiles,      c.RemoteCD,   c.RemoteRD, c.RemoteMD,
        c.LocalDEL, c.RemoteDEL,         c.BinaryMode,       c.ASCIIMode,  c.About,    c.exit};
    // The 30 leaves room beyond the 18 expected stops. The progress bar and the two directory
    // labels are not among them.
    const QList<QWidget*> chain = tabStops(c.ToLocal, 30);
    QCOMPARE(chain, expected);
    QCOMPARE(main.window()->focusWidget(), c.ToLocal);

    // 4515 by 2955 twips, centred on the test screen of 12000 by 9000 by whole twips
    // (6000 - 2257, 4500 - 1477), then placed on the nearest pixel (250, 202).
    const QRect outer = main.geometryTwips();
    // The outer size equals the client size in twips, so no frame or title bar is counted in.
    QCOMPARE(outer.size(), QSize(4515, 2955));
    // Centring gives 3743 and 3023 twips. Divided by 15 that is 249.5 and 201.5 pixels, rounded to
    // 250 and 202, and times 15 again 3750 and 3030.
    QCOMPARE(outer.topLeft(), QPoint(3750, 3030));
    QVERIFY(!main.Activated);
}

// Follows the good case from the setup window's send button to the launcher. The order of events
// in the middle is over by the time login returns, so two hooks record it as it happens.
void TestTransferWindow::wholeRoadFromGenerateToLauncher()
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site/my pages")));

    TransferForm& main = t.ctx().transfer();
    FtpLoginForm& loginForm = t.ctx().ftpLogin();
    CyberspaceForm& launcher = t.ctx().cyberspace();
    bool mainGoneAtLauncher = false;
    // Samples the transfer window at the moment the launcher loads. It must be gone by then, which
    // the end state alone could not tell from the two closing the other way round.
    connect(&launcher, &Form::loaded, this, [&] { mainGoneAtLauncher = !main.isLoaded(); });
    QString statusAtDone;
    // The starting values are the opposite of what is expected, so the checks fail if the hook
    // never runs.
    bool loginWaitingAtDone = false;
    bool launcherAtDone = true;
    t.dialogs().onMessage = [&](const Call& call) {
        if (call.title != QLatin1String("All Done!"))
            return;
        // While the final box is up, the status must already read as done, the login dialog must
        // still be loaded with its OK button disabled, and the launcher must not have loaded.
        statusAtDone = main.controls().lblstatus->text();
        loginWaitingAtDone = loginForm.isLoaded() && !loginForm.controls().OK->isEnabled();
        launcherAtDone = launcher.isLoaded();
    };

    // This click generates the page, raises the first message box and opens the login dialog, so
    // no page is written by the test itself.
    t.ctx().pagemake().cmdsendok_Click();
    QVERIFY(loginForm.isVisible());
    // Blanks around the directory are dropped while the one inside the name and the closing slash
    // stay: the stored value becomes "/site/my pages/".
    login(t, server, QStringLiteral("   /site/my pages/ "));

    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].title, QStringLiteral("Tolvine Generation stage"));
    QCOMPARE(boxes[1].title, QStringLiteral("All Done!"));
    QCOMPARE(
        boxes[1].text,
        QStringLiteral("You're dynamic address has been posted. Click OK to test you're link."));
    QCOMPARE(boxes[1].icon, MessageIcon::Information);
    QCOMPARE(statusAtDone, QStringLiteral("The page was sent, all done!"));
    QVERIFY(loginWaitingAtDone);
    QVERIFY(!launcherAtDone);

    QCOMPARE(t.ctx().state().RemoteDir, QStringLiteral("/site/my pages/"));
    const QByteArray page = tolvine::test::readFile(paths::pagePath());
    QVERIFY(page.contains("192.0.2.44"));
    QVERIFY(page.contains("\r\n"));
    // Binary: the CR LF line ends arrive as they are.
    QCOMPARE(server.readFile(QStringLiteral("/site/my pages/tolvine.htm")), page);
    // Exactly one entry shows that the upload left no temporary file beside the page.
    QCOMPARE(server.entries(QStringLiteral("/site/my pages")),
             QStringList{QStringLiteral("tolvine.htm")});
    // A page in the root would mean it was sent without the change of directory taking effect.
    QVERIFY(!server.exists(QStringLiteral("/tolvine.htm")));

    QVERIFY(!main.isLoaded());
    QVERIFY(!main.ftp().isConnected());
    QVERIFY(!loginForm.isLoaded());
    QVERIFY(launcher.isVisible());
    QVERIFY(mainGoneAtLauncher);
    QVERIFY(!t.dialogs().busy());
}

// The login works but the directory does not exist, so the upload must end before a byte is sent
// and the window must stay open with the reason.
void TestTransferWindow::missingDirectoryStopsBeforeSending()
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    writeTestPage(t.ctx());

    login(t, server, QStringLiteral("/nowhere/"));
    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Unable to change directory"));
    QCOMPARE(boxes[0].title, kProgram);
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);

    TransferForm& main = t.ctx().transfer();
    QVERIFY(main.isVisible());
    QCOMPARE(main.controls().lblstatus->text(),
             QStringLiteral("Unable to change directory, the page was not sent.") + kTryAgain);
    // After a refused change of directory the session still stands in the root, so a page sent
    // regardless would turn up here.
    QVERIFY(!server.exists(QStringLiteral("/tolvine.htm")));
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    QVERIFY(!t.ctx().ftpLogin().isLoaded());
    // The local pane was refreshed, and the remote one shows where the server left us.
    QCOMPARE(main.controls().LocalPWD->text(), QDir::toNativeSeparators(local.path()));
    QCOMPARE(main.controls().RemotePWD->text(), QStringLiteral("/"));

    // The window regaining the focus after the box retries nothing.
    main.Form_Activate();
    // A retry would have failed in the same way and added a second box.
    QCOMPARE(t.dialogs().messages().size(), 1);
    main.exit_Click();
    QVERIFY(!main.isLoaded());
    QVERIFY(!main.ftp().isConnected());
}

// The reader can log in and enter the directory, so the refusal comes only when the file is to be
// stored. That is a later step than in the missing directory test and has its own message.
void TestTransferWindow::readOnlyUserCannotSend()
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    writeTestPage(t.ctx());

    login(t, server, QStringLiteral("/site/"), FtpServer::kReader);
    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Unable to transfer to remote system"));
    QCOMPARE(boxes[0].title, kProgram);
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    // A beep goes with a stop by the user, as the cancel tests count one. A refusal by the server
    // gives a box and no beep.
    QCOMPARE(t.dialogs().beeps(), 0);

    TransferForm& main = t.ctx().transfer();
    QVERIFY(main.isVisible());
    QCOMPARE(main.controls().lblstatus->text(),
             QStringLiteral("Unable to transfer to remote system, the page was not sent.") +
                 kTryAgain);
    QVERIFY(server.entries(QStringLiteral("/site")).isEmpty());
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    // The display is back to normal after the failure.
    QVERIFY(main.controls().ProgressBar->isHidden());
    QCOMPARE(main.controls().About->text(), QStringLiteral("&About"));
}

// The server breaks the connection part of the way through a large page. The new page goes up
// under a temporary name and would replace the old one only when complete, so the old bytes must
// still be there.
void TestTransferWindow::droppedConnectionKeepsTheOldPage()
{
    TestContext t;
    LocalFolder local;
    FtpServer server(FtpServer::Mode::DropMidTransfer);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
    writeBigPage();

    login(t, server, QStringLiteral("/site/"));
    COMPARE_MESSAGES(
        t.dialogs(),
        QStringList{kProgram + QStringLiteral("|Unable to transfer to remote system")});
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), kOldPage.toLatin1());
    QVERIFY(t.ctx().transfer().isVisible());
    QVERIFY(!t.ctx().cyberspace().isLoaded());
}

void TestTransferWindow::cancelledPageUploadIsNotPosted_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Tab to the cancel button, Space") << false;
    QTest::newRow("Alt+C") << true;
}

// Cancels from the keyboard in the middle of an upload. A stop by the user is not an error: one
// beep, no box, the reason in the status label and the window ready for use again.
void TestTransferWindow::cancelledPageUploadIsNotPosted()
{
    QFETCH(bool, byKey);
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
    writeBigPage(kCancelledBytes);

    TransferForm& main = t.ctx().transfer();
    QString captionDuring;
    bool barShownDuring = false;
    onceDuringTransfer(main, [&] {
        auto& c = main.controls();
        captionDuring = c.About->text();
        // The bar takes the place of the mode buttons during a transfer, so both are checked
        // together.
        barShownDuring = !c.ProgressBar->isHidden() && c.BinaryMode->isHidden();
        QVERIFY(tolvine::test::activateWindow(main.window()));
        if (byKey) {
            // The About button serves as the cancel button during an upload, so its access key
            // changes from A to C along with the caption.
            tolvine::test::pressMnemonic(main.window(), 'c');
        } else {
            // The button lies beyond the visible area: only the tab order reaches it.
            QVERIFY(tolvine::test::tabTo(c.About));
            tolvine::test::pressKey(c.About, Qt::Key_Space);
        }
        // The key presses its button a moment later, still inside the transfer.
        QTRY_VERIFY_WITH_TIMEOUT(main.CancelRequested, 5000);
    });
    login(t, server, QStringLiteral("/site"));

    QCOMPARE(captionDuring, QStringLiteral("&Cancel"));
    QVERIFY(barShownDuring);
    COMPARE_MESSAGES(t.dialogs(), QStringList());
    QCOMPARE(t.dialogs().beeps(), 1);
    QVERIFY(main.isVisible());
    QCOMPARE(main.controls().lblstatus->text(),
             QStringLiteral("The upload was stopped, the page was not sent.") + kTryAgain);
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    QVERIFY(!main.CancelRequested);
    // A new session, back in the directory the remote pane shows.
    QVERIFY(main.ftp().isConnected());
    QCOMPARE(main.controls().RemotePWD->text(), QStringLiteral("/site"));
    // The pane's text and the control's own directory are compared separately, so a label left
    // over from the stopped session would not pass for a real return to the directory.
    QCOMPARE(main.ftp().workingDirectory(), QStringLiteral("/site"));
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), kOldPage.toLatin1());
    QCOMPARE(main.controls().About->text(), QStringLiteral("&About"));
    QVERIFY(main.controls().ProgressBar->isHidden());
}

void TestTransferWindow::failedCancelRecoveryIsReported_data()
{
    QTest::addColumn<bool>("reconnectFails");
    QTest::addColumn<QString>("expected");
    QTest::newRow("login refused")
        << true << QStringLiteral("TolvinePoster Transfer|I Couldn't connect to that host.");
    QTest::newRow("directory gone")
        << false << kProgram + QStringLiteral("|Unable to change directory");
}

// After a stop the transfer window logs in again and goes back to its directory. Each row makes
// one of these two steps fail, and the user must get that step's message while the status still
// tells of the stop.
void TestTransferWindow::failedCancelRecoveryIsReported()
{
    QFETCH(bool, reconnectFails);
    QFETCH(QString, expected);
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    // A page to replace: it goes up under a temporary name, so the stop leaves it whole.
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
    writeBigPage(kCancelledBytes);

    TransferForm& main = t.ctx().transfer();
    onceDuringTransfer(main, [&] {
        // The session in progress is already logged in, so the new password does not disturb the
        // upload and is first used at the login after the stop. Renaming the directory instead
        // lets that login succeed and makes the step after it fail.
        if (reconnectFails)
            main.ftp().setLoginPassword(QStringLiteral("changed on the server"));
        else
            QVERIFY(QDir().rename(server.localPath(QStringLiteral("/site")),
                                  server.localPath(QStringLiteral("/moved"))));
        keyDuringTransfer(main, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(main.CancelRequested, 5000);
    });
    login(t, server, QStringLiteral("/site"));

    COMPARE_MESSAGES(t.dialogs(), QStringList{expected});
    QCOMPARE(t.dialogs().beeps(), 1);
    QVERIFY(main.isVisible());
    QVERIFY(!main.CancelRequested);
    // Both rows expect the same status: trouble with the recovery is told in the box and does not
    // replace the reason why the page was not sent.
    QCOMPARE(main.controls().lblstatus->text(),
             QStringLiteral("The upload was stopped, the page was not sent.") + kTryAgain);
    QCOMPARE(main.controls().About->text(), QStringLiteral("&About"));
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    // Closing must work even when the recovery has left no working session.
    main.exit_Click();
    QVERIFY(!main.isLoaded());
}

void TestTransferWindow::notSentLeadsBackToTheSetupWindow_data()
{
    // The column why picks the cause of the failure, close picks the way the window is shut, and
    // status is the sentence expected before the common tail.
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("status");
    const QString noDir = QStringLiteral("Unable to change directory, the page was not sent.");
    const QString refused =
        QStringLiteral("Unable to transfer to remote system, the page was not sent.");
    const QString stopped = QStringLiteral("The upload was stopped, the page was not sent.");
    QTest::newRow("no directory, Esc") << "directory"
                                       << "Esc" << noDir;
    QTest::newRow("no directory, close button") << "directory"
                                                << "button" << noDir;
    QTest::newRow("refused, Esc") << "refused"
                                  << "Esc" << refused;
    QTest::newRow("refused, Alt+X") << "refused"
                                    << "Alt+X" << refused;
    QTest::newRow("stopped, Esc") << "stopped"
                                  << "Esc" << stopped;
    QTest::newRow("stopped, close button") << "stopped"
                                           << "button" << stopped;
}

void TestTransferWindow::brokenInPlaceSaysThePageMayBeIncomplete_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("pageThere");
    QTest::addColumn<QString>("status");
    // A stop by the user raises no box, so its lists are empty. A dropped connection raises
    // exactly one.
    QTest::addColumn<QStringList>("boxes");
    // The copy that shows the page fits is what the stop cuts: the page stays whole.
    QTest::newRow("stopped") << true << true << "The upload was stopped, the page was not sent."
                             << QStringList();
    // No page yet: the cut first copy is deleted again, and the window says so.
    QTest::newRow("stopped, no page yet")
        << true << false
        << "The upload was stopped, and its cut copy deleted: the site has no tolvine.htm yet."
        << QStringList();
    // The break strikes the write over the page itself.
    QTest::newRow("connection dropped")
        << false << true
        << "Unable to transfer to remote system: tolvine.htm on the site may be incomplete."
        << QStringList{kProgram + QStringLiteral("|Unable to transfer to remote system")};
}

// On a server that renames nothing the page is written in place: a stop or a break there may
// leave it cut short on the site, and the window says so instead of "the page was not sent".
void TestTransferWindow::brokenInPlaceSaysThePageMayBeIncomplete()
{
    QFETCH(bool, stop);
    QFETCH(bool, pageThere);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    TestContext t;
    LocalFolder local;
    FtpServer::Options options;
    // Only the row with the dropped connection needs a faulty server, since the stop comes from
    // the user's side. The fault is tied to the page's own name, so that it strikes the write in
    // place.
    options.mode = stop ? FtpServer::Mode::Normal : FtpServer::Mode::DropMidTransfer;
    options.noRename = true;
    options.faultName = QStringLiteral("tolvine.htm");
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    if (pageThere)
        QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
    // The full content is kept to check later that what a break leaves on the site is a beginning
    // of it.
    const QByteArray page = writeBigPage(kCancelledBytes);
    TransferForm& main = t.ctx().transfer();
    if (stop) {
        onceDuringTransfer(main, [&] {
            keyDuringTransfer(main, Qt::Key_C, Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(main.CancelRequested, 5000);
        });
    }
    login(t, server, QStringLiteral("/site"));

    QVERIFY(main.isVisible());
    QCOMPARE(main.controls().lblstatus->text(), status + kTryAgain);
    COMPARE_MESSAGES(t.dialogs(), boxes);
    const QByteArray live = server.readFile(QStringLiteral("/site/tolvine.htm"));
    // With no page there before, the directory must end up empty: neither the cut copy nor any
    // helper file may stay.
    if (!pageThere) {
        QCOMPARE(server.entries(QStringLiteral("/site")), QStringList());
    } else {
        // After a stop the old page is whole. After a break the file is shorter than the new page
        // and matches its first bytes, which shows that the write went over the old page itself.
        if (stop)
            QCOMPARE(live, kOldPage.toLatin1());
        else
            QVERIFY(live.size() < page.size() && page.startsWith(live));
        QCOMPARE(server.entries(QStringLiteral("/site")),
                 QStringList{QStringLiteral("tolvine.htm")});
    }
    // Optional pictures for looking at by eye. With the variable unset or empty nothing is saved.
    // The name carries the two flags, for example transfer-in-place-1-0.png for a stop with no
    // page there.
    const QString shots = qEnvironmentVariable("TOLVINE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        main.window()->grab().save(
            shots + QStringLiteral("/transfer-in-place-%1-%2.png").arg(stop).arg(pageThere));
}

// A page that was not sent leaves the window saying why; it closes from the keyboard or its
// close button, and the setup window comes back for another try, which sends the page.
void TestTransferWindow::notSentLeadsBackToTheSetupWindow()
{
    QFETCH(QString, why);
    QFETCH(QString, close);
    QFETCH(QString, status);
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    PageMakeForm& setup = t.ctx().pagemake();
    // The setup window is shown and then hidden before the login, so finding it visible at the end
    // proves that closing the transfer window brought it back.
    setup.show();
    TransferForm& main = t.ctx().transfer();
    if (why == QLatin1String("stopped")) {
        // A page to replace: it goes up under a temporary name, so the stop leaves it whole.
        QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
        writeBigPage(kCancelledBytes);
        onceDuringTransfer(main, [&] {
            keyDuringTransfer(main, Qt::Key_C, Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(main.CancelRequested, 5000);
        });
    } else {
        writeTestPage(t.ctx());
    }
    // The setup window is behind; the user is in the login dialog and then the transfer window.
    setup.hide();
    // One call serves the three causes: a directory that does not exist, a user who may not write,
    // or good values for the stopped case, where the hook above does the stopping.
    login(t, server,
          why == QLatin1String("directory") ? QStringLiteral("/nowhere") : QStringLiteral("/site"),
          why == QLatin1String("refused") ? FtpServer::kReader : FtpServer::kWriter);

    QVERIFY(main.isVisible());
    QCOMPARE(main.controls().lblstatus->text(), status + kTryAgain);
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    QVERIFY(!setup.isVisible());
    // The number of boxes differs by cause, none after a stop and one otherwise, so only the
    // absence of the success message is checked.
    for (const Call& box : t.dialogs().messages())
        QVERIFY(box.title != QLatin1String("All Done!"));

    QVERIFY(tolvine::test::activateWindow(main.window()));
    if (close == QLatin1String("Esc"))
        tolvine::test::pressKey(main.window(), Qt::Key_Escape);
    else if (close == QLatin1String("Alt+X"))
        tolvine::test::pressMnemonic(main.window(), 'x');
    else
        main.window()->windowHandle()->close();
    // A key presses its button a moment later, so the window may still be loaded when the call
    // above returns.
    QTRY_VERIFY_WITH_TIMEOUT(!main.isLoaded(), 5000);
    QVERIFY(!main.ftp().isConnected());
    QVERIFY(setup.isVisible());
    QVERIFY(!t.ctx().cyberspace().isLoaded());

    // Another try from the setup window sends the page.
    t.dialogs().clear();
    // The click writes the page anew, so the file is read after it. Read earlier, it would be the
    // content of the failed attempt, 64 MB long in the stopped case.
    setup.cmdsendok_Click();
    const QByteArray page = tolvine::test::readFile(paths::pagePath());
    login(t, server, QStringLiteral("/site"));
    // The first box is compared with itself, so what counts is that there are two and that the
    // second reports success. Using value(0) also keeps an empty list from stopping the run before
    // the comparison fails.
    COMPARE_MESSAGES(t.dialogs(),
                     (QStringList{t.dialogs().messages().value(0).title + QLatin1Char('|') +
                                      t.dialogs().messages().value(0).text,
                                  QStringLiteral("All Done!|You're dynamic address has been "
                                                 "posted. Click OK to test you're link.")}));
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    QVERIFY(!main.isLoaded());
    QVERIFY(t.ctx().cyberspace().isVisible());
}

void TestTransferWindow::closingDuringUploadWaitsForTheTransfer_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("title bar") << false;
    QTest::newRow("Alt+X") << true;
}

// The transfer runs inside a call that belongs to the window, so a request to close may only stop
// the upload. The window unloads after the transfer has wound up.
void TestTransferWindow::closingDuringUploadWaitsForTheTransfer()
{
    QFETCH(bool, byKey);
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), kOldPage.toLatin1()));
    writeBigPage(kCancelledBytes);

    TransferForm& main = t.ctx().transfer();
    bool loadedAfterClose = false;
    onceDuringTransfer(main, [&] {
        if (byKey) {
            keyDuringTransfer(main, Qt::Key_X, Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(main.CancelRequested, 5000);
        } else {
            // The title bar's close button: the window system asks the window to close.
            main.window()->windowHandle()->close();
        }
        // Sampled straight after the request, still inside the progress signal: the window must be
        // loaded and the transfer must not have ended yet.
        loadedAfterClose = main.isLoaded() && main.isTransferring();
    });
    login(t, server, QStringLiteral("/site"));

    QVERIFY(loadedAfterClose);
    QVERIFY(!main.isLoaded());
    QVERIFY(!main.ftp().isConnected());
    COMPARE_MESSAGES(t.dialogs(), QStringList());
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    QVERIFY(!t.ctx().ftpLogin().isLoaded());
    // This test never shows the setup window, so it is the closing of the transfer window that
    // brings it up.
    QVERIFY(t.ctx().pagemake().isVisible());
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), kOldPage.toLatin1());

    // The next opening starts afresh and sends.
    const QByteArray page = writeTestPage(t.ctx());
    t.dialogs().clear();
    // The hook is spent, so this upload runs through. It also shows that no cancel or close
    // request is left over from the first one.
    login(t, server, QStringLiteral("/site"));
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].title, QStringLiteral("All Done!"));
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), page);
}

void TestTransferWindow::accessKeysWhenIdle()
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    TransferForm& main = t.ctx().transfer();
    // Connects the transfer window directly, without the login dialog, so there is a live session
    // but no upload.
    QVERIFY(connectMain(main, server));
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(main.window(), 5000));
    // No box means that showing a connected window did not start sending a page by itself.
    QVERIFY(t.dialogs().calls().isEmpty());

    AboutBoxForm& about = t.ctx().aboutBox();
    bool aboutSeen = false;
    // The About box is modal and can hold up the key press that opens it. The timer still fires in
    // the box's own event loop and closes it from there.
    QTimer closer;
    closer.setInterval(20);
    connect(&closer, &QTimer::timeout, this, [&] {
        if (about.isVisible()) {
            // Stores whether the box was application modal and not merely that it appeared, so a
            // box of another kind would let the wait below run out.
            aboutSeen = about.window()->windowModality() == Qt::ApplicationModal;
            about.unload();
        }
    });
    closer.start();
    tolvine::test::pressMnemonic(main.window(), 'a');
    QTRY_VERIFY_WITH_TIMEOUT(aboutSeen, 5000);
    closer.stop();
    QVERIFY(main.isLoaded());

    // No window manager hands the focus back here once the box has gone.
    QVERIFY(tolvine::test::activateWindow(main.window()));
    tolvine::test::pressMnemonic(main.window(), 'x');
    QTRY_VERIFY_WITH_TIMEOUT(!main.isLoaded(), 5000);
    QVERIFY(!main.ftp().isConnected());
}

void TestTransferWindow::pageOverExplicitTls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted certificate") << true;
    QTest::newRow("unknown certificate") << false;
}

// The same upload over FTP with TLS. It may go ahead only if the server's certificate is vouched
// for by the bundle in the settings.
void TestTransferWindow::pageOverExplicitTls()
{
    QFETCH(bool, trusted);
    TestContext t;
    LocalFolder local;
    FtpServer server(FtpServer::Mode::Tls);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    // The setting is in place before the login connects. The second row points it at a certificate
    // that does not belong to this server, and everything else stays the same.
    t.ctx().settings().ftpCaBundle =
        trusted ? server.certificatePath() : server.strangerCertificatePath();
    const QByteArray page = writeTestPage(t.ctx());

    FtpLoginForm& form = t.ctx().ftpLogin();
    form.show();
    auto& c = form.controls();
    QVERIFY(tolvine::test::activateWindow(c.Host));
    typeIntoField(c.Host, server.host(QStringLiteral("ftpes")));
    typeIntoField(c.txtremotedir, QStringLiteral("/site/"));
    typeIntoField(c.UserName, QString::fromLatin1(FtpServer::kWriter));
    typeIntoField(c.Password, QString::fromLatin1(FtpServer::kPassword));
    // Tab to the default button and press it with Space.
    QVERIFY(tolvine::test::tabTo(c.OK));
    tolvine::test::pressKey(c.OK, Qt::Key_Space);

    if (trusted) {
        COMPARE_MESSAGES(t.dialogs(), {QStringLiteral("All Done!|You're dynamic address has been "
                                                      "posted. Click OK to test you're link.")});
        QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), page);
        QVERIFY(t.ctx().cyberspace().isVisible());
    } else {
        COMPARE_MESSAGES(
            t.dialogs(),
            {QStringLiteral("TolvinePoster Transfer|I Couldn't connect to that host.")});
        // A refused certificate must end things before any data is sent, so the page is absent and
        // the transfer window is not left open.
        QVERIFY(!server.exists(QStringLiteral("/site/tolvine.htm")));
        QVERIFY(!t.ctx().transfer().isLoaded());
    }
}

void TestTransferWindow::pageOverSftp_data()
{
    QTest::addColumn<bool>("knownKey");
    QTest::newRow("server's key known") << true;
    QTest::newRow("another key on file") << false;
}

// The same upload over SFTP, with the server's key checked against a known hosts file. The
// server's directory is a local folder, so results are read straight from disk.
void TestTransferWindow::pageOverSftp()
{
    QFETCH(bool, knownKey);
    ::tolvine::test::SshServer sshd;
    // Without a running SSH server the test counts as skipped and not as failed.
    if (!sshd.isRunning())
        QSKIP(qPrintable(sshd.error()));
    TestContext t;
    LocalFolder local;
    const QString dir = sshd.siteDir() + QStringLiteral("/www");
    QVERIFY(QDir().mkpath(dir));
    tolvine::test::writeFile(dir + QStringLiteral("/tolvine.htm"), kOldPage.toUtf8());
    // In the second row the file holds a different key for the server, which must be treated as a
    // failed connection.
    t.ctx().settings().sshKnownHosts =
        knownKey ? sshd.knownHostsPath() : sshd.wrongKnownHostsPath();
    t.ctx().settings().sshKeyFile = sshd.clientKeyPath();
    const QByteArray page = writeTestPage(t.ctx());

    FtpLoginForm& form = t.ctx().ftpLogin();
    form.show();
    auto& c = form.controls();
    QVERIFY(tolvine::test::activateWindow(c.Host));
    typeIntoField(c.Host, sshd.host());
    typeIntoField(c.txtremotedir, dir);
    typeIntoField(c.UserName, ::tolvine::test::SshServer::userName());
    // The key file set above does the login, so this text only fills the field.
    typeIntoField(c.Password, QStringLiteral("the key logs in"));
    tolvine::test::pressKey(c.Password, Qt::Key_Return);

    // Hidden entries are listed too, since a temporary file with a leading dot would otherwise go
    // unnoticed.
    const QStringList left =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{QStringLiteral("tolvine.htm")});
    QCOMPARE(QDir(sshd.siteDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("www")});
    QFile live(dir + QStringLiteral("/tolvine.htm"));
    QVERIFY(live.open(QIODevice::ReadOnly));
    if (knownKey) {
        COMPARE_MESSAGES(t.dialogs(), {QStringLiteral("All Done!|You're dynamic address has been "
                                                      "posted. Click OK to test you're link.")});
        QCOMPARE(live.readAll(), page);
    } else {
        COMPARE_MESSAGES(
            t.dialogs(),
            {QStringLiteral("TolvinePoster Transfer|I Couldn't connect to that host.")});
        // The host key is checked before anything is sent, so the old page must be untouched to
        // the byte.
        QCOMPARE(live.readAll(), kOldPage.toUtf8());
        QVERIFY(!t.ctx().transfer().isLoaded());
    }
}

// Supplies main with a QApplication and runs the slots. The class is declared in a source file, so
// the generated moc code has to be included after it.
QTEST_MAIN(TestTransferWindow)
#include "test_transferwindow.moc"
