// What the router's answers are worth, and the command-line words that ask the router.

#include "base/config/config.h"
#include "base/router/routeraddress.h"
#include "cli/optionparser.h"

#include <QTest>

using namespace tolvine;

namespace {

// What the checked answer is worth.
enum class Kind
{
    // ok is set and no other NAT was found.
    Public,
    // ok is set as well: the address is returned, with a warning that says why it may not be
    // reachable.
    BehindAnotherNat,
    // ok is not set: there is an error and no address.
    Unusable
};

} // namespace

// Two tables of cases, each run through one function called directly: checkRouterAddress for the
// router's answer and parseOptions for the command line. No router or network is needed, so a new
// rule is tested by adding a row.
class TestRouterChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routerAnswer_data();
    void routerAnswer();
    void options_data();
    void options();
};

void TestRouterChecks::routerAnswer_data()
{
    QTest::addColumn<QString>("answer");
    // Kind travels as an int, so the enum need not be known to Qt's meta-type system.
    QTest::addColumn<int>("kind");
    // A part of the expected message is enough, as the test looks for it inside the text.
    QTest::addColumn<QString>("why");

    // The empty text is found in any message, so this row checks the kind and the address only.
    QTest::newRow("public") << QStringLiteral("203.0.113.5") << int(Kind::Public) << QString();
    QTest::newRow("private: another NAT in front")
        << QStringLiteral("10.20.30.40") << int(Kind::BehindAnotherNat)
        << QStringLiteral("the router's own outside address 10.20.30.40 is a private address: "
                          "another NAT (carrier-grade NAT) is in front of it");
    QTest::newRow("shared: the provider's NAT")
        << QStringLiteral("100.64.0.1") << int(Kind::BehindAnotherNat)
        << QStringLiteral("the router's own outside address 100.64.0.1 is a shared address "
                          "(100.64.0.0/10): the provider's carrier-grade NAT is in front of it");
    QTest::newRow("no address yet") << QStringLiteral("0.0.0.0") << int(Kind::Unusable)
                                    << QStringLiteral("the router has no public address yet (it "
                                                      "answered 0.0.0.0)");
    QTest::newRow("empty") << QString() << int(Kind::Unusable)
                           << QStringLiteral("the router answered without an address");
    QTest::newRow("three parts") << QStringLiteral("203.0.113") << int(Kind::Unusable)
                                 << QStringLiteral("the router answered '203.0.113', not an IPv4 "
                                                   "address");
    // Some parsers read a leading zero as octal, which makes 010 an 8. Refusing it avoids
    // publishing a different address from the one the router meant.
    QTest::newRow("leading zero") << QStringLiteral("010.1.1.1") << int(Kind::Unusable)
                                  << QStringLiteral("the router answered '010.1.1.1', not an IPv4 "
                                                    "address");
    // The answer is not trimmed first, so even one blank makes it unusable.
    QTest::newRow("blank around it") << QStringLiteral(" 203.0.113.5") << int(Kind::Unusable)
                                     << QStringLiteral("not an IPv4 address");
    QTest::newRow("IPv6 is no IGD answer") << QStringLiteral("2001:db8::1") << int(Kind::Unusable)
                                           << QStringLiteral("not an IPv4 address");
    QTest::newRow("multicast") << QStringLiteral("224.0.0.1") << int(Kind::Unusable)
                               << QStringLiteral("not an IPv4 address");
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << int(Kind::Unusable)
                              << QStringLiteral("the router answered 127.0.0.1, a loopback "
                                                "address that no one outside can reach");
    QTest::newRow("link-local") << QStringLiteral("169.254.1.1") << int(Kind::Unusable)
                                << QStringLiteral("no one outside can reach");
    // Of the 5000 digits only 64 may appear. The closing quote straight after the 64th in the
    // expected text is what proves the cut.
    QTest::newRow("a long answer is cut in the message")
        << QString(5000, QLatin1Char('9')) << int(Kind::Unusable)
        << QStringLiteral("the router answered '%1', not an IPv4 address")
               .arg(QString(64, QLatin1Char('9')));
}

