// watch publishes when the address changes, not when a timer says: the local address moved
// between two links by the default route in a namespace of the test's own, and the router's
// external address changed on a real miniupnpd, which tells us by its events.

#include "base/router/router.h"
#include "base/router/routerevents.h"
#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/isolatednetwork.h"
#include "support/base/routerlab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>

using tolvine::test::CliRunner;
using tolvine::test::FtpServer;
using tolvine::test::RouterLab;

namespace {

// Passes one command line to the test support's runner; output stays null where the caller only
// needs to know whether it worked.
bool run(const QString& line, QString* output = nullptr)
{
    return tolvine::test::runCommandLine(line, output);
}

// Every packet this namespace's IP stack sent or took (loopback included), and every packet
// each link other than the loopback carried. (The loopback's own counters move here now and
// then with no packet at all, as the IP counters show.)
QMap<QString, qint64> packetsSeen()
{
    QMap<QString, qint64> seen;
    const QList<QByteArray> snmp =
        tolvine::test::readFile(QStringLiteral("/proc/net/snmp")).split('\n');
    // The file comes in pairs of lines, first the names and then their values, both opening with
    // the same word such as "Ip:". Stepping by two keeps a pair together, and the i + 1 bound
    // leaves out the empty piece after the last newline.
    for (qsizetype i = 0; i + 1 < snmp.size(); i += 2) {
        const QList<QByteArray> names = snmp.at(i).simplified().split(' ');
        const QList<QByteArray> values = snmp.at(i + 1).simplified().split(' ');
        // Column 0 is the "Ip:" prefix, not a counter, so k starts at 1. The prefix becomes part
        // of the key, because InDatagrams appears under more than one protocol and would otherwise
        // overwrite itself.
        for (qsizetype k = 1; k < names.size() && k < values.size(); ++k) {
            const QByteArray& name = names.at(k);
            if (name == "InReceives" || name == "OutRequests" || name == "InDatagrams" ||
                name == "OutDatagrams" || name == "InMsgs" || name == "OutMsgs")
                seen[QString::fromLatin1(names.at(0) + name)] = values.at(k).toLongLong();
        }
    }
    const QDir net(QStringLiteral("/sys/class/net"));
    for (const QString& iface : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (iface == QLatin1String("lo"))
            continue;
        for (const char* counter : {"tx_packets", "rx_packets"}) {
            // Sent and received packets add up to one figure per link. The first += creates the
            // entry at 0, so 3 sent and 4 received give 7.
            seen[iface] +=
                tolvine::test::readFile(
                    net.filePath(iface + QStringLiteral("/statistics/") + QLatin1String(counter)))
                    .trimmed()
                    .toLongLong();
        }
    }
    return seen;
}

// Names the counters that differ, with the difference: lan0 at 10 before and 14 after gives "lan0:
// 4". It walks the keys of after, and a key that before lacks counts from 0.
QString moved(const QMap<QString, qint64>& before, const QMap<QString, qint64>& after)
{
    QStringList lines;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() != before.value(it.key()))
            lines << QStringLiteral("%1: %2").arg(it.key()).arg(it.value() -
                                                                before.value(it.key()));
    }
    return lines.join(QStringLiteral(", "));
}

// Sorts its own copy, so the caller can still print the values in the order they were measured.
// With an even count it takes the upper of the two middle values: for ten that is index 5, the
// sixth smallest. The list must not be empty.
qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

QString joined(const QList<qint64>& values)
{
    QStringList words;
    for (qint64 v : values)
        words << QString::number(v);
    return words.join(QLatin1Char(' '));
}

// watch of this machine's address (or the router's), once an hour at the latest.
QStringList watchArgs(const FtpServer& ftp, const QString& from)
{
    // The interval of 3600 s is far longer than any wait in these tests, so a publication seen
    // after a change cannot have come from the timer.
    return QStringList{QStringLiteral("watch")} + tolvine::test::loginArgs(ftp.host()) +
           QStringList{QStringLiteral("--dir"),
                       QStringLiteral("/site"),
                       QStringLiteral("--address-from"),
                       from,
                       QStringLiteral("--web"),
                       QStringLiteral("--every"),
                       QStringLiteral("3600")};
}

