/*
 * Drives a real BrowseForm through clicks, key presses and direct handler calls, then compares its
 * controls, the recorded message boxes and the recorded program starts with expected values. Apart
 * from the plain address table, each test builds its own TestContext and shows the form before
 * touching its controls. Page loads go from the launcher's ProcessURL to a local HttpServer and
 * count as finished once the status label reads "All Done!". What passes between tests is
 * process-wide, such as the web profile and the clipboard, so tests that touch those reset them.
 */
#include "gui/about/aboutboxform.h"
#include "gui/browser/browsefixture.h"
#include "gui/browser/browseroptions.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/setup/pagemakeform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::shownSpiders;
using tolvine::test::status;

namespace {

// Both texts are compared whole with the recorded message box, so any change of wording in the
// form has to be made here as well.
const QString kBackText = QStringLiteral("You can't go back, there's nothing there! SORRY!");
const QString kForwardText = QStringLiteral("You can't go forward, there's nothing there! SORRY!");

// The window as every load leaves it.
void verifyDesignState(BrowseForm& browse)
{
    // A failed check in this helper returns from the helper alone: the test is marked as failed,
    // but its caller runs on.
    auto& c = browse.controls();
    QCOMPARE(browse.window()->windowTitle(), QStringLiteral("TolvineSurf"));
    // At 15 twips to the pixel this is a client area of 755 by 513 pixels, without frame and menu
    // bar.
    QCOMPARE(browse.client()->size(), twipsRect(0, 0, 11325, 7695).size());
    QVERIFY(!c.WebBrowser1->isVisible());
    // isHidden() asks for the widget's own hidden flag, while isVisible() is also false when a
    // parent is not shown. With isHidden() the check holds for the control itself, whatever state
    // the window is in.
    QVERIFY(c.cmdeditsites->isHidden());
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(c.picdrink->isHidden());
    QVERIFY(c.Text2->text().isEmpty());
    QVERIFY(c.lblstatus1->text().isEmpty());
    QVERIFY(!c.chkphantom->isChecked());
    QVERIFY(c.cmbodelay->isHidden());
    // This text is none of the list's items, so it shows that no delay has been chosen yet.
    QCOMPARE(c.cmbodelay->currentText(), QStringLiteral("Browse Delay"));
    // A running timer with interval 0 would fire on every pass of the event loop, so the interval
    // of 0 is only acceptable together with the inactive state checked next.
    QCOMPARE(c.phantomtimer->interval(), 0);
    QVERIFY(!c.phantomtimer->isActive());
    // A finished page leaves this interval at 300, so 120 tells a freshly loaded window from one
    // that has already shown a page.
    QCOMPARE(c.spidertimer->interval(), 120);
    QVERIFY(c.spidertimer->isActive());
    QCOMPARE(c.ProgressBar1->value(), 0);
    QCOMPARE(c.ProgressBar1->maximum(), 100);
    QCOMPARE(c.Inet1->requestTimeout(), 15);
    QVERIFY(!c.picgoback->hasBorder());
    QVERIFY(!c.picgoforward->hasBorder());
}

// Loads a page by the route the program uses, through the launcher's dispatch, and returns once
// the view reports it. The address must be spelled as the view will report it, with the path's
// slash included, because the last comparison is exact.
void loadPage(tolvine::test::TestContext& t, const QString& address)
{
    BrowseForm& browse = t.ctx().browse();
    // The label may still read "All Done!" from an earlier load, and the wait below would then end
    // before the new page had even started.
    browse.controls().lblstatus1->clear();
    t.ctx().cyberspace().ProcessURL(address);
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), address);
}

