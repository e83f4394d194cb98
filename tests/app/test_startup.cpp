// The real program on a real X display (Xvfb): it opens the setup window with its caption.

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = 20000;

// Asks the process to end and kills it if it is still there after five seconds, so a hanging child
// can't outlive the test. Does nothing for a process that has already ended.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensTheSetupWindowOnARealDisplay();
};

void TestStartup::opensTheSetupWindowOnARealDisplay()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xvfb.isEmpty() || xwininfo.isEmpty())
        QSKIP("Xvfb and xwininfo are needed for a real display");
    // Xvfb picks a free display itself and tells its number: no race with other tests.
    QProcess server;
    // With -displayfd 1, Xvfb writes the number of its display and a line break to standard
    // output, which the loop below collects.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted(10000));
    auto stopServer = qScopeGuard([&] { stop(server); });
    QByteArray told;
    QElapsedTimer started;
    started.start();
    // Waits for the line break, since a read may bring only part of the number. An early exit of
    // Xvfb ends the loop too; with nothing read, toInt() then fails and so does the check.
    while (!told.contains('\n') && started.elapsed() < kWaitMs &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        told += server.readAllStandardOutput();
    }
    bool ok = false;
    const int display = told.trimmed().toInt(&ok);
    QVERIFY2(ok, "Xvfb told no display number");
    const QString name = QStringLiteral(":%1").arg(display);

    QTemporaryDir drive;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TOLVINE_DRIVE_C"), drive.path());
    env.insert(QStringLiteral("TOLVINE_DATA_DIR"), drive.filePath(QStringLiteral("data")));
    QProcess program;
    program.setProcessEnvironment(env);
    // Error output joins standard output, so the message of a failed wait shows both.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter"), {});
    QVERIFY(program.waitForStarted(10000));
    // Guards run in reverse order: the program stops before its temporary drive is deleted and
    // before the X server goes away.
    auto stopProgram = qScopeGuard([&] { stop(program); });

    // xwininfo lists every window: "0x... "Caption": ("tolvineposter" ...)  370x246+194+110".
    const QRegularExpression setupWindow(
        QStringLiteral("\"TolvinePoster IP Linker V2\\.2\": \\(\"tolvineposter\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)"));
    // The captures are width, height, x and y: "370x246+194+110" gives 370, 246, 194 and 110.
    QRegularExpressionMatch found;
    QElapsedTimer clock;
    clock.start();
    // The window may take a while to appear, so the tree is listed again about every 200 ms. A
    // program that exits ends the wait at once.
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
    QVERIFY2(found.hasMatch(), program.readAll().constData());
    // The design's client area is 5550 twips wide and stands at 2910, 1650 twips, not centred.
    QCOMPARE(found.captured(1).toInt(), 370);
    // At 15 twips a pixel, 5550 gives 370, 2910 gives 194 and 1650 gives 110. The height has only
    // a lower bound.
    QVERIFY(found.captured(2).toInt() >= 227);
    QCOMPARE(found.captured(3).toInt(), 194);
    QCOMPARE(found.captured(4).toInt(), 110);
    // A program that showed its window and then ended would otherwise pass.
    QCOMPARE(program.state(), QProcess::Running);
}

// The test process itself needs no display, as it only starts other programs and reads their
// output.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
