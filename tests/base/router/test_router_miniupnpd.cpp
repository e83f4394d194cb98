// The router client and the commands' --address-from router and --forward against a real
// router daemon: miniupnpd with UPnP IGD and NAT-PMP, in namespaces the test makes.

#include "base/router/router.h"
#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/routerlab.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

using tolvine::test::CliResult;
using tolvine::test::CliRunner;
using tolvine::test::FtpServer;
using tolvine::test::RouterLab;
using namespace tolvine::router;

namespace {

// Our web server's mapping: external port 80 to the given local port, a 600 s lease.
MappingRequest httpOn80(int internalPort)
{
    // The name is the word the program's messages show in brackets, as in "forwarded port 80
    // (http)". The lease given here is what the tests take as the upper bound when they read the
    // granted lease back.
    MappingRequest request;
    request.name = QStringLiteral("http");
    request.externalPort = 80;
    request.internalPort = internalPort;
    request.leaseSeconds = 600;
    return request;
}

// What the daemon itself says about a port, asked with the reference client library.
struct Entry
{
    // False when the daemon holds no TCP mapping for the port or the question failed. The other
    // fields are then empty or 0, so a test that needs a mapping to be there looks at this first.
    bool found = false;
    QString client;
    int internalPort = 0;
    QString description;
    // Seconds the daemon says are left, not the length asked for, so it falls between two readings
    // until a renewal puts it back up.
    int lease = 0;
};

// A second view of the daemon's table that does not go through the Router under test. Discovery
// runs once, in the constructor, and later calls use the control URL found then, so valid() has to
// be true before entry() or add() means anything. The destructor frees what the raw pointers hold,
// so an object is used where it is made and not copied.
class ReferenceClient
{
public:
    ReferenceClient()
    {
        int error = 0;
        // Collects answers for up to 2000 ms, with the default interface, any local port, IPv4 and
        // a TTL of 2. The error code is not looked at, because a null list already makes valid_
        // false.
        devices_ = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error);
        char lan[64] = {};
        // 2 is "not connected?": the daemon's WAN is a documentation address.
        valid_ = devices_ && UPNP_GetValidIGD(devices_, &urls_, &data_, lan, sizeof lan) > 0;
    }
    ~ReferenceClient()
    {
        // The URLs are filled in only once a gateway was found, so they are freed under the same
        // condition. The device list is freed either way, as the library accepts a null list.
        if (valid_)
            FreeUPNPUrls(&urls_);
        freeUPNPDevlist(devices_);
    }
    bool valid() const { return valid_; }

    // Asks the daemon anew at each call, so the result is the table at that moment. The question
    // is for TCP and for a mapping open to any remote host, the same kind that add() makes.
    Entry entry(int externalPort) const
    {
        // The library call takes no buffer sizes, so each array must be at least as long as it may
        // write, 80 bytes for the description. Zeroing them makes a failed call read as empty
        // strings and zeros.
        char client[64] = {}, port[8] = {}, desc[80] = {}, enabled[8] = {}, lease[16] = {};
        const QByteArray ext = QByteArray::number(externalPort);
        Entry e;
        e.found = UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype,
                                                   ext.constData(), "TCP", nullptr, client, port,
                                                   desc, enabled, lease) == UPNPCOMMAND_SUCCESS;
        e.client = QString::fromLatin1(client);
        e.internalPort = QByteArray(port).toInt();
        e.description = QString::fromLatin1(desc);
        e.lease = QByteArray(lease).toInt();
        return e;
    }
    // The client may be an address other than this machine's, which the daemon accepts only with
    // secure mode off. Returns false when the daemon refuses, so the tests verify it before they
    // build on the mapping.
    bool add(int externalPort, const char* client, int internalPort, const char* description)
    {
        const QByteArray ext = QByteArray::number(externalPort);
        const QByteArray in = QByteArray::number(internalPort);
        return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, ext.constData(),
                                   in.constData(), client, description, "TCP", nullptr,
                                   "600") == UPNPCOMMAND_SUCCESS;
    }

private:
    UPNPDev* devices_ = nullptr;
    UPNPUrls urls_{};
    IGDdatas data_{};
    bool valid_ = false;
};

