/*
 * Checks what the browser window's event handlers leave on the status line, the progress bar and
 * the four spider pictures. Most tests call a handler directly with chosen values, so neither a
 * network nor a running clock decides the result; two load a page from a loopback server to see
 * the handlers work in their real order. The spider ties several of them together: a state change
 * starts its timer, a tick shows the picture its counter points to and moves the counter on, and a
 * reset stops the timer and shows picture 0. The counter itself survives both a reset and a close.
 */
#include "gui/browser/browsefixture.h"
#include "gui/browser/browserstatus.h"
#include "gui/launcher/cyberspaceform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/webtestmain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::shownSpiders;
using tolvine::test::status;

class TestBrowserStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stateChange_data();
    void stateChange();
    void errorStateWithoutTextIsTheGeneralFailure();
    void requestSlowsTheSpiderUntilTheNextLoad();
    void finishedPageWritesItsAddressBack();
    void progressWithoutMaximumChangesNothing();
    void progressTheBarRefuses_data();
    void progressTheBarRefuses();
    void spiderCycle();
    void spiderRestartsWhereItsCounterPoints();
    void spiderCounterOutlivesAClose();
};

// States 1 and 2 are the ones here with a text of their own; the others must leave the line as it
// was. State 11 is missing because it opens a message box, and has its own test below.
void TestBrowserStatus::stateChange_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");
    const QString unchanged = QStringLiteral("before");
    QTest::newRow("0") << 0 << unchanged;
    QTest::newRow("1 resolving") << 1 << QStringLiteral("Crawling...");
    QTest::newRow("2 resolved") << 2 << QStringLiteral("Found the Web...");
    QTest::newRow("3") << 3 << unchanged;
    QTest::newRow("8") << 8 << unchanged;
    QTest::newRow("10") << 10 << unchanged;
    QTest::newRow("12") << 12 << unchanged;
}

void TestBrowserStatus::stateChange()
{
    QFETCH(int, state);
    QFETCH(QString, expected);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    auto& c = browse.controls();
    c.lblstatus1->setText(QStringLiteral("before"));
    // Stops the timer first, so that a running timer afterwards can only be the work of the state
    // change.
    browse.spiderReset();
    QVERIFY(!c.spidertimer->isActive());

    browse.Inet1_StateChanged(qint16(state));

    QCOMPARE(status(browse), expected);
    // Every state restarts the spider, slower.
    QVERIFY(c.spidertimer->isActive());
    QCOMPARE(c.spidertimer->interval(), 300);
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestBrowserStatus::errorStateWithoutTextIsTheGeneralFailure()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    auto& c = browse.controls();
    c.lblstatus1->setText(QStringLiteral("before"));
    // The precondition of this test: with no error text to show, the handler has to fall back on
    // its general sentence.
    QVERIFY(c.Inet1->errorText().isEmpty());

    browse.Inet1_StateChanged(11);

    const auto messages = t.dialogs().messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].title, QStringLiteral("TolvineSurf"));
    QCOMPARE(messages[0].icon, MessageIcon::Critical);
    QCOMPARE(messages[0].text, QStringLiteral("The page could not be reached."));
    QCOMPARE(status(browse), QStringLiteral("before"));
    QCOMPARE(c.spidertimer->interval(), 300);
}

void TestBrowserStatus::requestSlowsTheSpiderUntilTheNextLoad()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", "<p>hi</p>");
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    auto& c = browse.controls();
    QCOMPARE(c.spidertimer->interval(), 120);

    QList<QString> states;
    // The status line is read at each signal because the second text replaces the first before
    // ProcessURL returns.
    connect(c.Inet1, &InetControl::StateChanged, this, [&] { states << status(browse); });
    t.ctx().cyberspace().ProcessURL(server.url("/"));

    // Checked without any wait: both states are reported while ProcessURL is still running.
    QCOMPARE(states, QList<QString>({"Crawling...", "Found the Web..."}));
    QCOMPARE(c.spidertimer->interval(), 300);
    // The state changes started the timer, and it has been stopped again by now. The slower
    // interval stays behind, even after the page is done.
    QVERIFY(!c.spidertimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(c.spidertimer->interval(), 300);

    // Closing and showing the window loads it afresh, which is what brings back 120 ms. The
    // controls are then asked for again, because c was taken before the close.
    browse.Command1_Click();
    browse.show();
    QCOMPARE(browse.controls().spidertimer->interval(), 120);
}

void TestBrowserStatus::finishedPageWritesItsAddressBack()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/done", "<p>done</p>");
    BrowseForm& browse = t.ctx().browse();
    CyberspaceForm& launcher = t.ctx().cyberspace();
    browse.show();
    auto& c = browse.controls();

    t.ctx().cyberspace().ProcessURL(server.url("/done"));
    // While the view loads, the user types and the indicators are busy.
    c.Text2->setText(QStringLiteral("typed meanwhile"));
    // Shown and started by hand, so that finding them hidden and stopped below proves that the
    // finished page did it.
    c.picdrink->show();
    c.spidertimer->start();
    // Using the launcher's ProcessURL does not load its window. Finishing the page does, to put
    // the address in its box, but must not show it.
    QVERIFY(!launcher.isLoaded());

    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(c.Text2->text(), server.url("/done"));
    QVERIFY(c.picdrink->isHidden());
    QVERIFY(!c.spidertimer->isActive());
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QCOMPARE(c.ProgressBar1->value(), 0);
    QVERIFY(launcher.isLoaded());
    QVERIFY(!launcher.isVisible());
    QCOMPARE(launcher.controls().cmboinetsearch->currentText(), server.url("/done"));
}

