/*
 * Keeps a list of mappings alive on the router. forward() makes or renews each of them, renewIn()
 * says when the caller should run it again, and removeAll() takes them down; no timer runs here.
 * They share held_, which gains an entry only once the router has agreed and is matched to the
 * requests by name. A port that fails gets its own line and does not keep the others from being
 * tried.
 */
#include "base/router/portforwarder.h"

#include <algorithm>
#include <utility>

namespace tolvine::router {

namespace {

QString protocolName(Protocol via)
{
    return via == Protocol::Igd ? QStringLiteral("UPnP IGD") : QStringLiteral("NAT-PMP");
}

QString leaseText(int seconds)
{
    return seconds > 0 ? QStringLiteral("lease %1 s").arg(seconds)
                       : QStringLiteral("no lease end (the router only gives permanent ones)");
}

} // namespace

int defaultLeaseSeconds()
{
    bool ok = false;
    const int lease = qEnvironmentVariableIntValue("TOLVINE_FORWARD_LEASE", &ok);
    // Below 2 the default applies, as it does when the variable is unset or no number: renewal
    // comes at half the lease, and 2 / 2 = 1 s is the shortest wait renewIn() gives from a lease.
    return ok && lease >= 2 ? lease : 3600;
}

PortForwarder::PortForwarder(Router& router, QList<MappingRequest> requests)
    : router_(router), requests_(std::move(requests))
{
}

QList<PortForwarder::Line> PortForwarder::forward(const QString& publicAddress)
{
    // Taken once, before the router is asked, so madeAt is never later than the real start of a
    // lease and renewals err on the early side.
    const Clock::time_point now = Clock::now();
    failedAt_.reset();
    QList<Line> lines;
    for (const MappingRequest& request : std::as_const(requests_)) {
        // Names must differ between requests: a second one of the same name would find the first
        // one's entry and be taken for its renewal.
        auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
            return h.mapping.request.name == request.name;
        });
        const bool renewing = held != held_.end();
        // A renewal asks for the port the router gave last time, so the page stays right.
        MappingRequest asked = request;
        // If 80 was asked for and 8080 given, the renewal asks for 8080.
        if (renewing)
            asked.externalPort = held->mapping.externalPort;
        const MappingResult result = router_.map(asked);
        if (!result.ok) {
            failedAt_ = now;
            lines.append({false, QStringLiteral("could not %1 port %2 (%3): %4; the page is "
                                                "published all the same")
                                     .arg(renewing ? QStringLiteral("renew the forwarding of")
                                                   : QStringLiteral("forward"))
                                     .arg(asked.externalPort)
                                     .arg(request.name, result.error)});
            // A failed renewal leaves its entry in held_: the old lease may still run, so
            // outsidePort() keeps giving its port and removeAll() still tries to remove it.
            continue;
        }
        Mapping mapping = result.mapping;
        mapping.request = request;
        QString text = QStringLiteral("%1 port %2 (%3) of %4 to %5:%6, %7, by %8")
                           .arg(renewing ? QStringLiteral("renewed") : QStringLiteral("forwarded"))
                           .arg(mapping.externalPort)
                           .arg(request.name, publicAddress, mapping.internalClient)
                           .arg(request.internalPort)
                           .arg(leaseText(mapping.leaseSeconds), protocolName(mapping.via));
        // A renewal that gets the same port again has no note, since the request already named
        // that port.
        if (!mapping.note.isEmpty())
            text += QStringLiteral("; %1, so the link carries port %2")
                        .arg(mapping.note)
                        .arg(mapping.externalPort);
        lines.append({true, text});
        if (renewing)
            *held = {mapping, now};
        else
            held_.append({mapping, now});
    }
    return lines;
}

std::optional<std::chrono::milliseconds> PortForwarder::renewIn() const
{
    using std::chrono::seconds;
    // The earliest moment wins: leases of 3600 s and 600 s made together are due after 300 s.
    // Permanent mappings add nothing, so with only those and no failure the result is
    // std::nullopt.
    std::optional<Clock::time_point> due;
    auto consider = [&due](Clock::time_point at) {
        if (!due || at < *due)
            due = at;
    };
    for (const Held& h : held_) {
        // Half way through, so a slow or missed renewal still has time to come.
        if (h.mapping.leaseSeconds > 0)
            consider(h.madeAt + seconds(qMax(1, h.mapping.leaseSeconds / 2)));
    }
    // One that failed is tried again when a lease of ours would be renewed.
    if (failedAt_ && !requests_.isEmpty())
        consider(*failedAt_ + seconds(qMax(1, requests_.first().leaseSeconds / 2)));
    if (!due)
        return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
    // An overdue renewal gives 0, never a negative wait.
    return qMax(left, std::chrono::milliseconds(0));
}

QList<PortForwarder::Line> PortForwarder::removeAll()
{
    QList<Line> lines;
    for (const Held& h : std::as_const(held_)) {
        const MappingResult result = router_.unmap(h.mapping);
        if (result.ok)
            lines.append({true, QStringLiteral("removed the forwarding of port %1 (%2)")
                                    .arg(h.mapping.externalPort)
                                    .arg(h.mapping.request.name)});
        else
            lines.append({false, QStringLiteral("did not remove the forwarding of port %1 (%2): %3")
                                     .arg(h.mapping.externalPort)
                                     .arg(h.mapping.request.name, result.error)});
    }
    // Forgets also those the router did not remove, so each is tried once and a second call has
    // nothing to do.
    held_.clear();
    return lines;
}

int PortForwarder::outsidePort(const QString& name) const
{
    for (const Held& h : held_) {
        if (h.mapping.request.name == name)
            return h.mapping.externalPort;
    }
    return 0;
}

} // namespace tolvine::router