QProcessEnvironment password()
{
    return tolvine::test::envWith(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword));
}

// The page on the server carries address.
bool pageShows(const FtpServer& ftp, const QString& address, int timeoutMs)
{
    // The slashes tie the match to the host of a URL, so the address standing elsewhere in the
    // page's text does not count. qWaitFor keeps this thread's event loop running between the
    // checks.
    return QTest::qWaitFor(
        [&] {
            return ftp.readFile(QStringLiteral("/site/tolvine.htm"))
                .contains(QByteArray("//") + address.toLatin1());
        },
        timeoutMs);
}

} // namespace

// The first three tests judge the real watch command from outside, by what it prints and by the
// page on an FTP server of the test's own. The last one drives RouterEvents in this process, to
// see each loss and return of the subscription. They share no members: each builds its own server,
// watcher or router, so any of them can run alone.
class TestKeepCurrent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localAddressFollowsTheDefaultRoute();
    void changeDuringAnUploadIsNotLost();
    void routerAddressFollowsItsEvents();
    void eventsComeBackAfterTheRouterRestarts();
};

// Moves the default route ten times between two links, timing each move until the page on the
// server shows the new address, then checks that the watcher is silent while nothing moves.
void TestKeepCurrent::localAddressFollowsTheDefaultRoute()
{
    TOLVINE_IN_ROUTER_LAB();
    if (const QString why = tolvine::test::makeTwoLinks(); !why.isEmpty())
        QSKIP(qPrintable(why));
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));

    CliRunner runner;
    auto watch = runner.start(watchArgs(ftp, QStringLiteral("local")), password());
    QByteArray out;
    // The first publication must be over before the route moves: it shows the watcher is running
    // and fixes the starting address, the one on lan0.
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "published 10.77.1.2", 20000),
             out.constData());
    // This looks only at what was read up to the first publication, so the watcher must have said
    // it by then.
    QVERIFY2(out.contains("watching the system's address and route changes"), out.constData());

    QList<qint64> delays;
    for (int i = 0; i < 10; ++i) {
        const bool second = i % 2 == 0;
        const QString address = second ? QStringLiteral("10.77.2.2") : QStringLiteral("10.77.1.2");
        QElapsedTimer since;
        // The clock starts before the ip command, so the delay includes the time that command
        // takes.
        since.start();
        QVERIFY(run(second ? QStringLiteral("ip route replace default via 10.77.2.1 dev lan1")
                           : QStringLiteral("ip route replace default via 10.77.1.1 dev lan0")));
        const bool shown = pageShows(ftp, address, 10000);
        delays << since.elapsed();
        // Output once read is gone from the process, so it is kept in out for the failure message
        // and for the wait below.
        out += watch->readAllStandardOutput();
        QVERIFY2(shown, qPrintable(QStringLiteral("change %1 to %2 not published within 10 s:\n%3")
                                       .arg(i + 1)
                                       .arg(address, QString::fromLocal8Bit(out))));
        // The state is saved after the upload: the next change comes after it.
        QVERIFY2(
            tolvine::test::waitForOutput(*watch, &out, "published " + address.toLatin1(), 5000),
            out.constData());
        out.clear();
    }
    qInfo("local address on the page after the change: median %lld ms of 10 (%s)", median(delays),
          qPrintable(joined(delays)));
    // The median lets a few slow rounds pass on a busy machine: at least six of the ten must be
    // within 2 s, and the others are still held to the 10 s limit above.
    QVERIFY2(median(delays) <= 2000, qPrintable(joined(delays)));

    // While nothing changes, nothing at all goes over any link, loopback included.
    QTest::qWait(1000);
    // The second's wait before this lets the closing traffic of the last upload finish, so that it
    // does not count as noise.
    const QMap<QString, qint64> before = packetsSeen();
    // Takes away what was printed while things settled. It appears in the failure message, but
    // only later, read after the five quiet seconds, decides the result.
    const QByteArray said = watch->readAllStandardOutput();
    QTest::qWait(5000);
    const QMap<QString, qint64> after = packetsSeen();
    const QByteArray later = watch->readAllStandardOutput();
    QVERIFY2(after == before && later.isEmpty(),
             qPrintable(QStringLiteral("packets: %1; the watcher said:\n%2")
                            .arg(moved(before, after), QString::fromLocal8Bit(said + later))));
    qInfo("packets while nothing changed for 5 s: %s",
          after == before ? "none" : qPrintable(moved(before, after)));
    watch->terminate();
    QVERIFY(tolvine::test::waitForEnd(*watch, 10000));
}