// 11325 twips wide and the test platform's frame of 2 pixels a side, 11385 in all: left
// 6000 - 5692 = 308 twips, on the pixel 315. Its height is the design's 7695 twips, the menu
// bar's and the frame's, whatever the style makes of the menu bar.
void verifyBrowserCentred(BrowseForm& browse)
{
    // The top is worked out from the measured height because the menu bar's share varies. For a
    // height of 8385 twips it is 4500 - 4192 = 308. Adding 7 before dividing by 15 rounds to the
    // nearest whole pixel: 315 / 15 * 15 = 315.
    const int height = browse.geometryTwips().height();
    QCOMPARE(browse.geometryTwips().width(), 11385);
    QVERIFY(height > 7695);
    const int top = 4500 - height / 2;
    tolvine::test::verifyAt(browse, QPoint(315, (top + 7) / 15 * 15));
}

// Looks for a window that is really on screen. topLevelWidgets() also returns windows that exist
// but are hidden, such as a launcher that was loaded and never shown, hence the visibility test.
bool anyWindowShown()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs every private slot as a test, in the order declared. A slot ending in _data fills
// the table for the slot it is named after, which then runs once for each row.
class TestBrowseWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadStepsAndDesign();
    void reopeningStartsFromTheDesign();
    void backAndForwardWithNothingThere_data();
    void backAndForwardWithNothingThere();
    void backAndForwardThroughTheHistory();
    void stopWhileIdle();
    void clearUrlOnlyEmptiesTheBox();
    void addressEntry_data();
    void addressEntry();
    void enterHandsTheBoxToTheDispatch();
    void anySpiderOpensTheLauncher_data();
    void anySpiderOpensTheLauncher();
    void exitClosesAndTheLastWindowEndsTheProgram();
    void menus();
    void menuShortcuts_data();
    void menuShortcuts();
    void selectAllInThePageStaysInThePage();
    void browserOptions();
    void linksOfOtherSchemesGoToTheSystem();
};

// Checks a first load: the state and position shared with the reopening test, then the captions,
// the delay list and the window flags, which are checked only here.
void TestBrowseWindow::loadStepsAndDesign()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    verifyDesignState(browse);
    verifyBrowserCentred(browse);

    auto& c = browse.controls();
    QCOMPARE(c.Frame2->title(), QStringLiteral("Navigation:"));
    QCOMPARE(c.Frameprogress->title(), QStringLiteral("Page transfer progress"));
    QCOMPARE(c.Label1->text(), QStringLiteral("Site:"));
    QCOMPARE(c.Command2->text(), QStringLiteral("&Clear URL"));
    QCOMPARE(c.Command3->text(), QStringLiteral("&STOP "));
    QCOMPARE(c.Command1->text(), QStringLiteral("&Exit"));
    QCOMPARE(c.chkphantom->text(), QStringLiteral("Phantom User Toggle"));
    QCOMPARE(c.cmdeditsites->text(), QStringLiteral("&Edit sites"));
    // The box has to be editable because "Browse Delay" is not among its items; a box that is not
    // editable could not show it as its current text.
    QVERIFY(c.cmbodelay->isEditable());
    // The items are gathered first and compared as one list, so a missing, extra or reordered
    // delay fails the test.
    QStringList delays;
    for (int i = 0; i < c.cmbodelay->count(); ++i)
        delays << c.cmbodelay->itemText(i);
    QCOMPARE(delays, QStringList({"Every 5 Mins", "Every 10 Mins", "Every 15 Mins", "Every 20 Mins",
                                  "Every 25 Mins", "TestMode 2 Mins"}));
    // The four pictures form an array, and each object name carries its index, for example
    // Picture1_2 for the third.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(c.Picture1[i]->objectName(), QStringLiteral("Picture1_%1").arg(i));
    QVERIFY(!(browse.window()->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(browse.window()->palette().color(QPalette::Window), QColor(192, 192, 192));
}

// Brings the window as far from its first state as it can, closes it with Exit and shows it again.
// Nothing set before the close may be seen afterwards.
void TestBrowseWindow::reopeningStartsFromTheDesign()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", "<p>shown</p>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/"));
    auto& c = browse.controls();
    QVERIFY(c.WebBrowser1->isVisible());
    // Proves that the load did change the interval; without this, finding 120 after the reopening
    // would say nothing about a reset.
    QCOMPARE(c.spidertimer->interval(), 300);
    // From here on each line upsets something that verifyDesignState or verifyBrowserCentred looks
    // at later, the window's position included.
    c.chkphantom->setChecked(true);
    c.cmdeditsites->show();
    c.picdrink->show();
    c.Picture1[2]->show();
    c.picgoback->setBorder(true);
    browse.moveTwips(150, 300);
    c.phantomtimer->start(10000);
    c.spidertimer->start();
    // A QPointer turns null when its object is deleted. The checks after the close can therefore
    // accept either a timer already gone or one that still exists but is stopped.
    const QPointer<QTimer> spider = c.spidertimer;
    const QPointer<QTimer> phantom = c.phantomtimer;

    tolvine::test::clickAt(c.Command1);
    QVERIFY(!browse.isLoaded());
    // Both timers end with the window, even before its widgets are gone.
    QVERIFY(!spider || !spider->isActive());
    QVERIFY(!phantom || !phantom->isActive());

    // The reference c is not used beyond this point: the new load has controls of its own, and the
    // helpers fetch them afresh through controls().
    browse.show();
    verifyDesignState(browse);
    verifyBrowserCentred(browse);
}

