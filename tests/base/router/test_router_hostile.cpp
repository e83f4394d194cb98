// The router client against routers that answer badly: garbage, HTTP errors, SOAP faults,
// documents that are huge or never end, a flood of discovery answers. Each case must end in
// bounded time and memory with a clear message. A hostile router of the tests' own answers on
// the loopback of a namespace the test makes, and nothing reaches the machine's network.

#include "base/router/router.h"
#include "support/base/cliprocess.h"
#include "support/base/routerlab.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <signal.h>
#include <sys/resource.h>

using tolvine::test::CliResult;
using tolvine::test::CliRunner;
using tolvine::test::closedPort;
using namespace tolvine::router;

namespace {

// The first word is the program and the rest are its arguments, with no shell between. False
// covers a program that could not start, one still running after 10 s and one with a non-zero exit
// code.
bool run(const QStringList& command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// The peak memory of this process so far, in KB.
long peakKb()
{
    // Linux gives ru_maxrss in KB. It is a high-water mark that never falls, so the difference of
    // two readings shows only growth beyond the earlier peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The cases reach the bad router in two ways. For UPnP the script answers on the loopback, and for
// NAT-PMP, which asks the default gateway, it runs in a second namespace behind a veth pair. The
// two processes are members, so cleanup() can end them after every row, even when a check has
// failed half-way. The stop test plays the gateway itself and uses neither.
class TestRouterHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badAnswers_data();
    void badAnswers();
    void noRouterAtAll();
    void natPmpAnswersAreChecked_data();
    void natPmpAnswersAreChecked();
    void stopEndsTheRouterSearchAtOnce_data();
    void stopEndsTheRouterSearchAtOnce();
    void cleanup();

private:
    // Starts the hostile router in mode; false with the reason when it can't.
    bool startHostile(const QString& mode, QString* why);
    // The hostile router in mode as the LAN's default gateway 192.168.77.1, in a network
    // namespace of its own behind a veth.
    bool startHostileGateway(const QString& mode, QString* why);
    // Starts the script in mode (through the command before it, such as nsenter), waiting for
    // its "ready"; false with the reason, naming it as what, when it does not come.
    bool runHostileScript(const QStringList& before, const QString& mode, const QString& what,
                          QString* why);
    // Null until runHostileScript sets it. With nsenter in front this is still the script's own
    // process, since nsenter replaces itself with the command, so killing it ends the script.
    std::unique_ptr<QProcess> hostile_;
    // A sleeping process that keeps the gateway's namespace alive and gives it a path under /proc.
    // Null except in the NAT-PMP cases.
    std::unique_ptr<QProcess> gatewayNamespace_;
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
    // No command goes in front: the script runs in the same namespace as the client.
    return runHostileScript({}, mode, QStringLiteral("router"), why);
}

bool TestRouterHostile::runHostileScript(const QStringList& before, const QString& mode,
                                         const QString& what, QString* why)
{
    // With before empty the program is python3 itself; with nsenter in front, python3 and its
    // arguments become arguments of nsenter.
    QStringList command = before;
    command << QStringLiteral("/usr/bin/python3")
            << QStringLiteral(TOLVINE_TEST_SUPPORT_DIR "/hostilerouter.py") << mode;
    hostile_ = std::make_unique<QProcess>();
    hostile_->start(command.first(), command.mid(1));
    QByteArray seen;
    QDeadlineTimer deadline(10000);
    while (!seen.contains('\n') && !deadline.hasExpired() && hostile_->waitForReadyRead(500))
        seen += hostile_->readAllStandardOutput();
    // Anything but "ready" counts as a failed start. Whatever the script wrote to its error
    // output, such as a Python traceback, goes into the reason.
    if (!seen.startsWith("ready")) {
        *why = QStringLiteral("the hostile %1 did not start: %2%3")
                   .arg(what, QString::fromLocal8Bit(seen),
                        QString::fromLocal8Bit(hostile_->readAllStandardError()));
        return false;
    }
    return true;
}

bool TestRouterHostile::startHostileGateway(const QString& mode, QString* why)
{
    gatewayNamespace_ = std::make_unique<QProcess>();
    // The sleep has an end, so a process left behind by a test that was killed goes away by itself
    // within an hour.
    gatewayNamespace_->start(QStringLiteral("unshare"),
                             {QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sleep"),
                              QStringLiteral("3600")});
    if (!gatewayNamespace_->waitForStarted(5000)) {
        *why = QStringLiteral("unshare could not make the gateway's namespace");
        return false;
    }
    // Everything below reaches the new namespace through this process id. Until unshare has done
    // its work, the id still stands for the test's own namespace, and rlan0 would stay on this
    // side.
    const QString proc = QStringLiteral("/proc/%1/").arg(gatewayNamespace_->processId());
    const QString ownNet = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    // unshare becomes sleep once the namespace is made.
    if (!QTest::qWaitFor(
            [&] {
                return QFile::symLinkTarget(proc + QStringLiteral("ns/net")) != ownNet &&
                       !QFile::symLinkTarget(proc + QStringLiteral("exe"))
                            .endsWith(QLatin1String("unshare"));
            },
            5000)) {
        *why = QStringLiteral("the gateway's namespace was not made");
        return false;
    }
    const QString net = QStringLiteral("--net=") + proc + QStringLiteral("ns/net");
    // Splits at every single blank, so a line must have no doubled blanks and no quoted arguments.
    auto ip = [](const QString& line) {
        return run(QStringList{QStringLiteral("ip")} + line.split(QLatin1Char(' ')));
    };
    // The same ip command, run inside the gateway's namespace.
    auto gatewayIp = [&net](const QString& line) {
        return run(QStringList{QStringLiteral("nsenter"), net, QStringLiteral("ip")} +
                   line.split(QLatin1Char(' ')));
    };
    // The order matters, and the chain stops at the first failure. The pair is made here and one
    // end moved away before it gets an address, because moving an interface to another namespace
    // takes its addresses and brings it down. The default route comes after lan0 has its address
    // and is up, since the kernel refuses a gateway it cannot reach directly.
    if (!ip(QStringLiteral("link set lo up")) ||
        !ip(QStringLiteral("link add lan0 type veth peer name rlan0")) ||
        !ip(QStringLiteral("link set rlan0 netns %1").arg(gatewayNamespace_->processId())) ||
        !ip(QStringLiteral("addr add 192.168.77.2/24 dev lan0")) ||
        !ip(QStringLiteral("link set lan0 up")) ||
        !ip(QStringLiteral("route add default via 192.168.77.1")) ||
        !gatewayIp(QStringLiteral("link set lo up")) ||
        !gatewayIp(QStringLiteral("addr add 192.168.77.1/24 dev rlan0")) ||
        !gatewayIp(QStringLiteral("link set rlan0 up"))) {
        *why = QStringLiteral("the LAN to the hostile gateway could not be made");
        return false;
    }
    // Runs the script inside the gateway's namespace, where it can answer on 192.168.77.1.
    return runHostileScript({QStringLiteral("nsenter"), net}, mode, QStringLiteral("gateway"), why);
}

void TestRouterHostile::natPmpAnswersAreChecked_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error"); // empty: the address is good

    // The start shared by all the errors; it names the gateway that was asked.
    const QString by = QStringLiteral("the gateway 192.168.77.1 answered NAT-PMP with ");
    // A full answer is 12 bytes: version and opcode with 1 each, the result code with 2, the time
    // with 4 and the address with 4. One of 6 bytes ends before the address.
    QTest::newRow("6 bytes, not 12") << QStringLiteral("natpmp-short")
                                     << by + QStringLiteral("a NAT-PMP answer of 6 bytes, not 12");
    // Three bytes end in the middle of the result code, so there is not even a code to report;
    // hence a message of its own.
    QTest::newRow("too short for a header")
        << QStringLiteral("natpmp-header-only")
        << by + QStringLiteral("a NAT-PMP answer of 3 bytes, too short to read");
    // Too long is refused as well: the length must be exactly 12, not at least 12.
    QTest::newRow("16 bytes, not 12")
        << QStringLiteral("natpmp-long")
        << by + QStringLiteral("a NAT-PMP answer of 16 bytes, not 12");
    QTest::newRow("another version") << QStringLiteral("natpmp-version")
                                     << by + QStringLiteral("a NAT-PMP answer of version 1, not 0");
    // An answer's opcode is the request's plus 128. Asking for the address is opcode 0, so 128 is
    // expected, and 130 would answer a different request.
    QTest::newRow("another opcode")
        << QStringLiteral("natpmp-opcode")
        << by + QStringLiteral("a NAT-PMP answer with opcode 130, not 128");
    QTest::newRow("a refusal") << QStringLiteral("natpmp-refused")
                               << by + QStringLiteral("a refusal: not authorized or refused");
    // The counterpart to the other rows: with the same network and a proper answer the address is
    // found, so the failures above come from the answers and not from the setup.
    QTest::newRow("a good answer") << QStringLiteral("natpmp-good") << QString();
}

// A malformed NAT-PMP answer is an error with its reason: no address is made up from it, no
// page written, nothing uploaded.
void TestRouterHostile::natPmpAnswersAreChecked()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(QString, mode);
    QFETCH(QString, error);
    QString why;
    // A machine where the namespace or the links cannot be made skips the case and gives the
    // reason.
    if (!startHostileGateway(mode, &why))
        QSKIP(qPrintable(why));