void TestBrowserStatus::progressWithoutMaximumChangesNothing()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    auto& c = browse.controls();
    c.ProgressBar1->setValue(30);
    c.lblstatus1->setText(QStringLiteral("before"));

    // A maximum of 0 ends the handler before it touches anything. A negative one is treated
    // differently: the status line is still written, as the table below has it.
    browse.WebBrowser1_ProgressChange(50, 0);

    QCOMPARE(status(browse), QStringLiteral("before"));
    QCOMPARE(c.ProgressBar1->value(), 30);
    QCOMPARE(c.ProgressBar1->maximum(), 100);
}

// The maximum is tried first, against the value now shown, and the value second, against whatever
// maximum then holds. A refused number leaves the old one in place.
void TestBrowserStatus::progressTheBarRefuses_data()
{
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("progressMax");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    // The bar starts at 30 of 100.
    QTest::newRow("in range") << 70 << 200 << 70 << 200;
    QTest::newRow("value above the maximum") << 150 << 100 << 30 << 100;
    QTest::newRow("negative value") << -5 << 100 << 30 << 100;
    // The maximum stays 100, and 50 fits under that.
    QTest::newRow("negative maximum") << 50 << -1 << 50 << 100;
    // 20 is refused because the bar still shows 30 at that moment; 10 is then accepted under the
    // old maximum of 100. Setting the value first would give 10 of 20.
    QTest::newRow("maximum below the value shown") << 10 << 20 << 10 << 100;
    // 40 is accepted, being above the 30 shown, and 60 is then too large for it. Setting the value
    // first would give 60 of 100.
    QTest::newRow("lower maximum, value beyond it") << 60 << 40 << 30 << 40;
    QTest::newRow("both refused") << -1000 << -2 << 30 << 100;
}

void TestBrowserStatus::progressTheBarRefuses()
{
    QFETCH(int, progress);
    QFETCH(int, progressMax);
    QFETCH(int, value);
    QFETCH(int, maximum);
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    auto& c = browse.controls();
    c.ProgressBar1->setValue(30);

    browse.WebBrowser1_ProgressChange(progress, progressMax);

    QCOMPARE(c.ProgressBar1->value(), value);
    QCOMPARE(c.ProgressBar1->maximum(), maximum);
    // A refused step is skipped alone; the status line is still written.
    QCOMPARE(status(browse), QStringLiteral("I'm working..."));
    QVERIFY(t.dialogs().messages().isEmpty());
}

void TestBrowserStatus::spiderCycle()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    // The ticks are made by hand, so the window's own timer must not add any.
    browse.controls().spidertimer->stop();
    QCOMPARE(browse.spiderframe, 0);

    QList<QList<int>> seen;
    QList<int> counters;
    // Ten ticks make two rounds of five, enough to see the counter go from 4 back to 0 and the
    // pictures start over.
    for (int tick = 0; tick < 10; ++tick) {
        browse.spidertimer_Timer();
        seen << shownSpiders(browse);
        counters << browse.spiderframe;
    }
    // Pictures 0 to 3, then a pause on 3; again.
    const QList<QList<int>> cycle = {{0}, {1}, {2}, {3}, {3}};
    QCOMPARE(seen, cycle + cycle);
    // Read after the tick, the counter is already one ahead of the picture just shown. The tick
    // that finds it at 4 leaves picture 3 in place and sets it to 0.
    QCOMPARE(counters, QList<int>({1, 2, 3, 4, 0, 1, 2, 3, 4, 0}));
}

void TestBrowserStatus::spiderRestartsWhereItsCounterPoints()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.spiderframe = 2;
    browse.spiderReset();
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    QCOMPARE(browse.spiderframe, 2);

    // Starts the timer again without touching the counter. The tick is then called directly
    // instead of waiting 300 ms, and goes from picture 0 straight to 2.
    browse.Inet1_StateChanged(5);
    browse.spidertimer_Timer();
    QCOMPARE(shownSpiders(browse), QList<int>{2});
}

void TestBrowserStatus::spiderCounterOutlivesAClose()
{
    tolvine::test::TestContext t;
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    browse.spiderframe = 3;
    browse.Command1_Click();
    QVERIFY(!browse.isLoaded());
    // A tick that arrives after the close does not bring the window back.
    browse.spidertimer_Timer();
    QVERIFY(!browse.isLoaded());

    browse.show();
    // Still 3, so the tick after the close did not move the counter on; the counter belongs to the
    // form object and not to its loaded window.
    QCOMPARE(browse.spiderframe, 3);
    QCOMPARE(shownSpiders(browse), QList<int>{0});
    browse.spidertimer_Timer();
    QCOMPARE(shownSpiders(browse), QList<int>{3});
}

TOLVINE_WEB_TEST_MAIN(TestBrowserStatus)
#include "test_browserstatus.moc"