// The second column sets the opposite arrow's border before the click, so the rows cover both a
// border that has to be taken away and one that was never there.
void TestBrowseWindow::backAndForwardWithNothingThere_data()
{
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("otherHadBorder");
    QTest::newRow("back") << true << false;
    QTest::newRow("back after forward") << true << true;
    QTest::newRow("forward") << false << false;
    QTest::newRow("forward after back") << false << true;
}

// With no page loaded the history is empty in both directions, so a click on either arrow must
// move the border to that arrow and then raise exactly one critical message.
void TestBrowseWindow::backAndForwardWithNothingThere()
{
    QFETCH(bool, back);
    QFETCH(bool, otherHadBorder);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    PictureBox* clicked = back ? c.picgoback : c.picgoforward;
    PictureBox* other = back ? c.picgoforward : c.picgoback;
    other->setBorder(otherHadBorder);

    // The borders change before the view is asked.
    bool borderBeforeBox = false;
    // The hook runs while the message is being raised, which is the one moment that shows the
    // order of the two steps. After the click the borders would look the same whichever came
    // first.
    t.dialogs().onMessage = [&](const tolvine::test::ScriptedDialogs::Call&) {
        borderBeforeBox = clicked->hasBorder() && !other->hasBorder();
    };
    tolvine::test::clickAt(clicked);

    // The messages are read without waiting, so the box has to come up while the click itself is
    // being handled.
    const auto messages = t.dialogs().messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, back ? kBackText : kForwardText);
    QCOMPARE(messages[0].title, QStringLiteral("TolvineSurf"));
    QCOMPARE(messages[0].icon, MessageIcon::Critical);
    // The flag starts as false, so this also fails if the hook was never called.
    QVERIFY(borderBeforeBox);
    QVERIFY(clicked->hasBorder());
    QVERIFY(!other->hasBorder());
}

// Two loads give a history of /one and /two with the view standing on /two, so there is one step
// back and then one step forward again.
void TestBrowseWindow::backAndForwardThroughTheHistory()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/one", "<p>one</p>");
    server.servePage("/two", "<p>two</p>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/one"));
    loadPage(t, server.url("/two"));
    auto& c = browse.controls();

    browse.picgoback_Click();
    // The view moves through its history asynchronously; the address is polled because it may
    // still be the old one when the handler returns.
    QTRY_COMPARE_WITH_TIMEOUT(c.WebBrowser1->currentAddress(), server.url("/one"), kPageTimeoutMs);
    browse.picgoforward_Click();
    QTRY_COMPARE_WITH_TIMEOUT(c.WebBrowser1->currentAddress(), server.url("/two"), kPageTimeoutMs);
    QVERIFY(t.dialogs().messages().isEmpty());
    // The borders show the last direction used, here forward, after the earlier step back.
    QVERIFY(c.picgoforward->hasBorder());
    QVERIFY(!c.picgoback->hasBorder());
}

