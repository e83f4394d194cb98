#pragma once

#include "base/router/router.h"

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace tolvine::router {

// The mappings for the links of one page: made, renewed before their leases end, and
// removed again; it never touches a mapping it did not make.
class PortForwarder
{
public:
    PortForwarder(Router& router, QList<MappingRequest> requests);

    struct Line
    {
        bool ok = false;
        QString text;
    };

    // Makes every mapping, or renews it; one line per mapping.
    QList<Line> forward(const QString& publicAddress);
    // How soon forward() should run again so that no lease ends (and a mapping that failed
    // is tried again); std::nullopt when nothing needs it.
    std::optional<std::chrono::milliseconds> renewIn() const;
    // Removes the mappings made; one line per mapping.
    QList<Line> removeAll();

    // The outside port the page's link for name must carry; 0 while it is not forwarded.
    int outsidePort(const QString& name) const;
    bool empty() const { return requests_.isEmpty(); }

private:
    Router& router_;
    QList<MappingRequest> requests_;
    using Clock = std::chrono::steady_clock;
    struct Held
    {
        Mapping mapping;
        Clock::time_point madeAt;
    };
    QList<Held> held_;
    std::optional<Clock::time_point> failedAt_; // the last forward() that left one out
};

// The lease asked for: an hour, or TOLVINE_FORWARD_LEASE seconds (tests).
int defaultLeaseSeconds();

} // namespace tolvine::router
