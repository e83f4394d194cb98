#include "base/publish/addresssource.h"

#include "base/address/ipaddress.h"
#include "base/address/localaddress.h"
#include "base/net/boundedhttp.h"
#include "base/publish/options.h"
#include "base/router/router.h"
#include "base/system/stopcheck.h"

#include <QRegularExpression>
#include <initializer_list>

namespace tolvine::cli {

using address::AddressAnswer;

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool isAddressChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') ||
           c == QLatin1Char('.');
}

// Four parts of digits: an IPv4 address, or one refused for how it is written.
bool isDottedQuad(const QString& text)
{
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d+(\\.\\d+){3}$"));
    return dottedQuad.match(text).hasMatch();
}

// An address must stand as a word of its own: "v1.2.3.4" or "Type::" are not addresses.
bool standsAlone(const QString& text, qsizetype start, qsizetype end)
{
    return (start == 0 || !isWordChar(text.at(start - 1))) &&
           (end == text.size() || !isWordChar(text.at(end)));
}

// A candidate either is not an address at all (scan on), an address that can't be
// published (the page is refused: "203.000.113.010" may mean 203.0.113.10 or .8), or one
// to publish.
PageAddress candidateAt(const QString& candidate, const QString& text, qsizetype end)
{
    using address::Fault;
    // "fe80::1%eth0": the run of address characters stops at the zone.
    if (end + 1 < text.size() && text.at(end) == QLatin1Char('%') && isWordChar(text.at(end + 1)))
        return {{},
                candidate +
                    QStringLiteral("%: an address with a zone index makes no working link")};
    const address::ParsedAddress parsed = address::parseAddress(candidate);
    if (parsed.ok())
        return {parsed.address->text(), {}};
    const bool ipv6 = candidate.contains(QLatin1Char(':'));
    switch (parsed.fault) {
    case Fault::NotAnAddress:
    case Fault::OutOfRange:
        return {};
    case Fault::Unspecified:
        // "::" alone is punctuation more often than an address.
        if (ipv6 && candidate == QLatin1String("::"))
            return {};
        break;
    default:
        break;
    }
    return {{}, QStringLiteral("%1: %2").arg(candidate, parsed.error)};
}

// A run of hex digits, colons and dots may carry punctuation around the address
// ("IP:203.0.113.7", "is 2001:db8::1.") or an IPv4 address after something else.
PageAddress addressInRun(const QString& text, qsizetype start, qsizetype end)
{
    auto isPunct = [](QChar c) { return c == QLatin1Char(':') || c == QLatin1Char('.'); };
    qsizetype innerStart = start;
    while (innerStart < end && isPunct(text.at(innerStart)))
        ++innerStart;
    qsizetype innerEnd = end;
    while (innerEnd > innerStart && isPunct(text.at(innerEnd - 1)))
        --innerEnd;
    // "::1" starts with colons that belong to it, so the untrimmed run goes first.
    for (const qsizetype s : {start, innerStart}) {
        for (const qsizetype e : {end, innerEnd}) {
            if (e <= s || !standsAlone(text, s, e))
                continue;
            const QString candidate = text.mid(s, e - s);
            if (!candidate.contains(QLatin1Char(':')) && !isDottedQuad(candidate))
                continue;
            const PageAddress found = candidateAt(candidate, text, e);
            if (found.found())
                return found;
        }
    }
    static const QRegularExpression ipv4(QStringLiteral("(?<![0-9.])\\d+(\\.\\d+){3}(?![0-9.])"));
    const QString run = text.mid(start, end - start);
    for (auto it = ipv4.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype s = start + m.capturedStart();
        const qsizetype e = start + m.capturedEnd();
        if (!standsAlone(text, s, e))
            continue;
        const PageAddress found = candidateAt(m.captured(), text, e);
        if (found.found())
            return found;
    }
    return {};
}

bool isLoopback(const QString& text)
{
    const address::ParsedAddress parsed = address::parseAddress(text);
    return parsed.ok() && parsed.address->reach() == address::Reach::Loopback;
}

AddressAnswer failure(const QString& why)
{
    AddressAnswer r;
    r.error = why;
    return r;
}

