// "Keep Page Current" as a user meets it: the last item of the setup window's Options menu
// writes the session's autostart entry; a page sent with it ticked is kept current from the
// tray, the password in the desktop's keyring and in no file; with no keyring the program
// asks and says so; with a tray host under Xvfb, the page follows a changed address with the
// windows closed, and the tray's tool tip says so.

#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "gui/tray/autostart.h"
#include "gui/tray/keepcurrenttray.h"
#include "gui/tray/keptdestination.h"
#include "gui/tray/keyring.h"
#include "support/base/files.h"
#include "support/base/ftpserver.h"
#include "support/base/isolatednetwork.h"
#include "support/base/serverprocess.h"
#include "support/base/xvfbdisplay.h"
#include "support/gui/testcontext.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using tolvine::KeepCurrentTray;
using tolvine::KeptDestination;
using tolvine::test::FtpServer;
using tolvine::test::ScriptedDialogs;
using tolvine::test::TestContext;

namespace {

// Each test runs in two processes. The first finds this variable unset, starts the same executable
// under dbus-run-session with the variable set, and turns the child's result into its own; the
// child finds it set and goes on into the test body. That keeps the bus, the keyring and HOME of
// one test apart from the desktop's and from the other tests'.
constexpr const char* kSessionEnv = "TOLVINE_TEST_PRIVATE_SESSION";
constexpr const char* kKeyringPassword = "test-keyring-unlock";

bool inPrivateSession()
{
    return !qEnvironmentVariableIsEmpty(kSessionEnv);
}

// The outcome of the child run. The macro looks at skipped first and then at passed, so with both
// false the test fails and output is the text of the failure.
struct Rerun
{
    bool skipped = false;
    bool passed = false;
    QByteArray output;
};

// This test function again, in a D-Bus session of its own (dbus-run-session) with HOME in a
// fresh folder; with ownNetwork, in network and process namespaces of its own too.
Rerun rerunInPrivateSession(const QString& function, const QProcessEnvironment& extra,
                            bool ownNetwork, const QString& home)
{
    Rerun r;
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()) {
        r.skipped = true;
        r.output = "dbus-run-session is not installed";
        return r;
    }
    // The caller's extra values are laid over the system's, and the session's own come after them,
    // so extra can't replace HOME or the variable that marks the child. Without that mark the
    // child would start yet another run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    env.insert(QString::fromLatin1(kSessionEnv), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    // The XDG folders are set as well as HOME, because a value inherited from the desktop would
    // win over the defaults under HOME, and the tests would then write to the real user's
    // configuration.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    const QString runtime = home + QStringLiteral("/run");
    QDir().mkpath(runtime);
    // The runtime folder has to be its owner's alone (mode 0700), as the XDG rules ask; programs
    // that use it may complain or refuse otherwise.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The function's name as the only argument makes Qt Test run that one function in the child.
    QStringList command{QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                        QCoreApplication::applicationFilePath(), function};
    if (ownNetwork) {
        env.insert(QStringLiteral("TOLVINE_TEST_ISOLATED_NETWORK"), QStringLiteral("1"));
        // unshare goes outermost, so the bus daemon and the test both live inside the namespaces.
        // Mapping the user to root (-r) gives the rights to set up links and routes there, and
        // --kill-child makes sure that killing unshare also ends what runs beneath it.
        command = QStringList{QStringLiteral("unshare"),      QStringLiteral("-rn"),
                              QStringLiteral("--pid"),        QStringLiteral("--fork"),
                              QStringLiteral("--mount-proc"), QStringLiteral("--kill-child")} +
                  command;
    }
    QProcess child;
    child.setProcessEnvironment(env);
    // Errors of unshare go to standard error; merging the channels puts them in output, where the
    // check for "unshare:" below looks for them.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(command.first(), command.mid(1));
    if (!child.waitForStarted(10000)) {
        // The output stays empty here, and the macro then gives its own general reason for the
        // skip.
        r.skipped = true;
        return r;
    }
    // Waits up to four minutes with events still being processed, which is shorter than Qt Test's
    // default limit of five minutes for a function. A hanging child is therefore reported here
    // with what it printed so far.
    if (!QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 240000)) {
        child.kill();
        child.waitForFinished(5000);
        r.output = "the run in a private session did not finish: " + child.readAll();
        return r;
    }
    r.output = child.readAll();
    // Output that begins with the tool's own name means the namespaces could not be made, so the
    // test never started. This counts as a skip, not as a failure.
    if (r.output.startsWith("unshare:")) {
        r.skipped = true;
        return r;
    }
    // qExec returns the number of failed tests, so zero means that none failed. A child that
    // skipped also exits with zero, which is why the macro searches the output of a passed run for
    // a skip line.
    r.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return r;
}

