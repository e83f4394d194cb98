// The one address parser: what it takes, what it refuses and why, and how it classes.

#include "base/address/ipaddress.h"

#include <QTest>

using namespace tolvine::address;

// Checks parseAddress, IpAddress and hostForLink mostly by tables: a _data slot fills rows and the
// slot of the same name runs once per row. Accepted texts are compared in canonical form, link
// form and reach, then parsed again from what was written. Refused texts must give the expected
// fault and an error text. Reach and Fault travel through the table columns as QVariants, so both
// need a metatype declaration.
Q_DECLARE_METATYPE(tolvine::address::Fault)
Q_DECLARE_METATYPE(tolvine::address::Reach)

class TestIpAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs X_data with X by name and doesn't run the _data slot as a test of its own, so
    // the two must be renamed together.
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void fromRouterValues();
    void hostForLink_data();
    void hostForLink();
};

void TestIpAddress::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("link");
    QTest::addColumn<Reach>("reach");

    // The values must be streamed in the order and with the types of the columns declared above,
    // because QFETCH finds a value by the column's name alone.
    auto row = [](const char* name, const char* text, const char* canonical, const char* link,
                  Reach reach) {
        QTest::newRow(name) << QString::fromLatin1(text) << QString::fromLatin1(canonical)
                            << QString::fromLatin1(link) << reach;
    };
    row("public v4", "203.0.113.7", "203.0.113.7", "203.0.113.7", Reach::Public);
    row("zero part", "198.51.0.1", "198.51.0.1", "198.51.0.1", Reach::Public);
    row("highest parts", "223.255.255.254", "223.255.255.254", "223.255.255.254", Reach::Public);
    row("private 10", "10.0.0.1", "10.0.0.1", "10.0.0.1", Reach::Private);
    row("private 172.16", "172.16.5.4", "172.16.5.4", "172.16.5.4", Reach::Private);
    row("not private 172.32", "172.32.0.1", "172.32.0.1", "172.32.0.1", Reach::Public);
    row("private 192.168", "192.168.1.10", "192.168.1.10", "192.168.1.10", Reach::Private);
    row("shared", "100.64.0.1", "100.64.0.1", "100.64.0.1", Reach::Shared);
    row("shared top", "100.127.255.255", "100.127.255.255", "100.127.255.255", Reach::Shared);
    row("not shared", "100.128.0.1", "100.128.0.1", "100.128.0.1", Reach::Public);
    row("loopback", "127.0.0.1", "127.0.0.1", "127.0.0.1", Reach::Loopback);
    row("loopback net", "127.1.2.3", "127.1.2.3", "127.1.2.3", Reach::Loopback);
    row("link-local v4", "169.254.7.7", "169.254.7.7", "169.254.7.7", Reach::LinkLocal);
    row("public v6", "2001:db8::1", "2001:db8::1", "[2001:db8::1]", Reach::Public);
    row("v6 upper case, leading zeros", "2001:0DB8:0000::0001", "2001:db8::1", "[2001:db8::1]",
        Reach::Public);
    row("v6 full", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", "[2001:db8:1:2:3:4:5:6]",
        Reach::Public);
    // The groups hold a run of two zeros and later a run of three. Only the longer becomes "::",
    // and the shorter stays written as 0:0.
    row("v6 longest zero run", "2001:0:0:1:0:0:0:1", "2001:0:0:1::1", "[2001:0:0:1::1]",
        Reach::Public);
    // Both runs are two groups long; the tie goes to the first, so the second stays as 0:0.
    row("v6 first of equal runs", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1",
        "[2001:db8::1:0:0:1]", Reach::Public);
    row("v6 one zero group stays", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1",
        "[2001:db8:0:1:1:1:1:1]", Reach::Public);
    row("v6 loopback", "::1", "::1", "[::1]", Reach::Loopback);
    row("v6 link-local", "fe80::1", "fe80::1", "[fe80::1]", Reach::LinkLocal);
    row("v6 unique local", "fd00::5", "fd00::5", "[fd00::5]", Reach::UniqueLocal);
    row("v6 site-local", "fec0::5", "fec0::5", "[fec0::5]", Reach::SiteLocal);
    // A mapped address keeps its ::ffff: prefix and dotted tail, but its reach comes from the IPv4
    // address inside it.
    row("v4 mapped public", "::ffff:203.0.113.7", "::ffff:203.0.113.7", "[::ffff:203.0.113.7]",
        Reach::Public);
    row("v4 mapped private", "::FFFF:192.168.0.1", "::ffff:192.168.0.1", "[::ffff:192.168.0.1]",
        Reach::Private);
    row("v4 mapped loopback", "::ffff:7f00:1", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]",
        Reach::Loopback);
}

void TestIpAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QFETCH(QString, link);
    QFETCH(Reach, reach);
    const ParsedAddress parsed = parseAddress(text);
    // Must come before the lines below, which dereference the address.
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    QCOMPARE(parsed.fault, Fault::None);
    QCOMPARE(parsed.address->text(), canonical);
    QCOMPARE(parsed.address->forLink(), link);
    QCOMPARE(parsed.address->reach(), reach);
    // A mapped address has a colon and so doesn't count as IPv4, although its reach is that of an
    // IPv4 address.
    QCOMPARE(parsed.address->isIPv4(), !text.contains(QLatin1Char(':')));
    // What it writes reads back as the same address.
    const ParsedAddress again = parseAddress(parsed.address->text());
    QVERIFY(again.ok());
    QCOMPARE(*again.address, *parsed.address);
}

void TestIpAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Fault>("fault");

    // The refused text doubles as the row's name, so a failure report shows the input itself.
    auto row = [](const char* text, Fault fault) {
        QTest::newRow(text) << QString::fromLatin1(text) << fault;
    };
    // Octal and hexadecimal readings of other parsers: 192.168.1.8, 8.8.8.8, 127.0.0.1.
    row("192.168.001.010", Fault::LeadingZero);
    row("010.010.010.010", Fault::LeadingZero);
    // A part made only of zeros, 000, counts as a leading zero too; a single 0 is accepted.
    row("203.000.113.010", Fault::LeadingZero);
    row("00.1.2.3", Fault::LeadingZero);
    row("0x7f.0.0.1", Fault::NotAnAddress);
    // Four digits are already too many for a part, so this is no address at all rather than a
    // leading zero.
    row("0177.0.0.1", Fault::NotAnAddress);
    // Short and odd forms that inet_aton would take.
    row("10.1", Fault::NotAnAddress);
    row("127.1", Fault::NotAnAddress);
    row("2130706433", Fault::NotAnAddress);
    row("1.2.3", Fault::NotAnAddress);
    row("1.2.3.4.5", Fault::NotAnAddress);
    row("1.2.3.", Fault::NotAnAddress);
    row(".1.2.3", Fault::NotAnAddress);
    row("1..2.3", Fault::NotAnAddress);
    row("256.1.1.1", Fault::OutOfRange);
    row("1.2.3.999", Fault::OutOfRange);
    // Compare the row above: 999 has the shape of a part and is out of range, while 1000 has a
    // digit too many.
    row("1.2.3.1000", Fault::NotAnAddress);
    row(" 1.2.3.4", Fault::NotAnAddress);
    row("1.2.3.4 ", Fault::NotAnAddress);
    row("1.2.3.4:80", Fault::NotAnAddress);
    row("[2001:db8::1]", Fault::NotAnAddress);
    row("", Fault::NotAnAddress);
    row("example.com", Fault::NotAnAddress);
    row("\"><script>", Fault::NotAnAddress);
    row("1.2.3.4\n", Fault::NotAnAddress);
    row("2001:db8::1::2", Fault::NotAnAddress);
    row("2001:db8:1:2:3:4:5:6:7", Fault::NotAnAddress);
    row("12345::1", Fault::NotAnAddress);
    row("2001:db8::g", Fault::NotAnAddress);
    row(":::1", Fault::NotAnAddress);
    // Inside a mapped address a bad IPv4 tail gives the general fault, not LeadingZero.
    row("::ffff:1.2.3.04", Fault::NotAnAddress);
    row("fe80::1%eth0", Fault::ZoneIndex);
    // %25 is the percent sign as a URL writes it; both spellings give the same fault.
    row("fe80::1%25eth0", Fault::ZoneIndex);
    row("0.0.0.0", Fault::Unspecified);
    row("::", Fault::Unspecified);
    // Mapped addresses are refused for what their IPv4 part is, here and in the multicast row
    // below.
    row("::ffff:0.0.0.0", Fault::Unspecified);
    row("255.255.255.255", Fault::Broadcast);
    row("224.0.0.1", Fault::Multicast);
    row("239.255.255.250", Fault::Multicast);
    row("ff02::1", Fault::Multicast);
    row("::ffff:224.0.0.1", Fault::Multicast);
}

