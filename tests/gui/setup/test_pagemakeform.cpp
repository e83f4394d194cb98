/*
 * Drives the setup window through its controls, menus and keys and checks what a user would see:
 * captions, visible groups, sizes, position, help lines and message boxes. A test builds a fresh
 * TestContext, shows the form it holds and then reads results from the form's controls, the shared
 * program state and the recorded dialogs and program starts. One button moves the wizard on, so
 * the number of clicks decides the view, and the views repeat after four. The tests that close the
 * window check both what goes with it and what stays open, two of them inside a real event loop.
 */
#include "base/system/paths.h"
#include "gui/about/aboutboxform.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using Call = tolvine::test::ScriptedDialogs::Call;

namespace {

// The title before the first wizard step. The steps overwrite it, so seeing it again after a
// reload shows that the design values are back.
const QString kCaption = QStringLiteral("TolvinePoster IP Linker V2.2");

// The form comes from the context, so a test declares its TestContext first and keeps it alive for
// as long as it uses the returned reference.
PageMakeForm& shownSetupWindow(tolvine::test::TestContext& t)
{
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    return form;
}

// True when neither the widget nor a parent below the window is hidden, even if the window itself
// isn't on screen. It says nothing of clipping: a control beyond the edge of its frame still
// counts as shown, which is why inView exists.
bool shown(QWidget* w)
{
    return w->isVisibleTo(w->window());
}

// A control of the frame is in view when the frame's current height takes it in whole.
bool inView(QWidget* control)
{
    // A widget's geometry is in its immediate parent's coordinates, so that parent's rect is the
    // one to compare with. For a control inside a nested group this tests the group, not the frame
    // around it.
    QWidget* frame = control->parentWidget();
    return shown(control) && frame->rect().contains(control->geometry());
}

// Where the centring rule puts a window of this outer size on the test screen, to the pixel.
QPoint centredTwips(int outerWidth, int outerHeight)
{
    // The halves are taken separately and in whole numbers, which matters for odd sizes: a screen
    // of 100 and a window of 51 give 50 - 25 = 25, where halving the difference, 49, would give
    // 24.
    const int left = tolvine::test::kTestScreenTwips.width() / 2 - outerWidth / 2;
    const int top = tolvine::test::kTestScreenTwips.height() / 2 - outerHeight / 2;
    // A window stands on whole pixels, so the twips go to pixels and back. Without the round trip
    // the expected point could be a fraction of a pixel away from what the form reports.
    return QPoint(toTwips(toPx(left)), toTwips(toPx(top)));
}

// The controls that need the tall view. The send button, for example, has its design top at 4440
// twips and is 300 high: it ends at 4740, outside the short frame of 2895 and inside the tall one
// of 5055.
QList<QWidget*> lowerControls(PageMakeForm::Controls& c)
{
    return {c.inlinehtml, c.bodytext, c.Command1, c.cmdsendok};
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// of the test with the same name. The two names must match, or the test finds no columns to fetch.
class TestPageMakeForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startView();
    void captionsFitTheirControls();
    void wizardCycle_data();
    void wizardCycle();
    void tabReachesOnlyWhatShows_data();
    void tabReachesOnlyWhatShows();
    void fieldHelp_data();
    void fieldHelp();
    void menus_data();
    void menus();
    void shortcutRunsItsCommand();
    void displayIPReadsEveryTime();
    void insertHtmlEnablesAndStaysEnabled();
    void exitClosesItsWindowsOnly_data();
    void exitClosesItsWindowsOnly();
    void exitWithAboutOpenKeepsTheProgramRunning();
    void titleBarCloseSaysNothing();
    void pageTesterReloadsFromDesign_data();
    void pageTesterReloadsFromDesign();
    void pageTesterKeepsTheProgramRunning();
    void aboutOpensWithoutWaiting();
    void readmeOpensInEditor();
};

void TestPageMakeForm::startView()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();

