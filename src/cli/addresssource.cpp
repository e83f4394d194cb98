/*
 * Finds the IP address to publish: readAddress takes the one given in the options, else one read
 * from a web page, else the machine's own. A page is downloaded under a deadline, a size limit and
 * an optional stop signal; firstAddressIn then cuts its bytes into runs of address characters and
 * returns the first valid address it finds. limitedReach stands apart from that path: it takes an
 * address as text and names the reason it cannot be reached from the whole internet, or returns an
 * empty string.
 */
#include "cli/addresssource.h"

#include "cli/options.h"
#include "cli/stopsignals.h"
#include "platform/localaddress.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <initializer_list>

namespace tolvine::cli {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// One set of characters serves both address families, so ordinary words give runs too: "Address"
// yields "Add", which the later checks reject.
bool isAddressChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') ||
           c == QLatin1Char('.');
}

// An address must stand as a word of its own: "v1.2.3.4" or "Type::" are not addresses.
bool standsAlone(const QString& text, qsizetype start, qsizetype end)
{
    return (start == 0 || !isWordChar(text.at(start - 1))) &&
           (end == text.size() || !isWordChar(text.at(end)));
}

QString validAddress(const QString& candidate)
{
    // QHostAddress also accepts shortened IPv4 forms such as "10.1", so without this four-part
    // pattern a version number could pass as an address. The upper bound of each part is left to
    // setAddress.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QHostAddress ip;
    if (candidate.contains(QLatin1Char(':'))) {
        // toString gives one normal spelling: "2001:DB8:0:0:0:0:0:1" comes back as "2001:db8::1".
        if (ip.setAddress(candidate) && ip.protocol() == QAbstractSocket::IPv6Protocol)
            return ip.toString();
    } else if (dottedQuad.match(candidate).hasMatch()) {
        if (ip.setAddress(candidate) && ip.protocol() == QAbstractSocket::IPv4Protocol)
            return ip.toString();
    }
    return {};
}

// A run of hex digits, colons and dots may carry punctuation around the address
// ("IP:203.0.113.7", "is 2001:db8::1.") or an IPv4 address after something else.
QString addressInRun(const QString& text, qsizetype start, qsizetype end)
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
            const QString found = validAddress(text.mid(s, e - s));
            if (!found.isEmpty())
                return found;
        }
    }
    static const QRegularExpression ipv4(
        QStringLiteral("(?<![0-9.])\\d{1,3}(\\.\\d{1,3}){3}(?![0-9.])"));
    const QString run = text.mid(start, end - start);
    for (auto it = ipv4.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The match counts from the start of the run, but standsAlone needs positions in the whole
        // text to see the characters outside the run.
        const qsizetype s = start + m.capturedStart();
        const qsizetype e = start + m.capturedEnd();
        if (!standsAlone(text, s, e))
            continue;
        const QString found = validAddress(m.captured());
        if (!found.isEmpty())
            return found;
    }
    return {};
}

AddressResult failure(const QString& why)
{
    AddressResult r;
    r.error = why;
    return r;
}

AddressResult fetch(const QString& url, const StopSignals* stop, std::chrono::milliseconds timeout)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("tolvineposter"));
    request.setRawHeader("Accept", "text/plain, text/html;q=0.9, */*;q=0.5");

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool truncated = false;
    bool timedOut = false;
    bool stopped = false;

    QEventLoop loop;
    // One deadline covers the whole exchange, redirects included; arriving data does not extend
    // it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Asks only for what is left of the limit, so body cannot outgrow kAddressPageLimit
        // however much the server sends.
        body += reply->read(kAddressPageLimit - body.size());
        if (body.size() >= kAddressPageLimit) {
            truncated = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (stop) {
        QObject::connect(stop, &StopSignals::stopRequested, reply, [&] {
            stopped = true;
            reply->abort();
        });
    }
    deadline.start(timeout);
    // A quit() sent before exec() would be lost, so the loop is entered only while there is still
    // something to wait for.
    if (!reply->isFinished() && !(stop && stop->requested()))
        loop.exec();
    deadline.stop();
    if (stop && stop->requested())
        stopped = true;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Picks up bytes still buffered when the reply finished by itself. An aborted reply is not
    // read again.
    if (!truncated && !timedOut && !stopped)
        body += reply->read(kAddressPageLimit - body.size());
    reply->deleteLater();

    // The flags are tested before the network error because abort() leaves an error of its own,
    // which would hide the real reason.
    if (stopped)
        return failure(QStringLiteral("stopped while reading %1").arg(url));
    if (timedOut)
        return failure(QStringLiteral("%1 did not answer within %2 s")
                           .arg(url)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    if (status >= 400 || (status > 0 && status < 200))
        return failure(
            QStringLiteral("%1 answered %2 %3").arg(url).arg(status).arg(reason).trimmed());
    // Reaching the size limit also aborts the reply, so that error is ignored and the part already
    // read is searched.
    if (error != QNetworkReply::NoError && !truncated)
        return failure(QStringLiteral("could not read %1: %2").arg(url, errorText));

    const QString address = firstAddressIn(body);
    if (address.isEmpty())
        return failure(QStringLiteral("%1 answered without an IPv4 or IPv6 address").arg(url));
    AddressResult r;
    r.ok = true;
    r.address = address;
    r.origin = QStringLiteral("read from %1").arg(url);
    return r;
}

} // namespace

QString firstAddressIn(const QByteArray& body)
{
    // Latin-1 maps each byte to one character, so no byte sequence is invalid and ASCII addresses
    // survive in a UTF-8 page.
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
        const QString found = addressInRun(text, i, j);
        if (!found.isEmpty())
            return found;
        // The whole run was rejected, so the scan goes on behind it; j is past i here, which
        // guarantees progress.
        i = j;
    }
    return {};
}

QString limitedReach(const QString& address)
{
    QHostAddress ip(address);
    if (ip.isNull())
        return {};
    if (ip == QHostAddress(QHostAddress::AnyIPv4) || ip == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("an unspecified address");
    if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = ip.toIPv4Address(&mapped);
        if (mapped)
            ip = QHostAddress(v4);
    }
    if (ip.isLoopback())
        return QStringLiteral("a loopback address");
    if (ip.isLinkLocal())
        return QStringLiteral("a link-local address");
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}) {
            if (ip.isInSubnet(QHostAddress::parseSubnet(QLatin1String(net))))
                return QStringLiteral("a private address");
        }
        if (ip.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10"))))
            return QStringLiteral("a shared address (100.64.0.0/10, behind the provider's NAT)");
        return {};
    }
    if (ip.isUniqueLocalUnicast())
        return QStringLiteral("a private (unique local) address");
    if (ip.isSiteLocal())
        return QStringLiteral("a site-local address");
    return {};
}

AddressResult readAddress(const Options& options, const StopSignals* stop,
                          std::chrono::milliseconds timeout)
{
    // An address from the options is passed on as it stands, without any network access; stop and
    // timeout matter only to the download.
    if (!options.address.isEmpty()) {
        AddressResult r;
        r.ok = true;
        r.address = options.address;
        r.origin = QStringLiteral("given by --address");
        return r;
    }
    if (!options.addressUrl.isEmpty())
        return fetch(options.addressUrl, stop, timeout);

    AddressResult r;
    r.address = localIPv4Address();
    r.ok = !r.address.isEmpty();
    r.origin = QStringLiteral("this machine's address");
    if (!r.ok)
        r.error = QStringLiteral("this machine has no address");
    return r;
}

} // namespace tolvine::cli