void TestRouterChecks::routerAnswer()
{
    QFETCH(QString, answer);
    QFETCH(int, kind);
    QFETCH(QString, why);
    const address::AddressAnswer checked = router::checkRouterAddress(answer);
    // ok is looked at first, because behindAnotherNat only matters for an answer that was
    // accepted.
    const Kind got = !checked.ok                ? Kind::Unusable
                     : checked.behindAnotherNat ? Kind::BehindAnotherNat
                                                : Kind::Public;
    QCOMPARE(int(got), kind);
    // An accepted answer explains itself in warning, a refused one in error.
    const QString said = checked.ok ? checked.warning : checked.error;
    QVERIFY2(said.contains(why), qPrintable(said));
    // A refused answer must leave the address empty, so a caller that overlooks ok has nothing to
    // publish. An accepted one comes back exactly as the router gave it.
    if (kind == int(Kind::Unusable))
        QVERIFY(checked.address.isEmpty());
    else
        QCOMPARE(checked.address, answer);
}

void TestRouterChecks::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    // The smallest valid command for these rows: one link on the page, and no upload that would
    // need a server.
    const QStringList page{QStringLiteral("--no-upload"), QStringLiteral("--web")};
    QTest::newRow("router") << page + QStringList{QStringLiteral("--address-from"),
                                                  QStringLiteral("router")}
                            << QString();
    QTest::newRow("auto, any case")
        << page + QStringList{QStringLiteral("--address-from"), QStringLiteral("AUTO")}
        << QString();
    QTest::newRow("unknown source")
        << page + QStringList{QStringLiteral("--address-from"), QStringLiteral("isp")}
        << QStringLiteral("--address-from 'isp' is not local, router or auto.");
    QTest::newRow("forward with the ports")
        << page + QStringList{QStringLiteral("--forward"), QStringLiteral("--web-port"),
                              QStringLiteral("8080")}
        << QString();
    // 65536 is one more than a 16-bit port can hold, so this row tests the upper edge.
    QTest::newRow("port out of range")
        << page + QStringList{QStringLiteral("--forward"), QStringLiteral("--ftp-port"),
                              QStringLiteral("65536")}
        << QStringLiteral("--ftp-port needs a port number from 1 to 65535.");
    QTest::newRow("port without --forward")
        << page + QStringList{QStringLiteral("--telnet-port"), QStringLiteral("2323")}
        << QStringLiteral("--telnet-port only says where --forward sends the link's port.");
    // Built without page, because the --web in it would supply the very link that must be absent
    // here.
    QTest::newRow("forward without a link")
        << QStringList{QStringLiteral("--no-upload"), QStringLiteral("--forward")}
        << QStringLiteral("--forward forwards the ports of the page's links: give --web, --ftp "
                          "or --telnet (and not --not-available).");
    // --web is present through page, yet --not-available must still bring the refusal.
    QTest::newRow("forward on the not-available page")
        << page + QStringList{QStringLiteral("--forward"), QStringLiteral("--not-available")}
        << QStringLiteral("--forward forwards the ports of the page's links: give --web, --ftp "
                          "or --telnet (and not --not-available).");
}

void TestRouterChecks::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const cli::ParsedOptions parsed =
        cli::parseOptions(cli::Command::Publish, args, Config::defaults());
    // The whole message is compared, not a part as in routerAnswer, so any change of wording must
    // be made in the table too.
    QCOMPARE(parsed.error, error);
    // Only the row with both ports' defaults in question contains 8080. It sets the web port
    // alone, so 21 for FTP shows that the default stays in place.
    if (error.isEmpty() && args.contains(QStringLiteral("8080"))) {
        QVERIFY(parsed.options.forward);
        QCOMPARE(parsed.options.webPort, 8080);
        QCOMPARE(parsed.options.ftpPort, 21);
    }
    // This comparison is case-sensitive and picks the row in capitals, which must give the same
    // source as the lower-case word.
    if (error.isEmpty() && args.contains(QStringLiteral("AUTO")))
        QCOMPARE(parsed.options.addressFrom, cli::AddressFrom::Auto);
}

QTEST_GUILESS_MAIN(TestRouterChecks)
#include "test_router_checks.moc"