// STOP with no load under way still has to halt the animation, go back to the first spider and
// hide the drink picture, all without a message.
void TestBrowseWindow::stopWhileIdle()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    // Calling the tick by hand with the frame at 2 shows picture 2 and moves the counter on to 3,
    // which gives STOP a state other than the first one to undo.
    browse.spiderframe = 2;
    browse.spidertimer_Timer();
    c.picdrink->show();
    QCOMPARE(shownSpiders(browse), QList<int>{2});
    QVERIFY(c.spidertimer->isActive());

    tolvine::test::clickAt(c.Command3);

    QVERIFY(!c.spidertimer->isActive());
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QVERIFY(c.picdrink->isHidden());
    // STOP changes which picture is shown but not the counter: picture 0 is visible while the next
    // frame is still 3.
    QCOMPARE(browse.spiderframe, 3);
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestBrowseWindow::clearUrlOnlyEmptiesTheBox()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", "<p>stays</p>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    loadPage(t, server.url("/"));
    auto& c = browse.controls();
    // The page itself: the view may still ask for its icon meanwhile.
    const int requests = server.requestCount("/");
    // The finished load has written its address into the box, so there is something to clear.
    QCOMPARE(c.Text2->text(), server.url("/"));

    tolvine::test::clickAt(c.Command2);

    QVERIFY(c.Text2->text().isEmpty());
    QCOMPARE(c.WebBrowser1->currentAddress(), server.url("/"));
    QVERIFY(c.WebBrowser1->isVisible());
    QCOMPARE(status(browse), QStringLiteral("All Done!"));
    // An unchanged count shows that clearing the box did not ask the server for the page again.
    QCOMPARE(server.requestCount("/"), requests);
}

void TestBrowseWindow::addressEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("handed");
    QTest::newRow("empty") << ""
                           << "http://";
    QTest::newRow("host") << "www.example.com/a"
                          << "http://www.example.com/a";
    // The blanks stay where they were typed, which puts one right behind the prefix; trimming is
    // left to the dispatch.
    QTest::newRow("blanks kept for the dispatch") << " host "
                                                  << "http:// host ";
    QTest::newRow("own http") << "http://www.example.com/"
                              << "http://www.example.com/";
    QTest::newRow("own https, any case") << "HTTPS://www.example.com/"
                                         << "HTTPS://www.example.com/";
    QTest::newRow("own scheme after blanks") << "  http://h/  "
                                             << "  http://h/  ";
    QTest::newRow("ftp") << "ftp://files.example.com/"
                         << "ftp://files.example.com/";
    // A colon alone does not make a scheme here. Without the slashes the text is taken for a host
    // and gets the prefix, even though mailto is a scheme elsewhere.
    QTest::newRow("scheme without slashes") << "mailto:me@example.com"
                                            << "http://mailto:me@example.com";
    QTest::newRow("scheme alone") << "http://"
                                  << "http://";
}

// addressFromEntry is static and works on the text alone, so these rows need neither a window nor
// a context.
void TestBrowseWindow::addressEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, handed);
    QCOMPARE(BrowseForm::addressFromEntry(typed), handed);
}

