// The whole road as a person takes it, on a real X display (Xvfb) with real X input (XTest,
// through xdotool): the setup wizard by its access key, Generate, the login dialog by keyboard,
// the upload to a loopback FTP server, "All Done!", then the page's own address typed into the
// launcher and opened in the browser window. Message boxes are the real ones, answered by key.

#include "support/base/ftpserver.h"
#include "support/base/httpserver.h"
#include "support/base/serverprocess.h"
#include "support/base/xvfbdisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The first start of the web engine on a slow machine takes a while; everything else far less.
constexpr int kWaitMs = 30000;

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
            const QString found = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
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

    // The window's frame on the screen (the window manager's frame extents around its client
    // area), or an empty rectangle when it can't be read.
    QRect frame(const QString& window) const
    {
        // xwininfo gives the client area's place on the screen (xdotool counts a reparented
        // window's offset twice).
        QProcess info;
        info.setProcessEnvironment(env_);
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        if (!info.waitForFinished(10000))
            return {};
        const QString shell = QString::fromLocal8Bit(info.readAllStandardOutput());
        auto value = [&](const QString& key) {
            const QRegularExpression line(QStringLiteral("^\\s*%1:\\s*(-?\\d+)$").arg(key),
                                          QRegularExpression::MultilineOption);
            return line.match(shell).captured(1).toInt();
        };
        const QRect client(value(QStringLiteral("Absolute upper-left X")),
                           value(QStringLiteral("Absolute upper-left Y")),
                           value(QStringLiteral("Width")), value(QStringLiteral("Height")));
        QProcess xprop;
        xprop.setProcessEnvironment(env_);
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
        if (!xprop.waitForFinished(10000) || client.isEmpty())
            return {};
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const QStringList e = QString::fromLatin1(xprop.readAllStandardOutput())
                                  .section(QLatin1Char('='), 1)
                                  .split(QLatin1Char(','));
        if (e.size() != 4)
            return {};
        return client.adjusted(-e[0].trimmed().toInt(), -e[2].trimmed().toInt(),
                               e[1].trimmed().toInt(), e[3].trimmed().toInt());
    }

    // Empty when the window's frame sits in the middle of the 1280 x 1024 screen (to the pixel
    // the whole-twips rule allows), else where it is.
    QString offCentre(const QString& window) const
    {
        QRect f;
        auto centred = [&] {
            f = frame(window);
            return f.isValid() && f.width() > 0 && qAbs((1280 - f.width()) / 2 - f.left()) <= 1 &&
                   qAbs((1024 - f.height()) / 2 - f.top()) <= 1;
        };
        // The window manager frames a window a moment after it is mapped.
        if (QTest::qWaitFor(centred, 5000))
            return {};
        return QStringLiteral("%1 x %2 frame at %3, %4 (centred: %5, %6)")
            .arg(f.width())
            .arg(f.height())
            .arg(f.left())
            .arg(f.top())
            .arg((1280 - f.width()) / 2)
            .arg((1024 - f.height()) / 2);
    }

private:
    QString xdotool_;
    QProcessEnvironment env_;
};

} // namespace

// The real program on its own Xvfb display, with a loopback FTP server whose "/incoming" takes
// anonymous uploads and a web server that serves that folder; its files in a temporary folder.
class RealProgram
{
public:
    RealProgram()
    {
        ftpOptions_.anonymousUpload = QStringLiteral("/incoming");
        ftp = std::make_unique<tolvine::test::FtpServer>(ftpOptions_);
    }
    ~RealProgram() { tolvine::test::stopProcess(program, 5000); }

