/*
 * Tests how a form is loaded, shown and unloaded, using the about box, and checks the twips
 * arithmetic that centres windows. Each form test makes a fresh context, so the box starts out
 * unloaded. Asking for its controls or showing it loads it; unloading, closing the window or the
 * quit button takes it back to unloaded. Because controls() itself loads, isLoaded() has to be
 * asked first.
 */
#include "gui/about/aboutboxform.h"
#include "gui/platform/twips.h"
#include "support/gui/testcontext.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tolvine;

class TestForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twipsConversionAndCentring_data();
    void twipsConversionAndCentring();
    void touchingAControlLoadsWithoutShowing();
    void unloadDestroysControlsAndReloadStartsFromDesign();
    void titleBarCloseUnloads();
    void modalShowWaitsUntilClosed();
};

void TestForm::twipsConversionAndCentring_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("origin");
    QTest::newRow("even") << 12000 << 5520 << 3240;
    // The remainder is dropped from each size before subtracting: 12000 / 2 - 5521 / 2 = 6000 -
    // 2760 = 3240. Halving the difference, 6479, would give 3239.
    QTest::newRow("odd window drops remainder") << 12000 << 5521 << 3240;
    QTest::newRow("odd screen drops remainder") << 12001 << 5520 << 3240;
    QTest::newRow("window larger than screen") << 3000 << 5000 << -1000;
}

void TestForm::twipsConversionAndCentring()
{
    QFETCH(int, screen);
    QFETCH(int, window);
    QFETCH(int, origin);
    QCOMPARE(centredOrigin(screen, window), origin);
    QCOMPARE(toPx(5550), 370);
    QCOMPARE(toTwips(370), 5550);
}

void TestForm::touchingAControlLoadsWithoutShowing()
{
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    QVERIFY(!about.isLoaded());
    QCOMPARE(about.controls().Label1->text(), QStringLiteral("TolvinePoster IP Linker v2.2"));
    QVERIFY(about.isLoaded());
    QVERIFY(!about.isVisible());
}

void TestForm::unloadDestroysControlsAndReloadStartsFromDesign()
{
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    // A QPointer turns null when its label is destroyed, so it can be tested after the unload.
    QPointer<QLabel> label = about.controls().Label3;
    label->setText(QStringLiteral("changed"));
    about.unload();
    QVERIFY(!about.isLoaded());
    // The form counts as unloaded at once, but its controls may be destroyed later from the event
    // loop, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(label.isNull(), 5000);
    QCOMPARE(about.controls().Label3->text(), QStringLiteral("Version 2.2 for Linux"));
}

void TestForm::titleBarCloseUnloads()
{
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    QVERIFY(about.isVisible());
    about.window()->close();
    QVERIFY(!about.isLoaded());
}

void TestForm::modalShowWaitsUntilClosed()
{
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    bool wasModal = false;
    // showModal() does not return until the box is closed, so the check and the click are queued
    // beforehand and run in its event loop.
    QTimer::singleShot(0, &about, [&] {
        wasModal = about.window()->isModal() && about.isVisible();
        about.controls().cmdquit->click();
    });
    about.showModal();
    QVERIFY(wasModal);
    QVERIFY(!about.isLoaded());
}

QTEST_MAIN(TestForm)
#include "test_form.moc"
