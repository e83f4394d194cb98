// The Phantom User in the real browser window: the switch, the delay choice, the ticks, and
// visits through the launcher's dispatch to a server on 127.0.0.1.

#include "base/system/paths.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/phantomuser.h"
#include "gui/launcher/cyberspaceform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <optional>

using namespace tolvine;
using tolvine::test::HttpServer;
using Icon = MessageIcon;

namespace {

// The greatest double below 1, standing for the top end of a random number that can be 0 but never
// 1. Times the number of lines it must still pick the last line and not one past it.
const double kBelowOne = std::nextafter(1.0, 0.0);
// A day in milliseconds, 86,400,000, which fits an int and is far longer than any test runs.
constexpr int kHeldMs = 24 * 3600 * 1000;

// The parts of a recorded message that these tests compare: title, text and icon. The defaulted
// equality lets whole lists of boxes be compared at once, which checks their number and order too.
struct Box
{
    QString title;
    QString text;
    Icon icon;
    bool operator==(const Box&) const = default;
};

// Raised each time a delay choice starts the Phantom User. An empty choice raises it as well,
// followed by the next box.
const Box kCalledUpon{
    QStringLiteral("You have called upon the phantom"),
    QStringLiteral("You have activated the Phantom User. The Phantom user browses web sites by "
                   "itself to keep you connected to the net without a timeout. Use the phantom "
                   "while running a server daemon for incoming connections. To disable the "
                   "phantom, click on the checkbox again."),
    Icon::Information};
const Box kOoops{QStringLiteral("Ooops!"), QStringLiteral("You didn't pick a delay"),
                 Icon::Critical};
const Box kMissingSites{
    QStringLiteral("Missing Sites file!"),
    QStringLiteral("The file SITES.TXT must exist in the applications directory. I could not find "
                   "the file. You can create the file with NOTEPAD, it must web site addresses in "
                   "the form of http://www.example.com, one per line and as many as you wish"),
    Icon::Critical};
// This one answers an empty address handed to the dispatch, so it appears at a visit and not at a
// delay choice.
const Box kOuch{QStringLiteral("Ouch!"),
                QStringLiteral("You select a blank entry by accident. Try again."),
                Icon::Information};

} // namespace

namespace QTest {
// QCOMPARE calls this to print the two values when they differ. It frees the result with delete[],
// which is why the text is copied with qstrdup. Title and text are filled in by one arg call, so a
// percent sign with a digit in the title is not taken for a placeholder.
template <> char* toString(const Box& box)
{
    return qstrdup(qPrintable(
        QStringLiteral("[%1] %2 (icon %3)").arg(box.title, box.text).arg(int(box.icon))));
}
} // namespace QTest

// Makes Box known to Qt's meta-type system, which a QList<Box> needs to serve as a column of test
// data. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Box)

// One program with its browser window shown, a server for the list's addresses and a record of
// every address handed to the dispatch.
class Phantom
{
public:
    // The references and the spy are taken from t, so t must be built first; the order of the
    // members below sees to that. The spy is attached before the window is shown and so misses no
    // dispatch.
    Phantom()
        : browse(t.ctx().browse()), phantom(browse.phantom()),
          dispatched(&t.ctx().cyberspace(), &CyberspaceForm::dispatching)
    {
        // Answers any path with a small page naming that path, so an address can go into the list
        // without its page being set up first.
        server.setHandler(QStringLiteral("*"), [](const HttpServer::Request& r) {
            HttpServer::Response page;
            page.body = "<html><body>" + r.path.toUtf8() + "</body></html>";
            return page;
        });
        browse.show();
    }

    // The controls are fetched anew on each call, because a window closed and shown again has new
    // ones.
    BrowseForm::Controls& c() { return browse.controls(); }
    int height() const { return browse.geometryTwips().height(); }
    QString caption() { return browse.window()->windowTitle(); }

    // Reduces the recorded messages to comparable boxes in the order raised. They pile up until a
    // test clears them, so a list expected to be empty covers everything since the last clear.
    QList<Box> boxes()
    {
        QList<Box> out;
        for (const auto& m : t.dialogs().messages())
            out.append({m.title, m.text, m.icon});
        return out;
    }

    // Replaces the whole list with exactly these bytes, which lets a test choose line ends, blanks
    // and empty lines itself.
    void writeSites(const QByteArray& bytes)
    {
        tolvine::test::writeFile(paths::sitesPath(), bytes);
    }
    // A list whose lines are addresses of the server, one per path.
    void writeSitePaths(const QStringList& sitePaths)
    {
        // Every line ends in CR LF, the last one included. That final line end must not count as
        // one more, empty line, or a draw just below 1 would miss the last address.
        QByteArray bytes;
        for (const QString& p : sitePaths)
            bytes += server.url(p).toUtf8() + "\r\n";
        writeSites(bytes);
    }