// Moves the route away and back while the upload for the first move is still running. The watcher
// must finish that upload and then publish again, so the page ends with the address that is really
// in use.
void TestKeepCurrent::changeDuringAnUploadIsNotLost()
{
    TOLVINE_IN_ROUTER_LAB();
    if (const QString why = tolvine::test::makeTwoLinks(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // A slow server: each upload takes seconds, so the route moves back while one runs.
    FtpServer::Options slow;
    slow.mode = FtpServer::Mode::SlowReader;
    // At this rate a page of 1500 bytes would take 5 s, which leaves time to run the ip command in
    // the middle of the upload.
    slow.bytesPerSecond = 300;
    FtpServer ftp(slow);
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    CliRunner runner;
    auto watch = runner.start(watchArgs(ftp, QStringLiteral("local")), password());
    QByteArray out;
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "published 10.77.1.2", 30000),
             out.constData());
    out.clear();

    QVERIFY(run(QStringLiteral("ip route replace default via 10.77.2.1 dev lan1")));
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "logged in", 10000), out.constData());
    // Back to the first link while 10.77.2.2 goes up: that change must come after it.
    QVERIFY(run(QStringLiteral("ip route replace default via 10.77.1.1 dev lan0")));
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "published 10.77.2.2", 20000),
             out.constData());
    // From here only the line of the second upload counts.
    out.clear();
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "published 10.77.1.2", 20000),
             out.constData());
    // The server's own copy is checked as well, since the printed line alone does not show which
    // page was left there.
    QVERIFY(ftp.readFile(QStringLiteral("/site/tolvine.htm")).contains("//10.77.1.2"));
    watch->terminate();
    QVERIFY(tolvine::test::waitForEnd(*watch, 10000));
}

// Changes the outside address on the router five times and expects the page to follow through the
// router's events, while this machine's own address and route stay as they are.
void TestKeepCurrent::routerAddressFollowsItsEvents()
{
    TOLVINE_IN_ROUTER_LAB();
    // No IPv6 on the LAN: its addresses coming up would wake the check as well.
    run(QStringLiteral("sysctl -qw net.ipv6.conf.all.disable_ipv6=1"));
    // "default" holds the settings that interfaces created later start with, while "all" above
    // covers those already there. Both must therefore be set before the lab is built.
    run(QStringLiteral("sysctl -qw net.ipv6.conf.default.disable_ipv6=1"));
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));

    CliRunner runner;
    auto watch = runner.start(watchArgs(ftp, QStringLiteral("router")), password());
    QByteArray out;
    QVERIFY2(tolvine::test::waitForOutput(*watch, &out, "published 203.0.113.5", 30000),
             out.constData());
    QVERIFY2(out.contains("watching the system's address and route changes and the router's "
                          "events"),
             out.constData());

    QList<qint64> delays;
    // Each address differs from the one before it, starting from 203.0.113.5. The list returns to
    // that address twice, so going back to an address published earlier is tested as a change too.
    const QStringList addresses{QStringLiteral("203.0.113.6"), QStringLiteral("203.0.113.7"),
                                QStringLiteral("203.0.113.5"), QStringLiteral("203.0.113.8"),
                                QStringLiteral("203.0.113.5")};
    for (const QString& address : addresses) {
        QElapsedTimer since;
        since.start();
        QVERIFY(lab.changeWanAddress(address));
        const bool shown = pageShows(ftp, address, 20000);
        delays << since.elapsed();

        out += watch->readAllStandardOutput();
        QVERIFY2(shown, qPrintable(QStringLiteral("%1 not published within 20 s:\n%2\n%3")
                                       .arg(address, QString::fromLocal8Bit(out), lab.log())));
        QVERIFY2(
            tolvine::test::waitForOutput(*watch, &out, "published " + address.toLatin1(), 5000),
            out.constData());
        // Shows that the publication came from the router's event and not from some other check
        // that happened to find the new address.
        QVERIFY2(out.contains("the router announced the address " + address.toLatin1()),
                 out.constData());
        out.clear();
    }
    // size() is a qsizetype, which need not be the long long that %lld expects; hence the cast.
    qInfo("router address on the page after the router's change: median %lld ms of %lld (%s)",
          median(delays), qint64(delays.size()), qPrintable(joined(delays)));
    QVERIFY2(median(delays) <= 5000, qPrintable(joined(delays)));
    watch->terminate();
    QVERIFY(tolvine::test::waitForEnd(*watch, 10000));
}