// The runs with --no-upload leave their page in a local file, which is read here to check the
// links without an FTP server.
QString pageOf(const CliRunner& runner)
{
    return QString::fromLatin1(tolvine::test::readFile(runner.pagePath()));
}

// watch with the web port forwarded and nothing uploaded, on a lease of 4 s renewed after 2 s.
std::unique_ptr<QProcess> startForwardingWatch(const CliRunner& runner)
{
    // The environment variable brings the lease down from the 3600 s that the publish tests see,
    // so a renewal comes within seconds. The process belongs to the caller: if a check fails and
    // the test returns early, QProcess's destructor kills it.
    return runner.start(
        {QStringLiteral("watch"), QStringLiteral("--address-from"), QStringLiteral("router"),
         QStringLiteral("--forward"), QStringLiteral("--web"), QStringLiteral("--no-upload"),
         QStringLiteral("--every"), QStringLiteral("3600")},
        tolvine::test::envWith(QStringLiteral("TOLVINE_FORWARD_LEASE"), QStringLiteral("4")));
}

} // namespace

// Each test builds its own lab with the options it needs, so no mapping carries over from one to
// the next, and is skipped with the lab's reason where the lab cannot be made. The slots ending in
// _data supply the rows that QFETCH reads.
class TestRouterMiniupnpd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void publicAddress_data();
    void publicAddress();
    void mappingAddedRenewedRemoved_data();
    void mappingAddedRenewedRemoved();
    void conflictGetsAnotherPortAndLeavesTheOtherAlone();
    void mappingTakenOverUnderOurNameIsLeftAlone_data();
    void mappingTakenOverUnderOurNameIsLeftAlone();
    void publishForwardsTheWebLink();
    void refusedMappingIsReportedAndThePagePublished();
    void watchRenewsAndRemovesOnSigterm();
    void leaseRenewedHalfWay();
    void watchFindsARestartedRouter();
    void carrierGradeNat_data();
    void carrierGradeNat();
};

void TestRouterMiniupnpd::publicAddress_data()
{
    QTest::addColumn<bool>("upnp");
    // The protocol and the router's LAN address, as the answer's origin must give them.
    QTest::addColumn<QString>("via");
    QTest::newRow("UPnP IGD") << true << QStringLiteral("UPnP IGD 192.168.77.1");
    QTest::newRow("NAT-PMP when no IGD answers") << false << QStringLiteral("NAT-PMP 192.168.77.1");
}

void TestRouterMiniupnpd::publicAddress()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(bool, upnp);
    QFETCH(QString, via);
    RouterLab::Options options;
    // With UPnP off only NAT-PMP is left to answer, so the second row passes only if the client
    // falls back to it.
    options.upnp = upnp;
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    Router router;
    const tolvine::address::AddressAnswer answer = router.publicAddress();
    QVERIFY2(answer.ok, qPrintable(answer.error));
    QCOMPARE(answer.address, QStringLiteral("203.0.113.5"));
    // The counterpart of carrierGradeNat(), where the router's own outside address is a shared
    // one.
    QVERIFY(!answer.behindAnotherNat);
    // The address is the same in both rows, so the origin is what shows which protocol was used.
    QCOMPARE(answer.origin, via);
}

void TestRouterMiniupnpd::mappingAddedRenewedRemoved_data()
{
    QTest::addColumn<bool>("upnp");
    QTest::newRow("UPnP IGD") << true;
    QTest::newRow("NAT-PMP") << false;
}

