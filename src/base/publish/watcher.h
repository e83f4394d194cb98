#pragma once

#include "base/publish/backoff.h"
#include "base/publish/watchstate.h"
#include "base/system/stopcheck.h"

#include <QDateTime>
#include <chrono>
#include <functional>

namespace tolvine::cli {

class KeepCurrent;
class Output;
class Publisher;
class WatchLock;

// How long --once waits for another --once on the same destination, and how often it looks.
inline constexpr std::chrono::seconds kOnceLockWait{60};
inline constexpr std::chrono::milliseconds kLockPoll{250};

// Time as the watcher sees it; tests pass a clock that moves only when the watcher waits.
struct WatchClock
{
    std::function<QDateTime()> now;
    // Waits this long; false when a stop was asked for meanwhile.
    std::function<bool(std::chrono::milliseconds)> wait;
    Backoff::Random random;
    // The real clock: a change of the address ends a wait early (see KeepCurrent).
    bool live = false;

    // The real clock: waits in the event loop, cut short by a stop signal.
    static WatchClock real(const StopCheck* stop);
};

// A publish by hand (the publish command): the same file as a watch of the destination tells
// what an earlier run learned of the server, which spares the questions a first contact asks,
// and keeps what this one learned and published. While a watcher holds the destination the
// file is its own, and the publish asks the server afresh. Returns the exit code.
int publishByHand(Publisher& publisher, const QString& address,
                  const std::function<QDateTime()>& now, const Output& output);

// Checks the address and publishes only when it changed since the last publish to the same
// destination (or when --force-every has passed), remembering what it published.
class Watcher
{
public:
    Watcher(Publisher& publisher, WatchStateFile state, const Output& output, WatchClock clock,
            const StopCheck* stop = nullptr);

    // Until --once is done, a stop signal, a refused login or a usage error; returns the exit
    // code. Only one watcher at a time works on a destination.
    int run();

    struct Check
    {
        int exitCode = 0;
        bool loginRefused = false;
        bool pageMayBeIncomplete = false; // see PublishResult
    };
    // One check, and a publish when it is due.
    Check checkOnce();

private:
    // Success, or the exit code when another watcher holds the destination.
    int takeLock(WatchLock& lock);
    // Removes what a run killed while saving the state left beside it.
    void removeLeftovers() const;
    // Empty when nothing is to be published; *unusable when the state file is in the way.
    QString reasonToPublish(const WatchStateFile::Loaded& loaded, const QString& address,
                            const QDateTime& now, bool* unusable) const;
    // Waits, renewing the router's leases that come due meanwhile; false on a stop request.
    bool waitRenewing(std::chrono::milliseconds wait);
    // Waits as the clock does, or until the address changes; false on a stop request, and
    // *changed set when a change ended it.
    bool pause(std::chrono::milliseconds wait, bool* changed);

    Publisher& publisher_;
    WatchStateFile state_;
    const Output& output_;
    WatchClock clock_;
    const StopCheck* stop_;
    KeepCurrent* keep_ = nullptr;
    // With --forward: the address the mappings were made for, and the link ports last published.
    QString forwardedAddress_;
    QString publishedPorts_;
};

} // namespace tolvine::cli
