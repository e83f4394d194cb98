// Finding the address in the answer of an address page.

#include "base/publish/addresssource.h"

#include <QTest>

using tolvine::cli::firstAddressIn;

// Each row feeds one page body to firstAddressIn and names the address and the refusal expected.
// Three outcomes are told apart: an address, a refusal with its reason, and neither when the page
// holds nothing like an address. Text that only resembles an address is skipped and the search
// goes on.
class TestCliAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstAddress_data();
    void firstAddress();
};

void TestCliAddress::firstAddress_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("refused"); // empty: nothing refused

    QTest::newRow("bare") << QByteArray("203.0.113.7") << QStringLiteral("203.0.113.7")
                          << QString();
    QTest::newRow("with line end")
        << QByteArray("203.0.113.7\r\n") << QStringLiteral("203.0.113.7") << QString();
    QTest::newRow("html") << QByteArray("<html><head><title>Current IP Check</title></head><body>"
                                        "Current IP Address: 198.51.100.23</body></html>")
                          << QStringLiteral("198.51.100.23") << QString();
    QTest::newRow("json") << QByteArray("{\"ip\":\"198.51.100.23\"}")
                          << QStringLiteral("198.51.100.23") << QString();
    // A colon can also be part of an IPv6 address, so the text before it must not spoil the IPv4
    // address behind it.
    QTest::newRow("after a colon")
        << QByteArray("IP:203.0.113.7") << QStringLiteral("203.0.113.7") << QString();
    QTest::newRow("hex letters before the colon")
        << QByteArray("address:203.0.113.7") << QStringLiteral("203.0.113.7") << QString();
    // The last dot ends the sentence and is not the start of a fifth part.
    QTest::newRow("end of a sentence")
        << QByteArray("Your address is 203.0.113.7.") << QStringLiteral("203.0.113.7") << QString();
    QTest::newRow("ipv6") << QByteArray("2001:db8::1\n") << QStringLiteral("2001:db8::1")
                          << QString();
    // Leading zeros are harmless in IPv6, where groups are hexadecimal in any case, so they are
    // dropped here and not refused as in the IPv4 rows below.
    QTest::newRow("ipv6 made canonical")
        << QByteArray("2001:0DB8:0000::0001") << QStringLiteral("2001:db8::1") << QString();
    QTest::newRow("ipv6 ending a sentence")
        << QByteArray("You are 2001:db8::1.") << QStringLiteral("2001:db8::1") << QString();
    QTest::newRow("ipv6 loopback")
        << QByteArray("<b>::1</b>") << QStringLiteral("::1") << QString();
    // The mapped form is kept whole, not cut down to the IPv4 address in it.
    QTest::newRow("ipv4 mapped") << QByteArray("::ffff:203.0.113.7")
                                 << QStringLiteral("::ffff:203.0.113.7") << QString();
    // Position decides, not the address family.
    QTest::newRow("first of two") << QByteArray("2001:db8::5 then 203.0.113.7")
                                  << QStringLiteral("2001:db8::5") << QString();
    // Three groups with no double colon are too few for IPv6, which needs eight.
    QTest::newRow("time of day is not one") << QByteArray("Checked 12:30:45, address 203.0.113.7")
                                            << QStringLiteral("203.0.113.7") << QString();
    QTest::newRow("version is not one") << QByteArray("Server/2.4.57 (v1.2.3.4) 203.0.113.9")
                                        << QStringLiteral("203.0.113.9") << QString();
    // Four of the five parts must not be taken as an address, from either end.
    QTest::newRow("five parts is not one")
        << QByteArray("1.2.3.4.5 or 203.0.113.9") << QStringLiteral("203.0.113.9") << QString();
    // 256 is over the limit of 255 for a part, and the search must not start inside it and find
    // 56.1.1.1.
    QTest::newRow("out of range part")
        << QByteArray("256.1.1.1 then 203.0.113.9") << QStringLiteral("203.0.113.9") << QString();
    QTest::newRow("hardware address is not one")
        << QByteArray("mac 00:1a:2b:3c:4d:5e ip 203.0.113.9") << QStringLiteral("203.0.113.9")
        << QString();
    // Taken alone, e:: would be a valid IPv6 address; the letters before it make it part of a
    // word.
    QTest::newRow("word ending in hex and colons")
        << QByteArray("Type:: text/plain") << QString() << QString();
    QTest::newRow("inside a word") << QByteArray("x203.0.113.7y") << QString() << QString();
    QTest::newRow("none") << QByteArray("<html><body>Sorry, try again later.</body></html>")
                          << QString() << QString();
    QTest::newRow("empty") << QByteArray() << QString() << QString();
    // The page means 203.0.113.10 or .8: refused, not read as octal.
    QTest::newRow("leading zeros") << QByteArray("Your IP: 203.000.113.010") << QString()
                                   << QStringLiteral("203.000.113.010: a part has a leading zero");
    // A refusal ends the search: the good address after it is not used in its place.
    QTest::newRow("leading zeros before a good one")
        << QByteArray("192.168.001.010 or 203.0.113.9") << QString()
        << QStringLiteral("192.168.001.010: a part has a leading zero");
    // Some parsers read this form as 127.0.0.1. Here it is skipped like other text, so the next
    // address is found.
    QTest::newRow("hex is no address")
        << QByteArray("0x7f.0.0.1 203.0.113.9") << QStringLiteral("203.0.113.9") << QString();
    // The reason quotes the text up to the percent sign, without the name of the zone.
    QTest::newRow("zone index") << QByteArray("addr fe80::1%eth0\n") << QString()
                                << QStringLiteral("fe80::1%: an address with a zone index");
    QTest::newRow("broadcast") << QByteArray("255.255.255.255") << QString()
                               << QStringLiteral("255.255.255.255: the broadcast address");
    QTest::newRow("multicast") << QByteArray("<p>ff02::1</p>") << QString()
                               << QStringLiteral("ff02::1: a multicast address");
    QTest::newRow("unspecified") << QByteArray("ip=0.0.0.0") << QString()
                                 << QStringLiteral("0.0.0.0: the unspecified address");
    // A lone double colon is also the unspecified IPv6 address, yet it is passed over without a
    // refusal.
    QTest::newRow("double colon alone is punctuation")
        << QByteArray("a :: b 203.0.113.9") << QStringLiteral("203.0.113.9") << QString();
}

void TestCliAddress::firstAddress()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    QFETCH(QString, refused);
    const tolvine::cli::PageAddress found = firstAddressIn(body);
    QCOMPARE(found.address, address);
    // An empty expectation needs the exact comparison, since each string starts with the empty
    // one. Other rows give only the start of the reason, so its wording may go on after that.
    if (refused.isEmpty())
        QCOMPARE(found.refused, QString());
    else
        QVERIFY2(found.refused.startsWith(refused), qPrintable(found.refused));
}

QTEST_GUILESS_MAIN(TestCliAddress)
#include "test_cli_address.moc"