// Follows three entries through one window: an address without a scheme, the finished page's own
// address, and an empty box. The spy records them in that order as entries 0, 1 and 2.
void TestBrowseWindow::enterHandsTheBoxToTheDispatch()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/page", "<p>typed</p>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    // The spy has to be connected before the first Enter, since a signal emitted earlier would not
    // be recorded.
    QSignalSpy handed(&t.ctx().cyberspace(), &CyberspaceForm::dispatching);

    // The user clicks into the box, types over it and presses Enter, all through the window.
    QVERIFY(tolvine::test::activateWindow(c.Text2));
    tolvine::test::clickAt(c.Text2);
    QVERIFY(tolvine::test::hasKeyboardFocus(c.Text2));
    // Without a scheme the prefix goes in front.
    tolvine::test::pressKey(c.Text2, Qt::Key_A, Qt::ControlModifier);
    tolvine::test::typeText(c.Text2, server.url("/page").mid(int(qstrlen("http://"))));
    tolvine::test::pressKey(c.Text2, Qt::Key_Return);
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), server.url("/page"));
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);

    // The finished page's address, as the box now holds it, loads again as it stands; the focus
    // is still in the box after the page has come.
    QCOMPARE(c.Text2->text(), server.url("/page"));
    QVERIFY(tolvine::test::hasKeyboardFocus(c.Text2));
    // The Enter key of the number pad has a key code of its own in Qt, different from Return, and
    // both have to send the address.
    tolvine::test::pressKey(c.Text2, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(handed.count(), 2);
    // The address already has its scheme, so a second prefix in front of it would show up here.
    QCOMPARE(handed.at(1).at(0).toString(), server.url("/page"));
    QVERIFY(t.dialogs().messages().isEmpty());

    // An empty box hands the prefix alone, which the dispatch refuses.
    tolvine::test::pressKey(c.Text2, Qt::Key_A, Qt::ControlModifier);
    tolvine::test::pressKey(c.Text2, Qt::Key_Delete);
    QCOMPARE(c.Text2->text(), QString());
    tolvine::test::pressKey(c.Text2, Qt::Key_Return);
    QCOMPARE(handed.at(2).at(0).toString(), QStringLiteral("http://"));
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].title, QStringLiteral("Ouch!"));

    // Other keys only edit.
    QVERIFY(tolvine::test::activateWindow(c.Text2));
    tolvine::test::typeText(c.Text2, QStringLiteral("a"));
    // The typed letter leaves the count at the three entries sent above.
    QCOMPARE(handed.count(), 3);
}

// One row for each index of the picture array, named after it, so a failure says which spider did
// not respond.
void TestBrowseWindow::anySpiderOpensTheLauncher_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < 4; ++i)
        QTest::newRow(qPrintable(QStringLiteral("Picture1(%1)").arg(i))) << i;
}

void TestBrowseWindow::anySpiderOpensTheLauncher()
{
    QFETCH(int, index);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    // A tick of the running animation could swap the pictures between the set-up and the click,
    // leaving the one under test hidden.
    c.spidertimer->stop();
    for (PictureBox* spider : c.Picture1)
        spider->hide();
    c.Picture1[index]->show();
    // Makes sure that the launcher seen after the click was brought up by the click.
    QVERIFY(!t.ctx().cyberspace().isLoaded());

    tolvine::test::clickAt(c.Picture1[index]);

    QVERIFY(t.ctx().cyberspace().isVisible());
    QVERIFY(browse.isVisible());
}

// Exit must leave nothing on screen, because Qt ends the application when its last visible window
// closes. A launcher that is loaded but hidden must not be brought up by it.
void TestBrowseWindow::exitClosesAndTheLastWindowEndsTheProgram()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    // The launcher loaded but never shown, as a finished page leaves it.
    t.ctx().cyberspace().controls();
    // Asking for the controls is enough to load the form; it does not show it.
    QVERIFY(t.ctx().cyberspace().isLoaded());

    tolvine::test::clickAt(browse.controls().Command1);

    QVERIFY(!browse.isLoaded());
    // The Exit button only closes the browser, unlike the menu's exit item, which goes on to open
    // this form.
    QVERIFY(!t.ctx().pagemake().isLoaded());
    // With no window left on screen the application quits.
    QVERIFY(!anyWindowShown());
}