    // One click toggles the box, so the same call switches the Phantom User on and off.
    void switchClick() { c().chkphantom->click(); }
    // Picks an item of the delay list the way the user does, through its pop-up list.
    void pickFromList(const QString& text)
    {
        QComboBox* box = c().cmbodelay;
        const int index = box->findText(text, Qt::MatchExactly);
        QVERIFY2(index >= 0, qPrintable(text));
        // A click on the box opens its list; a click on the item picks it, both through the
        // windows they are drawn in.
        QVERIFY(tolvine::test::activateWindow(box));
        // The box is editable, so a click in its text would only set the cursor there. Six pixels
        // from the right edge the click lands on the arrow that opens the list.
        tolvine::test::clickAt(box, QPoint(box->width() - 6, box->height() / 2));
        QAbstractItemView* view = box->view();
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 5000);
        // visualRect gives the item's place in the coordinates of the viewport, so the viewport is
        // also the widget to click.
        const QRect item = view->visualRect(view->model()->index(index, 0));
        tolvine::test::clickAt(view->viewport(), item.center());
        // Waits for the list to close, so that the test goes on with the pick finished and no
        // pop-up left to catch its next click.
        QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), 5000);
    }
    // A delay box text that is no item: the handler runs on whatever the box holds.
    void pickText(const QString& text)
    {
        // Setting the text from code does not count as a choice by the user and does not run the
        // handler, which is therefore called by hand.
        c().cmbodelay->setEditText(text);
        phantom.cmbodelay_Click();
    }
    // Ticks come from the test alone: the real timer keeps running, but not within the test.
    void holdTimer()
    {
        // A stopped timer stays stopped, so checks of whether it is active still mean something. A
        // running one has its interval replaced, so a check for the real 10000 ms has to come
        // before the first ticks.
        QTimer* timer = c().phantomtimer;
        if (timer->isActive() && timer->interval() != kHeldMs)
            timer->start(kHeldMs);
    }
    // Calls the handler n times in a row. One call stands for ten seconds, so 30 of them stand for
    // five minutes.
    void ticks(int n)
    {
        holdTimer();
        for (int i = 0; i < n; ++i)
            phantom.phantomtimer_Timer();
    }
    // The first argument of each recorded signal is the address, listed in the order dispatched.
    QStringList addresses() const
    {
        QStringList out;
        for (const auto& args : dispatched)
            out.append(args.at(0).toString());
        return out;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The context comes first because the form and the Phantom User belong to it, and the
    // spy goes before the objects it listens to.
    tolvine::test::TestContext t;
    HttpServer server;
    BrowseForm& browse;
    PhantomUser& phantom;
    QSignalSpy dispatched;
};

class TestPhantomUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchOnShowsTheDelayChoiceAndEditSitesOnly();
    void switchOffRestoresTheWindow_data();
    void switchOffRestoresTheWindow();

    void missingListIsReportedAndNothingElseChanges_data();
    void missingListIsReportedAndNothingElseChanges();
    void activationByDelayChoice_data();
    void activationByDelayChoice();
    void pickingTheSameDelayAgainRunsItAllAgain();

    void firstVisitAfterFiveMinutesOnThe31stTick();
    void shorterDelayVisitsOnTheNextTick();
    void countSurvivesSwitchingOffAndClosing();
    void delayZeroVisitsEveryTick();

    void oneLineListAlwaysVisitsThatLine_data();
    void oneLineListAlwaysVisitsThatLine();
    void visitsLineKForTheRandomValue_data();
    void visitsLineKForTheRandomValue();
    void emptyLineGivesOuch();
    void blanksAroundTheLineAreRemoved();
    void bareHostLineIsAWebAddress();
    void hundredThousandLines_data();
    void hundredThousandLines();
    void editedListIsReadAfresh();
    void unusableListSkipsTheVisit_data();
    void unusableListSkipsTheVisit();
    void eachVisitDrawsAFreshNumber();

    void tickDuringAVisitOnlyCounts();
    void windowClosedBeforeTheVisitEndsIt();

    void editSitesOpensTheListInTheEditor_data();
    void editSitesOpensTheListInTheEditor();
};

// Switching on only arms the Phantom User: the delay box and the edit button appear and the spider
// stops, while size, caption, address box and timer stay as they were until a delay is picked.
void TestPhantomUser::switchOnShowsTheDelayChoiceAndEditSitesOnly()
{
    Phantom p;
    p.writeSites("http://www.example.com/\r\n");
    const QRect before = p.browse.geometryTwips();
    QVERIFY(p.c().spidertimer->isActive());
    QVERIFY(!p.c().cmbodelay->isVisible());
    QVERIFY(!p.c().cmdeditsites->isVisible());

    p.switchClick();

    QVERIFY(p.c().chkphantom->isChecked());
    QVERIFY(p.c().cmbodelay->isVisible());
    QVERIFY(p.c().cmdeditsites->isVisible());
    QCOMPARE(p.c().cmbodelay->currentText(), QStringLiteral("Browse Delay"));
    QVERIFY(!p.c().spidertimer->isActive());
    QCOMPARE(p.browse.geometryTwips(), before);
    QCOMPARE(p.caption(), QStringLiteral("TolvineSurf"));
    QVERIFY(!p.c().phantomtimer->isActive());
    QCOMPARE(p.c().phantomtimer->interval(), 0);
    QCOMPARE(p.c().Text2->text(), QString());
    QCOMPARE(p.boxes(), QList<Box>());
    // The cast is needed because QCOMPARE wants both sides to have the same type.
    QCOMPARE(p.t.ctx().state().phantomdelay, qint16(0));

    // Armed is not running: ticks are not coming, and the switch alone visits nothing.
    QCOMPARE(p.dispatched.size(), 0);
}