// Put first in a test: runs it again in a private session (see above) and reports that run.
#define IN_PRIVATE_SESSION(extra, ownNetwork)                                                      \
    QTemporaryDir home_;                                                                           \
    do {                                                                                           \
        if (!inPrivateSession()) {                                                                 \
            const Rerun run_ =                                                                     \
                rerunInPrivateSession(QString::fromLatin1(QTest::currentTestFunction()), (extra),  \
                                      (ownNetwork), home_.path());                                 \
            if (run_.skipped)                                                                      \
                QSKIP(run_.output.isEmpty() ? "no private session or namespaces can be made here"  \
                                            : run_.output.constData());                            \
            for (const QByteArray& line : run_.output.split('\n')) {                               \
                if (line.startsWith("QINFO"))                                                      \
                    qInfo("%s", line.mid(line.indexOf(')') + 1).trimmed().constData());            \
            }                                                                                      \
            if (run_.passed && run_.output.contains("SKIP   :"))                                   \
                QSKIP(run_.output.constData());                                                    \
            QVERIFY2(run_.passed, run_.output.constData());                                        \
            return;                                                                                \
        }                                                                                          \
    } while (false)

// A real keyring for this session: gnome-keyring-daemon's secrets, its login keyring made and
// unlocked with a test password.
class KeyringDaemon
{
public:
    // Nothing is thrown when the daemon can't be had: the reason goes into error_, and the caller
    // must ask ok() before relying on the keyring. The daemon inherits this process's environment,
    // so it joins the private session's bus and keeps its files under the temporary HOME.
    KeyringDaemon()
    {
        const QString daemon =
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemon.isEmpty()) {
            error_ = QStringLiteral("gnome-keyring-daemon is not installed");
            return;
        }
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // With --foreground the daemon stays a direct child of process_, so the destructor can
        // stop it; a daemon that went to the background would be out of its reach.
        process_.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                QStringLiteral("--components=secrets")});
        if (!process_.waitForStarted(5000)) {
            error_ = QStringLiteral("gnome-keyring-daemon did not start");
            return;
        }
        process_.write(kKeyringPassword);
        // --unlock reads the password from standard input up to its end, so the channel has to be
        // closed before the daemon goes on.
        process_.closeWriteChannel();
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const auto onBus = [bus] {
            return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        };
        // The bus pointer is tested before onBus is ever called, since the lambda dereferences it.
        // A started process is not enough: the secrets service has up to ten seconds to register
        // its name, and only then can a client find it.
        if (!bus || !QTest::qWaitFor(onBus, 10000))
            error_ = QStringLiteral("the keyring did not come on the bus: %1")
                         .arg(QString::fromLocal8Bit(process_.readAll()));
    }
    ~KeyringDaemon() { tolvine::test::stopProcess(process_, 3000); }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }

private:
    QProcess process_;
    QString error_;
};

bool run(const QString& line, QString* output = nullptr)
{
    return tolvine::test::runCommandLine(line, output);
}