// Follows one mapping through its life over either protocol: made, asked for again, removed. After
// each step the firewall rules are read as well, so the Router's own word is not enough to pass.
void TestRouterMiniupnpd::mappingAddedRenewedRemoved()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(bool, upnp);
    RouterLab::Options options;
    options.upnp = upnp;
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    Router router;
    // The inside port differs from the outside one, so swapping the two would show in the rule as
    // well as in the daemon's entry.
    const MappingRequest request = httpOn80(8080);
    const MappingResult made = router.map(request);
    QVERIFY2(made.ok, qPrintable(made.error));
    QCOMPARE(made.mapping.externalPort, 80);
    QCOMPARE(made.mapping.via, upnp ? Protocol::Igd : Protocol::NatPmp);
    // A router may grant less than was asked, so any lease from 1 to 600 s is accepted. Zero is
    // not, since the renewals are timed by the lease.
    QVERIFY(made.mapping.leaseSeconds > 0 && made.mapping.leaseSeconds <= 600);
    const QString rule = QStringLiteral("dport 80 dnat ip to 192.168.77.2:8080");
    QVERIFY2(lab.forwardRules().join(QLatin1Char('\n')).contains(rule),
             qPrintable(lab.forwardRules().join(QLatin1Char('\n'))));
    // The reference client speaks UPnP, which the daemon does not offer in the NAT-PMP row. There
    // the firewall rule is the only outside evidence.
    if (upnp) {
        ReferenceClient reference;
        QVERIFY(reference.valid());
        const Entry e = reference.entry(80);
        QVERIFY(e.found);
        QCOMPARE(e.client, QStringLiteral("192.168.77.2"));
        QCOMPARE(e.internalPort, 8080);
        QCOMPARE(e.description, QStringLiteral("TolvinePoster"));
        QVERIFY2(e.lease > 0 && e.lease <= 600, qPrintable(QString::number(e.lease)));
    }

    // Renewing is asking again: the same mapping, the lease from the start.
    const MappingResult renewed = router.map(request);
    QVERIFY2(renewed.ok, qPrintable(renewed.error));
    QCOMPARE(renewed.mapping.externalPort, 80);
    // Still a single rule: the second request renewed the first mapping and did not add another
    // beside it.
    QCOMPARE(lab.forwardRules().size(), 1);

    // Removal is given the mapping the renewal returned, so that result has to be as complete as
    // the one from the first request.
    const MappingResult removed = router.unmap(renewed.mapping);
    QVERIFY2(removed.ok, qPrintable(removed.error));
    QVERIFY2(lab.forwardRules().isEmpty(), qPrintable(lab.forwardRules().join(QLatin1Char('\n'))));
    if (upnp)
        QVERIFY(!ReferenceClient().entry(80).found);
}

// Port 80 is taken before the program starts. The first half checks that publish settles for
// another port and says so everywhere it matters, the second that unmap() refuses to touch the
// other machine's entry.
void TestRouterMiniupnpd::conflictGetsAnotherPortAndLeavesTheOtherAlone()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab::Options options;
    options.secureMode = false;
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    ReferenceClient other;
    QVERIFY(other.valid());
    QVERIFY(other.add(80, "192.168.77.9", 80, "someone else"));

    CliRunner runner;
    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--address-from"),
                                    QStringLiteral("router"), QStringLiteral("--forward"),
                                    QStringLiteral("--web"), QStringLiteral("--no-upload")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    // The router gives another port, and the link carries it.
    const QRegularExpression line(QStringLiteral(
        "forwarded port (\\d+) \\(http\\) of 203\\.0\\.113\\.5 to 192\\.168\\.77\\.2:80, lease "
        "3600 s, by UPnP IGD; port 80 is taken \\(the router refused AddPortMapping: 718 "
        "ConflictInMappingEntry\\), so the link carries port \\1"));
    // The \1 at the end of the pattern ties the port in the link to the one forwarded: "forwarded
    // port 1024" followed by "the link carries port 1025" would not match. The number itself is
    // left open, because which port is given does not matter here.
    const QRegularExpressionMatch m = line.match(r.out);
    QVERIFY2(m.hasMatch(), qPrintable(r.describe()));
    const int given = m.captured(1).toInt();
    QVERIFY(given != 80);
    // The port has to appear in the href because it is not 80. Where port 80 itself is forwarded,
    // the link has none.
    QVERIFY2(pageOf(runner).contains(QStringLiteral("href=\"http://203.0.113.5:%1\"").arg(given)),
             qPrintable(pageOf(runner)));
    QCOMPARE(other.entry(given).client, QStringLiteral("192.168.77.2"));

    // A mapping that is no longer ours is never removed.
    Router router;
    Mapping stale;
    stale.request.name = QStringLiteral("http");
    stale.request.internalPort = 80;
    stale.externalPort = 80;
    stale.internalClient = QStringLiteral("192.168.77.2");
    const MappingResult removed = router.unmap(stale);
    QVERIFY(!removed.ok);
    QVERIFY2(
        removed.error.startsWith(QStringLiteral(
            "left alone: the router now forwards port 80 to 192.168.77.9:80 (\"someone else\")")),
        qPrintable(removed.error));
    QCOMPARE(other.entry(80).client, QStringLiteral("192.168.77.9"));
}