void TestPhantomUser::switchOffRestoresTheWindow_data()
{
    QTest::addColumn<bool>("pickDelay");
    QTest::newRow("armed, no delay ever picked") << false;
    QTest::newRow("running") << true;
}

// Both rows must end in the same window. The running one has shrunk to 2175 twips and must grow
// again, while the armed one never changed size.
void TestPhantomUser::switchOffRestoresTheWindow()
{
    QFETCH(bool, pickDelay);
    Phantom p;
    p.writeSites("http://www.example.com/\r\n");
    p.switchClick();
    if (pickDelay) {
        p.pickFromList(QStringLiteral("Every 10 Mins"));
        QCOMPARE(p.height(), 2175);
        QVERIFY(p.c().phantomtimer->isActive());
    }

    p.switchClick();

    QVERIFY(!p.c().chkphantom->isChecked());
    // The full height is the client area's 7695 twips plus 690 for the menu bar and the frame.
    QCOMPARE(p.height(), 8385);
    QCOMPARE(p.caption(), QStringLiteral("TolvineSurf"));
    QVERIFY(!p.c().cmbodelay->isVisible());
    QVERIFY(!p.c().cmdeditsites->isVisible());
    QVERIFY(!p.c().phantomtimer->isActive());
    // Switching off does not start the spider again; it stays stopped as switching on left it.
    QVERIFY(!p.c().spidertimer->isActive());
}

void TestPhantomUser::missingListIsReportedAndNothingElseChanges_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("armed") << false;
    QTest::newRow("running, list removed since") << true;
}

// The list is looked for when a delay is picked. Without one, the choice must raise a single
// message and leave everything else alone, whether the Phantom User was armed or already running.
void TestPhantomUser::missingListIsReportedAndNothingElseChanges()
{
    QFETCH(bool, running);
    Phantom p;
    // In the armed row no list exists yet. Switching on raises no message about it, since the only
    // box found later is the one from the delay choice.
    p.switchClick();
    if (running) {
        p.writeSites("http://www.example.com/\r\n");
        p.pickFromList(QStringLiteral("Every 5 Mins"));
        QVERIFY(QFile::remove(paths::sitesPath()));
        // Drops the message of the first activation, so that only the failed choice is left to
        // compare.
        p.t.dialogs().clear();
    }
    const QRect geometry = p.browse.geometryTwips();
    const QString caption = p.caption();
    const QString address = p.c().Text2->text();
    const bool timerActive = p.c().phantomtimer->isActive();
    const int interval = p.c().phantomtimer->interval();
    const qint16 delay = p.t.ctx().state().phantomdelay;
    // A count other than 0 shows that the failed choice does not reset it.
    p.phantom.phantomticks = 4;

    p.pickFromList(QStringLiteral("Every 20 Mins"));

    QCOMPARE(p.boxes(), QList<Box>{kMissingSites});
    QCOMPARE(p.browse.geometryTwips(), geometry);
    QCOMPARE(p.caption(), caption);
    QCOMPARE(p.c().Text2->text(), address);
    QCOMPARE(p.c().phantomtimer->isActive(), timerActive);
    QCOMPARE(p.c().phantomtimer->interval(), interval);
    QCOMPARE(p.t.ctx().state().phantomdelay, delay);
    // A successful activation hides the edit button, so the button is still there in the armed row
    // and stays hidden in the running one.
    QCOMPARE(p.c().cmdeditsites->isVisible(), !running);
    QVERIFY(p.c().cmbodelay->isVisible());
    QCOMPARE(p.phantom.phantomticks, 4);
}

