#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tolvine::address {

// Who can reach an address. Anything but Public keeps a published page from working for
// visitors on the internet.
enum class Reach
{
    Public,
    Private,     // 10/8, 172.16/12, 192.168/16
    Shared,      // 100.64/10, behind the provider's NAT
    Loopback,    // 127/8, ::1
    LinkLocal,   // 169.254/16, fe80::/10
    UniqueLocal, // fc00::/7
    SiteLocal    // fec0::/10
};

// One host address, IPv4 or IPv6, that a link may point at: never multicast, broadcast,
// unspecified or zoned.
class IpAddress
{
public:
    static IpAddress fromIPv4(quint32 hostOrder);
    static IpAddress fromIPv6(const std::array<quint8, 16>& bytes);

    bool isIPv4() const { return m_v4; }
    // The IPv4 address in host order; only for isIPv4().
    quint32 toIPv4() const;
    const std::array<quint8, 16>& ipv6Bytes() const { return m_bytes; }

    // Canonical text: dotted decimal, or the shortest IPv6 form without brackets.
    QString text() const;
    // The host part of a URL: IPv6 in brackets.
    QString forLink() const;
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is classed as the IPv4 address it carries.
    Reach reach() const;

    bool operator==(const IpAddress&) const = default;

private:
    bool m_v4 = true;
    std::array<quint8, 16> m_bytes{}; // IPv4 in the last four bytes
};

// Why a text is refused.
enum class Fault
{
    None,
    NotAnAddress, // not plain dotted decimal IPv4 or standard IPv6 text
    LeadingZero,  // "010" reads as octal to some programs, as decimal to others
    OutOfRange,   // an IPv4 part above 255
    ZoneIndex,    // fe80::1%eth0 names an interface of this machine only
    Unspecified,  // 0.0.0.0, ::
    Broadcast,    // 255.255.255.255
    Multicast     // 224/4, ff00::/8
};

struct ParsedAddress
{
    std::optional<IpAddress> address;
    Fault fault = Fault::None;
    QString error; // why the text is refused, e.g. "a part has a leading zero"

    bool ok() const { return address.has_value(); }
};

// The one parser for addresses from users, pages and routers. Accepts only plain dotted
// decimal IPv4 (four parts, 0-255, no leading zeros) and standard IPv6 text, and refuses
// multicast, broadcast, unspecified addresses and zone indexes (fe80::1%eth0). No
// whitespace, brackets or port is taken.
ParsedAddress parseAddress(QStringView text);

// "a private address", "a loopback address", ...; empty for Public.
QString reachText(Reach reach);

// The host part of a link for any address text: an IPv6 address (with or without a zone)
// in brackets, anything else as it stands.
QString hostForLink(const QString& text);

} // namespace tolvine::address