// Files under folder holding the text, for "the password is in no file".
QStringList filesHolding(const QString& folder, const QByteArray& text)
{
    QStringList found;
    // Hidden entries must be included, because the folders most likely to hold settings, .config
    // and .local, begin with a dot and would not be entered otherwise.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (tolvine::test::readFile(path).contains(text))
            found << path;
    }
    return found;
}

// The whole screen, kept when TOLVINE_TEST_SHOTS names a folder.
void screenshot(const QString& step)
{
    const QString shots = qEnvironmentVariable("TOLVINE_TEST_SHOTS");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    // What was just asked for is on the screen once it has been painted.
    QTest::qWait(500);
    // Window 0 stands for the whole screen, so menus and the tray are in the picture too. The step
    // "ticked" of the tray test is saved as trayKeepsThePageCurrent-ticked.png.
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral("%1/%2-%3.png")
            .arg(shots, QString::fromLatin1(QTest::currentTestFunction()), step));
}

QMenu* optionsMenu(TestContext& t)
{
    // Found by object name, so the result is null if the menu is renamed; the first test checks
    // for that before using it.
    return t.ctx().pagemake().window()->findChild<QMenu*>(QStringLiteral("options"));
}

// Sends the page from the windows: Generate, then the login dialog's fields and OK.
void sendPage(TestContext& t, const FtpServer& ftp)
{
    // The order matters: Generate comes first, then the fields are filled, and OK reads them last.
    // The folder /site must already exist on the server, which is why the callers make it
    // beforehand; the page arrives there as /site/tolvine.htm.
    t.ctx().pagemake().cmdsendok_Click();
    auto& login = t.ctx().ftpLogin();
    QWidget* fields = login.window();
    fields->findChild<QLineEdit*>(QStringLiteral("Host"))->setText(ftp.host());
    fields->findChild<QLineEdit*>(QStringLiteral("UserName"))
        ->setText(QString::fromLatin1(FtpServer::kWriter));
    fields->findChild<QLineEdit*>(QStringLiteral("Password"))
        ->setText(QString::fromLatin1(FtpServer::kPassword));
    fields->findChild<QLineEdit*>(QStringLiteral("txtremotedir"))->setText(QStringLiteral("/site"));
    login.OK_Click();
}

bool sawMessage(const ScriptedDialogs& d, const QString& part)
{
    // Looks through every recorded call, input prompts as well as message boxes, and compares the
    // text only, not the title.
    const QList<ScriptedDialogs::Call>& all = d.calls();
    return std::any_of(all.cbegin(), all.cend(),
                       [&](const ScriptedDialogs::Call& c) { return c.text.contains(part); });
}

QString describe(const ScriptedDialogs& d)
{
    // Gives one "title: text" line for each recorded call. The checks use it as their failure
    // text, so a box that did not appear is reported together with those that did.
    QStringList lines;
    for (const ScriptedDialogs::Call& c : d.calls())
        lines << c.title + QStringLiteral(": ") + c.text;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, but none builds on another: each
// gets a child process and a HOME of its own, so a slot can be run alone, as the rerun does.
class TestKeepTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuItemWritesTheAutostartEntry();
    void withoutKeyringItAsksAndSaysSo();
    void failureAndRecoveryAreToldOnce();
    void keyringHoldsTheLoginAndNoFileDoes();
    void trayKeepsThePageCurrent();
};

