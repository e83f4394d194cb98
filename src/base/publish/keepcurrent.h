#pragma once

#include "base/publish/options.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

namespace tolvine {
class AddressChanges;
class StopCheck;
} // namespace tolvine

namespace tolvine::router {
class Router;
class RouterEvents;
struct EventTiming;
} // namespace tolvine::router

namespace tolvine::cli {

// Without the gateway's events, how often its address is asked for (on the LAN, cheap).
inline constexpr std::chrono::seconds kRouterPoll{60};

// When the next check of the address is due: at once when the kernel reports an address or
// route change (this machine's address), or when the gateway announces another external
// address (the router's); otherwise after the wait the caller gives, which --every bounds,
// and every minute for a router that sends no events. A fixed address or an address page
// wakes nothing early. `watch` and the windows' "Keep Page Current" both run on it.
class KeepCurrent : public QObject
{
    Q_OBJECT

public:
    KeepCurrent(const Options& options, router::Router* router, QObject* parent = nullptr);
    // With the gateway's event timing (tests shorten it).
    KeepCurrent(const Options& options, router::Router* router, const router::EventTiming& timing,
                QObject* parent = nullptr);
    ~KeepCurrent() override;

    // One line on what it watches, for the first step line.
    QString watching() const;
    // The longest a check may wait: --every, or less for a router without events.
    std::chrono::milliseconds longestWait(std::chrono::milliseconds wanted) const;

    // The next check comes after wait at the latest (or sooner, see the class).
    void schedule(std::chrono::milliseconds wait);
    void stopWaiting() { next_.stop(); }

    enum class Woken
    {
        Elapsed,
        Changed,
        Stopped
    };
    // Waits in the event loop, as schedule() then checkDue would end it, or a stop request.
    Woken wait(std::chrono::milliseconds wait, const StopCheck* stop);

    // Why the last checkDue came.
    QString reason() const { return reason_; }
    bool gatewayEvents() const;
    const router::RouterEvents* routerEvents() const { return events_.get(); }
    const AddressChanges* addressChanges() const { return changes_.get(); }

Q_SIGNALS:
    void checkDue(bool changed);

private:
    void due(bool changed, const QString& why);

    const bool watchesLocal_;
    const bool watchesRouter_;
    std::chrono::milliseconds every_;
    std::unique_ptr<AddressChanges> changes_;
    std::unique_ptr<router::RouterEvents> events_;
    QString routerWhy_; // why the gateway's events are not there
    QTimer next_;
    QString reason_;
    // A change seen while no wait() ran (during a check): the next wait() ends at once.
    bool waiting_ = false;
    bool missedChange_ = false;
};

} // namespace tolvine::cli