    // Starts the display and the program; empty, or why not.
    QString start(const QString& xdotool)
    {
        if (!temp_.isValid())
            return QStringLiteral("no temporary folder");
        driveC = temp_.filePath(QStringLiteral("c"));
        const QString home = temp_.filePath(QStringLiteral("home"));
        screenDir_ = temp_.filePath(QStringLiteral("screen"));
        QDir().mkpath(driveC);
        QDir().mkpath(home);
        QDir().mkpath(screenDir_);

        display_ = std::make_unique<tolvine::test::XvfbDisplay>(QStringLiteral("1280x1024x24"),
                                                                screenDir_);
        if (!display_->isRunning())
            return display_->error();
        const QString name = display_->name();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Nothing goes through a proxy: every address of the road is on this machine.
        for (const char* proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                                  "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"})
            env.remove(QString::fromLatin1(proxy));
        env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
        env.insert(QStringLiteral("DISPLAY"), name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                   QStringLiteral("--disable-gpu --no-proxy-server"));
        env.insert(QStringLiteral("TOLVINE_HOME"), home);
        env.insert(QStringLiteral("TOLVINE_DRIVE_C"), driveC);
        env.insert(QStringLiteral("TOLVINE_DATA_DIR"), temp_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp_.path());
        // No desktop's text editor: the read-me opens in the program's own text window.
        for (const char* dir : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"})
            env.insert(QString::fromLatin1(dir), temp_.filePath(QStringLiteral("xdg")));
        env.remove(QStringLiteral("VISUAL"));
        env.remove(QStringLiteral("EDITOR"));
        x = std::make_unique<XInput>(xdotool, env);
        QFile readme(home + QStringLiteral("/tolvine.hlp"));
        if (!readme.open(QIODevice::WriteOnly) || readme.write("The read-me.\n") < 0)
            return QStringLiteral("no read-me");
        readme.close();

        // A window manager frames the windows, as on a desktop.
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (!openbox.isEmpty()) {
            windowManager_.prepare().setProcessEnvironment(env);
            QString why;
            if (!windowManager_.start(openbox, {QStringLiteral("--sm-disable")}, 10000, &why))
                return QStringLiteral("openbox did not start: ") + why;
            const bool managing = QTest::qWaitFor(
                [&] {
                    QProcess xprop;
                    xprop.setProcessEnvironment(env);
                    xprop.start(
                        QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    return xprop.waitForFinished(5000) &&
                           xprop.readAllStandardOutput().contains("window id");
                },
                10000);
            if (!managing)
                return QStringLiteral("openbox does not manage the display");
        }

        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter"), {});
        if (!program.waitForStarted(10000))
            return QStringLiteral("the program did not start");
        return {};
    }

    // What a failed wait shows: the windows on the screen and what the program wrote.
    QByteArray failure(const char* what)
    {
        return QByteArray(what) + "\n  windows: " + x->windowNames().toLocal8Bit() +
               "\n  program: " + program.readAll();
    }

    // A picture of the whole screen, kept when TOLVINE_TEST_SHOTS names a folder.
    void screenshot(const QString& step)
    {
        const QString shots = qEnvironmentVariable("TOLVINE_TEST_SHOTS");
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        const QString test = QString::fromLatin1(QTest::currentTestFunction());
        QFile::copy(screenDir_ + QStringLiteral("/Xvfb_screen0"),
                    QStringLiteral("%1/%2-%3-%4.xwd")
                        .arg(shots, test)
                        .arg(++shot_, 2, 10, QLatin1Char('0'))
                        .arg(step));
    }

    // Notes a window whose frame is not centred; only a window manager gives frames.
    void checkCentred(const QString& window, const QString& what)
    {
        if (!windowManager_.isRunning())
            return;
        const QString off = x->offCentre(window);
        if (!off.isEmpty())
            offCentre << what + QStringLiteral(": ") + off;
    }
    bool managed() const { return windowManager_.isRunning(); }

    QByteArray page() const
    {
        QFile file(driveC + QStringLiteral("/tolvine.htm"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<tolvine::test::FtpServer> ftp;
    std::unique_ptr<XInput> x;
    QProcess program;
    QStringList offCentre;
    QString driveC;

private:
    tolvine::test::FtpServer::Options ftpOptions_;
    QTemporaryDir temp_;
    std::unique_ptr<tolvine::test::XvfbDisplay> display_;
    tolvine::test::ServerProcess windowManager_;
    QString screenDir_;
    int shot_ = 0;
};

// Both roads start at the setup window: its four steps by the access key of "&Move on to the
// Next Step >>", then "&Generate and Send >>" and Enter on its box, up to the login dialog.
#define START_PROGRAM(p)                                                                           \
    const QString xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));            \
    if (tolvine::test::XvfbDisplay::program().isEmpty() || xdotool_.isEmpty())                     \
        QSKIP("Xvfb and xdotool are needed for real X input");                                     \
    RealProgram p;                                                                                 \
    if (!(p).ftp->isRunning())                                                                     \
        QSKIP(qPrintable(QStringLiteral("no FTP server: ") + (p).ftp->error()));                   \
    {                                                                                              \
        const QString why_ = (p).start(xdotool_);                                                  \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                \
    }

namespace {

// Enter on the generation box; the login dialog comes.
QString generate(RealProgram& p)
{
    p.x->keys({QStringLiteral("alt+g")});
    // On a machine with a private address the warning about it comes first, once a run.
    const QString first =
        p.x->waitForWindow(QStringLiteral("^(Tolvine Generation stage|TolvinePoster IP Linker)$"));
    if (!first.isEmpty() && p.x->run({QStringLiteral("getwindowname"), first}) ==
                                QLatin1String("TolvinePoster IP Linker")) {
        p.x->focus(first);
        p.x->keys({QStringLiteral("Return")});
    }
    const QString generated = p.x->waitForWindow(QStringLiteral("^Tolvine Generation stage$"));
    if (generated.isEmpty())
        return {};
    p.screenshot(QStringLiteral("generated"));
    p.checkCentred(generated, QStringLiteral("the generation box"));
    p.x->focus(generated);
    p.x->keys({QStringLiteral("Return")});
    const QString login = p.x->waitForWindow(QStringLiteral("^TolvinePoster Link page transfer$"));
    if (!login.isEmpty())
        p.checkCentred(login, QStringLiteral("the login dialog"));
    return login;
}

// The login by keyboard: Alt+A for an anonymous login, Tab to the site and the directory, each
// typed over, then Enter for the default button.
void logInAnonymously(RealProgram& p, const QString& login, const QString& dir)
{
    p.x->focus(login);
    p.x->keys({QStringLiteral("alt+a"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    p.x->type(p.ftp->host());
    p.x->keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    p.x->type(dir);
    p.screenshot(QStringLiteral("login"));
    p.x->keys({QStringLiteral("Return")});
}

} // namespace

class TestWholeRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromTheWizardToThePublishedPage();
    void aPageNotSentLeadsBackForAnotherTry();

private:
    QString setupSteps(RealProgram& p);
    bool aboutAndReadme(RealProgram& p, const QString& setup);
};

// The About box by its shortcut, closed by Esc; the read-me in the program's own text window,
// closed by Esc too. Both centred.
bool TestWholeRoad::aboutAndReadme(RealProgram& p, const QString& setup)
{
    p.x->focus(setup);
    p.x->keys({QStringLiteral("ctrl+a")});
    const QString about = p.x->waitForWindow(QStringLiteral("^About TolvinePoster$"));
    if (about.isEmpty())
        return false;
    p.screenshot(QStringLiteral("about"));
    p.checkCentred(about, QStringLiteral("the About box"));
    p.x->focus(about);
    p.x->keys({QStringLiteral("Escape")});
    if (!QTest::qWaitFor(
            [&] {
                return p.x->waitForWindow(QStringLiteral("^About TolvinePoster$"), 0).isEmpty();
            },
            kWaitMs))
        return false;

    p.x->focus(setup);
    p.x->keys({QStringLiteral("ctrl+h")});
    const QString readme = p.x->waitForWindow(QStringLiteral("tolvine\\.hlp$"));
    if (readme.isEmpty())
        return false;
    p.screenshot(QStringLiteral("readme"));
    p.checkCentred(readme, QStringLiteral("the read-me window"));
    p.x->focus(readme);
    p.x->keys({QStringLiteral("Escape")});
    return QTest::qWaitFor(
        [&] { return p.x->waitForWindow(QStringLiteral("tolvine\\.hlp$"), 0).isEmpty(); }, kWaitMs);
}

// The setup window through its four steps; its window id, or empty.
QString TestWholeRoad::setupSteps(RealProgram& p)
{
    const QString setup = p.x->waitForWindow(QStringLiteral("^TolvinePoster IP Linker V2\\.2$"));
    if (setup.isEmpty())
        return {};
    p.screenshot(QStringLiteral("setup"));
    if (!aboutAndReadme(p, setup))
        return {};
    const QStringList steps{QStringLiteral("^Pick header graphic to use$"),
                            QStringLiteral("^Pick what appears here on the page$"),
                            QStringLiteral("^Verify your link settings$"),
                            QStringLiteral("^Generate and send when ready\\.$")};
    for (const QString& step : steps) {
        p.x->focus(setup);
        p.x->keys({QStringLiteral("alt+m")});
        if (p.x->waitForWindow(step) != setup)
            return {};
    }
    p.screenshot(QStringLiteral("last-step"));
    p.checkCentred(setup, QStringLiteral("the setup window at its last step"));
    return setup;
}

void TestWholeRoad::fromTheWizardToThePublishedPage()
{
    START_PROGRAM(p);
    // The published folder, served over HTTP as a web space serves it.
    tolvine::test::HttpServer web;
    QVERIFY(web.isListening());
    web.serveFile(QStringLiteral("/incoming/tolvine.htm"),
                  p.ftp->localPath(QStringLiteral("/incoming/tolvine.htm")));
    web.serveFile(QStringLiteral("/incoming/home.gif"),
                  QStringLiteral(TOLVINE_SOURCE_DIR "/resources/banner.png"), "image/png");
    const QString published = web.url(QStringLiteral("/incoming/tolvine.htm"));

    QVERIFY2(!setupSteps(p).isEmpty(), p.failure("the setup steps").constData());
    const QString login = generate(p);
    QVERIFY2(!login.isEmpty(), p.failure("no login dialog").constData());
    QVERIFY(p.page().contains("IP STAMP"));
    logInAnonymously(p, login, QStringLiteral("/incoming"));

    const QString done = p.x->waitForWindow(QStringLiteral("^All Done!$"));
    QVERIFY2(!done.isEmpty(), p.failure("no \"All Done!\"").constData());
    p.screenshot(QStringLiteral("all-done"));
    p.checkCentred(done, QStringLiteral("\"All Done!\""));
    QCOMPARE(p.ftp->readFile(QStringLiteral("/incoming/tolvine.htm")), p.page());
    p.x->focus(done);
    p.x->keys({QStringLiteral("Return")});

    // The launcher: the site box has the focus; the page's own address typed over its text.
    const QString launcher =
        p.x->waitForWindow(QStringLiteral("^Enter link below or select from the list$"));
    QVERIFY2(!launcher.isEmpty(), p.failure("no launcher").constData());
    QVERIFY2(p.x->waitForWindow(QStringLiteral("^Uploading"), 0).isEmpty(),
             p.failure("the transfer window stayed").constData());
    p.checkCentred(launcher, QStringLiteral("the launcher"));
    p.x->focus(launcher);
    p.x->keys({QStringLiteral("ctrl+a")});
    p.x->type(published);
    p.screenshot(QStringLiteral("launcher"));
    p.x->keys({QStringLiteral("Return")});

    // The browser window shows the page: the view fetched it and the picture it names.
    const QString browser = p.x->waitForWindow(QStringLiteral("^TolvineSurf$"));
    QVERIFY2(!browser.isEmpty(), p.failure("no browser window").constData());
    p.checkCentred(browser, QStringLiteral("the browser"));
    QTRY_VERIFY2_WITH_TIMEOUT(web.requestCount(QStringLiteral("/incoming/home.gif")) >= 1,
                              p.failure("the page was not shown").constData(), kWaitMs);
    QVERIFY(web.requestCount(QStringLiteral("/incoming/tolvine.htm")) >= 1);
    // Let the view draw before the picture of the screen.
    QTest::qWait(1000);
    p.screenshot(QStringLiteral("browser"));
    QVERIFY2(p.x->waitForWindow(QStringLiteral("^Ouch!$"), 0).isEmpty(),
             p.failure("the address was refused").constData());
    QCOMPARE(p.program.state(), QProcess::Running);
    QVERIFY2(p.offCentre.isEmpty(), qPrintable(p.offCentre.join(QStringLiteral("; "))));
}

// A directory that is not there: the real box is answered with Enter, the transfer window
// stays, Esc closes it and the setup window has the keyboard again; the next try sends.
void TestWholeRoad::aPageNotSentLeadsBackForAnotherTry()
{
    START_PROGRAM(p);
    const QString setup = setupSteps(p);
    QVERIFY2(!setup.isEmpty(), p.failure("the setup steps").constData());
    QString login = generate(p);
    QVERIFY2(!login.isEmpty(), p.failure("no login dialog").constData());
    logInAnonymously(p, login, QStringLiteral("/nowhere"));

    const QString refused = p.x->waitForWindow(QStringLiteral("^TolvinePoster IP Linker$"));
    QVERIFY2(!refused.isEmpty(), p.failure("no \"Unable to change directory\"").constData());
    p.screenshot(QStringLiteral("refused"));
    p.x->focus(refused);
    p.x->keys({QStringLiteral("Return")});
    const QString transfer = p.x->waitForWindow(QStringLiteral("^Uploading"));
    QVERIFY2(!transfer.isEmpty(), p.failure("the transfer window went").constData());
    QVERIFY(p.x->waitForWindow(QStringLiteral("^All Done!$"), 0).isEmpty());
    QTest::qWait(300);
    p.screenshot(QStringLiteral("not-sent"));

    p.x->focus(transfer);
    p.x->keys({QStringLiteral("Escape")});
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return p.x->waitForWindow(QStringLiteral("^Uploading"), 0).isEmpty(); }, kWaitMs),
        p.failure("Esc left the transfer window").constData());
    // The setup window was shown again, which gives it the keyboard.
    QVERIFY2(QTest::qWaitFor([&] { return p.x->run({QStringLiteral("getwindowfocus")}) == setup; },
                             kWaitMs),
             p.failure("the setup window did not come back").constData());
    p.screenshot(QStringLiteral("back"));

    // Another try, all from the keyboard again, sends the page.
    login = generate(p);
    QVERIFY2(!login.isEmpty(), p.failure("no login dialog at the second try").constData());
    logInAnonymously(p, login, QStringLiteral("/incoming"));
    const QString done = p.x->waitForWindow(QStringLiteral("^All Done!$"));
    QVERIFY2(!done.isEmpty(), p.failure("no \"All Done!\" at the second try").constData());
    QCOMPARE(p.ftp->readFile(QStringLiteral("/incoming/tolvine.htm")), p.page());
    p.x->focus(done);
    p.x->keys({QStringLiteral("Return")});
    QVERIFY2(
        !p.x->waitForWindow(QStringLiteral("^Enter link below or select from the list$")).isEmpty(),
        p.failure("no launcher").constData());
}

QTEST_GUILESS_MAIN(TestWholeRoad)
#include "test_wholeroad.moc"
