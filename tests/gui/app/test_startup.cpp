// The real program on a real X display (Xvfb): it opens the setup window with its caption.

#include "support/base/xvfbdisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Limit for the window search in milliseconds. It is checked only between polls, so an xwininfo
// call begun just before the end can overrun it by up to its own 5 seconds.
constexpr int kWaitMs = 20000;

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensTheSetupWindowOnARealDisplay();
};

void TestStartup::opensTheSetupWindowOnARealDisplay()
{
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (tolvine::test::XvfbDisplay::program().isEmpty() || xwininfo.isEmpty())
        QSKIP("Xvfb and xwininfo are needed for a real display");
    tolvine::test::XvfbDisplay display(QStringLiteral("1024x768x24"));
    QVERIFY2(display.isRunning(), qPrintable(display.error()));
    const QString name = display.name();

    // Declared before the program, so the folder is removed only after the process using it has
    // been stopped.
    QTemporaryDir drive;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    // Overrides a platform such as offscreen inherited from the environment, with which no window
    // would reach the X display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TOLVINE_DRIVE_C"), drive.path());
    env.insert(QStringLiteral("TOLVINE_DATA_DIR"), drive.filePath(QStringLiteral("data")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter"), {});
    QVERIFY(program.waitForStarted(10000));
    // Runs on every way out, a failed QVERIFY included, and before the process, folder and display
    // above are destroyed.
    auto stopProgram = qScopeGuard([&] { tolvine::test::stopProcess(program, 5000); });

    // xwininfo lists every window: "0x... "Caption": ("tolvineposter" ...)  370x246+194+110".
    const QRegularExpression setupWindow(
        QStringLiteral("\"TolvinePoster IP Linker V2\\.2\": "
                       "\\(\"tolvineposter\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)"));
    QRegularExpressionMatch found;
    QElapsedTimer clock;
    clock.start();
    // Ends early if the program exits, so a crash at startup fails at once with its output. An
    // xwininfo run that fails gives no match and is tried again.
    while (!found.hasMatch() && clock.elapsed() < kWaitMs && program.state() == QProcess::Running) {
        QProcess info;
        QProcessEnvironment infoEnv = env;
        info.setProcessEnvironment(infoEnv);
        info.start(xwininfo, {QStringLiteral("-root"), QStringLiteral("-tree")});
        info.waitForFinished(5000);
        found = setupWindow.match(QString::fromLocal8Bit(info.readAllStandardOutput()));
        if (!found.hasMatch())
            QTest::qWait(200);
    }
    // Must come before the captures are read: without a match they are empty and toInt gives 0.
    QVERIFY2(found.hasMatch(), program.readAll().constData());
    // The design's client area is 5550 twips wide and stands at 2910, 1650 twips, not centred.
    QCOMPARE(found.captured(1).toInt(), 370);
    QVERIFY(found.captured(2).toInt() >= 227);
    // At 15 twips to the pixel, 5550 / 15 = 370, 2910 / 15 = 194 and 1650 / 15 = 110.
    QCOMPARE(found.captured(3).toInt(), 194);
    QCOMPARE(found.captured(4).toInt(), 110);
    QCOMPARE(program.state(), QProcess::Running);
}

// The test needs no GUI application of its own, as only the child processes connect to the
// display.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
