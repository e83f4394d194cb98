// The setup window's address source: the last item of its Options menu chooses this computer
// or the router, the choice is remembered, and with the router chosen "Display IP Address" and
// the page show the router's public address, from a real router daemon in namespaces the test
// makes; a router that doesn't answer is said in a box and this computer's address stands in.

#include "base/system/paths.h"
#include "gui/platform/services.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "support/base/routerlab.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvine;
using Kind = tolvine::test::ScriptedDialogs::Kind;

class TestRouterWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void optionsMenuEndsWithTheAddressSource();
    void choiceIsRemembered();
    void choiceIsKeptInTheUserSettings();
    void routerAddressIsShownAndPublished();
    void routerFailureSaysSoAndFallsBack();
    void windowTakesNoInputWhileTheRouterIsAsked();
    void unreachableAddressIsSaidOncePerRun_data();
    void unreachableAddressIsSaidOncePerRun();
};

void TestRouterWindow::optionsMenuEndsWithTheAddressSource()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    auto& c = form.controls();
    const QList<QAction*> items = c.options->actions();
    QCOMPARE(items.size(), 4);
    // The items before it stand as they were; only "Keep Page Current" comes after it.
    QCOMPARE(items.at(0), c.pagetest);
    QCOMPARE(items.at(1), c.displayIP);
    QCOMPARE(items.at(2)->menu(), c.addressSource);
    QCOMPARE(items.at(3), c.keepCurrent);
    QCOMPARE(c.addressSource->title(), QStringLiteral("Page Address From"));
    QCOMPARE(c.addressComputer->text(), QStringLiteral("This Computer"));
    QCOMPARE(c.addressRouter->text(), QStringLiteral("The Router"));
    QVERIFY(c.addressComputer->isChecked());
    QVERIFY(!c.addressRouter->isChecked());
    QVERIFY(c.addressComputer->actionGroup() && c.addressComputer->actionGroup()->isExclusive());

    // By default the window reads this computer's address and asks no router.
    c.displayIP->trigger();
    QCOMPARE(c.lblnetstatus->text(), t.localAddress);
    QVERIFY(t.dialogs().calls().isEmpty());
}

void TestRouterWindow::choiceIsRemembered()
{
    bool remembered = false;
    {
        tolvine::test::TestContext t;
        auto& c = t.ctx().pagemake().controls();
        c.addressRouter->trigger();
        QVERIFY(c.addressRouter->isChecked());
        QVERIFY(!c.addressComputer->isChecked());
        remembered = t.addressFromRouter;
    }
    QVERIFY(remembered);

    // The next run loads the window with the router chosen; going back is remembered too.
    tolvine::test::TestContext next;
    next.addressFromRouter = true;
    auto& c = next.ctx().pagemake().controls();
    QVERIFY(c.addressRouter->isChecked());
    c.addressComputer->trigger();
    QVERIFY(!next.addressFromRouter);
    // An unload and load keeps the choice: it is the user's, not a design value.
    next.ctx().pagemake().unload();
    QVERIFY(next.ctx().pagemake().controls().addressComputer->isChecked());
}

void TestRouterWindow::choiceIsKeptInTheUserSettings()
{
    QTemporaryDir config;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    {
        PlatformServices real = PlatformServices::real();
        QVERIFY(!real.addressFromRouter());
        real.setAddressFromRouter(true);
        QVERIFY(PlatformServices::real().addressFromRouter());
    }
    QSettings written(config.filePath(QStringLiteral("tolvineposter/tolvineposter.conf")),
                      QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("page/addressSource")).toString(),
             QStringLiteral("router"));
    PlatformServices::real().setAddressFromRouter(false);
    QVERIFY(!PlatformServices::real().addressFromRouter());
    if (before.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
}

void TestRouterWindow::routerAddressIsShownAndPublished()
{
    TOLVINE_IN_ROUTER_LAB();
    ::tolvine::test::RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    tolvine::test::TestContext t;
    t.addressFromRouter = true;
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    auto& c = form.controls();
    c.displayIP->trigger();
    QCOMPARE(c.lblnetstatus->text(), QStringLiteral("203.0.113.5"));
    QCOMPARE(t.ctx().state().IPAddress, QStringLiteral("203.0.113.5"));
    QVERIFY(t.dialogs().messages().isEmpty());

    c.opweblink->setChecked(true);
    form.cmdsendok_Click();
    const QByteArray page = tolvine::test::readFile(paths::pagePath());
    QVERIFY2(page.contains("IP STAMP :  [203.0.113.5]"), page.constData());
    QVERIFY(page.contains("<a href=\"http://203.0.113.5\">"));
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages().first().title, QStringLiteral("Tolvine Generation stage"));
    t.ctx().ftpLogin().unload();
}

void TestRouterWindow::routerFailureSaysSoAndFallsBack()
{
    // A namespace with no router in it: the discovery finds nothing, NAT-PMP has no gateway.
    TOLVINE_IN_ROUTER_LAB();
    tolvine::test::TestContext t;
    t.addressFromRouter = true;
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    form.displayIP_Click();
    QCOMPARE(form.controls().lblnetstatus->text(), t.localAddress);
    const auto messages = t.dialogs().messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().text.startsWith(
                 QStringLiteral("The router's public address could not be read:\n")),
             qPrintable(messages.first().text));
    QVERIFY2(messages.first().text.contains(QStringLiteral("NAT-PMP")),
             qPrintable(messages.first().text));
    QVERIFY(messages.first().text.endsWith(
        QStringLiteral("\n\nThis computer's address 192.0.2.44 is used instead.")));
    QCOMPARE(messages.first().title, QStringLiteral("TolvinePoster IP Linker"));
    QCOMPARE(messages.first().icon, MessageIcon::Exclamation);
    // The busy pointer was on while the router was asked, and is off again.
    QCOMPARE(t.dialogs().calls().first().kind, Kind::BusyOn);
    QVERIFY(!t.dialogs().busy());

    // The page falls back the same way.
    t.dialogs().clear();
    form.cmdsendok_Click();
    QVERIFY(tolvine::test::readFile(paths::pagePath()).contains("IP STAMP :  [192.0.2.44]"));
    QCOMPARE(t.dialogs().messages().size(), 2);
    QCOMPARE(t.dialogs().messages().at(1).title, QStringLiteral("Tolvine Generation stage"));
    t.ctx().ftpLogin().unload();
}