    QCOMPARE(form.window()->windowTitle(), kCaption);
    // QCOMPARE wants both sides of one type, hence the cast to the counter's own qint16.
    QCOMPARE(t.ctx().state().setupstep, qint16(0));
    QVERIFY(shown(c.frlinktype));
    QVERIFY(!shown(c.fravailable));
    QVERIFY(!shown(c.lblpagetitle));
    QVERIFY(!shown(c.txtpagetitle));
    QVERIFY(inView(c.cmdnext));
    // Looks at the view, not at the hidden flag: a control cut off by the short frame passes just
    // as a hidden one would.
    for (QWidget* lower : lowerControls(c))
        QVERIFY2(!inView(lower), qPrintable(lower->objectName()));
    QCOMPARE(c.lblnetstatus->text(), QString());
    QCOMPARE(c.lblhelp->text(), QString());

    QVERIFY(c.ophome->isChecked());
    QVERIFY(!c.opnohome->isChecked());
    QVERIFY(!c.opweblink->isChecked() && !c.opftplink->isChecked() && !c.optelnetlink->isChecked());
    QVERIFY(!c.inlinehtml->isChecked());
    QCOMPARE(c.txtpagetitle->text(), QStringLiteral("Welcome to my Dynamic IP Connector"));
    QCOMPARE(c.bodytext->toPlainText(), QStringLiteral("<H3>Welcome!</H3>"));
    QVERIFY(!c.bodytext->isEnabled());

    // Where the design puts it, not centred, with the design's client area.
    QCOMPARE(form.geometryTwips().topLeft(), QPoint(2910, 1650));
    QCOMPARE(form.client()->size(), QSize(toPx(5550), toPx(3405)));
    QCOMPARE(c.frpagemake->height(), toPx(2895));
    QCOMPARE(c.Image1->pixmap().size(), QSize(272, 62));
    QCOMPARE(c.Image1->size(), QSize(272, 62));
    // The frame's top line runs unbroken past the banner: the banner stands below it. The line
    // is the first row at the frame's right, where no title is, that is neither the window's
    // background above it nor the frame's inside.
    const QImage frame = c.frpagemake->grab().toImage();
    const int right = frame.width() - 6;
    const QRgb outside = frame.pixel(right, 0);
    const QRgb inside = frame.pixel(right, frame.height() / 2);
    int lineRow = -1;
    // The search stops at the first matching row, because lineRow then leaves -1. If no row
    // differs from both sampled colours, -1 remains and the check below fails.
    for (int y = 0; y < frame.height() / 2 && lineRow < 0; ++y)
        if (frame.pixel(right, y) != inside && frame.pixel(right, y) != outside)
            lineRow = y;
    QVERIFY(lineRow >= 0);
    // Samples every eighth column over the banner's width, 272 / 8 = 34 points. A banner lying
    // over the line would change the colour at some of them. The banner's x is used directly in
    // the frame's picture, which holds as long as the frame is its parent.
    for (int x = c.Image1->x(); x < c.Image1->x() + c.Image1->width(); x += 8)
        QCOMPARE(frame.pixel(x, lineRow), frame.pixel(right, lineRow));
    // "Generate and Send >>" in the font of the button beside it, and whole.
    QCOMPARE(c.cmdsendok->font(), c.Command1->font());
    QVERIFY(c.cmdsendok->sizeHint().width() <= c.cmdsendok->width());
    // QRect's right() is the last column inside the rectangle, so strictly greater means the
    // buttons may touch but not overlap.
    QVERIFY(c.cmdsendok->geometry().left() > c.Command1->geometry().right());
    // Just the right edge is held to the design's rectangle. The left edge is free, so the button
    // can be wider than the design's 1935 twips if its caption needs it.
    QCOMPARE(c.cmdsendok->geometry().right(), twipsRect(3120, 4440, 1935, 300).right());
    QVERIFY(!(form.window()->windowFlags() & Qt::WindowMaximizeButtonHint));
}

void TestPageMakeForm::captionsFitTheirControls()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    // The search goes through all levels of children and takes in hidden controls too, so the
    // groups of later wizard steps are measured without stepping to them. Push buttons are passed
    // over here.
    for (QAbstractButton* button : form.window()->findChildren<QAbstractButton*>()) {
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            QVERIFY2(button->sizeHint().width() <= button->width(),
                     qPrintable(button->objectName()));
    }
    auto& c = form.controls();
    // The help label is still empty at this point, so its width is tested again below with text in
    // it.
    for (QLabel* label : {c.lblpagetitle, c.lblhelp})
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
    // The longest help line too, once it is shown.
    form.optelnetlink_MouseMove();
    // The size hint follows the current text. This line has 39 characters against 33 for the next
    // longest gateway or availability line.
    QVERIFY(c.lblhelp->sizeHint().width() <= c.lblhelp->width());
    // Bold text runs wider, so the width check above means something only if the label really has
    // the bold font.
    QVERIFY(c.lblhelp->font().bold());
}

