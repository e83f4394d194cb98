/*
 * Keeps one uploaded page current in the background, with a tray icon where the desktop has one.
 * loginGiven() holds the login in memory until pageSent() saves the destination and calls start();
 * a later run enters through startFromKept() instead. From then on check() does one check and
 * finishCheck() schedules the next, whose checkDue signal leads back to check(). The checking_
 * flag marks a publisher or watcher call in progress: the engine must not be destroyed then, so
 * start, stop and exit requests wait in afterCheck_.
 */
#include "gui/tray/keepcurrenttray.h"

#include "base/ftp/curlftpcontrol.h"
#include "base/publish/backoff.h"
#include "base/publish/exitcodes.h"
#include "base/publish/keepcurrent.h"
#include "base/publish/output.h"
#include "base/publish/publisher.h"
#include "base/publish/watcher.h"
#include "base/publish/watchlock.h"
#include "base/publish/watchstate.h"
#include "base/router/router.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "gui/tray/autostart.h"
#include "gui/tray/keyring.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tolvine {

namespace {

const QString kTrayTitle = QStringLiteral("TolvinePoster IP Linker");

} // namespace

// One destination being kept current: the publish steps and the check of `watch`, woken by
// the same engine.
struct KeepCurrentTray::Engine
{
    // The output callbacks capture this and the environment holds pointers to members, so an
    // Engine must stay where it was built; the tray holds it through a unique_ptr.
    Engine(ProgramContext& context, const KeptDestination& kept, const QString& password)
        : destination(kept), options(kept.options()),
          output([this](const QString& line) { lastStep = line; },
                 [this](const QString& line) { lastError = line; }),
          state(cli::WatchStateFile::forDestination(options)),
          lock(cli::WatchLock::forState(state.path())),
          backoff([] { return QRandomGenerator::global()->generateDouble(); })
    {
        cli::PublishEnvironment env;
        env.settings = context.settings();
        env.output = &output;
        env.now = context.platform().now;
        const Config settings = context.settings();
        // Makes a fresh FTP control on request, from settings captured by value, so the factory
        // does not lean on the context later.
        env.makeFtp = [settings]() -> std::unique_ptr<FtpControl> {
            return std::make_unique<CurlFtpControl>(settings);
        };
        // The router object exists only for a destination whose address comes from the router.
        // Publisher and KeepCurrent get the same pointer to it.
        if (kept.fromRouter) {
            router.emplace();
            env.router = &*router;
        }
        publisher = std::make_unique<cli::Publisher>(options, password, env);
        cli::WatchClock clock;
        clock.now = env.now;
        clock.random = [] { return QRandomGenerator::global()->generateDouble(); };
        // The checks' waits are the engine's: the watcher is asked one check at a time.
        clock.wait = [](std::chrono::milliseconds) { return true; };
        watcher = std::make_unique<cli::Watcher>(*publisher, state, output, clock);
        keep = std::make_unique<cli::KeepCurrent>(options, env.router);
    }

    // The order of these members matters. state is built from options and lock from the path of
    // state, so they must be declared in that order; destruction runs backwards, so keep, watcher
    // and publisher go before the router, state and output they were given.
    KeptDestination destination;
    cli::Options options;
    QString lastStep;
    QString lastError;
    cli::Output output;
    cli::WatchStateFile state;
    cli::WatchLock lock;
    cli::Backoff backoff;
    std::optional<router::Router> router;
    std::unique_ptr<cli::Publisher> publisher;
    std::unique_ptr<cli::Watcher> watcher;
    std::unique_ptr<cli::KeepCurrent> keep;
    // When the last attempt ended, failed ones included; invalid until the first.
    QDateTime lastAt;
    QString lastResult = QStringLiteral("not yet");
    // True from a first failure until the next success, so that a run of failures is notified
    // once.
    bool failing = false;
    // Set by a refused login; check() then returns at once. A new engine starts with it false.
    bool stoppedByLogin = false;
};

// A stored destination only sets the tick here; startFromKept() does the starting.
KeepCurrentTray::KeepCurrentTray(ProgramContext& context) : context_(context)
{
    ticked_ = KeptDestination::load().has_value();
}

KeepCurrentTray::~KeepCurrentTray() = default;