    // The command line gives a port where nothing listens and leaves out --no-upload. An attempted
    // login would then show in the output, which the last check searches for "connect".
    CliRunner runner;
    // Were an address believed, the page would be written and the login tried.
    const CliResult r =
        runner.run({QStringLiteral("publish"), QStringLiteral("--address-from"),
                    QStringLiteral("router"), QStringLiteral("--web"), QStringLiteral("--host"),
                    QStringLiteral("127.0.0.1:%1").arg(closedPort())});
    // The row with a good answer ends here. Its exit code is not compared, because the upload to
    // the closed port cannot succeed.
    if (error.isEmpty()) {
        QVERIFY2(r.out.contains(QStringLiteral("address 203.0.113.77 (the router's public "
                                               "address, by NAT-PMP 192.168.77.1)")),
                 qPrintable(r.describe()));
        return;
    }
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("could not read the address: the router did not give "
                                           "its public address: ")) &&
                 r.err.contains(error),
             qPrintable(r.describe()));
    // Only the standard output is searched, because the error message itself contains the word
    // "address".
    QVERIFY2(!r.out.contains(QStringLiteral("address ")), qPrintable(r.describe()));
    // No page on disk shows that the command stopped before it wrote anything.
    QVERIFY(!QFile::exists(runner.pagePath()));
    QVERIFY2(!r.all().contains(QStringLiteral("connect")), qPrintable(r.describe()));
}