// One row is a number of clicks from a fresh window and the whole view expected after them. The
// frame and height columns are in twips; the step column is the counter in the program state,
// which returns to 0 on the fourth click.
void TestPageMakeForm::wizardCycle_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("links");
    QTest::addColumn<bool>("title");
    QTest::addColumn<bool>("lower");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<int>("step");

    // Names for the two values of the centred column: the window is still at its design position,
    // or has been moved to the middle.
    const bool design = false;
    const bool centred = true;
    QTest::newRow("1 header graphic") << 1 << "Pick header graphic to use" << true << false << false
                                      << false << 2895 << 4065 << design << 1;
    QTest::newRow("2 page title") << 2 << "Pick what appears here on the page" << false << false
                                  << true << false << 2895 << 4065 << design << 2;
    QTest::newRow("3 links") << 3 << "Verify your link settings" << false << true << false << false
                             << 2895 << 4065 << design << 3;
    // The last view shows the link group again together with the lower controls. The frame grows
    // by 2160 twips (2895 to 5055) but the window by 2085 (4065 to 6150), so the test also checks
    // that the frame still fits the client area.
    QTest::newRow("4 generate, centred") << 4 << "Generate and send when ready." << false << true
                                         << false << true << 5055 << 6150 << centred << 0;
    // Five clicks are one full round and one more, so the view is that of step 1. Only the
    // position differs from the first row: the centring of the fourth click is kept.
    QTest::newRow("5 back to step 1, not re-centred")
        << 5 << "Pick header graphic to use" << true << false << false << false << 2895 << 4065
        << centred << 1;
    // Eight clicks are two full rounds, so this must equal the row for four; a counter that isn't
    // reset would show here.
    QTest::newRow("8 second round's last view")
        << 8 << "Generate and send when ready." << false << true << false << true << 5055 << 6150
        << centred << 0;
}

void TestPageMakeForm::wizardCycle()
{
    QFETCH(int, clicks);
    QFETCH(QString, caption);
    QFETCH(bool, available);
    QFETCH(bool, links);
    QFETCH(bool, title);
    QFETCH(bool, lower);
    QFETCH(int, frame);
    QFETCH(int, height);
    QFETCH(bool, centred);
    QFETCH(int, step);

    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();
    for (int i = 0; i < clicks; ++i)
        tolvine::test::clickAt(c.cmdnext);

    QCOMPARE(form.window()->windowTitle(), caption);
    QCOMPARE(t.ctx().state().setupstep, qint16(step));
    QCOMPARE(shown(c.fravailable), available);
    QCOMPARE(shown(c.frlinktype), links);
    QCOMPARE(shown(c.txtpagetitle), title);
    QCOMPARE(shown(c.lblpagetitle), title);
    // The bools add up as 0 or 1, so a sum of 1 catches two groups on top of each other as well as
    // an empty band.
    QVERIFY2(int(available) + int(links) + int(title) == 1, "one group of the band at a time");
    for (QWidget* control : lowerControls(c))
        QCOMPARE(inView(control), lower);
    // The button that moves on has to stay in reach in both heights, or the user would be stuck in
    // a view.
    QVERIFY(inView(c.cmdnext));
    QCOMPARE(c.frpagemake->height(), toPx(frame));
    QCOMPARE(form.geometryTwips().height(), height);
    QVERIFY(form.client()->rect().contains(c.frpagemake->geometry()));
    // Centred at the tall view's size (the frame counts), and left there by the short one.
    const int outerWidth = form.geometryTwips().width();
    // The client area alone is 5550 wide, so a smaller figure would mean the window's size isn't
    // the outer one that the centring is worked out from.
    QVERIFY(outerWidth >= 5550);
    // The height passed is 6150 even for the row with five clicks, whose window is 4065 high by
    // then: the point was fixed while the window was tall.
    QCOMPARE(form.geometryTwips().topLeft(),
             centred ? centredTwips(outerWidth, 6150) : QPoint(2910, 1650));
    QCOMPARE(form.client()->width(), toPx(5550));
}