void TestKeepTray::menuItemWritesTheAutostartEntry()
{
    // In the first process the macro returns from the function here, once the child's result is
    // reported. Everything below runs in the child only.
    IN_PRIVATE_SESSION(QProcessEnvironment(), false);
    TestContext t;
    QMenu* options = optionsMenu(t);
    QVERIFY(options);
    const QList<QAction*> items = options->actions();
    QStringList texts;
    for (QAction* a : items)
        texts << a->text();
    // The items before it stay as they were; it comes last.
    QCOMPARE(texts, (QStringList{
                        QStringLiteral("Tolvine Page Tester"), QStringLiteral("Display IP Address"),
                        QStringLiteral("Page Address From"), QStringLiteral("Keep Page Current")}));
    QAction* keep = items.last();
    QVERIFY(keep->isCheckable());
    QVERIFY(!keep->isChecked());
    // The fresh HOME guarantees this starting point; an entry left by an earlier run would make
    // the check of the first click worthless.
    QVERIFY(!tolvine::autostart::present());

    keep->trigger();
    QVERIFY(keep->isChecked());
    const QString entry = tolvine::autostart::entryPath();
    QVERIFY2(entry.startsWith(qEnvironmentVariable("HOME") + QStringLiteral("/.config/autostart/")),
             qPrintable(entry));
    // The newlines on both sides pin the whole line, so a further argument, or a key such as
    // TryExec that ends the same way, would not match.
    QVERIFY(tolvine::test::readFile(entry).contains("\nExec=tolvineposter --keep-current\n"));
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        QFAIL("desktop-file-validate is not installed (scripts/deps installs it)");
    QString said;
    QVERIFY2(run(QStringLiteral("desktop-file-validate ") + entry, &said), qPrintable(said));
    // The validator can print warnings and still exit with zero, so its output has to be empty as
    // well.
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
    // Nothing was sent yet: nothing is kept.
    QVERIFY(!t.ctx().keeper().keeping());

    // A second click takes back the first: the tick goes and the file is removed. Neither click
    // may have raised a dialog.
    keep->trigger();
    QVERIFY(!keep->isChecked());
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY2(t.dialogs().calls().isEmpty(), qPrintable(describe(t.dialogs())));
}

void TestKeepTray::withoutKeyringItAsksAndSaysSo()
{
    IN_PRIVATE_SESSION(QProcessEnvironment(), false);
    // A bus that isn't there: no keyring can answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    {
        // The inner scope ends the first context before HOME is searched and the second context is
        // made, which stands for closing the program and starting it again.
        TestContext t;
        // The item is ticked before the page is sent, because sending with it ticked is what
        // starts the keeping.
        optionsMenu(t)->actions().last()->trigger();
        sendPage(t, ftp);
        KeepCurrentTray& keeper = t.ctx().keeper();
        QVERIFY2(keeper.keeping(), qPrintable(describe(t.dialogs())));
        QVERIFY2(sawMessage(t.dialogs(), QStringLiteral("the FTP password is kept in memory only")),
                 qPrintable(describe(t.dialogs())));
        // No tray here either: the setup window stays, minimised, and says so.
        QVERIFY2(sawMessage(t.dialogs(), QStringLiteral("shows no system tray")),
                 qPrintable(describe(t.dialogs())));
        QVERIFY(t.ctx().pagemake().window()->isMinimized());
        // Its first check published this machine's address with the password it was given.
        QVERIFY2(keeper.toolTip().contains(QStringLiteral(", published")),
                 qPrintable(keeper.toolTip()));
    }
    QVERIFY(filesHolding(qEnvironmentVariable("HOME"), FtpServer::kPassword).isEmpty());

    // The next start asks, once, and keeps the answer in memory.
    TestContext again;
    // The answer is queued before startFromKept, since the prompt comes up during that call.
    again.dialogs().answerInputs({QString::fromLatin1(FtpServer::kPassword)});
    // Other content takes the place of the published page, so that finding it changed later proves
    // a new upload.
    QVERIFY(ftp.writeFile(QStringLiteral("/site/tolvine.htm"), "old"));
    QVERIFY(again.ctx().keeper().startFromKept());
    const QList<ScriptedDialogs::Call>& calls = again.dialogs().calls();
    // Exactly one prompt is expected: none would mean that the password was not asked for, and two
    // that the answer was not kept.
    QCOMPARE(std::count_if(calls.cbegin(), calls.cend(),
                           [](const ScriptedDialogs::Call& c) {
                               return c.kind == ScriptedDialogs::Kind::Input &&
                                      c.text.contains(QStringLiteral("kept in memory only"));
                           }),
             1);
    again.ctx().keeper().publishNow();
    QVERIFY(ftp.readFile(QStringLiteral("/site/tolvine.htm")) != "old");
    QVERIFY2(again.ctx().keeper().toolTip().contains(QStringLiteral(", published")),
             qPrintable(again.ctx().keeper().toolTip()));
    // The second search covers the password that was typed at the prompt, which must not reach a
    // file either.
    QVERIFY(filesHolding(qEnvironmentVariable("HOME"), FtpServer::kPassword).isEmpty());
}

