/*
 * Decides when the address is checked next. A single-shot timer, the system's address changes and
 * the gateway's events all end in due(), which stops the timer, notes the reason and emits
 * checkDue. After that the timer stays off: a caller connected to the signal has to call
 * schedule() again, while one that blocks in wait() gets the timer started and stopped there.
 */
#include "base/publish/keepcurrent.h"

#include "base/router/router.h"
#include "base/router/routerevents.h"
#include "base/system/addresschanges.h"
#include "base/system/stopcheck.h"

#include <QEventLoop>
#include <algorithm>

namespace tolvine::cli {

namespace {

// readAddress() takes these two before it looks at --address-from, so with either set no change
// here could alter the answer.
bool fixedOrPage(const Options& options)
{
    return !options.address.isEmpty() || !options.addressUrl.isEmpty();
}

} // namespace

KeepCurrent::KeepCurrent(const Options& options, router::Router* router, QObject* parent)
    : KeepCurrent(options, router, router::EventTiming{}, parent)
{
}

KeepCurrent::KeepCurrent(const Options& options, router::Router* router,
                         const router::EventTiming& timing, QObject* parent)
    : QObject(parent),
      watchesLocal_(!fixedOrPage(options) && options.addressFrom != AddressFrom::Router),
      watchesRouter_(!fixedOrPage(options) && options.addressFrom != AddressFrom::Local && router),
      every_(std::chrono::seconds(options.everySeconds))
{
    next_.setSingleShot(true);
    next_.setTimerType(Qt::VeryCoarseTimer);
    connect(&next_, &QTimer::timeout, this,
            [this] { due(false, QStringLiteral("time to check")); });

    // A new LAN or gateway may change the router's address too, so both sources listen here.
    if (watchesLocal_ || watchesRouter_) {
        changes_ = std::make_unique<AddressChanges>();
        connect(changes_.get(), &AddressChanges::changed, this, [this] {
            due(true, QStringLiteral("the system reported an address or route change"));
        });
    }
    if (!watchesRouter_)
        return;
    // When no gateway is found, routerWhy_ stays as this call left it, and watching() shows it.
    const std::optional<router::IgdService> gateway = router->gateway(&routerWhy_);
    if (!gateway || gateway->eventUrl.isEmpty()) {
        if (gateway)
            routerWhy_ = QStringLiteral("the gateway offers no events");
        return;
    }
    // The function below keeps the bare router pointer, so the router must outlive events_.
    events_ = std::make_unique<router::RouterEvents>(
        *gateway,
        [router]() {
            router->forgetGateway();
            return router->gateway();
        },
        timing);
    connect(events_.get(), &router::RouterEvents::addressChanged, this,
            [this](const QString& address) {
                due(true, QStringLiteral("the router announced the address %1").arg(address));
            });
    // A timer with 60 s or less to go is left alone, as starting it again would only put the check
    // off.
    connect(events_.get(), &router::RouterEvents::subscribedChanged, this,
            [this](bool subscribed, const QString& why) {
                routerWhy_ = subscribed ? QString() : why;
                // Events lost: the router is asked every minute again from now on.
                if (!subscribed && next_.isActive() &&
                    next_.remainingTimeAsDuration() > std::chrono::milliseconds(kRouterPoll))
                    next_.start(kRouterPoll);
            });
    // Started after both connections, so no early signal is missed.
    events_->start();
}

KeepCurrent::~KeepCurrent() = default;

bool KeepCurrent::gatewayEvents() const
{
    return events_ && events_->subscribed();
}

QString KeepCurrent::watching() const
{
    QStringList what;
    if (changes_ && changes_->ok())
        what << QStringLiteral("the system's address and route changes");
    else if (changes_)
        what << QStringLiteral("no address changes (%1)").arg(changes_->error());
    if (events_)
        what << QStringLiteral("the router's events");
    else if (watchesRouter_)
        what << QStringLiteral("the router every %1 s (%2)")
                    .arg(kRouterPoll.count())
                    .arg(routerWhy_);
    if (what.isEmpty())
        return QStringLiteral("checking every %1 s").arg(every_.count() / 1000);
    return QStringLiteral("watching %1; checking every %2 s at the latest")
        .arg(what.join(QStringLiteral(" and ")))
        .arg(every_.count() / 1000);
}

std::chrono::milliseconds KeepCurrent::longestWait(std::chrono::milliseconds wanted) const
{
    // Worked out at each schedule(), since a subscription can come and go: 300 s wanted becomes 60
    // s while there are no events.
    if (watchesRouter_ && !gatewayEvents())
        return std::min<std::chrono::milliseconds>(wanted, kRouterPoll);
    return wanted;
}

void KeepCurrent::schedule(std::chrono::milliseconds wait)
{
    next_.start(longestWait(wait));
}

void KeepCurrent::due(bool changed, const QString& why)
{
    // Stopped before the signal goes out: a slot may call schedule(), and a stop after it would
    // cancel that new wait.
    next_.stop();
    reason_ = why;
    // Several changes during one check leave one flag, so the next wait() ends early once, not
    // once for each.
    if (changed && !waiting_)
        missedChange_ = true;
    Q_EMIT checkDue(changed);
}

KeepCurrent::Woken KeepCurrent::wait(std::chrono::milliseconds wait, const StopCheck* stop)
{
    if (stop && stop->requested())
        return Woken::Stopped;
    if (missedChange_) {
        missedChange_ = false;
        return Woken::Changed;
    }
    QEventLoop loop;
    Woken woken = Woken::Elapsed;
    // The loop is the connection's context, so the connection ends with it and the references to
    // these locals are not used after wait() returns.
    connect(this, &KeepCurrent::checkDue, &loop, [&loop, &woken](bool changed) {
        woken = changed ? Woken::Changed : Woken::Elapsed;
        loop.quit();
    });
    if (stop)
        connect(stop, &StopCheck::stopRequested, &loop, &QEventLoop::quit);
    schedule(wait);
    waiting_ = true;
    loop.exec();
    waiting_ = false;
    next_.stop();
    // Asked again because a stop request quits the loop without touching woken, which would still
    // say Elapsed.
    if (stop && stop->requested())
        return Woken::Stopped;
    return woken;
}

} // namespace tolvine::cli