AddressAnswer fetch(const QString& url, const StopCheck* stop, std::chrono::milliseconds timeout)
{
    net::HttpLimits limits;
    limits.timeout = timeout;
    limits.maxBytes = kAddressPageLimit;
    limits.maxRedirects = 5;
    limits.direct = false;
    limits.stop = stop;
    const net::HttpAnswer answer = net::httpRequest(
        QUrl(url), "GET",
        {{"User-Agent", "tolvineposter"}, {"Accept", "text/plain, text/html;q=0.9, */*;q=0.5"}}, {},
        limits);

    if (answer.stopped) {
        AddressAnswer r = failure(QStringLiteral("stopped while reading %1").arg(url));
        r.stopped = true;
        return r;
    }
    if (answer.timedOut)
        return failure(QStringLiteral("%1 did not answer within %2 s")
                           .arg(url)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    const int status = answer.status;
    if (status >= 400 || (status > 0 && status < 200))
        return failure(
            QStringLiteral("%1 answered %2 %3").arg(url).arg(status).arg(answer.reason).trimmed());
    if (!answer.answered || !answer.error.isEmpty()) {
        // The request's own text names the address first.
        QString why = answer.error;
        if (why.startsWith(url + QStringLiteral(": ")))
            why = why.mid(url.size() + 2);
        return failure(QStringLiteral("could not read %1: %2").arg(url, why));
    }

    const PageAddress found = firstAddressIn(answer.body);
    if (!found.refused.isEmpty())
        return failure(QStringLiteral("%1 answered %2").arg(url, found.refused));
    if (found.address.isEmpty())
        return failure(QStringLiteral("%1 answered without an IPv4 or IPv6 address").arg(url));
    AddressAnswer r;
    r.ok = true;
    r.address = found.address;
    r.origin = QStringLiteral("read from %1").arg(url);
    return r;
}

} // namespace

PageAddress firstAddressIn(const QByteArray& body)
{
    const QString text = QString::fromLatin1(body);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isAddressChar(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && isAddressChar(text.at(j)))
            ++j;
        const PageAddress found = addressInRun(text, i, j);
        if (found.found())
            return found;
        i = j;
    }
    return {};
}

QString limitedReach(const QString& text)
{
    const address::ParsedAddress parsed = address::parseAddress(text);
    if (!parsed.ok())
        return {};
    return address::reachText(parsed.address->reach());
}

namespace {

AddressAnswer localAddress()
{
    AddressAnswer r;
    // Never the loopback address the windows fall back to: a page with it helps nobody.
    r.address = networkIPv4Address();
    r.ok = !r.address.isEmpty();
    r.origin = QStringLiteral("this machine's address");
    if (!r.ok)
        r.error = QStringLiteral("this machine has no network address but the loopback one (is "
                                 "the network down?)");
    return r;
}

// The router's public address; one behind another NAT only when the router was asked for by
// name, since it is no more public than this machine's own.
AddressAnswer routerAddress(router::Router& router, bool askedByName)
{
    AddressAnswer r = router.publicAddress();
    if (r.stopped)
        return r;
    if (!r.ok) {
        r.error = QStringLiteral("the router did not give its public address: %1").arg(r.error);
        return r;
    }
    r.origin = QStringLiteral("the router's public address, by %1").arg(r.origin);
    if (r.behindAnotherNat && !askedByName) {
        r.ok = false;
        r.error = r.warning;
    }
    return r;
}

} // namespace

AddressAnswer readAddress(const Options& options, const StopCheck* stop,
                          std::chrono::milliseconds timeout, router::Router* router)
{
    // Only --address may publish a loopback address: from anywhere else it means the
    // network is down or the address page is wrong, and a page with it helps nobody.
    if (!options.address.isEmpty()) {
        AddressAnswer r;
        r.ok = true;
        r.address = options.address;
        r.origin = QStringLiteral("given by --address");
        return r;
    }
    if (!options.addressUrl.isEmpty()) {
        AddressAnswer r = fetch(options.addressUrl, stop, timeout);
        if (r.ok && isLoopback(r.address))
            return failure(QStringLiteral("%1 answered %2, a loopback address; give --address to "
                                          "publish it anyway")
                               .arg(options.addressUrl, r.address));
        return r;
    }
    if (options.addressFrom == AddressFrom::Local || !router)
        return localAddress();
    if (options.addressFrom == AddressFrom::Router)
        return routerAddress(*router, true);

    AddressAnswer local = localAddress();
    if (local.ok && limitedReach(local.address).isEmpty())
        return local;
    const AddressAnswer fromRouter = routerAddress(*router, false);
    if (fromRouter.ok || fromRouter.stopped)
        return fromRouter;
    // The router can't help: this machine's address, with the usual warning when it is published.
    local.warning = !fromRouter.behindAnotherNat
                        ? fromRouter.error
                        : QStringLiteral("%1; it is not published as public (give --address-from "
                                         "router to publish it all the same)")
                              .arg(fromRouter.warning);
    return local;
}

} // namespace tolvine::cli