void TestRouterMiniupnpd::mappingTakenOverUnderOurNameIsLeftAlone_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("internalPort");
    QTest::newRow("another machine running the program") << QStringLiteral("192.168.77.9") << 80;
    QTest::newRow("another port of this machine")
        << QString::fromLatin1(RouterLab::kLanAddress) << 8081;
}

// Our mapping gone (a lease run out, a router restarted) and the port taken under the same
// description: removing ours must leave it be.
void TestRouterMiniupnpd::mappingTakenOverUnderOurNameIsLeftAlone()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(QString, client);
    QFETCH(int, internalPort);
    RouterLab::Options options;
    options.secureMode = false; // the other machine's mapping is made from here
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    Router router;
    const MappingRequest request = httpOn80(80);
    const MappingResult made = router.map(request);
    QVERIFY2(made.ok, qPrintable(made.error));
    QCOMPARE(made.mapping.via, Protocol::Igd);
    // Removing the mapping properly leaves made.mapping as a stale record, which gives the same
    // state as a lapsed lease without waiting for one.
    QVERIFY(router.unmap(made.mapping).ok);
    ReferenceClient other;
    QVERIFY(other.valid());
    // The description is the one our own mappings carry, so it cannot be what tells the two apart.
    QVERIFY(other.add(80, qPrintable(client), internalPort, "TolvinePoster"));

    // The same record as in the first removal, which succeeded. Only the router's table has
    // changed since.
    const MappingResult removed = router.unmap(made.mapping);

    QVERIFY(!removed.ok);
    QCOMPARE(removed.error, QStringLiteral("left alone: the router now forwards port 80 to %1:%2 "
                                           "(\"TolvinePoster\"), not for us")
                                .arg(client)
                                .arg(internalPort));
    // The refusal alone does not prove that nothing was touched, so the entry is read back from
    // the daemon and then from the firewall.
    const Entry e = other.entry(80);
    QVERIFY(e.found);
    QCOMPARE(e.client, client);
    QCOMPARE(e.internalPort, internalPort);
    QVERIFY2(
        lab.forwardRules()
            .join(QLatin1Char('\n'))
            .contains(QStringLiteral("dport 80 dnat ip to %1:%2").arg(client).arg(internalPort)),
        qPrintable(lab.forwardRules().join(QLatin1Char('\n'))));
}

// The whole way from the command to a visitor: a web server on the LAN, the port forwarded, the
// page uploaded by FTP, and a fetch from the internet side that must return the server's own text.
void TestRouterMiniupnpd::publishForwardsTheWebLink()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    FtpServer ftp;
    QVERIFY2(ftp.isRunning(), qPrintable(ftp.error()));
    // The run uploads with --dir /site, so the folder is made on the server beforehand.
    QVERIFY(ftp.makeDir(QStringLiteral("/site")));
    // This machine's web server, which the page's link is to reach.
    QTemporaryDir site;
    tolvine::test::writeFile(site.filePath(QStringLiteral("index.html")),
                             "served from the LAN machine");
    QProcess web;
    web.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("80"),
               QStringLiteral("--bind"), QLatin1String(RouterLab::kLanAddress),
               QStringLiteral("--directory"), site.path()});
    // Python takes a moment to start listening, so a new socket is tried until one connects, for
    // up to 10 s. Without this wait the failed fetch that follows could be due to a server not yet
    // up and would say nothing about the router.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            QTcpSocket probe;
            probe.connectToHost(QLatin1String(RouterLab::kLanAddress), 80);
            return probe.waitForConnected(200);
        }(),
        10000);
    // Nothing reaches it from outside before the router forwards the port.
    QVERIFY(lab.fetchFromInternet(80).startsWith("failed: "));

    CliRunner runner;
    const CliResult r = runner.run(
        QStringList{QStringLiteral("publish"), QStringLiteral("--address-from"),
                    QStringLiteral("router"), QStringLiteral("--forward"), QStringLiteral("--web"),
                    QStringLiteral("--dir"), QStringLiteral("/site")} +
            tolvine::test::loginArgs(ftp.host()),
        {},
        tolvine::test::envWith(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword)));
    qInfo("%s", qPrintable(r.out));
    QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral(
                 "address 203.0.113.5 (the router's public address, by UPnP IGD 192.168.77.1)\n")),
             qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral("forwarded port 80 (http) of 203.0.113.5 to "
                                           "192.168.77.2:80, lease 3600 s, by UPnP IGD\n")),
             qPrintable(r.describe()));
    // Has to be the last line of the output, after the forwarding was reported.
    QVERIFY2(r.out.endsWith(QStringLiteral("published 203.0.113.5\n")), qPrintable(r.describe()));
    const QString page = QString::fromLatin1(ftp.readFile(QStringLiteral("/site/tolvine.htm")));
    // No port in the link, as 80 was granted and is the default for http.
    QVERIFY2(page.contains(QStringLiteral("<a href=\"http://203.0.113.5\">")), qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("IP STAMP :  [203.0.113.5]")));
    QCOMPARE(lab.forwardRules().size(), 1);
    QVERIFY2(
        lab.forwardRules().first().contains(QStringLiteral("dport 80 dnat ip to 192.168.77.2:80")),
        qPrintable(lab.forwardRules().first()));
    const Entry e = ReferenceClient().entry(80);
    QVERIFY(e.found);
    QCOMPARE(e.description, QStringLiteral("TolvinePoster"));
    // A visitor on the internet follows the link and reaches this machine's web server.
    const QByteArray visited = lab.fetchFromInternet(80);
    QVERIFY2(visited == "served from the LAN machine", visited.constData());
    // Ended here because QProcess warns when it is destroyed with its process still running.
    web.kill();
    web.waitForFinished(5000);
}

