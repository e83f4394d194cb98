// The whole road as a person takes it, on a real X display (Xvfb) with real X input (XTest,
// through xdotool): the setup wizard by its access key, Generate, the login dialog by keyboard,
// the upload to a loopback FTP server, "All Done!", then the page's own address typed into the
// launcher and opened in the browser window. Message boxes are the real ones, answered by key.

#include "support/ftpserver.h"
#include "support/httpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The first start of the web engine on a slow machine takes a while; everything else far less.
constexpr int kWaitMs = 30000;

int freeDisplay()
{
    for (int n = 140; n < 200; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return n;
    }
    return -1;
}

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

// The keyboard and mouse of the X display: xdotool sends its input through XTest, so the
// program gets it from the X server exactly as it gets a person's.
class XInput
{
public:
    XInput(QString xdotool, QProcessEnvironment env) : xdotool_(std::move(xdotool)), env_(env) {}

    QString run(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(xdotool_, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    // The first mapped window whose name matches the pattern, once there is one; empty when
    // none comes within the time. The test's own servers keep answering meanwhile.
    QString waitForWindow(const QString& pattern, int ms = kWaitMs) const
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const QString found =
                run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), pattern})
                    .section(QLatin1Char('\n'), 0, 0);
            if (!found.isEmpty())
                return found;
            QTest::qWait(100);
        } while (clock.elapsed() < ms);
        return {};
    }

    // The names of every mapped window, for the message of a failed wait.
    QString windowNames() const
    {
        QStringList names;
        const QStringList ids = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral(".")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids)
            names << run({QStringLiteral("getwindowname"), id});
        return names.join(QStringLiteral(" | "));
    }

    // The window gets the keyboard, as a window manager gives it to the window clicked on.
    void focus(const QString& window) const
    {
        run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }
    void keys(const QStringList& keys) const
    {
        run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
            keys);
    }
    void type(const QString& text) const
    {
        run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

private:
    QString xdotool_;
    QProcessEnvironment env_;
};

} // namespace

class TestWholeRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromTheWizardToThePublishedPage();
};