void TestRouterHostile::stopEndsTheRouterSearchAtOnce_data()
{
    QTest::addColumn<bool>("describe"); // the gateway answers the search, then never its HTTP
    // The gateway stays silent, so the command is still waiting for discovery answers when the
    // signal comes.
    QTest::newRow("during the search") << false;
    // The gateway answers the search and names a description URL whose server accepts the
    // connection and says nothing, so the signal comes during the HTTP wait.
    QTest::newRow("during the description's HTTP") << true;
}

// SIGTERM during the router search or its HTTP ends the command at once, as a stop.
void TestRouterHostile::stopEndsTheRouterSearchAtOnce()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(bool, describe);
    // The same loopback setup as startHostile, but without the script, because this test must see
    // for itself how far the command has got.
    if (!run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
              QStringLiteral("lo"), QStringLiteral("up")}) ||
        !run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
              QStringLiteral("lo"), QStringLiteral("multicast"), QStringLiteral("on")}) ||
        !run({QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"),
              QStringLiteral("224.0.0.0/4"), QStringLiteral("dev"), QStringLiteral("lo")}))
        QSKIP("the loopback could not carry multicast");
    // The gateway is this test: it sees the search come, and the description's request.
    QUdpSocket ssdp;
    // Searches go to port 1900 of the multicast group joined below. ShareAddress lets other
    // sockets use the port at the same time.
    QVERIFY(ssdp.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress));
    QVERIFY(ssdp.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250"))));
    QTcpServer description; // accepts and never answers
    QVERIFY(description.listen(QHostAddress::LocalHost));
    bool searched = false;
    connect(&ssdp, &QUdpSocket::readyRead, this, [&] {
        while (ssdp.hasPendingDatagrams()) {
            const QNetworkDatagram d = ssdp.receiveDatagram();
            // The group also carries announcements and other messages; only a search shows that
            // the command has reached that point.
            if (!d.data().startsWith("M-SEARCH"))
                continue;
            searched = true;
            // The reply goes to the address and port the search came from. It names the port the
            // description server was given, so the command's next step is to connect there.
            if (describe)
                ssdp.writeDatagram(QStringLiteral("HTTP/1.1 200 OK\r\nST: "
                                                  "urn:schemas-upnp-org:device:"
                                                  "InternetGatewayDevice:1\r\nLOCATION: "
                                                  "http://127.0.0.1:%1/desc.xml\r\n\r\n")
                                       .arg(description.serverPort())
                                       .toLatin1(),
                                   d.senderAddress(), quint16(d.senderPort()));
        }
    });

    CliRunner runner;
    const auto process = runner.start({QStringLiteral("publish"), QStringLiteral("--address-from"),
                                       QStringLiteral("router"), QStringLiteral("--web"),
                                       QStringLiteral("--no-upload")});
    QVERIFY(process->waitForStarted(10000));
    // The signal must come at the right stage: after the connection for the HTTP case, after the
    // search for the other. These macros run the event loop while they wait, and without it
    // neither the lambda above nor the TCP server would notice anything.
    if (describe)
        QTRY_VERIFY_WITH_TIMEOUT(description.hasPendingConnections(), 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(searched, 10000);

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process->processId()), SIGTERM);
    QVERIFY(tolvine::test::waitForEnd(*process, 10000));
    const qint64 took = clock.elapsed();
    qInfo("ended %lld ms after the signal", took);
    const QString err = QString::fromUtf8(process->readAllStandardError());
    // A process killed by an unhandled SIGTERM would be reported as CrashExit, so this shows that
    // the command caught the signal and ended by itself.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // A stop gives 1, while a router that gives no address gives 3.
    QCOMPARE(process->exitCode(), 1);
    // One second is less than the 2 s allowed for the search and the 3 s for an HTTP answer, so
    // the command cannot simply have waited for its own time limit.
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    QVERIFY2(err.contains(QStringLiteral("stopped while asking the router for its public "
                                         "address")),
             qPrintable(err));
    // A stop must not be reported as the router's failure too.
    QVERIFY2(!err.contains(QStringLiteral("did not give")), qPrintable(err));
    QVERIFY(!QFile::exists(runner.pagePath()));
}

