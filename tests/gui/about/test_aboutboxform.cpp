#include "base/config/version.h"
#include "gui/about/aboutboxform.h"
#include "gui/platform/twips.h"
#include "gui/setup/pagemakeform.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tolvine;

namespace {
// The box centred by its outer size (its frame included) on the test screen, to the pixel.
void verifyCentred(AboutBoxForm& about)
{
    const QRect outer = about.geometryTwips();
    QCOMPARE(about.client()->size(), QSize(toPx(5520), toPx(4245)));
    QVERIFY(outer.width() >= 5520 && outer.height() >= 4245);
    const int left = tolvine::test::kTestScreenTwips.width() / 2 - outer.width() / 2;
    const int top = tolvine::test::kTestScreenTwips.height() / 2 - outer.height() / 2;
    QCOMPARE(outer.topLeft(), QPoint(toTwips(toPx(left)), toTwips(toPx(top))));
}
} // namespace

class TestAboutBoxForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void centredAtEveryOpening_data();
    void centredAtEveryOpening();
    void design();
    void showingAgainWhileOpenKeepsItsPlace();
    void countsAsAWindowOfTheProgram();
};

void TestAboutBoxForm::centredAtEveryOpening_data()
{
    QTest::addColumn<QString>("closedBy");
    QTest::newRow("closed by its button") << QStringLiteral("button");
    QTest::newRow("closed by the title bar") << QStringLiteral("title bar");
    QTest::newRow("closed by Esc") << QStringLiteral("Esc");
}

void TestAboutBoxForm::centredAtEveryOpening()
{
    QFETCH(QString, closedBy);
    tolvine::test::TestContext t;
    PageMakeForm& setup = t.ctx().pagemake();
    setup.show();
    AboutBoxForm& about = t.ctx().aboutBox();
    QVERIFY(!about.isLoaded());

    setup.controls().aboutbrandel->trigger();
    QVERIFY(about.isVisible());
    verifyCentred(about);

    // Moved away by the user, then closed.
    about.moveTwips(150, 300);
    QCOMPARE(about.geometryTwips().topLeft(), QPoint(150, 300));
    if (closedBy == QLatin1String("title bar")) {
        about.window()->close();
    } else if (closedBy == QLatin1String("Esc")) {
        QVERIFY(tolvine::test::activateWindow(about.window()));
        tolvine::test::pressKey(about.window(), Qt::Key_Escape);
    } else {
        tolvine::test::clickAt(about.controls().cmdquit);
    }
    QVERIFY(!about.isLoaded());
    QVERIFY(setup.isVisible());

    setup.controls().aboutbrandel->trigger();
    QVERIFY(about.isVisible());
    verifyCentred(about);
}

void TestAboutBoxForm::design()
{
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    auto& c = about.controls();
    QWidget* w = about.window();

    QVERIFY(!w->windowTitle().isEmpty());
    QCOMPARE(w->windowType(), Qt::Tool);
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(about.client()->size(), QSize(toPx(5520), toPx(4245)));

    QCOMPARE(c.frabout->title(), QString());
    QCOMPARE(c.Label1->text(), QStringLiteral("TolvinePoster IP Linker v2.2"));
    // The version --version prints.
    QVERIFY(c.Label1->text().endsWith(QLatin1Char('v') + QLatin1String(kVersion)));
    // The design's 12 and 9 points, less only where a wide desktop font would not fit.
    QVERIFY(c.Label1->font().bold());
    QVERIFY(c.Label1->font().pointSizeF() <= 12 && c.Label1->font().pointSizeF() >= 10);
    QCOMPARE(c.Label2->text(), QStringLiteral("Internet IP Posting Software for Windows 95/NT"));
    QVERIFY(c.Label4->font().bold());
    QVERIFY(c.Label4->font().pointSizeF() <= 9 && c.Label4->font().pointSizeF() >= 7);
    QVERIFY(!c.Label3->text().isEmpty());
    QVERIFY(!c.lblcomments->text().isEmpty());
    QVERIFY(!c.Label4->text().isEmpty());
    // The program's icon at its own size, not stretched to the picture's box.
    QCOMPARE(c.Picture1->pixmap().size(), QSize(32, 32));
    QVERIFY(!c.Picture1->hasScaledContents());
    // Every text fits its label: nothing is cut off at the right edge.
    for (QLabel* label : {c.Label1, c.Label2, c.Label3, c.Label4})
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
    QVERIFY(c.cmdquit->sizeHint().width() <= c.cmdquit->width());
}

void TestAboutBoxForm::showingAgainWhileOpenKeepsItsPlace()
{
    // The box exists once: a second request while it is open shows the same box where it is.
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    about.show();
    QLabel* label = about.controls().Label1;
    about.moveTwips(300, 450);
    about.show();
    QCOMPARE(about.controls().Label1, label);
    QCOMPARE(about.geometryTwips().topLeft(), QPoint(300, 450));
}

void TestAboutBoxForm::countsAsAWindowOfTheProgram()
{
    // Open alone, it keeps the program running; closing it, the last window, ends the program.
    tolvine::test::TestContext t;
    AboutBoxForm& about = t.ctx().aboutBox();
    bool openWhileAlone = false;
    QTimer::singleShot(0, &about, [&] {
        about.show();
        QTimer::singleShot(100, &about, [&] {
            openWhileAlone = about.isVisible();
            about.cmdquit_Click();
        });
    });
    // A bound on the wait that dies with the test.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    bound.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(openWhileAlone);
    QVERIFY(!about.isLoaded());
}

QTEST_MAIN(TestAboutBoxForm)
#include "test_aboutboxform.moc"