void TestWholeRoad::fromTheWizardToThePublishedPage()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb and xdotool are needed for real X input");
    test::FtpServer::Options ftpOptions;
    ftpOptions.anonymousUpload = QStringLiteral("/incoming");
    test::FtpServer ftp(ftpOptions);
    if (!ftp.isRunning())
        QSKIP(qPrintable(QStringLiteral("no FTP server: ") + ftp.error()));

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString driveC = temp.filePath(QStringLiteral("c"));
    const QString home = temp.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(driveC) && QDir().mkpath(home));
    // Screenshots of each step go here when asked for, as XWD files of the whole screen.
    const QString shots = qEnvironmentVariable("TOLVINE_TEST_SHOTS");
    const QString screenDir = temp.filePath(QStringLiteral("screen"));
    QVERIFY(QDir().mkpath(screenDir));

    const int display = freeDisplay();
    QVERIFY(display > 0);
    const QString name = QStringLiteral(":%1").arg(display);
    QProcess server;
    server.start(xvfb, {name, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-fbdir"), screenDir});
    QVERIFY(server.waitForStarted(10000));
    auto stopServer = qScopeGuard([&] { stop(server); });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)),
                             kWaitMs);
    int shot = 0;
    auto screenshot = [&](const QString& step) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        QFile::copy(screenDir + QStringLiteral("/Xvfb_screen0"),
                    QStringLiteral("%1/%2-%3.xwd").arg(shots).arg(++shot, 2, 10, QLatin1Char('0')).arg(step));
    };

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing goes through a proxy: every address of the road is on this machine.
    for (const char* proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(proxy));
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
               QStringLiteral("--disable-gpu --no-proxy-server"));
    env.insert(QStringLiteral("TOLVINE_HOME"), home);
    env.insert(QStringLiteral("TOLVINE_DRIVE_C"), driveC);
    env.insert(QStringLiteral("TOLVINE_DATA_DIR"), temp.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.path());
    const XInput x(xdotool, env);

    // The published folder, served over HTTP as a web space serves it.
    tolvine::test::HttpServer web;
    QVERIFY(web.isListening());
    web.serveFile(QStringLiteral("/incoming/tolvine.htm"),
                  ftp.localPath(QStringLiteral("/incoming/tolvine.htm")));
    web.serveFile(QStringLiteral("/incoming/home.gif"),
                  QStringLiteral(TOLVINE_SOURCE_DIR "/resources/banner.png"), "image/png");
    const QString published = web.url(QStringLiteral("/incoming/tolvine.htm"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter"), {});
    QVERIFY(program.waitForStarted(10000));
    auto stopProgram = qScopeGuard([&] { stop(program); });
    auto failure = [&](const char* what) {
        return QByteArray(what) + "\n  windows: " + x.windowNames().toLocal8Bit() +
               "\n  program: " + program.readAll();
    };

    // The setup window: four steps by the access key of "&Move on to the Next Step >>".
    const QString setup = x.waitForWindow(QStringLiteral("^TolvinePoster IP Linker V2\\.2$"));
    QVERIFY2(!setup.isEmpty(), failure("no setup window").constData());
    screenshot(QStringLiteral("setup"));
    const QStringList steps{QStringLiteral("^Pick header graphic to use$"),
                            QStringLiteral("^Pick what appears here on the page$"),
                            QStringLiteral("^Verify your link settings$"),
                            QStringLiteral("^Generate and send when ready\\.$")};
    for (const QString& step : steps) {
        x.focus(setup);
        x.keys({QStringLiteral("alt+m")});
        QVERIFY2(x.waitForWindow(step) == setup, failure(qPrintable(step)).constData());
    }
    screenshot(QStringLiteral("last-step"));

    // "&Generate and Send >>" writes the page; its box is answered with Enter.
    x.keys({QStringLiteral("alt+g")});
    const QString generated = x.waitForWindow(QStringLiteral("^Tolvine Generation stage$"));
    QVERIFY2(!generated.isEmpty(), failure("no generation box").constData());
    QVERIFY(QFileInfo::exists(driveC + QStringLiteral("/tolvine.htm")));
    screenshot(QStringLiteral("generated"));
    x.focus(generated);
    x.keys({QStringLiteral("Return")});

    // The login dialog, by keyboard: Alt+A for an anonymous login, Tab to the site and the
    // directory, each typed over, then Enter for the default button.
    const QString login = x.waitForWindow(QStringLiteral("^TolvinePoster Link page transfer$"));
    QVERIFY2(!login.isEmpty(), failure("no login dialog").constData());
    x.focus(login);
    x.keys({QStringLiteral("alt+a"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    x.type(ftp.host());
    x.keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    x.type(QStringLiteral("/incoming"));
    screenshot(QStringLiteral("login"));
    x.keys({QStringLiteral("Return")});

    const QString done = x.waitForWindow(QStringLiteral("^All Done!$"));
    QVERIFY2(!done.isEmpty(), failure("no \"All Done!\"").constData());
    screenshot(QStringLiteral("all-done"));
    QFile page(driveC + QStringLiteral("/tolvine.htm"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray sent = page.readAll();
    QVERIFY(sent.contains("IP STAMP"));
    QCOMPARE(ftp.readFile(QStringLiteral("/incoming/tolvine.htm")), sent);
    x.focus(done);
    x.keys({QStringLiteral("Return")});

    // The launcher: the site box has the focus; the page's own address typed over its text.
    const QString launcher =
        x.waitForWindow(QStringLiteral("^Enter link below or select from the list$"));
    QVERIFY2(!launcher.isEmpty(), failure("no launcher").constData());
    QVERIFY2(x.waitForWindow(QStringLiteral("^Uploading"), 0).isEmpty(),
             failure("the transfer window stayed").constData());
    x.focus(launcher);
    x.keys({QStringLiteral("ctrl+a")});
    x.type(published);
    screenshot(QStringLiteral("launcher"));
    x.keys({QStringLiteral("Return")});

    // The browser window shows the page: the view fetched it and the picture it names.
    const QString browser = x.waitForWindow(QStringLiteral("^TolvineSurf$"));
    QVERIFY2(!browser.isEmpty(), failure("no browser window").constData());
    QTRY_VERIFY2_WITH_TIMEOUT(web.requestCount(QStringLiteral("/incoming/home.gif")) >= 1,
                              failure("the page was not shown").constData(), kWaitMs);
    QVERIFY(web.requestCount(QStringLiteral("/incoming/tolvine.htm")) >= 1);
    // Let the view draw before the picture of the screen.
    QTest::qWait(1000);
    screenshot(QStringLiteral("browser"));
    QVERIFY2(x.waitForWindow(QStringLiteral("^Ouch!$"), 0).isEmpty(),
             failure("the address was refused").constData());
    QCOMPARE(program.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestWholeRoad)
#include "test_wholeroad.moc"