// The delay is counted in ticks of ten seconds: five minutes are 300 s and so 30 ticks, 25 minutes
// give 150 and two minutes give 12.
void TestPhantomUser::activationByDelayChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<qint16>("delay"); // -1: unchanged
    QTest::addColumn<QList<Box>>("messages");
    const QList<Box> called{kCalledUpon};
    QTest::newRow("Every 5 Mins") << QStringLiteral("Every 5 Mins") << true << qint16(30) << called;
    QTest::newRow("Every 10 Mins")
        << QStringLiteral("Every 10 Mins") << true << qint16(60) << called;
    QTest::newRow("Every 15 Mins")
        << QStringLiteral("Every 15 Mins") << true << qint16(90) << called;
    QTest::newRow("Every 20 Mins")
        << QStringLiteral("Every 20 Mins") << true << qint16(120) << called;
    QTest::newRow("Every 25 Mins")
        << QStringLiteral("Every 25 Mins") << true << qint16(150) << called;
    QTest::newRow("TestMode 2 Mins")
        << QStringLiteral("TestMode 2 Mins") << true << qint16(12) << called;
    // An empty choice starts the Phantom User as well; it adds a second message and leaves the
    // delay alone.
    QTest::newRow("empty text") << QString() << false << qint16(-1)
                                << QList<Box>{kCalledUpon, kOoops};
    QTest::newRow("the box's own text")
        << QStringLiteral("Browse Delay") << false << qint16(-1) << called;
    // The text has to match an item exactly. With another letter case, a trailing blank or a bare
    // number the browsing still starts, but on the delay set before.
    QTest::newRow("letter case differs")
        << QStringLiteral("every 5 mins") << false << qint16(-1) << called;
    QTest::newRow("trailing blank")
        << QStringLiteral("Every 5 Mins ") << false << qint16(-1) << called;
    QTest::newRow("a number") << QStringLiteral("30") << false << qint16(-1) << called;
}

// The parts every row has in common are checked with fixed values: the shrunken window, its
// caption, the ten-second timer and the kept count. Only the messages, the delay and the address
// box depend on the choice.
void TestPhantomUser::activationByDelayChoice()
{
    QFETCH(QString, choice);
    QFETCH(bool, fromList);
    QFETCH(qint16, delay);
    QFETCH(QList<Box>, messages);
    Phantom p;
    p.writeSites("http://www.example.com/\r\n");
    // No choice in the table yields 77, so finding it afterwards proves that the delay was not
    // written.
    const qint16 earlier = 77;
    p.t.ctx().state().phantomdelay = earlier;
    p.phantom.phantomticks = 5;
    p.switchClick();

    if (fromList)
        p.pickFromList(choice);
    else
        p.pickText(choice);

    QCOMPARE(p.boxes(), messages);
    QCOMPARE(p.t.ctx().state().phantomdelay, delay < 0 ? earlier : delay);
    QVERIFY(!p.c().cmdeditsites->isVisible());
    QVERIFY(p.c().cmbodelay->isVisible());
    QCOMPARE(p.height(), 2175);
    QCOMPARE(p.caption(), QStringLiteral("Auto-Browse"));
    QVERIFY(p.c().phantomtimer->isActive());
    QCOMPARE(p.c().phantomtimer->interval(), 10000);
    // For an empty choice this text ends in the blank after "sites".
    QCOMPARE(p.c().Text2->text(), QStringLiteral("Browsing sites ") + choice);
    QCOMPARE(p.phantom.phantomticks, 5);
    // Starting does not visit anything yet; the first address comes with a later tick.
    QCOMPARE(p.dispatched.size(), 0);
}

// Picking the item already chosen must run the activation again. A handler tied to a change of the
// current item would not be called here.
void TestPhantomUser::pickingTheSameDelayAgainRunsItAllAgain()
{
    Phantom p;
    p.writeSites("http://www.example.com/\r\n");
    p.switchClick();
    p.pickFromList(QStringLiteral("Every 15 Mins"));
    p.phantom.phantomticks = 9;
    // Overwrites the box so that the text found afterwards must have been written by the second
    // pick.
    p.c().Text2->setText(QStringLiteral("http://elsewhere/"));

    p.pickFromList(QStringLiteral("Every 15 Mins"));

    // The parentheses around the list keep the preprocessor from splitting it at its comma into
    // two macro arguments.
    QCOMPARE(p.boxes(), (QList<Box>{kCalledUpon, kCalledUpon}));
    QCOMPARE(p.c().Text2->text(), QStringLiteral("Browsing sites Every 15 Mins"));
    QCOMPARE(p.t.ctx().state().phantomdelay, qint16(90));
    QCOMPARE(p.phantom.phantomticks, 9);
    QCOMPARE(p.height(), 2175);
    QVERIFY(p.c().phantomtimer->isActive());
}

// A tick first compares the count with the delay and only counts up if the delay has not been
// reached. With a delay of 30, ticks 1 to 30 raise the count from 0 to 30, and tick 31 finds it
// there, visits and sets it back to 0.
void TestPhantomUser::firstVisitAfterFiveMinutesOnThe31stTick()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/keepalive")});
    p.switchClick();
    p.pickFromList(QStringLiteral("Every 5 Mins"));

    // The second round shows that the count really starts over: the next visit again takes 31
    // ticks.
    for (int round = 1; round <= 2; ++round) {
        p.ticks(30);
        QCOMPARE(p.dispatched.size(), round - 1);
        QCOMPARE(p.phantom.phantomticks, 30);
        p.ticks(1);
        QCOMPARE(p.dispatched.size(), round);
        QCOMPARE(p.phantom.phantomticks, 0);
    }
    QCOMPARE(p.addresses(), QStringList(2, p.server.url(QStringLiteral("/keepalive"))));
    // Compared with "at least" because a page may be fetched more than once for a visit. The
    // dispatches checked above are what is counted exactly.
    QVERIFY(p.server.requestCount(QStringLiteral("/keepalive")) >= 2);
    QCOMPARE(p.boxes(), QList<Box>{kCalledUpon});
}