void TestKeepTray::failureAndRecoveryAreToldOnce()
{
    IN_PRIVATE_SESSION(QProcessEnvironment(), false);
    // This has to be set before the context is made, because Qt keeps the session bus connection
    // it opens first and would not notice a later change.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    TestContext t;
    optionsMenu(t)->actions().last()->trigger();
    sendPage(t, ftp);
    QVERIFY2(t.ctx().keeper().keeping(), qPrintable(describe(t.dialogs())));
    // A failed publish is told once, and so is the recovery.
    KeepCurrentTray& keeper = t.ctx().keeper();
    // Removing the folder makes the upload fail while the server itself keeps running, so making
    // the folder again is enough for the recovery.
    QVERIFY(QDir(ftp.localPath(QStringLiteral("/site"))).removeRecursively());
    keeper.publishNow();
    keeper.publishNow();
    QVERIFY2(keeper.toolTip().contains(QStringLiteral(", failed: ")), qPrintable(keeper.toolTip()));
    // Two publishes failed in a row, but only the first is told, so the count is 1. The successful
    // one after the folder is back raises it to 2, with the failure at index 0 and the recovery at
    // index 1.
    QCOMPARE(keeper.notifications().size(), 1);
    QVERIFY2(keeper.notifications().at(0).startsWith(
                 QStringLiteral("The page could not be published: failed: ")),
             qPrintable(keeper.notifications().at(0)));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    keeper.publishNow();
    QCOMPARE(keeper.notifications().size(), 2);
    QVERIFY2(keeper.notifications().at(1).startsWith(QStringLiteral("The page is current again: ")),
             qPrintable(keeper.notifications().at(1)));
    QVERIFY(ftp.exists(QStringLiteral("/site/tolvine.htm")));
}

void TestKeepTray::keyringHoldsTheLoginAndNoFileDoes()
{
    IN_PRIVATE_SESSION(QProcessEnvironment(), false);
    KeyringDaemon daemon;
    if (!daemon.ok())
        QSKIP(qPrintable(daemon.error()));
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    // Built from the same user and host that sendPage types into the login dialog; with any other
    // pair the reads below would look for a different entry.
    const QString entry =
        tolvine::keyring::entryName(QString::fromLatin1(FtpServer::kWriter), ftp.host());
    {
        TestContext t;
        optionsMenu(t)->actions().last()->trigger();
        sendPage(t, ftp);
        QVERIFY2(t.ctx().keeper().keeping(), qPrintable(describe(t.dialogs())));
        // Keeping also works without a keyring, so keeping() alone proves little here. That the
        // fallback message is missing shows that the keyring took the password.
        QVERIFY2(!sawMessage(t.dialogs(), QStringLiteral("No keyring answered")),
                 qPrintable(describe(t.dialogs())));
    }
    // Read straight from the keyring after the first context is gone, so the password can't come
    // from the program's memory.
    const tolvine::keyring::Answer held = tolvine::keyring::read(entry);
    QVERIFY2(held.ok, qPrintable(held.error));
    QCOMPARE(held.password, QString::fromLatin1(FtpServer::kPassword));
    // The destination itself is kept in a file. Checking that the file exists first means that the
    // search for the password has a real record to look through.
    QVERIFY2(QFileInfo::exists(KeptDestination::filePath()),
             qPrintable(KeptDestination::filePath()));
    const QStringList holding = filesHolding(qEnvironmentVariable("HOME"), FtpServer::kPassword);
    QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));

    // The next start takes it from the keyring without asking.
    TestContext again;
    QVERIFY(again.ctx().keeper().startFromKept());
    QVERIFY2(!sawMessage(again.dialogs(), QStringLiteral("No keyring answered")),
             qPrintable(describe(again.dialogs())));
    const QList<ScriptedDialogs::Call>& asked = again.dialogs().calls();
    QVERIFY(std::none_of(asked.cbegin(), asked.cend(), [](const ScriptedDialogs::Call& c) {
        return c.kind == ScriptedDialogs::Kind::Input;
    }));
    QVERIFY2(again.ctx().keeper().toolTip().contains(QStringLiteral(", published")),
             qPrintable(again.ctx().keeper().toolTip()));
    // Stopping forgets the destination, the keyring's entry and the autostart entry.
    again.ctx().keeper().stopKeeping();
    QVERIFY(!QFileInfo::exists(KeptDestination::filePath()));
    QVERIFY(!tolvine::autostart::present());
    QVERIFY(!tolvine::keyring::read(entry).ok);
}