// Qt Test calls this after every row, including failed and skipped ones, so each row starts with
// both pointers null. The script goes before the process holding its namespace. Once both are dead
// the kernel removes the namespace, and the veth pair with it, so the name lan0 is free again.
void TestRouterHostile::cleanup()
{
    if (hostile_) {
        hostile_->kill();
        hostile_->waitForFinished(5000);
        hostile_.reset();
    }
    if (gatewayNamespace_) {
        gatewayNamespace_->kill();
        gatewayNamespace_->waitForFinished(5000);
        gatewayNamespace_.reset();
    }
}

void TestRouterHostile::badAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");

    // The three discovery rows share this error, because garbage, an answer pointing to another
    // host and a flood all leave no gateway to use. The text stops at the bracket, and whatever
    // detail follows is not compared.
    const QString none = QStringLiteral("no usable UPnP gateway answered within 2 s (");
    QTest::newRow("discovery answers garbage") << QStringLiteral("ssdp-garbage") << none;
    QTest::newRow("discovery points at another host") << QStringLiteral("ssdp-elsewhere") << none;
    QTest::newRow("discovery flood") << QStringLiteral("ssdp-flood") << none;
    // PORT stands for the port number, which differs from run to run; badAnswers puts the word in
    // before comparing.
    QTest::newRow("description is garbage")
        << QStringLiteral("desc-garbage")
        << QStringLiteral("the gateway's description http://127.0.0.1:PORT/desc.xml names no WAN "
                          "connection service");
    QTest::newRow("description HTTP error")
        << QStringLiteral("desc-http-error")
        << QStringLiteral(
               "the gateway's description http://127.0.0.1:PORT/desc.xml answered HTTP 500");
    // Here the size limit ends the reading: more than 64 KB is an error, and the description is
    // not cut short and used.
    QTest::newRow("description huge")
        << QStringLiteral("desc-huge")
        << QStringLiteral(
               "could not read the gateway's description: http://127.0.0.1:PORT/desc.xml "
               "sent more than 64 KB");
    // Here the time limit ends it: the description is not complete after 3 s.
    QTest::newRow("description never ends")
        << QStringLiteral("desc-endless")
        << QStringLiteral(
               "could not read the gateway's description: http://127.0.0.1:PORT/desc.xml "
               "did not answer within 3 s");
    QTest::newRow("commands sent to another host")
        << QStringLiteral("desc-elsewhere")
        << QStringLiteral("the gateway's description sends its commands to "
                          "'http://192.0.2.1:5000/ctl', not to the gateway 127.0.0.1");
    // The fault's own code and text, 501 and "Action Failed", must reach the user.
    QTest::newRow("SOAP fault")
        << QStringLiteral("soap-fault")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router refused GetExternalIPAddress: 501 "
                          "Action Failed");
    QTest::newRow("SOAP garbage")
        << QStringLiteral("soap-garbage")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router's answer to GetExternalIPAddress is "
                          "not a UPnP answer");
    // This endless answer is expected to hit the 64 KB limit, whereas the endless description
    // above runs into the 3 s one. Whichever limit is reached first decides the message.
    QTest::newRow("SOAP answer without end")
        << QStringLiteral("soap-endless")
        << QStringLiteral("UPnP gateway 127.0.0.1: http://127.0.0.1:PORT/ctl sent more than 64 KB");
    // The SOAP exchange itself succeeds here; the refusal comes from the check of the address in
    // it.
    QTest::newRow("not an address")
        << QStringLiteral("soap-not-an-address")
        << QStringLiteral("UPnP gateway 127.0.0.1: the router answered '203.0.113', not an IPv4 "
                          "address");
}