// Ticking sets up the autostart entry, and starts keeping at once if a page was already sent in
// this run. Unticking stops and forgets the destination.
void KeepCurrentTray::setTicked(bool on)
{
    if (on == ticked_)
        return;
    // Must come before pageSent() below, which returns early while ticked_ is false.
    ticked_ = on;
    QString why;
    if (!on) {
        stopKeeping();
        return;
    }
    if (!autostart::write(&why))
        context_.dialogs().message(
            QStringLiteral("The page is kept current, but the program could not be set to start "
                           "with the session:\n%1")
                .arg(why),
            kProgramTitle, MessageIcon::Exclamation);
    // A page sent earlier in this run is kept from now on.
    if (pending_ && context_.state().pageSent)
        pageSent();
}

// Saves nothing yet: a login that has not led to a sent page leaves no trace on disk or in the
// keyring. Host and user are trimmed, while the password and directory stay as typed, since spaces
// may belong to them.
void KeepCurrentTray::loginGiven(const QString& host, const QString& user, const QString& password,
                                 const QString& remoteDir)
{
    KeptDestination d;
    d.host = host.trimmed();
    d.user = user.trimmed();
    d.remoteDir = remoteDir;
    pending_ = d;
    pendingPassword_ = password;
}

void KeepCurrentTray::pageSent()
{
    // Recorded even when unticked, so that a later setTicked(true) can pick this page up.
    context_.state().pageSent = true;
    if (!ticked_ || !pending_)
        return;
    KeptDestination d = *pending_;
    d.page = context_.pagemake().pageSettings();
    d.fromRouter = context_.pagemake().addressFromRouter();
    QString why;
    // Without a saved destination nothing is started, because the next run could not find it
    // again.
    if (!d.save(&why)) {
        context_.dialogs().message(QStringLiteral("The page can't be kept current: %1").arg(why),
                                   kProgramTitle, MessageIcon::Critical);
        return;
    }
    const keyring::Answer stored =
        keyring::write(keyring::entryName(d.user, d.host), pendingPassword_);
    // A missing keyring is no reason to stop: the engine gets the password from memory below.
    // toldNoKeyring_ limits the message to once per run.
    if (!stored.ok && !toldNoKeyring_) {
        toldNoKeyring_ = true;
        context_.dialogs().message(
            QStringLiteral("No keyring answered (%1), so the FTP password is kept in memory "
                           "only: the program asks for it at its next start.")
                .arg(stored.error),
            kProgramTitle, MessageIcon::Exclamation);
    }
    start(d, pendingPassword_);
}

// Returns true when a kept destination was found, even if start() then gave up because the lock
// was not taken.
bool KeepCurrentTray::startFromKept()
{
    const std::optional<KeptDestination> kept = KeptDestination::load();
    if (!kept)
        return false;
    ticked_ = true;
    const QString entry = keyring::entryName(kept->user, kept->host);
    QString password;
    // With an empty user name there is no password to look up, so neither the keyring nor the user
    // is asked.
    if (!kept->user.isEmpty()) {
        const keyring::Answer read = keyring::read(entry);
        if (read.ok) {
            password = read.password;
        } else {
            // The prompt already names the keyring failure, so pageSent() need not report it
            // again.
            toldNoKeyring_ = true;
            password = context_.dialogs().input(
                QStringLiteral("No keyring answered (%1).\nThe FTP password for %2, kept in "
                               "memory only:")
                    .arg(read.error, entry),
                kProgramTitle);
        }
    }
    start(*kept, password);
    return true;
}

// Replaces the running engine with one for this destination and makes its first check at once.
void KeepCurrentTray::start(const KeptDestination& destination, const QString& password)
{
    if (checking_) {
        // Captured by value, because the caller's references may be gone when the check ends.
        // afterCheck_ holds one action, so a later request replaces an earlier one.
        afterCheck_ = [this, destination, password] { start(destination, password); };
        return;
    }
    // The assignment alone would build the new engine while the old one still existed.
    engine_.reset();
    engine_ = std::make_unique<Engine>(context_, destination, password);
    // Only one watcher may publish to a destination. An empty error text means that another one
    // holds the lock; otherwise the lock itself failed.
    if (engine_->lock.tryTake(false) != cli::WatchLock::Outcome::Taken) {
        context_.dialogs().message(
            QStringLiteral("The page can't be kept current here: %1")
                .arg(engine_->lock.error().isEmpty()
                         ? QStringLiteral("another watcher (%1) publishes to this destination")
                               .arg(engine_->lock.holder())
                         : engine_->lock.error()),
            kProgramTitle, MessageIcon::Exclamation);
        engine_.reset();
        return;
    }
    // Qt drops this connection when keep is destroyed with its engine, so a replaced engine cannot
    // trigger a check.
    connect(engine_->keep.get(), &cli::KeepCurrent::checkDue, this, [this] { check(); });
    makeTray();
    Q_EMIT keepingChanged(true);
    check();
}