// A new delay is compared with the count already reached. After 20 ticks, a change from 30 to 12
// makes the very next tick due, since 20 is past 12.
void TestPhantomUser::shorterDelayVisitsOnTheNextTick()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/short")});
    p.switchClick();
    p.pickFromList(QStringLiteral("Every 5 Mins"));
    p.ticks(20);
    QCOMPARE(p.phantom.phantomticks, 20);

    p.pickFromList(QStringLiteral("TestMode 2 Mins"));
    QCOMPARE(p.phantom.phantomticks, 20);
    QCOMPARE(p.dispatched.size(), 0);
    p.ticks(1);

    QCOMPARE(p.addresses(), QStringList{p.server.url(QStringLiteral("/short"))});
    QCOMPARE(p.phantom.phantomticks, 0);
}

// The tick count belongs to the Phantom User and the delay to the program's state, so both outlive
// the switch and the window. The timer, the checkbox and the delay box belong to the loaded window
// and start afresh.
void TestPhantomUser::countSurvivesSwitchingOffAndClosing()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/survivor")});
    p.switchClick();
    p.pickFromList(QStringLiteral("Every 5 Mins"));
    p.ticks(10);

    p.switchClick(); // off
    p.switchClick(); // on again
    p.pickFromList(QStringLiteral("Every 5 Mins"));
    QCOMPARE(p.phantom.phantomticks, 10);

    QPointer<QTimer> timer = p.c().phantomtimer;
    p.c().Command1->click(); // Exit closes the window
    QVERIFY(!p.browse.isLoaded());
    // The controls are deleted some time after the close, so the timer's end is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(timer.isNull(), 5000); // the timer went with the controls
    // The same object serves the form before and after the close, which also keeps the fixture's
    // reference valid.
    QCOMPARE(&p.browse.phantom(), &p.phantom);
    QCOMPARE(p.phantom.phantomticks, 10);

    // The next load starts in Off, with the count kept.
    p.browse.show();
    QVERIFY(!p.c().chkphantom->isChecked());
    QVERIFY(!p.c().cmbodelay->isVisible());
    QVERIFY(!p.c().cmdeditsites->isVisible());
    QVERIFY(!p.c().phantomtimer->isActive());
    QCOMPARE(p.c().phantomtimer->interval(), 0);
    QCOMPARE(p.caption(), QStringLiteral("TolvineSurf"));
    // The delay of 30 is kept although the new window shows none as chosen.
    QCOMPARE(p.t.ctx().state().phantomdelay, qint16(30));

    p.switchClick();
    p.pickFromList(QStringLiteral("Every 5 Mins"));
    // The 10 ticks from before the close and these 20 make 30, the full delay, so the visit comes
    // with the next tick.
    p.ticks(20);
    QCOMPARE(p.dispatched.size(), 0);
    p.ticks(1);
    QCOMPARE(p.addresses(), QStringList{p.server.url(QStringLiteral("/survivor"))});
}

// With a delay of 0 the count has reached it before every tick, so each tick visits and the count
// never leaves 0.
void TestPhantomUser::delayZeroVisitsEveryTick()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/often")});
    p.switchClick();
    p.pickText(QString()); // an empty choice before any real one leaves the delay at 0
    QCOMPARE(p.t.ctx().state().phantomdelay, qint16(0));

    for (int tick = 1; tick <= 3; ++tick) {
        p.ticks(1);
        QCOMPARE(p.dispatched.size(), tick);
        QCOMPARE(p.phantom.phantomticks, 0);
    }
    QCOMPARE(p.boxes(), (QList<Box>{kCalledUpon, kOoops}));
}

// Visits without waiting for ticks: the count stands at the delay, so the next tick visits.
static void visitNow(Phantom& p)
{
    // For the two-minute delay this puts the count at 12, so a visit takes one tick instead of 13.
    p.phantom.phantomticks = p.t.ctx().state().phantomdelay;
    p.ticks(1);
}

// Brings the Phantom User to its running state with a delay of 12 ticks. The list must be written
// first, or the choice would be refused. The activation message is cleared, so later checks see
// only what the visit raises.
static void startRunning(Phantom& p)
{
    p.switchClick();
    p.pickFromList(QStringLiteral("TestMode 2 Mins"));
    p.t.dialogs().clear();
}

void TestPhantomUser::oneLineListAlwaysVisitsThatLine_data()
{
    QTest::addColumn<double>("r");
    QTest::newRow("r = 0") << 0.0;
    QTest::newRow("r = 0.5") << 0.5;
    QTest::newRow("r below 1") << kBelowOne;
}

