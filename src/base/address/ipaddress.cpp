/*
 * Turns address text into an IPv4 or IPv6 value, writes such a value back as canonical text or as
 * the host of a link, and classes who can reach it. Both families share one store of 16 bytes in
 * network order, with IPv4 kept behind the mapped prefix and a flag to tell the two apart.
 * parseAddress chooses a parser by the presence of a colon, then refuses well-formed addresses
 * that no link can point at. The factory functions check nothing, so only values that came through
 * parseAddress have passed that test.
 */
#include "base/address/ipaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tolvine::address {

namespace {

// Stands before the four IPv4 bytes both in an IPv4 address and in an IPv4-mapped IPv6 one, so a
// match does not tell which of them it is; m_v4 does.
constexpr std::array<quint8, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// ASCII only: QChar::isDigit() also takes digits of other scripts, for which subtracting '0' in
// parseIPv4 would give a wrong value.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return {};
    case Fault::NotAnAddress:
        return QStringLiteral("not plain dotted decimal IPv4 or standard IPv6 text");
    case Fault::LeadingZero:
        return QStringLiteral("a part has a leading zero");
    case Fault::OutOfRange:
        return QStringLiteral("a part is larger than 255");
    case Fault::ZoneIndex:
        return QStringLiteral("an address with a zone index (%) makes no working link");
    case Fault::Unspecified:
        return QStringLiteral("the unspecified address");
    case Fault::Broadcast:
        return QStringLiteral("the broadcast address");
    case Fault::Multicast:
        return QStringLiteral("a multicast address");
    }
    return {};
}

ParsedAddress refused(Fault fault)
{
    return ParsedAddress{std::nullopt, fault, faultText(fault)};
}

ParsedAddress accepted(const IpAddress& ip)
{
    return ParsedAddress{ip, Fault::None, {}};
}

// Four decimal parts of 0-255 without leading zeros: "010" would read as octal elsewhere.
ParsedAddress parseIPv4(QStringView text)
{
    quint32 value = 0;
    int parts = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype start = i;
        int part = 0;
        // Stops after four digits, so the part never exceeds 9999 and cannot overflow, however
        // long the run of digits is.
        while (i < text.size() && isDigit(text.at(i)) && i - start < 4) {
            part = part * 10 + (text.at(i).unicode() - '0');
            ++i;
        }
        const qsizetype digits = i - start;
        // No digits means an empty text or an empty part, as in "1..2" or "1.2.3.". Four digits
        // are refused here too, so "1234" is no address rather than out of range.
        if (digits == 0 || digits > 3 || (i < text.size() && isDigit(text.at(i))))
            return refused(Fault::NotAnAddress);
        // A single "0" is a valid part; "00" and "010" are not.
        if (digits > 1 && text.at(start) == QLatin1Char('0'))
            return refused(Fault::LeadingZero);
        if (part > 255)
            return refused(Fault::OutOfRange);
        value = (value << 8) | quint32(part);
        ++parts;
        if (i == text.size())
            break;
        // Refusing a dot after the fourth part also keeps the value from being shifted beyond its
        // 32 bits.
        if (text.at(i) != QLatin1Char('.') || parts == 4)
            return refused(Fault::NotAnAddress);
        ++i;
    }
    // The loop also ends for short texts: "1.2.3" arrives here with three parts.
    if (parts != 4)
        return refused(Fault::NotAnAddress);
    return accepted(IpAddress::fromIPv4(value));
}

ParsedAddress parseIPv6(QStringView text)
{
    // Comes before the check of the characters, which would refuse the '%' with the less telling
    // NotAnAddress.
    if (text.contains(QLatin1Char('%')))
        return refused(Fault::ZoneIndex);
    // The longest standard form, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", has 45.
    if (text.size() > 45)
        return refused(Fault::NotAnAddress);
    QByteArray latin;
    for (const QChar c : text) {
        // What passes is plain ASCII, so the cast to char loses nothing and no zero character can
        // end the text early for inet_pton.
        if (!isHexDigit(c) && c != QLatin1Char(':') && c != QLatin1Char('.'))
            return refused(Fault::NotAnAddress);
        latin.append(char(c.unicode()));
    }
    in6_addr raw{};
    // inet_pton takes exactly the standard text forms, an embedded IPv4 part without
    // leading zeros included.
    if (::inet_pton(AF_INET6, latin.constData(), &raw) != 1)
        return refused(Fault::NotAnAddress);
    std::array<quint8, 16> bytes{};
    std::copy(std::begin(raw.s6_addr), std::end(raw.s6_addr), bytes.begin());
    return accepted(IpAddress::fromIPv6(bytes));
}

bool inNet(quint32 ip, quint32 net, int bits)
{
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (ip & mask) == net;
}

// What no link can point at.
Fault unusable(const IpAddress& ip)
{
    if (ip.isIPv4()) {
        const quint32 v4 = ip.toIPv4();
        if (v4 == 0)
            return Fault::Unspecified;
        if (v4 == 0xffffffffu)
            return Fault::Broadcast;
        if (inNet(v4, 0xe0000000u, 4))
            return Fault::Multicast;
        return Fault::None;
    }
    const auto& b = ip.ipv6Bytes();
    if (b == std::array<quint8, 16>{})
        return Fault::Unspecified;
    if (b[0] == 0xff)
        return Fault::Multicast;
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), b.begin()))
        return unusable(IpAddress::fromIPv4(ip.toIPv4()));
    return Fault::None;
}

} // namespace

IpAddress IpAddress::fromIPv4(quint32 hostOrder)
{
    IpAddress ip;
    ip.m_v4 = true;
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), ip.m_bytes.begin());
    for (int i = 0; i < 4; ++i)
        ip.m_bytes[12 + i] = quint8(hostOrder >> (24 - 8 * i));
    return ip;
}

