// The router client against routers that answer badly: garbage, HTTP errors, SOAP faults,
// documents that are huge or never end, a flood of discovery answers. Each case must end in
// bounded time and memory with a clear message. A hostile router of the tests' own answers on
// the loopback of a namespace the test makes, and nothing reaches the machine's network.

#include "base/router/router.h"
#include "support/base/cliprocess.h"
#include "support/base/routerlab.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <sys/resource.h>

using cli_test::CliResult;
using cli_test::CliRunner;
using namespace tolvine::router;

namespace {

bool run(const QStringList& command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// The peak memory of this process so far, in KB.
long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestRouterHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badAnswers_data();
    void badAnswers();
    void noRouterAtAll();
    void cleanup();

private:
    // Starts the hostile router in mode; false with the reason when it can't.
    bool startHostile(const QString& mode, QString* why);
    std::unique_ptr<QProcess> hostile_;
};

bool TestRouterHostile::startHostile(const QString& mode, QString* why)
{
    // Multicast on the loopback: the discovery reaches the hostile router and nothing else.
    if (!run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
              QStringLiteral("lo"), QStringLiteral("up")}) ||
        !run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
              QStringLiteral("lo"), QStringLiteral("multicast"), QStringLiteral("on")}) ||
        !run({QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"),
              QStringLiteral("224.0.0.0/4"), QStringLiteral("dev"), QStringLiteral("lo")})) {
        *why = QStringLiteral("the loopback could not carry multicast");
        return false;
    }
    hostile_ = std::make_unique<QProcess>();
    hostile_->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TOLVINE_TEST_SUPPORT_DIR "/hostilerouter.py"), mode});
    QByteArray seen;
    QDeadlineTimer deadline(10000);
    while (!seen.contains('\n') && !deadline.hasExpired() && hostile_->waitForReadyRead(500))
        seen += hostile_->readAllStandardOutput();
    if (!seen.startsWith("ready")) {
        *why = QStringLiteral("the hostile router did not start: %1%2")
                   .arg(QString::fromLocal8Bit(seen),
                        QString::fromLocal8Bit(hostile_->readAllStandardError()));
        return false;
    }
    return true;
}

void TestRouterHostile::cleanup()
{
    if (hostile_) {
        hostile_->kill();
        hostile_->waitForFinished(5000);
        hostile_.reset();
    }
}

void TestRouterHostile::badAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");

    const QString none = QStringLiteral("no usable UPnP gateway answered within 2 s (");
    QTest::newRow("discovery answers garbage") << QStringLiteral("ssdp-garbage") << none;
    QTest::newRow("discovery points at another host") << QStringLiteral("ssdp-elsewhere") << none;
    QTest::newRow("discovery flood") << QStringLiteral("ssdp-flood") << none;
    QTest::newRow("description is garbage")
        << QStringLiteral("desc-garbage")
        << QStringLiteral("the gateway's description http://127.0.0.1:PORT/desc.xml names no WAN "
                          "connection service");
    QTest::newRow("description HTTP error")
        << QStringLiteral("desc-http-error")
        << QStringLiteral(
               "the gateway's description http://127.0.0.1:PORT/desc.xml answered HTTP 500");
    QTest::newRow("description huge")
        << QStringLiteral("desc-huge")
        << QStringLiteral(
               "could not read the gateway's description: http://127.0.0.1:PORT/desc.xml "
               "sent more than 64 KB");
    QTest::newRow("description never ends")
        << QStringLiteral("desc-endless")
        << QStringLiteral(
               "could not read the gateway's description: http://127.0.0.1:PORT/desc.xml "
               "did not answer within 3 s");
    QTest::newRow("commands sent to another host")
        << QStringLiteral("desc-elsewhere")
        << QStringLiteral("the gateway's description sends its commands to "
                          "'http://192.0.2.1:5000/ctl', not to the gateway 127.0.0.1");
    QTest::newRow("SOAP fault")
        << QStringLiteral("soap-fault")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router refused GetExternalIPAddress: 501 "
                          "Action Failed");
    QTest::newRow("SOAP garbage")
        << QStringLiteral("soap-garbage")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router's answer to GetExternalIPAddress is "
                          "not a UPnP answer");
    QTest::newRow("SOAP answer without end")
        << QStringLiteral("soap-endless")
        << QStringLiteral("UPnP gateway 127.0.0.1: http://127.0.0.1:PORT/ctl sent more than 64 KB");
    QTest::newRow("not an address")
        << QStringLiteral("soap-not-an-address")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router answered '203.0.113', not an IPv4 "
                          "address");
}