// Checks the menu's texts, order and shortcuts, then triggers its actions. The exit item comes
// last because it unloads the browser window that the earlier steps need.
void TestBrowseWindow::menus()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    QCOMPARE(c.aboutbrandels->title(), QStringLiteral("&Options"));
    // Actions are compared by pointer and position, so a separator, being an action too, would
    // fail this as much as a changed order.
    QCOMPARE(c.aboutbrandels->actions(), QList<QAction*>({c.showassistant, c.adjust, c.exit}));
    QCOMPARE(c.showassistant->text(), QStringLiteral("TolvineNavigator"));
    QCOMPARE(c.showassistant->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    QCOMPARE(c.adjust->text(), QStringLiteral("Adjust browser options"));
    QCOMPARE(c.adjust->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(c.exit->text(), QStringLiteral("Exit to TolvinePoster"));
    QCOMPARE(c.exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    QCOMPARE(c.aboutbrandel->text(), QStringLiteral("&About"));
    QVERIFY(!c.aboutbrandel->menu());

    // trigger() runs the action without opening the menu or pressing a key; the key combinations
    // have a test of their own.
    c.showassistant->trigger();
    QVERIFY(t.ctx().cyberspace().isVisible());

    c.aboutbrandel->trigger();
    QVERIFY(t.ctx().aboutBox().isVisible());
    QVERIFY(browse.isVisible());

    browse.controls().exit->trigger();
    QVERIFY(!browse.isLoaded());
    QVERIFY(t.ctx().pagemake().isVisible());
    QVERIFY(t.dialogs().messages().isEmpty());
}

// The last column names the window expected to open. For the options dialog it is also the object
// name by which the test finds it.
void TestBrowseWindow::menuShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opens");
    QTest::newRow("Ctrl+N") << int(Qt::Key_N) << QStringLiteral("Cyberspace");
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << QStringLiteral("browseroptions");
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << QStringLiteral("pagemake");
}

// Presses each shortcut as a key in the window rather than triggering its action, so that focus
// and shortcut handling take part.
void TestBrowseWindow::menuShortcuts()
{
    QFETCH(int, key);
    QFETCH(QString, opens);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    QVERIFY(tolvine::test::activateWindow(browse.window()));
    if (key == Qt::Key_A) {
        // In the address box Ctrl+A selects its text, as in any text field, and nothing more.
        tolvine::test::clickAt(browse.controls().Text2);
        // The keys are sent to the window and not to the box, so the text arrives there only
        // because the click gave the box the focus.
        tolvine::test::typeText(browse.window(), QStringLiteral("typed"));
        tolvine::test::pressKey(browse.window(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(browse.controls().Text2->selectedText(), QStringLiteral("typed"));
        QVERIFY(browse.isVisible());
    }
    // Anywhere else in the window the menu's shortcut runs.
    QVERIFY(tolvine::test::tabTo(browse.controls().Command1));
    // The focus has been moved from the address box to the Exit button. For the Ctrl+A row the
    // very combination that just selected text must now leave the browser.
    tolvine::test::pressKey(browse.window(), Qt::Key(key), Qt::ControlModifier);

    if (opens == QLatin1String("Cyberspace")) {
        QVERIFY(t.ctx().cyberspace().isVisible());
    } else if (opens == QLatin1String("pagemake")) {
        QVERIFY(!browse.isLoaded());
        QVERIFY(t.ctx().pagemake().isVisible());
    } else {
        auto* dialog = browse.window()->findChild<BrowserOptionsDialog*>(opens);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
    }
}

// Ctrl+A is both the exit shortcut and the usual key for selecting everything. While the page has
// the focus the page must get it, or selecting text would close the browser.
void TestBrowseWindow::selectAllInThePageStaysInThePage()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/text.htm", "<html><body style='margin:0'><p style='font-size:40px'>"
                                  "Select all of me</p></body></html>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    QVERIFY(tolvine::test::activateWindow(browse.window()));
    loadPage(t, server.url("/text.htm"));
    // Text left on the clipboard by something else must not be able to satisfy the check.
    QApplication::clipboard()->clear();

    // A click into the page gives it the focus; Ctrl+A and Ctrl+C then copy the page's text.
    bool copied = false;
    // A page may be reported as loaded before it reacts to input, so the click and the keys are
    // repeated: at most 20 times with up to 500 ms each, ten seconds of waiting in all.
    for (int attempt = 0; attempt < 20 && !copied; ++attempt) {
        QWidget* view = browse.controls().WebBrowser1->widget();
        // Input is received by a child widget inside the view, so that child is looked up anew on
        // each attempt, and the click's position is converted from the view's coordinates to its
        // own.
        QWidget* target = view->childAt(QPoint(100, 100));
        QVERIFY(target);
        tolvine::test::clickAt(target, target->mapFrom(view, QPoint(300, 150)));
        tolvine::test::pressKey(browse.window(), Qt::Key_A, Qt::ControlModifier);
        // Stops at once if the shortcut won, because the steps after it need the window.
        QVERIFY2(browse.isLoaded(), "Ctrl+A in the page closed the browser");
        tolvine::test::pressKey(browse.window(), Qt::Key_C, Qt::ControlModifier);
        // The copy reaches the clipboard some time after the key press; qWaitFor returns as soon
        // as the text is there, or false after 500 ms.
        copied = QTest::qWaitFor(
            [] {
                return QApplication::clipboard()->text().contains(
                    QLatin1String("Select all of me"));
            },
            500);
    }
    QVERIFY(browse.isLoaded());
    QVERIFY(browse.isVisible());
    QVERIFY(copied);
    QVERIFY(!t.ctx().pagemake().isLoaded());
}

// Both switches act on the view as soon as they are clicked, with no step to confirm them. They
// live in a profile shared across tests, so the test starts and ends with both on.
void TestBrowseWindow::browserOptions()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    WebView& view = *browse.controls().WebBrowser1;
    QVERIFY(view.javaScriptEnabled());
    QVERIFY(view.imagesEnabled());

    browse.controls().adjust->trigger();
    auto* dialog =
        browse.window()->findChild<BrowserOptionsDialog*>(QStringLiteral("browseroptions"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The options open as a dialog of the browser window and not as a separate program.
    QVERIFY(t.programs().starts.isEmpty());
    QVERIFY(dialog->javaScript()->isChecked());
    QVERIFY(dialog->images()->isChecked());

    tolvine::test::clickAt(dialog->javaScript());
    tolvine::test::clickAt(dialog->images());
    QVERIFY(!view.javaScriptEnabled());
    QVERIFY(!view.imagesEnabled());
    tolvine::test::clickAt(dialog->clearData());
    QVERIFY(!dialog->note()->text().isEmpty());

    // Asked again, the one dialog comes back showing the profile as it is.
    dialog->close();
    // The pointer from the first opening is used again after close(), so closing may only hide the
    // dialog, not delete it. The count of one shows that no second dialog is made.
    browse.adjust_Click();
    QCOMPARE(browse.window()->findChildren<BrowserOptionsDialog*>().size(), 1);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->javaScript()->isChecked());

    // The profile outlives this test: leave it as it was.
    tolvine::test::clickAt(dialog->javaScript());
    tolvine::test::clickAt(dialog->images());
    QVERIFY(view.javaScriptEnabled());
    QVERIFY(view.imagesEnabled());
}

// A mailto address cannot be shown as a page, so the dispatch has to pass it on to the system
// unchanged. The start is recorded by the test context, where it can be compared.
void TestBrowseWindow::linksOfOtherSchemesGoToTheSystem()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    t.ctx().cyberspace().ProcessURL(QStringLiteral("mailto:webmaster@example.com"));
    QVERIFY(t.dialogs().messages().isEmpty());
    // The start is waited for because it need not have happened when ProcessURL returns.
    QTRY_VERIFY_WITH_TIMEOUT(!t.programs().starts.isEmpty(), kPageTimeoutMs);
    QCOMPARE(t.programs().starts.size(), 1);
    QCOMPARE(t.programs().starts[0].program, QStringLiteral("system"));
    QCOMPARE(t.programs().starts[0].arguments, QStringList{"mailto:webmaster@example.com"});
}

// The moc include after this line is needed because a class with Q_OBJECT is declared in a source
// file and not in a header.
TOLVINE_WEB_TEST_MAIN(TestBrowseWindow)
#include "test_browsewindow.moc"
