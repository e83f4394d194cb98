/*
 * Publishes the page when the address, the forwarded ports or the age of the last upload calls for
 * it, once or in a loop. run() takes the destination's lock, then alternates checkOnce(), which
 * compares the present address with the state file and publishes on a difference, with
 * waitRenewing(), which sleeps until the next check and renews router mappings on the way. The
 * state file is read and written under that lock, so the lock comes first. A stop request ends the
 * loop's wait early and leads to a common ending that removes the mappings. publishByHand() uses
 * the same lock and state for a single upload.
 */
#include "base/publish/watcher.h"

#include "base/publish/exitcodes.h"
#include "base/publish/keepcurrent.h"
#include "base/publish/output.h"
#include "base/publish/publisher.h"
#include "base/publish/watchlock.h"
#include "base/router/portforwarder.h"
#include "base/system/stopcheck.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <utility>

namespace tolvine::cli {

namespace {

// Fractions of a second are dropped and minutes start at 120 s: 119 s stays "119 s", while 150 s
// becomes "2 min 30 s".
QString duration(std::chrono::milliseconds wait)
{
    const qint64 s = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    if (s < 120)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
}

QString signalName(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

// What the last run learned of the server, handed to the publisher. Marked unclean in the file
// until this upload ends well: one that is killed leaves the next a listing to clean up after it.
void rememberServer(Publisher& publisher, const WatchStateFile& state, const WatchState& last)
{
    // What this process has learned itself is newer than the file, so the file counts only before
    // the first upload.
    if (publisher.serverKnowledge().plan != UploadPlan::Unknown)
        return;
    ServerKnowledge known = last.server;
    if (known.clean) {
        WatchState dirty = last;
        dirty.server.clean = false;
        // Address and time stay those of the last good upload, so a killed run still compares
        // against them. If the mark can't be written, the knowledge is handed on as unclean, since
        // the file could not warn the next run.
        known.clean = state.save(dirty, nullptr);
    }
    publisher.rememberServer(known);
}

// Finding the file reads the page's inserted HTML whole: for a page big enough to be streamed
// that costs more than the questions the file would spare.
bool stateIsCheap(const PageSettings& page)
{
    return !page.extraHtml || page.extraHtmlPath.isEmpty() ||
           QFileInfo(page.extraHtmlPath).size() < kStreamedFrom;
}

} // namespace

// The exit code is the upload's own: a state file that can't be locked, read or saved never turns
// a good upload into a failure.
int publishByHand(Publisher& publisher, const QString& address,
                  const std::function<QDateTime()>& now, const Output& output)
{
    if (!stateIsCheap(publisher.options().page))
        return publisher.publish(address).exitCode;
    const WatchStateFile state = WatchStateFile::forDestination(publisher.options());
    WatchLock lock(WatchLock::forState(state.path()));
    // Without the lock the upload still goes ahead, but the state is neither read nor written,
    // because it belongs to the holder.
    if (lock.tryTake(true) != WatchLock::Outcome::Taken)
        return publisher.publish(address).exitCode;
    const WatchStateFile::Loaded loaded = state.load();
    if (loaded.state)
        rememberServer(publisher, state, *loaded.state);
    const int code = publisher.publish(address).exitCode;
    QString why;
    // An unusable state file is left as it is, not overwritten. After a failed upload nothing is
    // saved either, so the unclean mark set by rememberServer() stays.
    if (code == Success && !loaded.unusable &&
        !state.save({address, now().toUTC(), publisher.serverKnowledge()}, &why)) {
        output.warning(
            QStringLiteral("could not save %1 (%2): the next publish asks the server afresh")
                .arg(state.path(), why));
    }
    return code;
}

// The stop check is captured as a plain pointer and must outlive the clock.
WatchClock WatchClock::real(const StopCheck* stop)
{
    WatchClock clock;
    clock.now = [] { return QDateTime::currentDateTime(); };
    clock.random = [] { return QRandomGenerator::global()->generateDouble(); };
    clock.live = true;
    clock.wait = [stop](std::chrono::milliseconds wait) {
        // A request made before the connection below would emit its signal unheard, and the loop
        // would then sleep for the full time.
        if (stop && stop->requested())
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // Precise: a coarse timer rounds the lock's 250 ms poll away to nothing.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (stop)
            QObject::connect(stop, &StopCheck::stopRequested, &loop, &QEventLoop::quit);
        timer.start(wait);
        loop.exec();
        // The timer and the stop request both just quit the loop, so asking again tells them
        // apart.
        return !(stop && stop->requested());
    };
    return clock;
}

Watcher::Watcher(Publisher& publisher, WatchStateFile state, const Output& output, WatchClock clock,
                 const StopCheck* stop)
    : publisher_(publisher), state_(std::move(state)), output_(output), clock_(std::move(clock)),
      stop_(stop)
{
}

// Gives the reason as text for the log; an empty one means there is nothing to publish. The flag
// is only ever set to true here, so the caller must start it at false.
QString Watcher::reasonToPublish(const WatchStateFile::Loaded& loaded, const QString& address,
                                 const QDateTime& now, bool* unusable) const
{
    if (loaded.unusable) {
        output_.error(loaded.problem);
        *unusable = true;
        return {};
    }
    if (!loaded.problem.isEmpty())
        output_.warning(loaded.problem);
    if (!loaded.state)
        return QStringLiteral("nothing published to this destination yet");
    const WatchState& last = *loaded.state;
    if (last.address != address)
        return QStringLiteral("the address changed from %1").arg(last.address);
    // Zero turns publishing by age off.
    const int force = publisher_.options().forceEverySeconds;
    const qint64 age = last.publishedAt.secsTo(now);
    // A date in the future means the clock was set back since: the age is unknown, so it is due.
    if (force > 0 && age < 0)
        return QStringLiteral("last published at %1, after the present time (--force-every %2)")
            .arg(last.publishedAt.toLocalTime().toString(Qt::ISODate))
            .arg(force);
    // The limit itself is due: with 3600, an upload 3600 s old is sent again and one 3599 s old is
    // not.
    if (force > 0 && age >= force)
        return QStringLiteral("last published %1 s ago (--force-every %2)").arg(age).arg(force);
    output_.step(QStringLiteral("address %1 unchanged since %2; nothing to publish")
                     .arg(address, last.publishedAt.toLocalTime().toString(Qt::ISODate)));
    return {};
}

// One full check: address, mappings, state, then upload and save if there is a reason. Each
// failure returns its own exit code, from which run() decides whether to retry.
Watcher::Check Watcher::checkOnce()
{
    const address::AddressAnswer address = publisher_.readAddress();
    if (!address.ok)
        return {address.stopped ? OtherFailure : AddressUnreadable, false};

    // Maps only when the address differs from the one last mapped; renewals for the same address
    // are made by waitRenewing().
    if (publisher_.forwarder() && address.address != forwardedAddress_) {
        publisher_.forward(address.address);
        forwardedAddress_ = address.address;
    }
    // One read of the state file a check: it says whether to publish, and how.
    const WatchStateFile::Loaded loaded = state_.load();
    bool unusable = false;
    QString reason = reasonToPublish(loaded, address.address, clock_.now(), &unusable);
    if (unusable)
        return {OtherFailure, false};
    const QString ports = publisher_.linkPorts();
    if (reason.isEmpty() && !publishedPorts_.isEmpty() && ports != publishedPorts_)
        reason = QStringLiteral("the router forwards other ports than the page's links carry");
    // The first check has no earlier ports to compare with, so its own become the baseline for
    // later checks.
    if (publishedPorts_.isEmpty())
        publishedPorts_ = ports;
    if (reason.isEmpty())
        return {Success, false};
    output_.step(QStringLiteral("publishing: %1").arg(reason));

    // What an earlier run learned about this server's renames spares the question.
    if (loaded.state)
        rememberServer(publisher_, state_, *loaded.state);
    const PublishResult published = publisher_.publish(address.address);
    if (published.exitCode != Success)
        return {published.exitCode, published.loginRefused, published.pageMayBeIncomplete};

    QString why;
    // Noted only after a good upload: after a failed one the old ports stay, and the next check
    // finds the difference again. It comes before the save because the page is already up with
    // these ports.
    publishedPorts_ = ports;
    if (!state_.save({address.address, clock_.now().toUTC(), publisher_.serverKnowledge()}, &why)) {
        output_.error(QStringLiteral("could not save %1 (%2): the old file is kept, so the next "
                                     "check will publish again")
                          .arg(state_.path(), why));
        return {OtherFailure, false};
    }
    return {Success, false};
}

// Returns false only when a stop ended the wait. The flag tells an address change from a wait that
// ran its time; without keep_ it stays false.
bool Watcher::pause(std::chrono::milliseconds wait, bool* changed)
{
    *changed = false;
    if (!keep_)
        return clock_.wait(wait);
    const KeepCurrent::Woken woken = keep_->wait(wait, stop_);
    *changed = woken == KeepCurrent::Woken::Changed;
    return woken != KeepCurrent::Woken::Stopped;
}

// Sleeps in slices that end at each renewal. With 300 s to wait and a renewal due in 120 s, it
// pauses 120 s, renews, and has 180 s left; if the next renewal is then 200 s away, it sleeps
// those 180 s in one go. False means stopped, true that the next check is due.
bool Watcher::waitRenewing(std::chrono::milliseconds wait)
{
    if (keep_)
        wait = keep_->longestWait(wait);
    bool changed = false;
    // Leases may end before the next check: renew them on the way.
    while (router::PortForwarder* forwarder = publisher_.forwarder()) {
        const std::optional<std::chrono::milliseconds> renewIn = forwarder->renewIn();
        // A renewal due at the end of the wait or later is left to the next call.
        if (!renewIn || *renewIn >= wait)
            break;
        if (!pause(*renewIn, &changed))
            return false;
        // A changed address goes straight to a new check, which maps the new address, so the old
        // one isn't renewed first.
        if (changed)
            return true;
        wait -= *renewIn;
        publisher_.forward(forwardedAddress_);
    }
    if (!pause(wait, &changed))
        return false;
    if (changed && keep_)
        output_.step(keep_->reason());
    return true;
}

// Returns Success with the lock held, or OtherFailure after reporting why. Only a --once run
// waits, and only for another --once.
int Watcher::takeLock(WatchLock& lock)
{
    const bool once = publisher_.options().once;
    std::chrono::milliseconds waited{0};
    bool told = false;
    while (true) {
        switch (lock.tryTake(once)) {
        case WatchLock::Outcome::Taken:
            return Success;
        case WatchLock::Outcome::Failed:
            output_.error(lock.error());
            return OtherFailure;
        case WatchLock::Outcome::Held:
            // Leaves the switch only; the code below decides whether to wait or give up.
            break;
        }
        // Another --once ends soon; a running watcher already does what this one would.
        if (!once || !lock.holderIsOnce() || waited >= kOnceLockWait) {
            output_.error(QStringLiteral("another watcher (%1) is publishing to this destination; "
                                         "not starting a second one (lock %2)")
                              .arg(lock.holder(), lock.path()));
            return OtherFailure;
        }
        if (!told) {
            output_.step(QStringLiteral("waiting for %1, which is publishing to this destination")
                             .arg(lock.holder()));
            told = true;
        }
        if (!clock_.wait(kLockPoll)) {
            output_.error(QStringLiteral("stopped while waiting for %1").arg(lock.holder()));
            return OtherFailure;
        }
        // Counts the polls slept, not the time passed: four polls of 250 ms make one second toward
        // the limit.
        waited += kLockPoll;
    }
}

// Call it only with the lock held: without it, a file of ours could belong to a save still under
// way.
void Watcher::removeLeftovers() const
{
    // Our own, now that the lock keeps every other writer of this state away; anyone's once
    // it is older than any save could take.
    constexpr qint64 kStaleSeconds = 600;
    const QFileInfo state(state_.path());
    const QDir folder = state.absoluteDir();
    // The exact shape guards other files the looser wildcard finds: watch-3fa9.json.Ab12Cd
    // matches, watch-3fa9.json.bak does not.
    static const QRegularExpression temporary(
        QStringLiteral("^watch-[0-9a-f]+\\.json\\.[A-Za-z0-9]{6}$"));
    // The system's time rather than clock_, as it is compared with the times the file system gave
    // the files.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QFileInfo& file :
         folder.entryInfoList({QStringLiteral("watch-*.json.*")}, QDir::Files | QDir::Hidden)) {
        if (file.isSymLink() || !temporary.match(file.fileName()).hasMatch())
            continue;
        const bool ours = file.fileName().startsWith(state.fileName() + QLatin1Char('.'));
        if (ours || file.lastModified().secsTo(now) > kStaleSeconds)
            QFile::remove(file.absoluteFilePath());
    }
}

// Runs until a stop, a refused login or bad options end it; with --once it returns after the first
// check. Other failures are retried with growing waits.
int Watcher::run()
{
    const Options& options = publisher_.options();
    WatchLock lock(WatchLock::forState(state_.path()));
    if (const int taken = takeLock(lock); taken != Success)
        return taken;
    removeLeftovers();
    Backoff backoff(clock_.random);
    bool pageMayBeIncomplete = false;
    // Between checks, the address's changes end the wait (the clock bounds it).
    std::optional<KeepCurrent> keep;
    if (clock_.live && !options.once) {
        keep.emplace(options, publisher_.router());
        keep_ = &*keep;
    }
    // Declared after keep and so destroyed before it: on every way out keep_ is cleared while the
    // object it points to still exists.
    struct Forget
    {
        KeepCurrent*& keep;
        ~Forget() { keep = nullptr; }
    } forget{keep_};
    if (keep) {
        output_.step(keep->watching());
    }
    while (!(stop_ && stop_->requested())) {
        const Check check = checkOnce();
        // Noted before the stop test below, so an upload cut short by the stop itself is still
        // reported at the end.
        pageMayBeIncomplete = check.pageMayBeIncomplete;
        // A check cut short by a stop is no failure to retry.
        if (stop_ && stop_->requested())
            break;
        // Returns ahead of the unforward() calls, so a single run leaves its mappings in place.
        if (options.once)
            return check.exitCode;
        if (check.loginRefused) {
            publisher_.unforward();
            output_.error(
                QStringLiteral("not trying again: retrying a refused login can lock the account"));
            return LoginFailed;
        }
        if (check.exitCode == BadUsage) {
            publisher_.unforward();
            output_.error(QStringLiteral("not trying again: the options must be mended first"));
            return BadUsage;
        }
        // The regular interval holds after a success, which also resets the backoff; a failure
        // replaces it.
        std::chrono::milliseconds wait = std::chrono::seconds(options.everySeconds);
        if (check.exitCode == Success) {
            backoff.succeeded();
        } else {
            wait = backoff.failed();
            // A cut page on the site can't wait for the longer steps.
            if (check.pageMayBeIncomplete)
                wait = std::min<std::chrono::milliseconds>(wait, Backoff::kFirst);
            output_.step(QStringLiteral("trying again in %1 (failure %2 in a row)")
                             .arg(duration(wait))
                             .arg(backoff.failures()));
        }
        if (!waitRenewing(wait))
            break;
    }
    // Reached by a stop during a check or a wait, and also when the stop came before the first
    // check.
    publisher_.unforward();
    const int number = stop_ ? stop_->signalNumber() : 0;
    const QString stopped = number != 0 ? QStringLiteral("stopped by %1").arg(signalName(number))
                                        : QStringLiteral("stopped");
    // A page that may be cut short makes even a requested stop end with UploadFailed, so the
    // caller can tell it from a normal stop.
    if (pageMayBeIncomplete) {
        output_.error(stopped +
                      QStringLiteral(" while %1 on the site may be incomplete; the next publish "
                                     "sends it again")
                          .arg(kRemotePageName));
        return UploadFailed;
    }
    output_.step(stopped);
    return Success;
}

} // namespace tolvine::cli