// One of two services is refused. The refusal must end as a warning, with exit code 0, and take
// neither the other forwarding nor the page down with it.
void TestRouterMiniupnpd::refusedMappingIsReportedAndThePagePublished()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab::Options options;
    // This router forwards no telnet.
    options.extraRules = QStringLiteral("deny 23 0.0.0.0/0 0-65535");
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    CliRunner runner;
    // The rule denies outside port 23 for every inside port, so it applies although --telnet-port
    // is 2323. The warning accordingly names port 23.
    const CliResult r = runner.run(
        {QStringLiteral("publish"), QStringLiteral("--address-from"), QStringLiteral("router"),
         QStringLiteral("--forward"), QStringLiteral("--web"), QStringLiteral("--telnet"),
         QStringLiteral("--telnet-port"), QStringLiteral("2323"), QStringLiteral("--no-upload")});
    qInfo("%s%s", qPrintable(r.out), qPrintable(r.err));
    QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral("forwarded port 80 (http) of 203.0.113.5 to "
                                           "192.168.77.2:80, lease 3600 s, by UPnP IGD\n")),
             qPrintable(r.describe()));
    // The text after the code 606 is left out of the comparison. The warning and its closing words
    // are looked for separately, so what stands between them may vary.
    QVERIFY2(r.err.contains(QFileInfo(runner.program).fileName() +
                            QStringLiteral(": warning: could not forward port 23 (telnet): the "
                                           "router refused AddPortMapping: 606 ")) &&
                 r.err.contains(QStringLiteral("; the page is published all the same\n")),
             qPrintable(r.describe()));
    QVERIFY(pageOf(runner).contains(QStringLiteral("href=\"http://203.0.113.5\"")));
    // The telnet link stays on the page even though its port was not forwarded.
    QVERIFY(pageOf(runner).contains(QStringLiteral("href=\"telnet://203.0.113.5\"")));
    const QStringList rules = lab.forwardRules();
    QCOMPARE(rules.size(), 1);
    QVERIFY(rules.first().contains(QStringLiteral("dport 80 dnat ip to 192.168.77.2:80")));
}

