/*
 * Gets the public address from the LAN's router and adds or removes port mappings there, choosing
 * between UPnP and NAT-PMP. igd() finds the UPnP gateway and keeps it for later calls, while
 * noted() drops it once a command gets no answer, so that the next call searches again. Adding
 * falls back to NAT-PMP only when no gateway is found; asking for the address also does so when
 * the gateway's answer is of no use. Removal uses the protocol that made the mapping. The kept
 * gateway and limits are changed without a lock, so calls on one Router must not overlap.
 */
#include "base/router/router.h"

#include "base/router/natpmp.h"
#include "base/router/ssdp.h"

namespace tolvine::router {

namespace {

// The UPnP errors a mapping meets.
constexpr int kConflictInMappingEntry = 718;
// mapIgd() answers this one by asking again with lease 0.
constexpr int kOnlyPermanentLeasesSupported = 725;
// For unmap(), the one error that proves the mapping is gone.
constexpr int kNoSuchEntryInArray = 714;

QString port(int number)
{
    return QString::number(number);
}

// What names a port mapping on the router: any remote host, the external port, TCP.
QList<QPair<QString, QString>> mappingKey(int externalPort)
{
    return {{QStringLiteral("NewRemoteHost"), QString()},
            {QStringLiteral("NewExternalPort"), port(externalPort)},
            {QStringLiteral("NewProtocol"), QStringLiteral("TCP")}};
}

} // namespace

Router::Router(RouterLimits limits) : limits_(std::move(limits))
{
    // The HTTP limits carry a stop of their own; it is set to the common one, replacing any the
    // caller put there, so one stop ends every kind of exchange.
    limits_.http.stop = limits_.stop;
}

std::optional<IgdService> Router::igd(QString* why)
{
    // Counted from the start of the failed search: after a failure at 0 s, a call at 10 s returns
    // none with the kept error, and one at 30 s searches again.
    constexpr std::chrono::seconds kRediscoverAfter{30};
    const auto now = std::chrono::steady_clock::now();
    // Cleared on each call, also when no search follows, so it speaks of this call and not of an
    // earlier one.
    igdStopped_ = false;
    if (!igd_ && (!igdFailedAt_ || now - *igdFailedAt_ >= kRediscoverAfter)) {
        // Set before the search, so every way of failing leaves it in place; success and a stop
        // clear it.
        igdFailedAt_ = now;
        SsdpLimits ssdp;
        ssdp.timeout = limits_.discovery;
        ssdp.port = limits_.ssdpPort;
        ssdp.stop = limits_.stop;
        const SsdpResult found = discoverGateway(ssdp);
        if (!found.found) {
            igdError_ = found.error;
            igdStopped_ = found.stopped;
        } else {
            const IgdFound described = readDescription(found.location, found.gateway, limits_.http);
            if (described.ok) {
                igd_ = described.service;
                igdFailedAt_.reset();
            } else {
                igdError_ = described.error;
                igdStopped_ = described.stopped;
            }
        }
        // A search cut short found nothing out: the next one asks again.
        if (igdStopped_)
            igdFailedAt_.reset();
    }
    // To be read only when no gateway is returned, since a success does not clear the text of an
    // earlier failure.
    if (why)
        *why = igdError_;
    return igd_;
}

// Returns its own argument, often a temporary, so callers must copy the result within the same
// statement; a kept reference would dangle. A refusal leaves the gateway known because it did
// answer, and a stop does so because it says nothing about the gateway.
const SoapAnswer& Router::noted(const SoapAnswer& answer)
{
    if (!answer.answered && !answer.stopped) {
        igd_.reset();
        igdFailedAt_.reset();
    }
    return answer;
}

address::AddressAnswer Router::publicAddress()
{
    address::AddressAnswer result;
    auto stopped = [&result] {
        // Clears what a rejected address may have left in result, so a stopped answer carries none
        // of it.
        result = {};
        result.stopped = true;
        result.error = QStringLiteral("stopped while asking the router for its public address");
        return result;
    };
    // Taken unless it is no address anyone could use.
    auto take = [&result](const QString& address, const QString& via) {
        result = checkRouterAddress(address);
        result.origin = via;
        return result.ok;
    };
    QString igdWhy;
    const std::optional<IgdService> service = igd(&igdWhy);
    // Asked before anything else, as a search cut short also returns no service and would
    // otherwise lead on to NAT-PMP.
    if (igdStopped_)
        return stopped();
    if (service) {
        const SoapAnswer answer =
            noted(soapCall(*service, QStringLiteral("GetExternalIPAddress"), {}, limits_.http));
        if (answer.stopped)
            return stopped();
        if (answer.ok) {
            if (take(answer.values.value(QStringLiteral("NewExternalIPAddress")),
                     QStringLiteral("UPnP IGD %1").arg(service->gateway.toString())))
                return result;
            // An address that fails the check does not end the matter: its reason is kept and
            // NAT-PMP is asked next.
            igdWhy = result.error;
        } else {
            igdWhy = answer.error;
        }
        igdWhy = QStringLiteral("UPnP gateway %1: %2").arg(service->gateway.toString(), igdWhy);
    }

    const NatPmpAnswer pmp = natPmpPublicAddress(limits_.natPmp, limits_.stop);
    if (pmp.stopped)
        return stopped();
    if (pmp.ok) {
        if (take(pmp.publicAddress, QStringLiteral("NAT-PMP %1").arg(pmp.gateway)))
            return result;
        // Both reasons are joined, so the text shows why each way failed, UPnP first.
        result.error = QStringLiteral("%1; NAT-PMP %2: %3").arg(igdWhy, pmp.gateway, result.error);
        return result;
    }
    result.error = QStringLiteral("%1; %2").arg(igdWhy, pmp.error);
    return result;
}

MappingResult Router::map(const MappingRequest& request)
{
    QString igdWhy;
    // A gateway that was found has the last word: if it refuses the mapping, NAT-PMP is not tried.
    // After a stop during the search mapNatPmp() is still entered, but exchange() sees the stop
    // before it opens a socket and sends nothing.
    if (const std::optional<IgdService> service = igd(&igdWhy))
        return mapIgd(*service, request);
    return mapNatPmp(request, igdWhy);
}

MappingResult Router::mapIgd(const IgdService& service, const MappingRequest& request)
{
    MappingResult result;
    Mapping& m = result.mapping;
    m.request = request;
    m.via = Protocol::Igd;
    m.internalClient = service.lanAddress.toString();
    m.externalPort = request.externalPort;
    m.leaseSeconds = request.leaseSeconds;

    // Returns a copy, since its return type drops the reference noted() gives. The key holds the
    // port asked for, so each attempt below starts from the same one.
    auto add = [&](const QString& action, int lease) {
        return noted(
            soapCall(service, action,
                     mappingKey(request.externalPort) +
                         QList<QPair<QString, QString>>{
                             {QStringLiteral("NewInternalPort"), port(request.internalPort)},
                             {QStringLiteral("NewInternalClient"), m.internalClient},
                             {QStringLiteral("NewEnabled"), QStringLiteral("1")},
                             {QStringLiteral("NewPortMappingDescription"), request.description},
                             {QStringLiteral("NewLeaseDuration"), port(lease)}},
                     limits_.http));
    };
    SoapAnswer answer = add(QStringLiteral("AddPortMapping"), request.leaseSeconds);
    if (!answer.ok && answer.upnpError == kOnlyPermanentLeasesSupported) {
        // Recorded before the retry, so that a permanent mapping is not scheduled for renewal and
        // AddAnyPortMapping below also asks for lease 0.
        m.leaseSeconds = 0;
        answer = add(QStringLiteral("AddPortMapping"), 0);
    }
    // Looks at the latest answer, so a conflict met by the retry with lease 0 is handled as well.
    if (!answer.ok && answer.upnpError == kConflictInMappingEntry &&
        service.serviceType.endsWith(QLatin1String(":2"))) {
        // Another machine has the port: a version 2 gateway can give us another one.
        const QString conflict = answer.error;
        answer = add(QStringLiteral("AddAnyPortMapping"), m.leaseSeconds);
        // Missing or unreadable text gives 0 and ends as "gave no port". If 80 was asked for and
        // 8080 comes back, externalPort becomes 8080 and the note names 80; if 80 itself comes
        // back there is no note.
        const int reserved = answer.values.value(QStringLiteral("NewReservedPort")).toInt();
        if (answer.ok && reserved > 0 && reserved < 65536) {
            m.externalPort = reserved;
            if (reserved != request.externalPort)
                m.note =
                    QStringLiteral("port %1 is taken (%2)").arg(request.externalPort).arg(conflict);
        } else if (answer.ok) {
            answer.ok = false;
            answer.error = QStringLiteral("the router gave no port for AddAnyPortMapping");
        } else {
            // The first conflict says more about the port asked for than the failure of the second
            // attempt.
            answer.error = conflict;
        }
    }
    if (!answer.ok) {
        // The mapping is already filled in at this point, so callers must look at ok before using
        // it.
        result.error = answer.error;
        return result;
    }
    result.ok = true;
    return result;
}

MappingResult Router::mapNatPmp(const MappingRequest& request, const QString& igdWhy)
{
    MappingResult result;
    Mapping& m = result.mapping;
    m.request = request;
    m.via = Protocol::NatPmp;
    const NatPmpAnswer answer = natPmpMapTcp(request.internalPort, request.externalPort,
                                             request.leaseSeconds, limits_.natPmp, limits_.stop);
    if (!answer.ok) {
        result.stopped = answer.stopped;
        result.error = QStringLiteral("%1; %2").arg(igdWhy, answer.error);
        return result;
    }
    // The NAT-PMP answer names no client address, so this is text for messages only; unmap() does
    // not compare it for such a mapping.
    m.internalClient = QStringLiteral("this machine");
    m.externalPort = answer.publicPort;
    m.leaseSeconds = answer.lifetimeSeconds;
    if (m.externalPort != request.externalPort)
        m.note = QStringLiteral("the gateway gave another port than %1").arg(request.externalPort);
    result.ok = true;
    return result;
}

MappingResult Router::unmap(const Mapping& mapping)
{
    // Removing comes after a stop, as the program ends: the stop must not cut it short.
    struct Unstoppable
    {
        RouterLimits& limits;
        // Initialized after limits because members follow their declaration order, and before the
        // constructor's body clears the stop. Moved above limits, it would read through an unbound
        // reference.
        const StopCheck* saved = limits.stop;
        explicit Unstoppable(RouterLimits& l) : limits(l)
        {
            limits.stop = limits.http.stop = nullptr;
        }
        // Runs on every return below. One saved pointer is enough for both, as the constructor
        // made them equal.
        ~Unstoppable() { limits.stop = limits.http.stop = saved; }
        Unstoppable(const Unstoppable&) = delete;
        Unstoppable& operator=(const Unstoppable&) = delete;
    } unstoppable(limits_);
    MappingResult result;
    result.mapping = mapping;
    if (mapping.via == Protocol::NatPmp) {
        // NAT-PMP only ever touches the asking machine's own mappings.
        const NatPmpAnswer answer =
            natPmpMapTcp(mapping.request.internalPort, 0, 0, limits_.natPmp, limits_.stop);
        result.ok = answer.ok;
        result.stopped = answer.stopped;
        result.error = answer.answered
                           ? answer.error
                           : QStringLiteral("could not reach the router (%1)").arg(answer.error);
        return result;
    }
    QString why;
    const std::optional<IgdService> service = igd(&why);
    if (!service) {
        result.stopped = igdStopped_;
        result.error = QStringLiteral("could not reach the router (%1)").arg(why);
        return result;
    }
    // The entry is read first because the delete command names only the port, which may by now
    // belong to someone else.
    const SoapAnswer entry = noted(soapCall(*service, QStringLiteral("GetSpecificPortMappingEntry"),
                                            mappingKey(mapping.externalPort), limits_.http));
    if (!entry.ok) {
        result.stopped = entry.stopped;
        // Only the router's own "no such entry" says it dropped the mapping; any other failure
        // leaves it unknown.
        if (entry.upnpError == kNoSuchEntryInArray)
            result.error = QStringLiteral("the router no longer holds it (%1)").arg(entry.error);
        else if (entry.answered)
            result.error = QStringLiteral("the router did not say whether it still holds it (%1)")
                               .arg(entry.error);
        else
            result.error = QStringLiteral("could not reach the router (%1)").arg(entry.error);
        return result;
    }
    const QString client = entry.values.value(QStringLiteral("NewInternalClient"));
    const int internalPort = entry.values.value(QStringLiteral("NewInternalPort")).toInt();
    const QString description = entry.values.value(QStringLiteral("NewPortMappingDescription"));
    // All three must match. They are compared with what was sent when the mapping was made, not
    // with the current lanAddress, so one made under an earlier address of ours still counts as
    // ours. A missing port reads as 0 and does not match.
    if (client != mapping.internalClient || internalPort != mapping.request.internalPort ||
        description != mapping.request.description) {
        // These texts come from the router and may be long, so at most 64 characters of each go
        // into the message.
        result.error =
            QStringLiteral("left alone: the router now forwards port %1 to %2:%3 (\"%4\"), "
                           "not for us")
                .arg(mapping.externalPort)
                .arg(client.left(64))
                .arg(internalPort)
                .arg(description.left(64));
        return result;
    }
    const SoapAnswer removed = noted(soapCall(*service, QStringLiteral("DeletePortMapping"),
                                              mappingKey(mapping.externalPort), limits_.http));
    result.ok = removed.ok;
    result.stopped = removed.stopped;
    // Only silence gets the "could not reach" wording; a refusal keeps the router's own reason.
    result.error = removed.answered || removed.ok
                       ? removed.error
                       : QStringLiteral("could not reach the router (%1)").arg(removed.error);
    return result;
}

} // namespace tolvine::router