void TestRouterHostile::badAnswers()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(QString, mode);
    QFETCH(QString, error);
    QString why;
    if (!startHostile(mode, &why))
        QSKIP(qPrintable(why));

    const long before = peakKb();
    QElapsedTimer clock;
    clock.start();
    Router router;
    const tolvine::address::AddressAnswer answer = router.publicAddress();
    const qint64 took = clock.elapsed();
    QVERIFY(!answer.ok);
    QString expected = error;
    // The port the hostile router took is only known to it; the message names it.
    static const QRegularExpression port(QStringLiteral("127\\.0\\.0\\.1:\\d+/"));
    QString got = answer.error;
    got.replace(port, QStringLiteral("127.0.0.1:PORT/"));
    QVERIFY2(got.contains(expected), qPrintable(answer.error));
    // With no default route there is no NAT-PMP gateway to ask.
    QVERIFY2(got.contains(QStringLiteral("NAT-PMP: ")), qPrintable(answer.error));
    // Bounded: discovery 2 s, a description or a command 3 s each, far less than an endless
    // sender would take; and nothing of a huge answer is kept.
    QVERIFY2(took < 12000, qPrintable(QString::number(took)));
    QVERIFY2(peakKb() - before < 32 * 1024, qPrintable(QString::number(peakKb() - before)));
}

void TestRouterHostile::noRouterAtAll()
{
    TOLVINE_IN_ROUTER_LAB();
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lo"), QStringLiteral("up")}));
    CliRunner runner;
    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--address-from"),
                                    QStringLiteral("router"), QStringLiteral("--web"),
                                    QStringLiteral("--no-upload")});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.startsWith(QStringLiteral(
                 "tolvineposter: could not read the address: the router did not give its public "
                 "address: ")),
             qPrintable(r.describe()));
    QVERIFY2(r.err.contains(QStringLiteral("UPnP")) && r.err.contains(QStringLiteral("NAT-PMP")),
             qPrintable(r.describe()));
    QVERIFY(!QFile::exists(runner.pagePath()));

    // auto falls back to this machine's address, with the warning; with none but loopback
    // there is nothing to publish.
    const QStringList autoArgs{QStringLiteral("publish"), QStringLiteral("--address-from"),
                               QStringLiteral("auto"), QStringLiteral("--web"),
                               QStringLiteral("--no-upload")};
    const CliResult none = runner.run(autoArgs);
    QVERIFY2(none.exitCode == 3 && none.err.contains(QStringLiteral("the loopback one")),
             qPrintable(none.describe()));
    QVERIFY(!QFile::exists(runner.pagePath()));
    // No dummy interfaces on every kernel: one end of a veth pair is the LAN.
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                 QStringLiteral("lan0"), QStringLiteral("type"), QStringLiteral("veth"),
                 QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("lanpeer")}));
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lanpeer"), QStringLiteral("up")}));
    QVERIFY(
        run({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("192.168.77.5/24"), QStringLiteral("dev"), QStringLiteral("lan0")}));
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lan0"), QStringLiteral("up")}));
    const CliResult a = runner.run(autoArgs);
    QVERIFY2(a.exitCode == 0, qPrintable(a.describe()));
    QVERIFY2(a.out.contains(QStringLiteral("address 192.168.77.5")), qPrintable(a.describe()));
    QVERIFY2(a.out.contains(QStringLiteral("(this machine's address)")), qPrintable(a.describe()));
    QVERIFY2(a.err.contains(QStringLiteral("the router did not give its public address")),
             qPrintable(a.describe()));
}

QTEST_GUILESS_MAIN(TestRouterHostile)
#include "test_router_hostile.moc"