void TestPhantomUser::oneLineListAlwaysVisitsThatLine()
{
    QFETCH(double, r);
    Phantom p;
    p.writeSitePaths({QStringLiteral("/only")});
    startRunning(p);
    // Replaces the source of random numbers, which makes the line to be visited known in advance.
    p.phantom.random = [r] { return r; };

    visitNow(p);

    QCOMPARE(p.addresses(), QStringList{p.server.url(QStringLiteral("/only"))});
    QCOMPARE(p.server.requestCount(QStringLiteral("/only")) >= 1, true);
    QCOMPARE(p.boxes(), QList<Box>());
    // After the visit the address box shows the page visited in place of the "Browsing sites"
    // text.
    QCOMPARE(p.c().Text2->text(), p.server.url(QStringLiteral("/only")));
    QCOMPARE(p.c().lblstatus1->text().startsWith(QStringLiteral("Visit skipped")), false);
}

void TestPhantomUser::visitsLineKForTheRandomValue_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<QString>("line");
    QTest::newRow("r = 0, first line") << 0.0 << QStringLiteral("/site1");
    QTest::newRow("r = 0.2, second line") << 0.2 << QStringLiteral("/site2");
    QTest::newRow("r = 0.5, middle line") << 0.5 << QStringLiteral("/site3");
    QTest::newRow("r = 0.79, fourth line") << 0.79 << QStringLiteral("/site4");
    QTest::newRow("r below 1, last line") << kBelowOne << QStringLiteral("/site5");
}

void TestPhantomUser::visitsLineKForTheRandomValue()
{
    QFETCH(double, r);
    QFETCH(QString, line);
    Phantom p;
    p.writeSitePaths({QStringLiteral("/site1"), QStringLiteral("/site2"), QStringLiteral("/site3"),
                      QStringLiteral("/site4"), QStringLiteral("/site5")});
    startRunning(p);
    p.phantom.random = [r] { return r; };

    visitNow(p);

    QCOMPARE(p.addresses(), QStringList{p.server.url(line)});
    QVERIFY(p.server.requestCount(line) >= 1);
    QCOMPARE(p.boxes(), QList<Box>());
}

// An empty line counts as a line and can be drawn. It is handed to the dispatch like any other,
// and the refusal with its message comes from there.
void TestPhantomUser::emptyLineGivesOuch()
{
    Phantom p;
    QByteArray list = p.server.url(QStringLiteral("/before")).toUtf8() + "\r\n\r\n" +
                      p.server.url(QStringLiteral("/after")).toUtf8() + "\r\n";
    p.writeSites(list);
    startRunning(p);
    p.phantom.random = [] { return 0.5; }; // line 2 of 3

    visitNow(p);

    QCOMPARE(p.addresses(), QStringList{QString()});
    QCOMPARE(p.boxes(), QList<Box>{kOuch});
    // The refused visit still uses up the waiting time: the count starts again from 0.
    QCOMPARE(p.phantom.phantomticks, 0);
    QCOMPARE(p.server.requests().size(), 0);
    QVERIFY(p.t.ctx().cyberspace().isVisible());
    // The Phantom User goes on.
    QVERIFY(p.c().phantomtimer->isActive());
    // A draw of 0 picks the first line, a usable address, and shows that the refusal did not stop
    // later visits.
    p.phantom.random = [] { return 0.0; };
    visitNow(p);
    QCOMPARE(p.addresses().last(), p.server.url(QStringLiteral("/before")));
}

void TestPhantomUser::blanksAroundTheLineAreRemoved()
{
    Phantom p;
    p.writeSites("   " + p.server.url(QStringLiteral("/blanks")).toUtf8() + " \t  \r\n");
    // The random source is left as it is, since with a single line every draw leads to it.
    startRunning(p);

    visitNow(p);

    QCOMPARE(p.addresses(), QStringList{p.server.url(QStringLiteral("/blanks"))});
    QVERIFY(p.server.requestCount(QStringLiteral("/blanks")) >= 1);
    QCOMPARE(p.boxes(), QList<Box>());
}

// A list line without a scheme has to be visited as a web address, and the address box must show
// it in full once the page has loaded.
void TestPhantomUser::bareHostLineIsAWebAddress()
{
    Phantom p;
    const QString bare = p.server.url(QStringLiteral("/bare")).mid(int(qstrlen("http://")));
    p.writeSites(bare.toUtf8() + "\r\n");
    startRunning(p);

    visitNow(p);

    QCOMPARE(p.boxes(), QList<Box>());
    QTRY_VERIFY_WITH_TIMEOUT(p.server.requestCount(QStringLiteral("/bare")) >= 1, 10000);
    QCOMPARE(p.c().Text2->text(), p.server.url(QStringLiteral("/bare")));
}