void TestKeepTray::trayKeepsThePageCurrent()
{
    // Outside: the display and its tray host, which the run in the namespaces shares.
    std::unique_ptr<tolvine::test::XvfbDisplay> display;
    QProcess trayer;
    QProcessEnvironment desktop;
    // Only the first process starts the display and the tray host; the child learns of them
    // through the variables collected in desktop.
    if (!inPrivateSession()) {
        const QString trayerPath = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (tolvine::test::XvfbDisplay::program().isEmpty() || trayerPath.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb, trayer (the tray host) and xdotool are needed");
        display = std::make_unique<tolvine::test::XvfbDisplay>(QStringLiteral("1024x768x24"));
        if (!display->isRunning())
            QSKIP(qPrintable(display->error()));
        // DISPLAY is set in a copy of the environment for the tray host, and this process's own
        // stays as it was.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display->name());
        trayer.setProcessEnvironment(env);
        trayer.setProcessChannelMode(QProcess::MergedChannels);
        trayer.start(trayerPath,
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("64")});
        if (!trayer.waitForStarted(5000))
            QSKIP("the tray host did not start");
        desktop.insert(QStringLiteral("DISPLAY"), display->name());
        desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    // Declared after display and trayer, so it is destroyed before them, on a skip or failure too:
    // the tray host is stopped while its display is still there.
    struct StopTrayer
    {
        QProcess& process;
        ~StopTrayer() { tolvine::test::stopProcess(process, 3000); }
    } stopTrayer{trayer};
    // Unlike in the other tests, this can't come first, because desktop must hold the display's
    // name by the time the rerun reads it. The child skips the block above and passes an empty
    // desktop that is not used.
    IN_PRIVATE_SESSION(desktop, true);

    // Runs inside the child's own network namespace, so the links and routes it sets up don't
    // touch the machine's. An empty answer means success; anything else is the reason to skip.
    if (const QString why = tolvine::test::makeTwoLinks(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("no X display in the namespace");
    // The tray host was started without waiting for it to take the tray, so the test waits here
    // before it creates anything that needs one.
    QVERIFY2(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000),
             "the tray host never took the tray");
    KeyringDaemon daemon;
    if (!daemon.ok())
        QSKIP(qPrintable(daemon.error()));
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));

    TestContext t;
    QWidget* setup = t.ctx().pagemake().window();
    t.ctx().pagemake().show();
    QVERIFY(QTest::qWaitForWindowExposed(setup));

    // Ticked by real input: the Options menu by its access key, its last item, Enter.
    const auto xdotool = [](const QStringList& args) {
        // The exit code is not looked at; the timed check after each step shows whether the input
        // took effect. Those checks also process events, without which the keys would lie
        // unhandled, since waitForFinished blocks this thread.
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
    };
    xdotool(
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(setup->winId())});
    // Keys go to whichever window has the focus, so none is sent before the window is active.
    QTRY_VERIFY_WITH_TIMEOUT(setup->isActiveWindow(), 5000);
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("alt+o")});
    QMenu* options = optionsMenu(t);
    QTRY_VERIFY_WITH_TIMEOUT(options->isVisible(), 5000);
    // Up at the top of a freshly opened menu wraps round to its last item. The comparison below
    // confirms this before Return is sent, which would otherwise trigger a different item.
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("Up")});
    QTRY_COMPARE_WITH_TIMEOUT(options->activeAction(), options->actions().last(), 5000);
    screenshot(QStringLiteral("options-menu"));
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("Return")});
    QAction* keep = options->actions().last();
    QTRY_VERIFY_WITH_TIMEOUT(keep->isChecked(), 5000);
    screenshot(QStringLiteral("ticked"));
    QVERIFY(tolvine::autostart::present());

    sendPage(t, ftp);
    KeepCurrentTray& keeper = t.ctx().keeper();
    QVERIFY2(keeper.keeping(), qPrintable(describe(t.dialogs())));
    QVERIFY(keeper.trayIcon() && keeper.trayIcon()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(
        keeper.trayIcon()->toolTip().contains(QStringLiteral("Address: 10.77.1.2")), 10000);
    QVERIFY(ftp.readFile(QStringLiteral("/site/tolvine.htm")).contains("10.77.1.2"));

    // The windows close; the program lives on in the tray.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    const auto noneShown = [] {
        const QWidgetList all = QApplication::topLevelWidgets();
        return std::none_of(all.cbegin(), all.cend(),
                            [](const QWidget* w) { return w->isVisible(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(noneShown(), 5000);
    QVERIFY(keeper.keeping());
    // With Qt's default setting, closing the last window would end the application and the tray
    // icon with it.
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    QElapsedTimer since;
    since.start();
    QVERIFY(run(QStringLiteral("ip route replace default via 10.77.2.1 dev lan1")));
    QTRY_VERIFY_WITH_TIMEOUT(
        ftp.readFile(QStringLiteral("/site/tolvine.htm")).contains("10.77.2.2"), 10000);
    qInfo("tray: the page showed the new address %lld ms after the change", since.elapsed());
    const QString tip = keeper.trayIcon()->toolTip();
    screenshot(QStringLiteral("tray"));
    QVERIFY2(tip.contains(QStringLiteral("Address: 10.77.2.2")) &&
                 tip.contains(QStringLiteral(", published")),
             qPrintable(tip));
    // The tip has several lines, but the first process passes on only those that start with QINFO,
    // so the line breaks are replaced to keep the whole tip.
    qInfo("tray tool tip: %s",
          qPrintable(QString(tip).replace(QLatin1Char('\n'), QLatin1String(" | "))));

    // The menu a person opens on the icon.
    QStringList items;
    for (QAction* a : keeper.trayIcon()->contextMenu()->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{QStringLiteral("Publish Now"), QStringLiteral("Open TolvineSurf"),
                                 QStringLiteral("Stop Keeping Current"), QStringLiteral("Exit")}));

    const tolvine::keyring::Answer held = tolvine::keyring::read(
        tolvine::keyring::entryName(QString::fromLatin1(FtpServer::kWriter), ftp.host()));
    QVERIFY2(held.ok && held.password == QLatin1String(FtpServer::kPassword),
             qPrintable(held.error));
    const QStringList holding = filesHolding(qEnvironmentVariable("HOME"), FtpServer::kPassword);
    QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
}

int main(int argc, char** argv)
{
    // Widgets need the application object, so it is made before the tests run. The arguments reach
    // qExec, which is how the child's function name selects a single test, and the returned count
    // of failures becomes the exit code that the rerun reads.
    QApplication app(argc, argv);
    TestKeepTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keeptray.moc"