void TestRouterWindow::windowTakesNoInputWhileTheRouterIsAsked()
{
    tolvine::test::TestContext t;
    t.addressFromRouter = true;
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    QVERIFY(tolvine::test::activateWindow(form.window()));
    auto& c = form.controls();
    for (int i = 0; i < 4; ++i)
        tolvine::test::pressMnemonic(form.window(), 'm');
    QCOMPARE(form.window()->windowTitle(), QStringLiteral("Generate and send when ready."));
    c.cmdnext->setFocus(Qt::TabFocusReason);

    // The router takes its time, and the event loop runs meanwhile: the user presses Enter
    // (the default key of the focused "Move on" button), Generate again, and the menu's key.
    int asked = 0;
    bool busyWhileAsked = false;
    t.ctx().platform().routerAddress = [&] {
        ++asked;
        busyWhileAsked = t.dialogs().busy();
        QWidget* w = form.window();
        tolvine::test::pressKey(w, Qt::Key_Return);
        tolvine::test::pressKey(w, Qt::Key_G, Qt::AltModifier);
        tolvine::test::pressKey(w, Qt::Key_I, Qt::ControlModifier);
        tolvine::test::clickAt(c.cmdnext);
        QTest::qWait(50); // the router's delay, with the event loop running
        return RouterAddressAnswer{QStringLiteral("203.0.113.5"), QString()};
    };
    tolvine::test::pressKey(form.window(), Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(t.dialogs().messages().size(), 1, 5000);

    QCOMPARE(asked, 1);
    QVERIFY(busyWhileAsked);
    QVERIFY(!t.dialogs().busy());
    QCOMPARE(t.dialogs().messages().first().title, QStringLiteral("Tolvine Generation stage"));
    // Neither Enter nor the click moved the wizard on.
    QCOMPARE(form.window()->windowTitle(), QStringLiteral("Generate and send when ready."));
    QCOMPARE(t.ctx().state().setupstep, qint16(0));
    QCOMPARE(c.lblnetstatus->text(), QString());
    t.ctx().ftpLogin().unload();
}

void TestRouterWindow::unreachableAddressIsSaidOncePerRun_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("said");
    const QString was =
        QStringLiteral("%1 is %2: the page will not be reachable from outside this "
                       "network. Choose Options \u25B8 Page Address From \u25B8 The "
                       "Router to publish the router's public address instead.");
    QTest::newRow("private") << QStringLiteral("192.168.1.20") << true
                             << was.arg(QStringLiteral("192.168.1.20"),
                                        QStringLiteral("a private address"));
    QTest::newRow("carrier-grade NAT")
        << QStringLiteral("100.64.7.9") << true
        << was.arg(QStringLiteral("100.64.7.9"),
                   QStringLiteral("a shared address (100.64.0.0/10, behind the provider's NAT)"));
    QTest::newRow("public") << QStringLiteral("192.0.2.44") << true << QString();
    // A page that says "not available" invites nobody in: nothing to warn of.
    QTest::newRow("private, not available") << QStringLiteral("10.1.2.3") << false << QString();
}

void TestRouterWindow::unreachableAddressIsSaidOncePerRun()
{
    QFETCH(QString, address);
    QFETCH(bool, available);
    QFETCH(QString, said);
    for (int run = 0; run < 2; ++run) {
        tolvine::test::TestContext t;
        t.localAddress = address;
        PageMakeForm& form = t.ctx().pagemake();
        form.show();
        QVERIFY(tolvine::test::activateWindow(form.window()));
        if (!available) {
            tolvine::test::pressMnemonic(form.window(), 'm');
            form.controls().opnohome->click();
            tolvine::test::pressMnemonic(form.window(), 'm');
        }
        // Generate twice in one run: said the first time only, before the generation box.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(tolvine::test::activateWindow(form.window()));
            tolvine::test::pressMnemonic(form.window(), 'g');
            t.ctx().ftpLogin().unload();
        }
        QStringList titles;
        for (const auto& m : t.dialogs().messages())
            titles << m.title;
        const QStringList generated(2, QStringLiteral("Tolvine Generation stage"));
        if (said.isEmpty()) {
            QCOMPARE(titles, generated);
            continue;
        }
        QCOMPARE(titles, QStringList{QStringLiteral("TolvinePoster IP Linker")} + generated);
        QCOMPARE(t.dialogs().messages().first().text, said);
        QCOMPARE(t.dialogs().messages().first().icon, MessageIcon::Exclamation);
    }

    // With the router chosen the page shows the router's answer: nothing to say of this computer.
    tolvine::test::TestContext t;
    t.localAddress = address;
    t.addressFromRouter = true;
    t.ctx().platform().routerAddress = [] {
        return RouterAddressAnswer{QStringLiteral("203.0.113.5"), QString()};
    };
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    form.cmdsendok_Click();
    t.ctx().ftpLogin().unload();
    QCOMPARE(t.dialogs().messages().size(), 1);
}

QTEST_MAIN(TestRouterWindow)
#include "test_router_window.moc"