void TestRouterMiniupnpd::watchRenewsAndRemovesOnSigterm()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    // Someone else's mapping must outlive ours.
    ReferenceClient reference;
    QVERIFY(reference.valid());
    // Forwards to this machine's own address, so the lab's default options are enough. Outside
    // port 2323 and inside port 23 keep it clear of our port 80.
    QVERIFY(reference.add(2323, RouterLab::kLanAddress, 23, "someone else"));

    CliRunner runner;
    std::unique_ptr<QProcess> watch = startForwardingWatch(runner);
    QByteArray seen;
    QVERIFY2(
        tolvine::test::waitForOutput(*watch, &seen,
                                     "forwarded port 80 (http) of 203.0.113.5 to 192.168.77.2:80, "
                                     "lease 4 s, by UPnP IGD\n",
                                     20000),
        seen.constData());
    QVERIFY(lab.forwardRules().join(QLatin1Char('\n')).contains(QStringLiteral("dport 80 dnat")));
    QVERIFY2(
        tolvine::test::waitForOutput(*watch, &seen,
                                     "renewed port 80 (http) of 203.0.113.5 to 192.168.77.2:80, "
                                     "lease 4 s, by UPnP IGD\n",
                                     20000),
        seen.constData());
    // Renewed again: the lease never runs out.
    QTRY_VERIFY_WITH_TIMEOUT((seen += watch->readAllStandardOutput()).count("renewed port 80") >= 2,
                             20000);
    // Two renewals at 2 s apart put this about 4 s after the mapping was made, when the first
    // lease would be running out. An entry that is still there with 1 to 4 s left is held by the
    // renewals.
    const Entry held = reference.entry(80);
    QVERIFY(held.found);
    QVERIFY2(held.lease > 0 && held.lease <= 4, qPrintable(QString::number(held.lease)));

    ::kill(pid_t(watch->processId()), SIGTERM);
    QVERIFY(tolvine::test::waitForEnd(*watch, 20000));
    // The lines about the removal are written while the program stops, so the rest of the output
    // is read after it has ended.
    seen += watch->readAllStandardOutput();
    qInfo("%s", seen.constData());
    // A normal exit code shows that the program handled the signal itself and was not simply ended
    // by it.
    QCOMPARE(watch->exitCode(), 0);
    // Both lines in one string fix their order: the mapping is removed first, then the program
    // says that it stopped.
    QVERIFY2(seen.contains("removed the forwarding of port 80 (http)\nstopped by SIGTERM\n"),
             seen.constData());
    // One rule left, and it is the other one: the removal took our mapping and nothing else.
    const QStringList rules = lab.forwardRules();
    QCOMPARE(rules.size(), 1);
    QVERIFY2(rules.first().contains(QStringLiteral("dport 2323 dnat ip to 192.168.77.2:23")),
             qPrintable(rules.first()));
    QVERIFY(!reference.entry(80).found);
}

// The router's own count of the lease left, watched until the renewal: it is renewed half way
// through, so a slow or lost renewal still has time, and the mapping never lapses.
void TestRouterMiniupnpd::leaseRenewedHalfWay()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    ReferenceClient reference;
    QVERIFY(reference.valid());
    // Twice the lease of the other watch tests. The daemon counts in whole seconds, and with 8 the
    // half-way point stands well apart from both ends.
    constexpr int kLease = 8;

    CliRunner runner;
    std::unique_ptr<QProcess> watch = runner.start(
        {QStringLiteral("watch"), QStringLiteral("--address-from"), QStringLiteral("router"),
         QStringLiteral("--forward"), QStringLiteral("--web"), QStringLiteral("--no-upload"),
         QStringLiteral("--every"), QStringLiteral("3600")},
        tolvine::test::envWith(QStringLiteral("TOLVINE_FORWARD_LEASE"), QString::number(kLease)));
    QByteArray seen;
    QVERIFY2(tolvine::test::waitForOutput(*watch, &seen, "forwarded port 80 (http)", 20000),
             seen.constData());
    // Keeps the smallest reading. With readings of 8, 7, 6, 5, 4 and then 8 again after the
    // renewal it stays at 4, so a look at the table just after the renewal does no harm.
    int lowest = kLease;
    // Once set it stays set, so a gap between two looks at the table fails the test even if the
    // mapping comes back.
    bool lapsed = false;
    // The lambda runs at each try, so every poll takes one reading of the lease and then looks for
    // the renewal in the output. The limit is 32 s, four whole leases.
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            const Entry e = reference.entry(80);
            if (e.found)
                lowest = std::min(lowest, e.lease);
            else
                lapsed = true;
            seen += watch->readAllStandardOutput();
            return seen.contains("renewed port 80 (http)");
        }(),
        seen.constData(), 4 * kLease * 1000);
    QVERIFY2(!lapsed, "the mapping ran out before it was renewed");
    // For 8 s the bounds are 2 and 6. That leaves room around the expected 4 for whole-second
    // counting and the time between polls, yet still fails a renewal made at once or at the last
    // moment.
    QVERIFY2(lowest >= kLease / 4 && lowest <= kLease * 3 / 4,
             qPrintable(QStringLiteral("renewed with %1 s of %2 s left").arg(lowest).arg(kLease)));

    ::kill(pid_t(watch->processId()), SIGTERM);
    QVERIFY(tolvine::test::waitForEnd(*watch, 20000));
}