// Calls the Router in this process, not through the command line, so that the memory it needs can
// be measured here.
void TestRouterHostile::badAnswers()
{
    TOLVINE_IN_ROUTER_LAB();
    QFETCH(QString, mode);
    QFETCH(QString, error);
    QString why;
    if (!startHostile(mode, &why))
        QSKIP(qPrintable(why));

    // Read after the script has started, so that starting it does not count as the client's
    // memory.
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
    // Both sides are in KB, so the limit is 32 MB above the peak reached before the call.
    QVERIFY2(peakKb() - before < 32 * 1024, qPrintable(QString::number(peakKb() - before)));
}

// Runs the command three times with no router: asking the router alone fails, auto fails while
// only the loopback has an address, and auto succeeds once a LAN address exists.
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
    // The message must begin with the program's file name, as is usual for command-line tools.
    QVERIFY2(r.err.startsWith(QFileInfo(runner.program).fileName() +
                              QStringLiteral(": could not read the address: the router did not "
                                             "give its public address: ")),
             qPrintable(r.describe()));
    // Both ways of asking must be named, so the user can see that each was tried and why it
    // failed.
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
    // An end of a veth pair has a carrier only while the other end is up, so the peer must be
    // raised as well.
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lanpeer"), QStringLiteral("up")}));
    QVERIFY(
        run({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("192.168.77.5/24"), QStringLiteral("dev"), QStringLiteral("lan0")}));
    QVERIFY(run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lan0"), QStringLiteral("up")}));
    // The same arguments as before; only the new LAN address makes the difference between failure
    // and success.
    const CliResult a = runner.run(autoArgs);
    QVERIFY2(a.exitCode == 0, qPrintable(a.describe()));
    QVERIFY2(a.out.contains(QStringLiteral("address 192.168.77.5")), qPrintable(a.describe()));
    QVERIFY2(a.out.contains(QStringLiteral("(this machine's address)")), qPrintable(a.describe()));
    // The command succeeds, but the error output must still say that the router gave no address,
    // since the page now carries a private one.
    QVERIFY2(a.err.contains(QStringLiteral("the router did not give its public address")),
             qPrintable(a.describe()));
}

QTEST_GUILESS_MAIN(TestRouterHostile)
#include "test_router_hostile.moc"