void TestPhantomUser::hundredThousandLines_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("k");
    QTest::newRow("first") << 0.0 << 1;
    QTest::newRow("past 16 bits") << 0.700005 << 70001;
    QTest::newRow("last") << kBelowOne << 100000;
}

void TestPhantomUser::hundredThousandLines()
{
    QFETCH(double, r);
    QFETCH(int, k);
    Phantom p;
    const QByteArray base = p.server.url(QStringLiteral("/p")).toUtf8();
    QByteArray list;
    // Reserves the space in one go: the base address, up to six digits for the number and two
    // bytes for the line end.
    list.reserve(100000 * (base.size() + 8));
    for (int i = 1; i <= 100000; ++i)
        list += base + QByteArray::number(i) + "\r\n";
    p.writeSites(list);
    startRunning(p);
    p.phantom.random = [r] { return r; };

    visitNow(p);

    const QString path = QStringLiteral("/p%1").arg(k);
    QCOMPARE(p.addresses(), QStringList{p.server.url(path)});
    QVERIFY(p.server.requestCount(path) >= 1);
    QCOMPARE(p.boxes(), QList<Box>());
}

// A draw just below 1 picks the last line, so the second visit depends on the new length of the
// list. A list or a line count kept from the first visit would not lead to /edited.
void TestPhantomUser::editedListIsReadAfresh()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/first")});
    startRunning(p);
    p.phantom.random = [] { return kBelowOne; };
    visitNow(p);

    p.writeSitePaths({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/edited")});
    visitNow(p);

    QCOMPARE(p.addresses(), (QStringList{p.server.url(QStringLiteral("/first")),
                                         p.server.url(QStringLiteral("/edited"))}));
    QVERIFY(p.server.requestCount(QStringLiteral("/edited")) >= 1);
}

// A visit reads the list twice, once to learn how many lines there are and, after the draw, once
// more for the chosen line. The last two rows change the file between the two.
void TestPhantomUser::unusableListSkipsTheVisit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("missing") << QStringLiteral("missing") << PhantomUser::kSkippedNoList;
    QTest::newRow("a folder in its place")
        << QStringLiteral("folder") << PhantomUser::kSkippedNoList;
    QTest::newRow("no lines") << QStringLiteral("empty") << PhantomUser::kSkippedEmptyList;
    QTest::newRow("fewer lines at the second reading")
        << QStringLiteral("shrinks") << PhantomUser::kSkippedListChanged;
    QTest::newRow("removed between the readings")
        << QStringLiteral("vanishes") << PhantomUser::kSkippedNoList;
}

// A scheduled visit without a usable line is skipped with a note in the status label and no
// message box, unlike the delay choice, which reports a missing list. The Phantom User keeps
// running and recovers when the list does.
void TestPhantomUser::unusableListSkipsTheVisit()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    Phantom p;
    p.writeSitePaths({QStringLiteral("/1"), QStringLiteral("/2"), QStringLiteral("/3")});
    startRunning(p);
    const QString sites = paths::sitesPath();
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::remove(sites));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QFile::remove(sites) && QDir().mkdir(sites));
    else if (kind == QLatin1String("empty"))
        p.writeSites({});
    // The draw comes between the two readings: change the list right there.
    p.phantom.random = [&] {
        // This runs inside the tick. The three lines are already counted and the draw points at
        // the third, but by the second reading the file has one line or is gone.
        if (kind == QLatin1String("shrinks"))
            p.writeSitePaths({QStringLiteral("/1")});
        else if (kind == QLatin1String("vanishes"))
            QFile::remove(sites);
        return kBelowOne;
    };
    const QString address = p.c().Text2->text();

    visitNow(p);

    QCOMPARE(p.dispatched.size(), 0);
    QCOMPARE(p.boxes(), QList<Box>());
    // A skipped visit sets the count back as a real one does, so the next attempt comes after a
    // full delay and not with the next tick.
    QCOMPARE(p.phantom.phantomticks, 0);
    QCOMPARE(p.c().lblstatus1->text(), status);
    QCOMPARE(p.c().Text2->text(), address);
    QVERIFY(p.c().phantomtimer->isActive());
    QCOMPARE(p.caption(), QStringLiteral("Auto-Browse"));

    // Counting goes on, and a usable list is visited again.
    p.ticks(5);
    QCOMPARE(p.phantom.phantomticks, 5);
    // The folder has to go before a file can be written under the same name.
    if (QFileInfo(sites).isDir())
        QVERIFY(QDir().rmdir(sites));
    p.phantom.random = [] { return kBelowOne; };
    p.writeSitePaths({QStringLiteral("/back")});
    visitNow(p);
    QCOMPARE(p.addresses(), QStringList{p.server.url(QStringLiteral("/back"))});
    // The successful visit has replaced the note about the skipped one.
    QCOMPARE(p.c().lblstatus1->text().startsWith(QStringLiteral("Visit skipped")), false);
}

