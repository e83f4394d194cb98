/*
 * Drives the FTP login window with simulated key presses and checks its texts, layout, focus and
 * what a login attempt leaves behind. Each test builds its own TestContext, takes the login form
 * and the transfer window from it, and reads the message boxes and hourglass changes that its
 * scripted dialogs recorded. Return starts an attempt, and the checks that follow rely on that
 * attempt being over when pressKey comes back. Settings, time-outs and the message handler
 * therefore have to be in place before the key is pressed. Where a server is needed, an FtpServer
 * local to the test supplies it.
 */
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"
#include "gui/transfer/ftploginform.h"
#include "support/base/isolatednetwork.h"
#include "support/base/ports.h"
#include "transferfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

using namespace tolvine;
using namespace tolvine::test;
using tolvine::test::closedPort;
using Call = ScriptedDialogs::Call;

namespace {

// The fields typed in from the keyboard, Tab from one to the next; the focus ends in Password.
void fillIn(FtpLoginForm& login, const QString& host, const QString& dir, const QString& user,
            const QString& password)
{
    auto& c = login.controls();
    // QVERIFY leaves a function with a plain return, so this helper has to return void, and a
    // failure here ends the helper but not the test that called it.
    QVERIFY(tolvine::test::activateWindow(c.Host));
    typeIntoField(c.Host, host);
    typeIntoField(c.txtremotedir, dir);
    typeIntoField(c.UserName, user);
    typeIntoField(c.Password, password);
}

// What the window looked like while the failure box was open.
struct SeenAtMessage
{
    // The start values of mainLoaded, loginLoaded, buttonsEnabled and busy are the opposite of
    // what a failed login should show, so a handler that never ran makes the test fail.
    // mainVisible starts at the expected false and means something only together with mainLoaded.
    bool mainLoaded = false;
    bool mainVisible = false;
    bool loginLoaded = false;
    bool buttonsEnabled = true;
    bool busy = true;
};

// Installs a handler that takes the snapshot at the moment the message is raised, since both
// windows are gone once the key press returns. It captures t and seen by reference, so both must
// outlive the attempt. A second message would overwrite the first snapshot.
void watchFailureBox(TestContext& t, SeenAtMessage& seen)
{
    t.dialogs().onMessage = [&t, &seen](const Call&) {
        seen.mainLoaded = t.ctx().transfer().isLoaded();
        seen.mainVisible = t.ctx().transfer().isVisible();
        FtpLoginForm& login = t.ctx().ftpLogin();
        seen.loginLoaded = login.isLoaded();
        // isLoaded is tested first so that the controls are read only while the window exists. One
        // enabled button out of the two is enough to make this true.
        seen.buttonsEnabled = login.isLoaded() && (login.controls().OK->isEnabled() ||
                                                   login.controls().Cancel->isEnabled());
        seen.busy = t.dialogs().busy();
    };
}

void shortTimeouts(TestContext& t)
{
    // The cast to a reference throws std::bad_cast if the context supplies another kind of FTP
    // control, so the test cannot carry on with the long default time-outs unnoticed.
    auto& curl = dynamic_cast<CurlFtpControl&>(t.ctx().transfer().ftp());
    curl.setTimeouts({/*connect*/ 2, /*response*/ 2, /*low speed*/ 5});
}

} // namespace

// QtTest runs the private slots in the order they are declared and pairs a slot ending in _data
// with the one of the same name without it. No fixture data is kept in the class, so a test can be
// run alone.
class TestFtpLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void designAndInitialTexts();
    void unseenAnonymousBoxHasTheFocusAndToggles();
    void anonymousAccessKey();
    void failedConnectionReportsAndUnloadsBoth_data();
    void failedConnectionReportsAndUnloadsBoth();
    void untouchedHostFails();
    void nextOpeningStartsFresh();
    void cancelAndEscapeUnloadOnly();
    void enterPressesLogin();
    void idleLeftoverWindowIsReplaced();
};