// Icon and menu are built once and reused: stopping only hides the icon, and a later start shows
// it again.
void KeepCurrentTray::makeTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Returns before quitting on the last closed window is turned off, so that closing the
        // setup window can still end the program.
        noTray();
        return;
    }
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(resourceIcon(kProgramIcon));
        menu_ = std::make_unique<QMenu>();
        auto item = [this](const QString& name, const QString& caption,
                           void (KeepCurrentTray::*handler)()) {
            QAction* a = menu_->addAction(caption);
            a->setObjectName(name);
            connect(a, &QAction::triggered, this, handler);
        };
        item(QStringLiteral("publishNow"), QStringLiteral("Publish Now"),
             &KeepCurrentTray::publishNow);
        item(QStringLiteral("openBrowser"), QStringLiteral("Open TolvineSurf"),
             &KeepCurrentTray::openBrowser);
        item(QStringLiteral("stopKeeping"), QStringLiteral("Stop Keeping Current"),
             &KeepCurrentTray::stopKeeping);
        item(QStringLiteral("exitProgram"), QStringLiteral("Exit"), &KeepCurrentTray::exitProgram);
        tray_->setContextMenu(menu_.get());
    }
    // The windows may close: the program lives on in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    refreshToolTip();
    tray_->show();
}

// The window is minimised on each call, but the explanation appears once per run.
void KeepCurrentTray::noTray()
{
    // Nowhere to live but the setup window: it stays, out of the way.
    QWidget* setup = context_.pagemake().window();
    setup->showMinimized();
    if (toldNoTray_)
        return;
    toldNoTray_ = true;
    context_.dialogs().message(
        QStringLiteral("This desktop shows no system tray, so the setup window stays open, "
                       "minimised, while the page is kept current. Closing it stops keeping "
                       "the page current."),
        kProgramTitle, MessageIcon::Information);
}

void KeepCurrentTray::check()
{
    if (!engine_ || engine_->stoppedByLogin)
        return;
    // A request that arrives during a check is remembered as a flag, so three of them still lead
    // to one further check.
    if (checking_) {
        checkAgain_ = true;
        return;
    }
    checking_ = true;
    engine_->lastError.clear();
    engine_->lastStep.clear();
    const cli::Watcher::Check c = engine_->watcher->checkOnce();
    checking_ = false;
    finishCheck(c.exitCode, c.loginRefused);
    // The postponed action may have destroyed or replaced the engine, or run a check of its own,
    // so nothing more is done for this one.
    if (runAfterCheck())
        return;
    if (checkAgain_) {
        checkAgain_ = false;
        // Goes through the event loop, so that repeated requests do not nest check() inside
        // itself.
        QTimer::singleShot(0, this, &KeepCurrentTray::check);
    }
}

bool KeepCurrentTray::runAfterCheck()
{
    if (!afterCheck_)
        return false;
    const std::function<void()> then = std::move(afterCheck_);
    // Cleared before the call, because the action may start a check that stores a new one;
    // clearing afterwards would lose it. The explicit null is needed since a moved-from
    // std::function has no specified content.
    afterCheck_ = nullptr;
    then();
    return true;
}

// Publishes the address just read without comparing it here with the saved one. During a check the
// click is dropped, not queued.
void KeepCurrentTray::publishNow()
{
    if (!engine_ || checking_)
        return;
    Engine& e = *engine_;
    e.lastError.clear();
    const address::AddressAnswer address = e.publisher->readAddress();
    if (!address.ok) {
        // An unreadable address counts as a failed attempt, so it is shown and backed off like a
        // failed upload.
        finishCheck(cli::AddressUnreadable, false);
        return;
    }
    checking_ = true;
    const cli::PublishResult r = e.publisher->publish(address.address);
    checking_ = false;
    QString why;
    // Saved only after success, so the state file, from which toolTip() takes the address, names
    // one that was really published.
    if (r.exitCode == cli::Success &&
        !e.state.save(
            {address.address, context_.platform().now().toUTC(), e.publisher->serverKnowledge()},
            &why))
        e.lastError = why;
    finishCheck(r.exitCode, r.loginRefused);
    runAfterCheck();
}