void TestPageMakeForm::tabReachesOnlyWhatShows_data()
{
    QTest::addColumn<int>("clicks");
    QTest::newRow("start view") << 0;
    QTest::newRow("step 1") << 1;
    QTest::newRow("step 2") << 2;
    QTest::newRow("step 3") << 3;
    QTest::newRow("step 4") << 4;
}

void TestPageMakeForm::tabReachesOnlyWhatShows()
{
    QFETCH(int, clicks);
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();
    // Qt reports a focus widget only while one of its windows is active, so without this the check
    // for focus in the loop would fail.
    QVERIFY(tolvine::test::activateWindow(form.window()));
    for (int i = 0; i < clicks; ++i)
        tolvine::test::pressMnemonic(form.window(), 'm');
    const bool tall = clicks == 4;

    // A whole round of Tab and more: every control it reaches is one the user can see.
    QSet<QWidget*> reached;
    // Sixteen presses are meant to exceed the number of stops, so the focus comes round and a stop
    // out of view can't be missed at the end.
    for (int i = 0; i < 16; ++i) {
        tolvine::test::pressKey(form.window(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(inView(focus), qPrintable(focus->objectName()));
        reached.insert(focus);
    }
    // Compares for equality, so it fails both when a clipped control takes focus in a short view
    // and when a usable one is skipped in the tall view.
    for (QWidget* lower : lowerControls(c))
        QCOMPARE(reached.contains(lower), tall && lower->isEnabled()); // the HTML box is off
    QVERIFY(reached.contains(c.cmdnext));
    // A Space after the round ticks nothing out of view.
    tolvine::test::pressKey(form.window(), Qt::Key_Space);
    // Left out for the tall view, where the check box is visible and the Space may rightly land on
    // it.
    if (!tall)
        QVERIFY(!c.inlinehtml->isChecked());
}

void TestPageMakeForm::fieldHelp_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("clicks"); // wizard steps that bring the control into view
    QTest::addColumn<QString>("help");

    QTest::newRow("ophome") << "ophome" << 1 << "Shows users you are available";
    QTest::newRow("opnohome") << "opnohome" << 1 << "Shows users you are not available";
    QTest::newRow("opweblink") << "opweblink" << 0 << "Creates a web gateway to your PC";
    QTest::newRow("opftplink") << "opftplink" << 0 << "Creates an FTP Gateway to your PC";
    QTest::newRow("optelnetlink") << "optelnetlink" << 0
                                  << "Creates a telnet/bbs gateway to your PC";
    QTest::newRow("txtpagetitle") << "txtpagetitle" << 2 << "specify a Title for the web page";
    QTest::newRow("inlinehtml") << "inlinehtml" << 4 << "Add additional HTML to the page";
    QTest::newRow("cmdsendok") << "cmdsendok" << 4 << "Start generating link page";
    QTest::newRow("Image1") << "Image1" << 0 << "Click here to browse the web";
}

// Finds the control by its object name, so the names in the rows must match those the form sets.
void TestPageMakeForm::fieldHelp()
{
    QFETCH(QString, control);
    QFETCH(int, clicks);
    QFETCH(QString, help);

    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    QVERIFY(QTest::qWaitForWindowExposed(form.window()));
    auto& c = form.controls();
    // click() works without moving the pointer, so the steps cause no hover that could fill the
    // help line before the move under test.
    for (int i = 0; i < clicks; ++i)
        c.cmdnext->click();
    QWidget* target = form.window()->findChild<QWidget*>(control);
    QVERIFY(target);
    QVERIFY(inView(target));

    QTest::mouseMove(target, target->rect().center());
    // The move arrives through the event loop, so the text is polled for up to two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(c.lblhelp->text(), help, 2000);

    // Leaving for a control without help keeps the line; nothing clears it.
    QTest::mouseMove(c.cmdnext, c.cmdnext->rect().center());
    QTest::mouseMove(c.frpagemake, QPoint(2, c.frpagemake->height() - 2));
    // Delivers pending moves before the comparison. The text is expected not to change, so a check
    // made too early would pass without testing anything.
    QCoreApplication::processEvents();
    QCOMPARE(c.lblhelp->text(), help);
}

void TestPageMakeForm::menus_data()
{
    QTest::addColumn<int>("menu");
    QTest::addColumn<QString>("menuName");
    QTest::addColumn<QString>("menuCaption");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");

    QTest::newRow("later") << 0 << "file"
                           << "&File"
                           << "later"
                           << "Exit Quade's TolvinePoster"
                           << QKeySequence(QStringLiteral("Ctrl+X"));
    QTest::newRow("pagetest") << 1 << "options"
                              << "&Options"
                              << "pagetest"
                              << "Tolvine Page Tester" << QKeySequence(QStringLiteral("Ctrl+P"));
    QTest::newRow("displayIP") << 1 << "options"
                               << "&Options"
                               << "displayIP"
                               << "Display IP Address" << QKeySequence(QStringLiteral("Ctrl+I"));
    QTest::newRow("aboutbrandel") << 2 << "help"
                                  << "&Help"
                                  << "aboutbrandel"
                                  << "About Tolvine..." << QKeySequence(QStringLiteral("Ctrl+A"));
    QTest::newRow("readme") << 2 << "help"
                            << "&Help"
                            << "readme"
                            << "TolvinePoster README" << QKeySequence(QStringLiteral("Ctrl+H"));
}

void TestPageMakeForm::menus()
{
    QFETCH(int, menu);
    QFETCH(QString, menuName);
    QFETCH(QString, menuCaption);
    QFETCH(QString, item);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);

    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto* bar = form.window()->findChild<QMenuBar*>();
    QVERIFY(bar);
    const QList<QAction*> menus = bar->actions();
    // Guards the index below: the rows use 0 to 2.
    QCOMPARE(menus.size(), 3);
    QMenu* m = menus[menu]->menu();
    QVERIFY(m);
    QCOMPARE(m->objectName(), menuName);
    QCOMPARE(m->title(), menuCaption);
    auto* action = m->findChild<QAction*>(item);
    QVERIFY(action);
    // An action can be a child of a menu without being listed in it, so finding it by name isn't
    // enough to know the user sees it.
    QVERIFY(m->actions().contains(action));
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), shortcut);
}