void TestIpAddress::refused()
{
    QFETCH(QString, text);
    QFETCH(Fault, fault);
    const ParsedAddress parsed = parseAddress(text);
    // The message may be built even when the check passes, so it looks whether there is an address
    // before asking for its text.
    QVERIFY2(!parsed.ok(), qPrintable(parsed.address ? parsed.address->text() : QString()));
    QCOMPARE(parsed.fault, fault);
    QVERIFY(!parsed.error.isEmpty());
}

// A router reports its public address as a number (NAT-PMP) or as text (UPnP).
void TestIpAddress::fromRouterValues()
{
    // The highest byte comes first: cb 00 71 07 is 203, 0, 113, 7.
    const IpAddress ip = IpAddress::fromIPv4(0xcb007107u);
    QCOMPARE(ip.text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(ip.toIPv4(), 0xcb007107u);
    QCOMPARE(*parseAddress(QStringLiteral("203.0.113.7")).address, ip);
    // The plain and the mapped form name the same host but don't compare equal.
    QVERIFY(!(*parseAddress(QStringLiteral("::ffff:203.0.113.7")).address == ip));
    QCOMPARE(IpAddress::fromIPv4(0xc0a80001u).reach(), Reach::Private);
    // Public has no description, so an empty text means there is nothing to remark on.
    QCOMPARE(reachText(Reach::Public), QString());
    QCOMPARE(reachText(Reach::Loopback), QStringLiteral("a loopback address"));
}

// The page generator's links: IPv6 in brackets, whatever else the system reports as it is.
void TestIpAddress::hostForLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    QTest::newRow("v4") << QStringLiteral("192.168.1.5") << QStringLiteral("192.168.1.5");
    QTest::newRow("v6") << QStringLiteral("2001:db8::1") << QStringLiteral("[2001:db8::1]");
    // Unlike parseAddress, which refuses a zone index and "::", hostForLink keeps both and puts
    // them in brackets.
    QTest::newRow("v6 zone") << QStringLiteral("fe80::1%eth0") << QStringLiteral("[fe80::1%eth0]");
    QTest::newRow("unspecified v6") << QStringLiteral("::") << QStringLiteral("[::]");
    QTest::newRow("empty") << QString() << QString();
    // A colon alone doesn't bring brackets; the text has to be IPv6.
    QTest::newRow("odd text") << QStringLiteral("no:address") << QStringLiteral("no:address");
    QTest::newRow("leading zeros as they stand")
        << QStringLiteral("010.1.1.1") << QStringLiteral("010.1.1.1");
}

void TestIpAddress::hostForLink()
{
    QFETCH(QString, text);
    QFETCH(QString, link);
    // The full name is needed: inside the class, hostForLink alone would find this slot.
    QCOMPARE(tolvine::address::hostForLink(text), link);
}

QTEST_GUILESS_MAIN(TestIpAddress)
#include "test_ipaddress.moc"