// Turns the outcome of an attempt into tooltip text, notifications and the next wait. engine_ must
// not be null.
void KeepCurrentTray::finishCheck(int exitCode, bool loginRefused)
{
    Engine& e = *engine_;
    e.lastAt = QDateTime::currentDateTime();
    // The regular interval, used after success: 300 seconds become 300000 ms. A failure replaces
    // it with the backoff's wait.
    std::chrono::milliseconds wait = std::chrono::seconds(e.options.everySeconds);
    if (exitCode == cli::Success) {
        e.backoff.succeeded();
        // The outcome is read from the start of the last output line, so rewording that line would
        // also silence the published() signal below.
        e.lastResult = e.lastStep.startsWith(QLatin1String("published"))
                           ? QStringLiteral("published")
                           : QStringLiteral("up to date");
        if (e.failing)
            notify(QStringLiteral("The page is current again"),
                   QStringLiteral("Publishing works again: %1").arg(e.lastStep), false);
        e.failing = false;
        if (e.lastStep.startsWith(QLatin1String("published")))
            Q_EMIT published();
    } else {
        e.lastResult =
            QStringLiteral("failed: %1").arg(e.lastError.isEmpty() ? e.lastStep : e.lastError);
        // Only changes are notified: failure, failure, success gives one message for the first
        // failure, none for the second and one for the recovery.
        if (!e.failing)
            notify(QStringLiteral("The page could not be published"), e.lastResult, true);
        e.failing = true;
        wait = e.backoff.failed();
    }
    if (loginRefused) {
        // Trying a refused login again can lock the account.
        e.stoppedByLogin = true;
        e.lastResult += QStringLiteral(" (not trying again)");
    } else {
        // Each attempt schedules just the next one; skipping this after a refused login is what
        // ends the chain.
        e.keep->schedule(wait);
    }
    refreshToolTip();
}

QString KeepCurrentTray::toolTip() const
{
    if (!engine_)
        return kTrayTitle;
    const Engine& e = *engine_;
    // Read from the state file on each call, so the address shown is the last one saved, even
    // after a failed attempt.
    const cli::WatchStateFile::Loaded loaded = e.state.load();
    const QString address =
        loaded.state ? loaded.state->address : QStringLiteral("not published yet");
    const QString when = e.lastAt.isValid()
                             ? e.lastAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : QStringLiteral("none yet");
    // One arg() call fills the four places together, so a percent sign in an error text is not
    // taken for a place marker.
    return QStringLiteral("%1\nAddress: %2\nLast publish: %3, %4")
        .arg(kTrayTitle, address, when, e.lastResult);
}

void KeepCurrentTray::refreshToolTip()
{
    if (tray_)
        tray_->setToolTip(toolTip());
}

void KeepCurrentTray::notify(const QString& title, const QString& text, bool failure)
{
    // Recorded even when no tray icon is visible to show it.
    notifications_ << title + QStringLiteral(": ") + text;
    if (tray_ && tray_->isVisible())
        tray_->showMessage(title, text,
                           failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

void KeepCurrentTray::openBrowser()
{
    context_.browse().show();
}

void KeepCurrentTray::forgetKept()
{
    // The keyring entry is named after the kept user and host, so it has to be removed before the
    // destination is forgotten.
    if (const std::optional<KeptDestination> kept = KeptDestination::load())
        keyring::remove(keyring::entryName(kept->user, kept->host));
    KeptDestination::forget();
    QString why;
    autostart::remove(&why);
}

// Ends keeping for good: destination, stored password and autostart entry go too, so the next
// start does not resume it.
void KeepCurrentTray::stopKeeping()
{
    if (checking_) {
        afterCheck_ = [this] { stopKeeping(); };
        return;
    }
    // Asked before the engine goes, so that keepingChanged(false) is sent only if keeping was
    // under way.
    const bool was = keeping();
    engine_.reset();
    forgetKept();
    ticked_ = false;
    if (tray_)
        tray_->hide();
    // Undoes what makeTray() set: with the icon hidden, closing the last window must end the
    // program again.
    QApplication::setQuitOnLastWindowClosed(true);
    if (was)
        Q_EMIT keepingChanged(false);
    // Nothing left to show: the program ends as it would on closing its last window.
    if (QApplication::topLevelWidgets().isEmpty() ||
        std::none_of(QApplication::topLevelWidgets().cbegin(),
                     QApplication::topLevelWidgets().cend(),
                     [](const QWidget* w) { return w->isVisible(); }))
        QCoreApplication::quit();
}

// Leaves the kept destination, password and autostart entry in place, unlike stopKeeping(), so
// that startFromKept() can resume at the next start.
void KeepCurrentTray::exitProgram()
{
    if (checking_) {
        afterCheck_ = [this] { exitProgram(); };
        return;
    }
    engine_.reset();
    if (tray_)
        tray_->hide();
    QCoreApplication::quit();
}

} // namespace tolvine