void TestRouterMiniupnpd::watchFindsARestartedRouter()
{
    TOLVINE_IN_ROUTER_LAB();
    RouterLab lab;
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));
    CliRunner runner;
    std::unique_ptr<QProcess> watch = startForwardingWatch(runner);
    QByteArray seen;
    QVERIFY2(tolvine::test::waitForOutput(*watch, &seen, "forwarded port 80 (http)", 60000),
             seen.constData());
    // The watch process keeps running through the restart and is told nothing of it. It has to
    // notice by itself at a renewal.
    QVERIFY2(lab.restartDaemon(), qPrintable(lab.log()));
    // The search for the renewal starts at this offset, so one already read before the restart
    // does not count.
    const qsizetype restartedAt = seen.size();

    // The renewal finds the router again where it now answers, and the mapping is back.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (seen += watch->readAllStandardOutput())
                .indexOf("renewed port 80 (http) of 203.0.113.5 to 192.168.77.2:80, "
                         "lease 4 s, by UPnP IGD\n",
                         restartedAt) >= 0,
        seen.constData(), 60000);
    // A new client, because discovery happens in the constructor and one made earlier would still
    // hold the control URL from before the restart.
    QVERIFY(ReferenceClient().entry(80).found);
    ::kill(pid_t(watch->processId()), SIGTERM);
    QVERIFY(tolvine::test::waitForEnd(*watch, 60000));
    seen += watch->readAllStandardOutput();
    QVERIFY2(seen.contains("removed the forwarding of port 80 (http)\n"), seen.constData());
    // The removal has to reach the restarted daemon too, so no rule may be left.
    QVERIFY(lab.forwardRules().isEmpty());
}

// The router's answer is the same in both rows. What differs is whether it is used: asked for by
// name it is published, while auto passes it over for this machine's LAN address.
void TestRouterMiniupnpd::carrierGradeNat_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("published");
    QTest::newRow("named by --address-from router: published, with the warning")
        << QStringLiteral("router") << QStringLiteral("100.64.0.5");
    QTest::newRow("auto: not taken as public")
        << QStringLiteral("auto") << QStringLiteral("192.168.77.2");
}

void TestRouterMiniupnpd::carrierGradeNat()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(QString, from);
    QFETCH(QString, published);
    RouterLab::Options options;
    options.wanAddress = QStringLiteral("100.64.0.5");
    RouterLab lab(options);
    if (!lab.ok())
        QSKIP(qPrintable(lab.error()));

    CliRunner runner;
    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--address-from"),
                                    from, QStringLiteral("--web"), QStringLiteral("--no-upload")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    // Expected in both rows, so auto also has to say why it did not take the router's address.
    QVERIFY2(r.err.contains(QStringLiteral(
                 "the router's own outside address 100.64.0.5 is a shared address "
                 "(100.64.0.0/10): the provider's carrier-grade NAT is in front of it")),
             qPrintable(r.describe()));
    QVERIFY2(pageOf(runner).contains(QStringLiteral("href=\"http://%1\"").arg(published)),
             qPrintable(pageOf(runner)));
    // Either way the page is flagged as not reachable from outside.
    QVERIFY2(r.err.contains(QStringLiteral("%1 is a").arg(published)) &&
                 r.err.contains(QStringLiteral("not be reachable from outside")),
             qPrintable(r.describe()));
}

// Runs the slots under a QCoreApplication, which gives QProcess and the sockets what they need
// without a display.
QTEST_GUILESS_MAIN(TestRouterMiniupnpd)
#include "test_router_miniupnpd.moc"