void TestPhantomUser::eachVisitDrawsAFreshNumber()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/x")});
    startRunning(p);
    int draws = 0;
    // The comma operator counts the draw and then yields 0.0, so every draw picks the first line.
    p.phantom.random = [&] { return ++draws, 0.0; };
    visitNow(p);
    // After the visit the count is 0, and three ticks stay well below the delay of 12.
    p.ticks(3); // counting ticks draw nothing
    visitNow(p);
    QCOMPARE(draws, 2);
}

// A visit lets events run while it waits for the page, so the timer can fire again in the middle
// of it. Such a tick must count but not start a second visit, even when the delay says one is due.
void TestPhantomUser::tickDuringAVisitOnlyCounts()
{
    Phantom p;
    // The reply is held back for 1.5 seconds, which leaves the visit waiting when the nested tick
    // comes.
    p.server.serveSlowly(QStringLiteral("/slow"), "<p>late</p>", 1500);
    p.writeSitePaths({QStringLiteral("/slow")});
    p.switchClick();
    p.pickText(QString()); // delay 0: every tick is due
    p.t.dialogs().clear();
    bool nestedDone = false;
    connect(&p.server, &HttpServer::requestReceived, this, [&](const QString& path) {
        // The flag limits this to the first request, because the second visit at the end asks for
        // the same path again.
        if (path == QLatin1String("/slow") && !nestedDone) {
            nestedDone = true;
            p.phantom.phantomtimer_Timer(); // the next tick, while the request waits
        }
    });

    p.ticks(1);

    QVERIFY(nestedDone);
    QCOMPARE(p.dispatched.size(), 1);
    QCOMPARE(p.boxes(), QList<Box>()); // no "Sorry." from a second visit
    // The 1 comes from the nested tick. The count must have been set to 0 before the wait began,
    // or that tick would have been lost.
    QCOMPARE(p.phantom.phantomticks, 1);
    p.ticks(1);
    QCOMPARE(p.dispatched.size(), 2);
}

// The tick lets waiting events run before it hands over an address, and one of them may close the
// window. It must then stop without a dispatch and without touching the count.
void TestPhantomUser::windowClosedBeforeTheVisitEndsIt()
{
    Phantom p;
    p.writeSitePaths({QStringLiteral("/never")});
    startRunning(p);
    // The handler is called directly below and not through ticks(), so the real timer has to be
    // held here.
    p.holdTimer();
    // Twelve ticks is the full two-minute delay, so this tick is due and only the closed window
    // can keep it from visiting.
    p.phantom.phantomticks = 12;
    // An Exit click waiting in the queue runs first, when the tick lets events through.
    QMetaObject::invokeMethod(
        &p.browse, [&] { p.browse.Command1_Click(); }, Qt::QueuedConnection);

    p.phantom.phantomtimer_Timer();

    QVERIFY(!p.browse.isLoaded());
    QCOMPARE(p.dispatched.size(), 0);
    // The count is still 12 and not 0, so a visit given up in this way does not use up the waiting
    // time.
    QCOMPARE(p.phantom.phantomticks, 12);
    QCOMPARE(p.boxes(), QList<Box>());
}

void TestPhantomUser::editSitesOpensTheListInTheEditor_data()
{
    QTest::addColumn<bool>("editorStarts");
    QTest::newRow("editor starts") << true;
    QTest::newRow("no editor") << false;
}

// The edit button must open the list in the text editor, and if no editor starts, tell the user
// where the file is. No list is written beforehand, so the button has to work without one.
void TestPhantomUser::editSitesOpensTheListInTheEditor()
{
    QFETCH(bool, editorStarts);
    Phantom p;
    // Decides whether the recorded start reports success; a failure leads to the message checked
    // below.
    p.t.programs().succeed = editorStarts;
    p.switchClick();

    p.c().cmdeditsites->click();

    QCOMPARE(p.t.programs().starts.size(), 1);
    QCOMPARE(p.t.programs().starts[0].program, QStringLiteral("editor"));
    QCOMPARE(p.t.programs().starts[0].arguments,
             QStringList{QDir(p.t.homeDir()).filePath(QStringLiteral("sites.txt"))});
    // To be changed and saved, not only read.
    QCOMPARE(p.t.programs().editorUses, QList<EditorUse>{EditorUse::Edit});
    // The message names the full path, so the user can find the file and edit it by other means.
    const QString sites = paths::sitesPath();
    const QList<Box> expected =
        editorStarts ? QList<Box>()
                     : QList<Box>{{QStringLiteral("TolvineSurf"),
                                   QStringLiteral("I could not start a text editor. Edit the list "
                                                  "of sites in ") +
                                       sites + QStringLiteral(" with any text editor."),
                                   Icon::Exclamation}};
    QCOMPARE(p.boxes(), expected);
    // Editing does not change the mode: the Phantom User stays armed, with the button still on
    // offer.
    QVERIFY(p.c().cmdeditsites->isVisible());
}

TOLVINE_WEB_TEST_MAIN(TestPhantomUser)
#include "test_phantomuser.moc"