// Mapped bytes stay IPv6 here: such an address keeps its "::ffff:" text and brackets, and does not
// equal the same address made by fromIPv4.
IpAddress IpAddress::fromIPv6(const std::array<quint8, 16>& bytes)
{
    IpAddress ip;
    ip.m_v4 = false;
    ip.m_bytes = bytes;
    return ip;
}

// Does not look at the family: it reads the last four bytes, which the code here also uses for
// mapped IPv6 addresses.
quint32 IpAddress::toIPv4() const
{
    return quint32(m_bytes[12]) << 24 | quint32(m_bytes[13]) << 16 | quint32(m_bytes[14]) << 8 |
           quint32(m_bytes[15]);
}

QString IpAddress::text() const
{
    const quint32 v4 = toIPv4();
    const QString dotted = QStringLiteral("%1.%2.%3.%4")
                               .arg(v4 >> 24)
                               .arg((v4 >> 16) & 255)
                               .arg((v4 >> 8) & 255)
                               .arg(v4 & 255);
    if (m_v4)
        return dotted;
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), m_bytes.begin()))
        return QStringLiteral("::ffff:") + dotted;

    // Lower case, no leading zeros, the first longest run of two or more zero groups as "::".
    std::array<quint16, 8> groups{};
    for (int i = 0; i < 8; ++i)
        groups[i] = quint16(m_bytes[2 * i] << 8 | m_bytes[2 * i + 1]);
    // Starting the best length at 1 means that a lone zero group is never shortened; -1 matches no
    // index when there is no longer run.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // A later run must be strictly longer, so the first of two equal ones wins:
        // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    QString out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += QStringLiteral("::");
            // The loop's own step adds the last one: a run of two from group 2 sets i to 3, and
            // the next group is 4.
            i += bestLength - 1;
            continue;
        }
        // The "::" already separates its neighbours. For ::1 the run covers groups 0 to 6, and the
        // final "1" follows without another colon.
        if (!out.isEmpty() && !out.endsWith(QLatin1Char(':')))
            out += QLatin1Char(':');
        out += QString::number(groups[i], 16);
    }
    return out;
}

QString IpAddress::forLink() const
{
    return m_v4 ? text() : QLatin1Char('[') + text() + QLatin1Char(']');
}

Reach IpAddress::reach() const
{
    const bool mapped = std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), m_bytes.begin());
    if (m_v4 || mapped) {
        const quint32 v4 = toIPv4();
        if (inNet(v4, 0x7f000000u, 8))
            return Reach::Loopback;
        if (inNet(v4, 0xa9fe0000u, 16))
            return Reach::LinkLocal;
        if (inNet(v4, 0x0a000000u, 8) || inNet(v4, 0xac100000u, 12) || inNet(v4, 0xc0a80000u, 16))
            return Reach::Private;
        if (inNet(v4, 0x64400000u, 10))
            return Reach::Shared;
        return Reach::Public;
    }
    std::array<quint8, 16> loopback{};
    loopback[15] = 1;
    if (m_bytes == loopback)
        return Reach::Loopback;
    // The mask keeps the top two bits of the second byte, so this covers fe80 to febf and the next
    // test fec0 to feff.
    if (m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0x80)
        return Reach::LinkLocal;
    if (m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0xc0)
        return Reach::SiteLocal;
    // The lowest bit is ignored, so both fc and fd match.
    if ((m_bytes[0] & 0xfe) == 0xfc)
        return Reach::UniqueLocal;
    // Everything not named above ends here, so Public does not mean usable: the unspecified or a
    // multicast address built by a factory function gets it too.
    return Reach::Public;
}

ParsedAddress parseAddress(QStringView text)
{
    ParsedAddress parsed = text.contains(QLatin1Char(':')) ? parseIPv6(text) : parseIPv4(text);
    if (parsed.ok()) {
        // The new result holds no address, so a caller cannot pick up the refused one by mistake.
        if (const Fault fault = unusable(*parsed.address); fault != Fault::None)
            return refused(fault);
    }
    return parsed;
}

QString reachText(Reach reach)
{
    switch (reach) {
    case Reach::Public:
        return {};
    case Reach::Private:
        return QStringLiteral("a private address");
    case Reach::Shared:
        return QStringLiteral("a shared address (100.64.0.0/10, behind the provider's NAT)");
    case Reach::Loopback:
        return QStringLiteral("a loopback address");
    case Reach::LinkLocal:
        return QStringLiteral("a link-local address");
    case Reach::UniqueLocal:
        return QStringLiteral("a private (unique local) address");
    case Reach::SiteLocal:
        return QStringLiteral("a site-local address");
    }
    return {};
}

QString hostForLink(const QString& text)
{
    // The windows publish whatever the system reports, so a zoned or unusable IPv6 address
    // such as "::" still gets its brackets.
    const QString bare = text.simplified();
    QStringView withoutZone(bare);
    // parseIPv6 refuses any '%', so the zone is cut off for the test only; the result keeps it,
    // and "fe80::1%eth0" becomes "[fe80::1%eth0]".
    if (const qsizetype zone = withoutZone.indexOf(QLatin1Char('%')); zone >= 0)
        withoutZone = withoutZone.left(zone);
    // Text that already has brackets, or a name with a port such as "host:80", fails the parse and
    // is returned unchanged, so brackets are never doubled.
    const bool ipv6 = withoutZone.contains(QLatin1Char(':')) && parseIPv6(withoutZone).ok();
    return ipv6 ? QLatin1Char('[') + text + QLatin1Char(']') : text;
}

} // namespace tolvine::address