void TestPageMakeForm::shortcutRunsItsCommand()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    QVERIFY(tolvine::test::activateWindow(form.window()));
    // Puts the focus on a button first, so the shortcut isn't taken by a text field that has its
    // own use for Ctrl keys.
    QVERIFY(tolvine::test::tabTo(form.controls().cmdnext));
    tolvine::test::pressKey(form.window(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(form.controls().lblnetstatus->text(), QStringLiteral("192.0.2.44"));
}

// Changes the computer's address between two triggers; an address kept from the first reading
// would fail the second pair of checks.
void TestPageMakeForm::displayIPReadsEveryTime()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();

    c.displayIP->trigger();
    QCOMPARE(t.ctx().state().IPAddress, QStringLiteral("192.0.2.44"));
    QCOMPARE(c.lblnetstatus->text(), QStringLiteral("192.0.2.44"));

    t.localAddress = QStringLiteral("198.51.100.7");
    c.displayIP->trigger();
    QCOMPARE(t.ctx().state().IPAddress, QStringLiteral("198.51.100.7"));
    QCOMPARE(c.lblnetstatus->text(), QStringLiteral("198.51.100.7"));

    // The longest IPv4 address fits the label.
    t.localAddress = QStringLiteral("255.255.255.255");
    c.displayIP->trigger();
    QCOMPARE(c.lblnetstatus->text(), t.localAddress);
    QVERIFY(c.lblnetstatus->sizeHint().width() <= c.lblnetstatus->width());
    QVERIFY(t.dialogs().calls().isEmpty());
}

void TestPageMakeForm::insertHtmlEnablesAndStaysEnabled()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();
    QVERIFY(tolvine::test::activateWindow(form.window()));
    // Four steps bring up the tall view. Before that the check box is out of view and can't be
    // clicked.
    for (int i = 0; i < 4; ++i)
        tolvine::test::pressMnemonic(form.window(), 'm');

    // A click on the box itself, at its left end; the rest of its rectangle is blank.
    tolvine::test::clickAt(c.inlinehtml, QPoint(8, c.inlinehtml->height() / 2));
    QVERIFY(c.inlinehtml->isChecked());
    QVERIFY(c.bodytext->isEnabled());

    // Cleared from the keyboard: the box stays enabled.
    QVERIFY(tolvine::test::tabTo(c.inlinehtml));
    tolvine::test::pressKey(c.inlinehtml, Qt::Key_Space);
    QVERIFY(!c.inlinehtml->isChecked());
    // Enabling goes one way: clearing the check box leaves the text open for editing.
    QVERIFY(c.bodytext->isEnabled());
}