// Follows one subscription through its whole life: taken, kept against a notification from the
// wrong sender, lost when the router restarts, and taken again at the new place.
void TestKeepCurrent::eventsComeBackAfterTheRouterRestarts()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    tolvine::router::Router router;
    const auto gateway = router.gateway();
    QVERIFY(gateway);
    QVERIFY2(!gateway->eventUrl.isEmpty(), qPrintable(gateway->controlUrl.toString()));

    tolvine::router::EventTiming timing;
    // A subscription of 4 s comes up for renewal within the test's time, and the renewal is what
    // discovers that the router has restarted.
    timing.asked = std::chrono::seconds(4);
    timing.retry = std::chrono::seconds(1);
    // The callback finds the gateway again when the subscription is lost. It forgets the known
    // gateway first, so that the search starts afresh and does not return the old port. It holds
    // router by reference, so router must be declared before events and outlive it.
    tolvine::router::RouterEvents events(
        *gateway,
        [&router] {
            router.forgetGateway();
            return router.gateway();
        },
        timing);
    // Both spies are set before start(), so the first subscription is counted too; the count of
    // three further down relies on that.
    QSignalSpy changed(&events, &tolvine::router::RouterEvents::addressChanged);
    QSignalSpy subscriptions(&events, &tolvine::router::RouterEvents::subscribedChanged);
    events.start();
    QTRY_VERIFY_WITH_TIMEOUT(events.subscribed(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(events.announced(), QStringLiteral("203.0.113.5"), 5000);
    QVERIFY2(events.granted() == std::chrono::seconds(4), qPrintable(lab.log()));

    // Only the gateway may tell: the same NOTIFY from this machine changes nothing.
    QTcpSocket forger;
    forger.connectToHost(QHostAddress(QLatin1String(RouterLab::kLanAddress)),
                         events.listenerPort());
    QVERIFY(forger.waitForConnected(3000));
    const QByteArray body = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                            "<ExternalIPAddress>198.51.100.66</ExternalIPAddress></e:property>"
                            "</e:propertyset>";
    // The request carries the real subscription id and a well-formed body, so the address it comes
    // from is what sets it apart from the router's own.
    forger.write("NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: " +
                 events.sid().toLatin1() + "\r\nSEQ: 1\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Waiting until the listener closes the connection shows that it has dealt with the request.
    // Checked earlier, the unchanged address would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(forger.state() == QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(events.announced(), QStringLiteral("203.0.113.5"));
    // Zero also shows that the first address learned after subscribing is not reported as a
    // change.
    QCOMPARE(changed.size(), 0);

    // A rebooted router forgot us and serves on another port: the renewal finds it again.
    QVERIFY(lab.restartDaemon());
    // Lost, then taken anew at the gateway's new place.
    QTRY_COMPARE_WITH_TIMEOUT(subscriptions.size(), 3, 10000);
    // Entry 0 is the first subscription, entry 1 its loss and entry 2 the new one.
    QCOMPARE(subscriptions.at(1).at(0).toBool(), false);
    QCOMPARE(subscriptions.at(2).at(0).toBool(), true);
    QVERIFY(events.subscribed());
    QVERIFY(lab.changeWanAddress(QStringLiteral("203.0.113.6")));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("203.0.113.6"));
}

// Makes a main() with a QCoreApplication, which gives an event loop without needing a display. The
// moc file is included below because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestKeepCurrent)
#include "test_keepcurrent.moc"