void TestFtpLogin::designAndInitialTexts()
{
    TestContext t;
    // Set before the form is first asked for, so that the value is there when txtremotedir
    // receives its starting text.
    t.ctx().settings().defaultRemoteDir = QStringLiteral("/htdocs/");
    FtpLoginForm& login = t.ctx().ftpLogin();
    auto& c = login.controls();
    QWidget* w = login.window();
    QCOMPARE(w->objectName(), QStringLiteral("FTPLogin"));
    QCOMPARE(w->windowTitle(), QStringLiteral("TolvinePoster Link page transfer"));
    QCOMPARE(login.client()->size(), QSize(toPx(5445), toPx(3420)));
    QCOMPARE(c.frloginframe->title(), QStringLiteral("Login:"));
    QCOMPARE(c.Label1->text(), QStringLiteral("Ready to send tolvine.htm via FTP.."));
    QVERIFY(c.Label1->font().bold());
    QCOMPARE(c.Host->text(), QStringLiteral("ftp."));
    QCOMPARE(c.txtremotedir->text(), QStringLiteral("/htdocs/"));
    QVERIFY(c.UserName->text().isEmpty());
    QVERIFY(c.Password->text().isEmpty());
    QCOMPARE(c.Password->echoMode(), QLineEdit::Password);
    QCOMPARE(c.OK->text(), QStringLiteral("&Login and send Web Page"));
    QCOMPARE(c.Cancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(c.Anonymous->text(), QStringLiteral("&Anonymous"));
    QVERIFY(!c.Anonymous->isChecked());
    QCOMPARE(c.Host->geometry(), twipsRect(1320, 960, 3195, 285));
    QCOMPARE(c.OK->geometry(), twipsRect(360, 2520, 4215, 315));
    // The box lies below the client area: never seen.
    QCOMPARE(c.Anonymous->parentWidget(), login.client());
    QVERIFY(c.Anonymous->geometry().top() >= login.client()->height());

    // Centred on the 12000 x 9000 twips test screen: (6000 - 2722, 4500 - 1710) twips, on the
    // nearest pixel.
    QCOMPARE(login.geometryTwips().size(), QSize(5445, 3420));
    // At 15 twips to the pixel, 3278 / 15 is about 218.5, which goes to pixel 219, or 3285 twips.
    // The vertical 2790 is exactly 186 pixels and stays as it is.
    QCOMPARE(login.geometryTwips().topLeft(), QPoint(3285, 2790));
    // The icon keeps its shape: drawn at its own size, not stretched to its wider box.
    QCOMPARE(drawnSize(c.Picture1), opaqueSize(tolvine::kProgramIcon));
}

void TestFtpLogin::unseenAnonymousBoxHasTheFocusAndToggles()
{
    TestContext t;
    // A recognisable value, so the text that later appears in Password can only have come from
    // this setting.
    t.ctx().settings().anonymousPassword = QStringLiteral("someone@example.com");
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    auto& c = login.controls();
    QCOMPARE(login.window()->focusWidget(), c.Anonymous);

    // Tab order: the box, then the fields, then the buttons.
    const QList<QWidget*> chain = tabStops(c.Anonymous, 8);
    // Seven stops are expected while eight are allowed for above, which leaves room for an
    // unexpected extra stop to show up as a difference.
    const QList<QWidget*> expected{c.Anonymous, c.Host, c.txtremotedir, c.UserName,
                                   c.Password,  c.OK,   c.Cancel};
    QCOMPARE(chain, expected);

    // Space, with the focus where the window put it.
    QVERIFY(tolvine::test::activateWindow(login.window()));
    QVERIFY(tolvine::test::hasKeyboardFocus(c.Anonymous));
    tolvine::test::pressKey(login.window(), Qt::Key_Space);
    QVERIFY(c.Anonymous->isChecked());
    QCOMPARE(c.UserName->text(), QStringLiteral("anonymous"));
    QCOMPARE(c.Password->text(), QStringLiteral("someone@example.com"));
    // Unticking empties both fields; it does not bring back earlier text.
    tolvine::test::pressKey(login.window(), Qt::Key_Space);
    QVERIFY(!c.Anonymous->isChecked());
    QVERIFY(c.UserName->text().isEmpty());
    QVERIFY(c.Password->text().isEmpty());
}

void TestFtpLogin::anonymousAccessKey()
{
    TestContext t;
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    auto& c = login.controls();
    QVERIFY(tolvine::test::activateWindow(login.window()));
    // The focus is moved off the box first, so the access key has to work from inside a text
    // field.
    QVERIFY(tolvine::test::tabTo(c.Host));
    tolvine::test::pressMnemonic(login.window(), 'a');
    // Qt's buttons answer a shortcut with an animated click that finishes on a timer, so the
    // result is polled for rather than read at once.
    QTRY_VERIFY_WITH_TIMEOUT(c.Anonymous->isChecked(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(c.UserName->text(), QStringLiteral("anonymous"), 5000);
    QCOMPARE(c.Password->text(), t.ctx().settings().anonymousPassword);
    // An unchanged host shows that the letter acted as an access key and was not typed into the
    // focused field.
    QCOMPARE(c.Host->text(), QStringLiteral("ftp."));
}

void TestFtpLogin::failedConnectionReportsAndUnloadsBoth_data()
{
    // The test body branches on this value; the row names serve only as labels in the output.
    // "closed" starts no server, "silent" selects the server's mode, and "password" swaps in a
    // wrong password against a normal server.
    QTest::addColumn<QString>("kind");
    QTest::newRow("wrong password") << QStringLiteral("password");
    QTest::newRow("closed port") << QStringLiteral("closed");
    QTest::newRow("server that never replies") << QStringLiteral("silent");
}

void TestFtpLogin::failedConnectionReportsAndUnloadsBoth()
{
    QFETCH(QString, kind);
    TestContext t;
    // Stays null for the closed port. Declared at this level so that a started server lives until
    // the attempt is over.
    std::unique_ptr<FtpServer> server;
    QString host;
    QString password = QString::fromLatin1(FtpServer::kPassword);
    if (kind == QLatin1String("closed")) {
        host = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    } else {
        server = std::make_unique<FtpServer>(
            kind == QLatin1String("silent") ? FtpServer::Mode::Silent : FtpServer::Mode::Normal);
        QVERIFY2(server->isRunning(), qPrintable(server->error()));
        host = server->host();
        if (kind == QLatin1String("password"))
            password = QStringLiteral("wrong");
    }
    // Has to come before Return, because the silent server would otherwise hold the attempt for
    // the full default time.
    shortTimeouts(t);
    SeenAtMessage seen;
    watchFailureBox(t, seen);

    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    // The blanks around the directory are deliberate: RemoteDir is later expected as "/site/a
    // dir/", with the outer ones trimmed and the inner one kept.
    fillIn(login, host, QStringLiteral("  /site/a dir/  "), QString::fromLatin1(FtpServer::kWriter),
           password);
    QElapsedTimer clock;
    // Started after the typing, so only the attempt itself is measured.
    clock.start();
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    // Bounded by the control's short time-outs, not by the default half minute.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));

    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("I Couldn't connect to that host."));
    QCOMPARE(boxes[0].title, QStringLiteral("TolvinePoster Transfer"));
    QCOMPARE(boxes[0].icon, MessageIcon::Critical);
    // While the box is open the transfer window is loaded but hidden, and the login window is
    // still there with both buttons disabled. The hourglass is already down, so the user can
    // answer the box.
    QVERIFY(seen.mainLoaded);
    QVERIFY(!seen.mainVisible);
    QVERIFY(seen.loginLoaded);
    QVERIFY(!seen.buttonsEnabled);
    QVERIFY(!seen.busy);
    // Once the box is answered both windows are unloaded. The login reference stays usable for
    // isLoaded after that.
    QVERIFY(!t.ctx().transfer().isLoaded());
    QVERIFY(!t.ctx().transfer().ftp().isConnected());
    QVERIFY(!login.isLoaded());
    // The directory is stored even though the login failed.
    QCOMPARE(t.ctx().state().RemoteDir, QStringLiteral("/site/a dir/"));
    // The hourglass was up around the connection and down again.
    QVERIFY(t.dialogs().calls().first().kind == ScriptedDialogs::Kind::BusyOn);
    QVERIFY(!t.dialogs().busy());
}

// "ftp." would go to the name servers, so it is tried in a network namespace of its own, where
// the lookup fails on this machine.
void TestFtpLogin::untouchedHostFails()
{
    TOLVINE_ISOLATE_NETWORK();

    TestContext t;
    SeenAtMessage seen;
    watchFailureBox(t, seen);
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    QVERIFY(tolvine::test::activateWindow(login.window()));
    // Only the user name is typed, which leaves Host at its starting "ftp.".
    typeIntoField(login.controls().UserName, QStringLiteral("me"));
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    // Each expected entry is the box title and its text joined by a bar.
    COMPARE_MESSAGES(t.dialogs(), QStringList{QStringLiteral(
                                      "TolvinePoster Transfer|I Couldn't connect to that host.")});
    QVERIFY(seen.mainLoaded && !seen.mainVisible);
    QVERIFY(!t.ctx().transfer().isLoaded());
    QVERIFY(!login.isLoaded());
}

// Makes a failed attempt with changed fields and a ticked box, then shows the same form object
// again and expects the starting values.
void TestFtpLogin::nextOpeningStartsFresh()
{
    TestContext t;
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    fillIn(login, QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("/x/"),
           QStringLiteral("me"), QStringLiteral("pw"));
    // Ticking the box replaces the typed user name and password, so the attempt is made with the
    // anonymous ones. Return is then pressed with the focus on the box rather than in a field.
    QVERIFY(tolvine::test::tabTo(login.controls().Anonymous));
    tolvine::test::pressKey(login.window(), Qt::Key_Space);
    QVERIFY(login.controls().Anonymous->isChecked());
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    QVERIFY(!login.isLoaded());

    login.show();
    // The controls are asked for again after the second show instead of holding a reference across
    // the unloading.
    auto& c = login.controls();
    QCOMPARE(c.Host->text(), QStringLiteral("ftp."));
    QCOMPARE(c.txtremotedir->text(), t.ctx().settings().defaultRemoteDir);
    QVERIFY(c.UserName->text().isEmpty());
    QVERIFY(c.Password->text().isEmpty());
    QVERIFY(!c.Anonymous->isChecked());
    // The failed attempt had disabled both buttons, so this checks that the state does not carry
    // over.
    QVERIFY(c.OK->isEnabled() && c.Cancel->isEnabled());
    QCOMPARE(login.window()->focusWidget(), c.Anonymous);
    // The field kept the new text of the failed attempt.
    QCOMPARE(t.ctx().state().RemoteDir, QStringLiteral("/x/"));
}

void TestFtpLogin::cancelAndEscapeUnloadOnly()
{
    TestContext t;
    // A marker value: a login attempt would overwrite it, closing the window must not.
    t.ctx().state().RemoteDir = QStringLiteral("/before/");
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    QVERIFY(tolvine::test::activateWindow(login.window()));
    tolvine::test::pressMnemonic(login.window(), 'c');
    QVERIFY(!login.isLoaded());

    login.show();
    QVERIFY(tolvine::test::activateWindow(login.window()));
    // Escape is tried from inside a text field, where the key reaches the field first.
    QVERIFY(tolvine::test::tabTo(login.controls().Host));
    tolvine::test::pressKey(login.window(), Qt::Key_Escape);
    QVERIFY(!login.isLoaded());
    QVERIFY(!t.ctx().transfer().isLoaded());
    // The record also holds hourglass changes, so an empty list means that no connection was
    // begun, not merely that no box appeared.
    QVERIFY(t.dialogs().calls().isEmpty());
    QCOMPARE(t.ctx().state().RemoteDir, QStringLiteral("/before/"));
}

void TestFtpLogin::enterPressesLogin()
{
    TestContext t;
    FtpLoginForm& login = t.ctx().ftpLogin();
    login.show();
    fillIn(login, QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("/d/"),
           QStringLiteral("u"), QStringLiteral("p"));
    // The focus is in a text field and not on the OK button, so Return has to reach the button as
    // the window's default.
    QVERIFY(tolvine::test::hasKeyboardFocus(login.controls().Password));
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    COMPARE_MESSAGES(t.dialogs(), QStringList{QStringLiteral(
                                      "TolvinePoster Transfer|I Couldn't connect to that host.")});
    QVERIFY(!login.isLoaded());
}

// A transfer window left open by a failed upload would do nothing at its next showing; a new
// login replaces it with a fresh one that uploads.
void TestFtpLogin::idleLeftoverWindowIsReplaced()
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    // Only /site is created, so the first login below connects and then fails on changing to
    // /missing/.
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    const QByteArray page = writeTestPage(t.ctx());

    FtpLoginForm& login = t.ctx().ftpLogin();
    // Both references are held across the two logins, so they have to keep naming the context's
    // forms while the windows are unloaded and loaded again.
    TransferForm& main = t.ctx().transfer();
    login.show();
    fillIn(login, server.host(), QStringLiteral("/missing/"),
           QString::fromLatin1(FtpServer::kWriter), QString::fromLatin1(FtpServer::kPassword));
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    COMPARE_MESSAGES(t.dialogs(),
                     QStringList{kProgram + QStringLiteral("|Unable to change directory")});
    // Unlike a failed connection, a failure after connecting leaves the transfer window open and
    // unloads just the login. This is the leftover that the second login meets.
    QVERIFY(main.isVisible());
    QVERIFY(!login.isLoaded());

    // Without this the second comparison would also see the message of the first attempt.
    t.dialogs().clear();
    login.show();
    fillIn(login, server.host(), QStringLiteral("/site/"), QString::fromLatin1(FtpServer::kWriter),
           QString::fromLatin1(FtpServer::kPassword));
    tolvine::test::pressKey(login.window(), Qt::Key_Return);
    COMPARE_MESSAGES(t.dialogs(), QStringList{QStringLiteral(
                                      "All Done!|You're dynamic address has been posted. Click "
                                      "OK to test you're link.")});
    // The success message alone does not prove the upload, so the stored file is compared byte for
    // byte with the page written locally.
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    QVERIFY(!main.isLoaded());
}

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is created before the tests run. qExec returns the number
    // of failed tests, which makes the exit code zero only when none failed.
    QApplication app(argc, argv);
    TestFtpLogin tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_ftplogin.moc"