void TestPageMakeForm::exitClosesItsWindowsOnly_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("Command1") << false;
    QTest::newRow("later") << true;
}

void TestPageMakeForm::exitClosesItsWindowsOnly()
{
    QFETCH(bool, fromMenu);
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    t.ctx().cyberspace().show();

    bool windowsOpenDuringBox = false;
    // Runs while the message is up, which is the one moment that shows the order: the farewell
    // comes first and the windows close after it.
    t.dialogs().onMessage = [&](const Call&) {
        windowsOpenDuringBox = form.isVisible() && t.ctx().cyberspace().isVisible();
    };
    if (fromMenu) {
        form.controls().later->trigger();
    } else {
        // Below the short window's edge: its access key reaches it.
        QVERIFY(tolvine::test::activateWindow(form.window()));
        tolvine::test::pressMnemonic(form.window(), 'e');
    }

    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text,
             QStringLiteral("Thank's for using Brandel Quade's TolvinePoster for Windows 95/NT."));
    QCOMPARE(boxes[0].title, QStringLiteral("Parting is sweet sorrow."));
    QCOMPARE(boxes[0].icon, MessageIcon::Information);
    QVERIFY(windowsOpenDuringBox);

    // isLoaded asks for more than hidden: the form must be unloaded. The About box is the
    // exception and has to stay both loaded and visible.
    QVERIFY(!form.isLoaded());
    QVERIFY(!t.ctx().cyberspace().isLoaded());
    QVERIFY(!t.ctx().browse().isLoaded());
    QVERIFY(about.isLoaded());
    QVERIFY(about.isVisible());
}

void TestPageMakeForm::exitWithAboutOpenKeepsTheProgramRunning()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    QObject scope; // the timers below die with the test
    bool aboutStillOpen = false;
    // The zero timer fires once exec() is running, so the exit command acts inside a live event
    // loop as in the real program. The inner timer hangs on scope because the form is unloaded by
    // then.
    QTimer::singleShot(0, &form, [&] {
        form.Command1_Click();
        QTimer::singleShot(200, &scope, [&] {
            aboutStillOpen = about.isVisible();
            QCoreApplication::exit(7);
        });
    });
    // The code 7 comes from the inner timer alone. If closing the form ended the program, exec()
    // would return early with 0 and aboutStillOpen would stay false.
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(aboutStillOpen);
    QVERIFY(!form.isLoaded());
}

// Closing by the title bar differs from the exit command in two ways: no farewell box, and the
// launcher stays open.
void TestPageMakeForm::titleBarCloseSaysNothing()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    t.ctx().cyberspace().show();
    form.window()->close();
    QVERIFY(!form.isLoaded());
    QVERIFY(t.dialogs().calls().isEmpty());
    QVERIFY(t.ctx().cyberspace().isVisible());
}

void TestPageMakeForm::pageTesterReloadsFromDesign_data()
{
    QTest::addColumn<bool>("banner");
    QTest::newRow("menu") << false;
    QTest::newRow("banner") << true;
}

void TestPageMakeForm::pageTesterReloadsFromDesign()
{
    QFETCH(bool, banner);
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    auto& c = form.controls();
    // Moves away from the design in several places, the address, the title, both option groups and
    // two wizard steps, so the reload has something to undo.
    c.displayIP->trigger();
    c.txtpagetitle->setText(QStringLiteral("Changed"));
    c.opweblink->click();
    c.cmdnext->click();
    c.opnohome->click();
    c.cmdnext->click();

    if (banner)
        tolvine::test::clickAt(c.Image1, QPoint(20, 40));
    else
        c.pagetest->trigger();
    QVERIFY(!form.isLoaded());
    QVERIFY(t.ctx().cyberspace().isVisible());

    // The launcher's exit shows the window again; the address is not read again.
    t.localAddress = QStringLiteral("198.51.100.7");
    form.show();
    // The controls are fetched anew, since the first reference was taken before the unload.
    auto& again = form.controls();
    QCOMPARE(form.window()->windowTitle(), kCaption);
    QCOMPARE(t.ctx().state().setupstep, qint16(0));
    // The address read before the unload comes back although the computer's address has changed
    // since, so it outlives the window, unlike the text fields.
    QCOMPARE(again.lblnetstatus->text(), QStringLiteral("192.0.2.44"));
    QCOMPARE(again.lblhelp->text(), QString());
    QCOMPARE(again.txtpagetitle->text(), QStringLiteral("Welcome to my Dynamic IP Connector"));
    QVERIFY(!again.opweblink->isChecked());
    QVERIFY(again.ophome->isChecked());
    QVERIFY(shown(again.frlinktype));
    QVERIFY(!shown(again.fravailable));
    QVERIFY(!shown(again.txtpagetitle));
    QCOMPARE(form.geometryTwips().topLeft(), QPoint(2910, 1650));

    // The window was left at step 2. Reaching step 1 here shows that the counter started again and
    // didn't run on to 3.
    again.cmdnext->click();
    QCOMPARE(form.window()->windowTitle(), QStringLiteral("Pick header graphic to use"));
    QCOMPARE(t.ctx().state().setupstep, qint16(1));
}

void TestPageMakeForm::pageTesterKeepsTheProgramRunning()
{
    // The setup window is the only one open: its unload must not read as the program's end.
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    // Without this setting the program would survive the closing of its last window anyway and the
    // test would prove nothing.
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QObject scope; // the timers below die with the test
    bool launcherShown = false;
    QTimer::singleShot(0, &form, [&] {
        form.pagetest_Click();
        QTimer::singleShot(200, &scope, [&] {
            launcherShown = t.ctx().cyberspace().isVisible();
            QCoreApplication::exit(7);
        });
    });
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(launcherShown);
    t.ctx().cyberspace().unload();
}

void TestPageMakeForm::aboutOpensWithoutWaiting()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    form.controls().aboutbrandel->trigger();
    AboutBoxForm& about = t.ctx().aboutBox();
    // Reached at once because the command returns while the box is open; a modal box run in its
    // own loop would hold the test at the trigger.
    QVERIFY(about.isVisible());
    QVERIFY(!about.window()->isModal());
    QVERIFY(form.isVisible());
}

// Runs the same command three times: with the file missing, with it present, and with an editor
// that fails to start.
void TestPageMakeForm::readmeOpensInEditor()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = shownSetupWindow(t);
    const QString readme = t.homeDir() + QStringLiteral("/tolvine.hlp");
    QCOMPARE(paths::readmePath(), readme);

    form.controls().readme->trigger();
    QCOMPARE(t.programs().starts.size(), 0);
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].text,
             QStringLiteral("The read-me %1 is missing.").arg(readme));
    QCOMPARE(t.dialogs().messages()[0].icon, MessageIcon::Exclamation);

    tolvine::test::writeFile(readme, "read me\r\n");
    // Clears the dialogs but not the program starts, so the start counts below run on from 1 to 2
    // while the messages are counted afresh.
    t.dialogs().clear();
    form.controls().readme->trigger();
    QCOMPARE(t.programs().starts.size(), 1);
    QCOMPARE(t.programs().starts[0].program, QStringLiteral("editor"));
    QCOMPARE(t.programs().starts[0].arguments, QStringList{readme});
    // Only to read: the program's own window would show it read-only.
    QCOMPARE(t.programs().editorUses, QList<EditorUse>{EditorUse::View});
    QVERIFY(t.dialogs().calls().isEmpty());

    // The attempt is still recorded when the start fails, so there are two starts and one message,
    // which differs from the one for a missing file.
    t.programs().succeed = false;
    form.controls().readme->trigger();
    QCOMPARE(t.programs().starts.size(), 2);
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].text,
             QStringLiteral("The read-me %1 could not be opened in a text editor.").arg(readme));
    QVERIFY(form.isVisible());
}

// Supplies main() with a QApplication. The include after it is needed because a class with
// Q_OBJECT is defined in a source file, whose generated code must be compiled along with it.
QTEST_MAIN(TestPageMakeForm)
#include "test_pagemakeform.moc"
