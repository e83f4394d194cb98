/*
 * Builds a small network out of namespaces and runs miniupnpd in it: the test's own namespace is
 * the LAN, a second one is the router and a third is a visitor on the internet side. The
 * constructor checks what the machine offers, then start() makes the links, the nftables chains,
 * the STUN responder and the daemon, in that order, since each step needs the ones before.
 * Commands for the two other namespaces go through inNetworkOf() to run(), with the pid of a
 * sleeping process as the handle of its namespace. A failed setup leaves its reason in error_,
 * which ok() reads. Daemon output taken from the pipe is gathered in logSeen_, so log() can give
 * the whole of it later.
 */
#include "support/base/routerlab.h"

#include "support/base/files.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace tolvine::test {

namespace {

// A copy of the daemon package's nft_init.sh tables, written to a file of this lab's own.
const char* kRules = R"(table inet filter {
    chain forward {
        type filter hook forward priority 0;
        policy drop;
        jump miniupnpd
        ct state established,related accept
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100;
        policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100;
        policy accept;
        jump postrouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
)";

// Waits, letting nothing else run, until the process printed text or ended; bounded.
bool waitForLine(QProcess& process, const QByteArray& text, int timeoutMs, QByteArray* seen)
{
    // The output is added to *seen and searched as a whole, so a text that arrives in two pieces
    // is still found, and the caller can put everything printed into its error message.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        *seen += process.readAll();
        if (seen->contains(text))
            return true;
        // Checked after the read above, so the last words of a process that has just ended are
        // still taken and searched.
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMin<qint64>(200, deadline.remainingTime())));
    }
    return false;
}

} // namespace

RouterLab::RouterLab() : RouterLab(Options{}) {}

RouterLab::RouterLab(const Options& options)
{
    // Has to come before any command: start() adds links and a default route in the namespace it
    // runs in, which would otherwise be the machine's own.
    if (!tolvine::test::inIsolatedNetwork()) {
        error_ = QStringLiteral("the router lab needs a namespace of the test's own");
        return;
    }
    // The folders are given by name because the PATH of an ordinary user often lacks the sbin
    // ones, where such tools tend to live.
    for (const char* tool : {"miniupnpd", "nft", "ip", "nsenter", "unshare"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                            QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
                .isEmpty()) {
            error_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    }
    // ok() looks at nothing but error_, so a failed start must leave some text there even when the
    // failing step gave none.
    if (!start(options) && error_.isEmpty())
        error_ = QStringLiteral("the router could not be set up");
}

RouterLab::~RouterLab()
{
    // A pointer is null when start() gave up before reaching it. The daemon and the STUN responder
    // go before the processes that hold the namespaces they run in. nsenter and unshare replace
    // themselves with the program they run, so the kill reaches that program and not a wrapper.
    for (auto* p : {daemon_.get(), stun_.get(), holder_.get(), internet_.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

// Runs one command to its end, with at most 5 s to start and 10 s to finish. *output is filled on
// failure too, with the error messages mixed in; a caller who takes it gets no warning in the test
// log and has to report the failure itself.
bool RouterLab::run(const QStringList& command, QString* output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    const bool done = p.waitForStarted(5000) && p.waitForFinished(10000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!output)
            qWarning("%s failed: %s", qPrintable(command.join(QLatin1Char(' '))), qPrintable(out));
        // A command that ran out of time is still alive here, and a QProcess must not be destroyed
        // while its program runs.
        if (!done && p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(2000);
        }
        return false;
    }
    return true;
}

// Only the network changes: the command keeps the test's file system, so paths in dir_ mean the
// same inside. The holder must be running, as its pid names the namespace.
bool RouterLab::inNetworkOf(const QProcess& holder, const QStringList& command,
                            QString* output) const
{
    return run(QStringList{QStringLiteral("nsenter"),
                           QStringLiteral("--net=/proc/%1/ns/net").arg(holder.processId())} +
                   command,
               output);
}

bool RouterLab::inInternet(const QStringList& command, QString* output) const
{
    return inNetworkOf(*internet_, command, output);
}

QByteArray RouterLab::fetchFromInternet(int port) const
{
    // A visitor on the internet opens the page's link: 203.0.113.5 from 203.0.113.9.
    QString out;
    // curl gives up after 5 s, before the 10 s limit of run(), so the text after "failed: " is
    // curl's own reason. The address is the one the lab started with, even after
    // changeWanAddress(), which keeps it on the interface.
    if (!inInternet({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--max-time"),
                     QStringLiteral("5"),
                     QStringLiteral("http://%1:%2/").arg(wanAddress_).arg(port)},
                    &out))
        return "failed: " + out.toLocal8Bit();
    return out.toLocal8Bit();
}

// Starts a process that does nothing but keep a new network namespace alive; the kernel drops a
// namespace once nothing uses it. The sleep ends after an hour, which bounds the life of a lab.
// Null when the namespace was not ready in time.
std::unique_ptr<QProcess> RouterLab::holdNamespace()
{
    auto holder = std::make_unique<QProcess>();
    holder->start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("--"),
                                              QStringLiteral("sleep"), QStringLiteral("3600")});
    if (!holder->waitForStarted(5000))
        return nullptr;
    // unshare runs sleep in its own place once the namespace is made.
    QDeadlineTimer madeBy(5000);
    const QString ownNet = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const QString proc = QStringLiteral("/proc/%1/").arg(holder->processId());
    // A started unshare may not have made the namespace yet, and its pid would then still lead to
    // the test's own network. Once the program behind the pid is no longer unshare, the namespace
    // exists and the pid can be handed to nsenter and ip.
    while (QFile::symLinkTarget(proc + QStringLiteral("ns/net")) == ownNet ||
           QFile::symLinkTarget(proc + QStringLiteral("exe")).endsWith(QLatin1String("unshare"))) {
        if (madeBy.hasExpired())
            return nullptr;
        QThread::msleep(10);
    }
    return holder;
}

bool RouterLab::inRouter(const QStringList& command, QString* output) const
{
    return inNetworkOf(*holder_, command, output);
}

bool RouterLab::start(const Options& o)
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString lan = QLatin1String(kLanAddress);
    const QString gw = QLatin1String(kRouterAddress);
    // The line is split at every space, so an argument can't contain one. This one works on the
    // LAN side, in the test's own namespace; rip below does the same inside the router.
    auto ip = [this](const QString& line) {
        return run(QStringList{QStringLiteral("ip")} + line.split(QLatin1Char(' ')));
    };
    auto rip = [this](const QString& line) {
        return inRouter(QStringList{QStringLiteral("ip")} + line.split(QLatin1Char(' ')));
    };

    wanAddress_ = o.wanAddress;
    // The router's namespace lives as long as this one process.
    holder_ = holdNamespace();
    if (!holder_) {
        error_ = QStringLiteral("no namespace for the router");
        return false;
    }
    const QString pid = QString::number(holder_->processId());
    internet_ = holdNamespace();
    if (!internet_) {
        error_ = QStringLiteral("no namespace for the internet side");
        return false;
    }

    // The chain stops at the first command that fails. A veth pair is made in one namespace and
    // one end is then moved; that end gets its address and is brought up after the move, because
    // moving it takes it down and drops its addresses. The default route likewise needs lan0 up
    // with its address first. The internet side gets no route to the LAN: its visitor shares the
    // WAN's /24 and talks to the router's address there.
    if (!ip(QStringLiteral("link set lo up")) ||
        !ip(QStringLiteral("link add lan0 type veth peer name rlan0")) ||
        !ip(QStringLiteral("link set rlan0 netns %1").arg(pid)) ||
        !ip(QStringLiteral("addr add %1/24 dev lan0").arg(lan)) ||
        !ip(QStringLiteral("link set lan0 up")) ||
        !ip(QStringLiteral("route add default via %1").arg(gw)) ||
        // The discovery's multicast goes out to the router.
        !ip(QStringLiteral("route add 224.0.0.0/4 dev lan0")) ||
        !rip(QStringLiteral("link set lo up")) ||
        // No dummy interfaces on every kernel: a veth pair inside the router is its WAN.
        !rip(QStringLiteral("link add wan0 type veth peer name wanpeer")) ||
        !rip(QStringLiteral("addr add %1/24 dev wan0").arg(o.wanAddress)) ||
        !rip(QStringLiteral("link set wan0 up")) ||
        // The far end of the WAN is the internet: a namespace of its own with one address.
        !rip(QStringLiteral("link set wanpeer netns %1").arg(internet_->processId())) ||
        !inInternet({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("lo"), QStringLiteral("up")}) ||
        !inInternet({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                     QLatin1String(kInternetAddress) + QStringLiteral("/24"), QStringLiteral("dev"),
                     QStringLiteral("wanpeer")}) ||
        !inInternet({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("wanpeer"), QStringLiteral("up")}) ||
        !rip(QStringLiteral("addr add %1/24 dev rlan0").arg(gw)) ||
        !rip(QStringLiteral("link set rlan0 up")) ||
        !inRouter({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                   QStringLiteral("net.ipv4.ip_forward=1")})) {
        error_ = QStringLiteral("the lab's links could not be made");
        return false;
    }

    const QString rules = dir_.filePath(QStringLiteral("rules.nft"));
    // nftables rules belong to a network namespace, so they are loaded inside the router's. The
    // chains must exist before the daemon starts, and their names appear again in its
    // configuration and in forwardRules(), so a rename has to be made in all three places.
    if (!tolvine::test::writeFile(rules, kRules) ||
        !inRouter({QStringLiteral("nft"), QStringLiteral("-f"), rules})) {
        error_ = QStringLiteral("nftables could not be set up in the router's namespace");
        return false;
    }

    // The daemon counts documentation addresses as reserved and would not forward at all;
    // a STUN answer from its own WAN address tells it that address is public.
    stun_ = std::make_unique<QProcess>();
    stun_->setProcessChannelMode(QProcess::MergedChannels);
    stun_->start(QStringLiteral("nsenter"),
                 {QStringLiteral("--net=/proc/%1/ns/net").arg(pid),
                  QStringLiteral("/usr/bin/python3"),
                  QStringLiteral(TOLVINE_TEST_SUPPORT_DIR "/stunresponder.py"), o.wanAddress,
                  QStringLiteral("3478"), dir_.filePath(QStringLiteral("stun-address"))});
    QByteArray seen;
    // The daemon is told to ask STUN, so the responder must be answering before it starts. With
    // the channels merged, a Python error ends up in seen and so in the message.
    if (!stun_->waitForStarted(5000) || !waitForLine(*stun_, "ready", 10000, &seen)) {
        error_ = QStringLiteral("the STUN responder did not start: %1")
                     .arg(QString::fromLocal8Bit(seen));
        return false;
    }

    // One arg() call fills all the places at once, so a percent sign in a value is not taken for
    // another place. The daemon uses the first permission line that matches: a deny for port 80 in
    // extraRules wins over the allow for 1-65535 after it. Its added line break keeps that allow
    // on a line of its own.
    const QString conf = dir_.filePath(QStringLiteral("miniupnpd.conf"));
    const QString config =
        QStringLiteral("ext_ifname=wan0\n"
                       "listening_ip=rlan0\n"
                       "http_port=0\n"
                       "enable_upnp=%1\n"
                       "enable_natpmp=%2\n"
                       "ext_perform_stun=yes\n"
                       "ext_stun_host=%3\n"
                       "ext_stun_port=3478\n"
                       "secure_mode=%4\n"
                       "system_uptime=no\n"
                       "upnp_table_name=filter\n"
                       "upnp_nat_table_name=filter\n"
                       "upnp_forward_chain=miniupnpd\n"
                       "upnp_nat_chain=prerouting_miniupnpd\n"
                       "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                       "uuid=%5\n"
                       "%6"
                       // The package's default allows 1024-65535 only; links use 80, 21, 23.
                       "allow 1-65535 192.168.77.0/24 1-65535\n"
                       "deny 0-65535 0.0.0.0/0 0-65535\n")
            .arg(o.upnp ? QStringLiteral("yes") : QStringLiteral("no"),
                 o.natPmp ? QStringLiteral("yes") : QStringLiteral("no"), o.wanAddress,
                 o.secureMode ? QStringLiteral("yes") : QStringLiteral("no"),
                 QUuid::createUuid().toString(QUuid::WithoutBraces),
                 o.extraRules.isEmpty() ? QString() : o.extraRules + QLatin1Char('\n'));
    if (!tolvine::test::writeFile(conf, config.toLatin1())) {
        error_ = QStringLiteral("the daemon's configuration could not be written");
        return false;
    }
    // Kept as members because restartDaemon() goes through startDaemon() again with the same file.
    // The ready line follows the options: without NAT-PMP there is no such listener to announce.
    conf_ = conf;
    readyLine_ = o.natPmp ? "Listening for NAT-PMP" : "HTTP listening";
    return startDaemon();
}

bool RouterLab::startDaemon()
{
    QFile::remove(dir_.filePath(QStringLiteral("miniupnpd.pid")));
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    // With -d miniupnpd stays in the foreground and prints its log, so the process can be watched
    // and stopped through daemon_.
    daemon_->start(QStringLiteral("nsenter"),
                   {QStringLiteral("--net=/proc/%1/ns/net").arg(holder_->processId()),
                    QStringLiteral("miniupnpd"), QStringLiteral("-d"), QStringLiteral("-f"), conf_,
                    QStringLiteral("-P"), dir_.filePath(QStringLiteral("miniupnpd.pid"))});
    QByteArray seen;
    // Listening is not enough: the forwarding line must have been printed by the time the ready
    // line shows, or the start counts as failed.
    if (!daemon_->waitForStarted(5000) || !waitForLine(*daemon_, readyLine_, 15000, &seen) ||
        !seen.contains("Port forwarding is now enabled")) {
        error_ = QStringLiteral("miniupnpd did not start: %1").arg(QString::fromLocal8Bit(seen));
        return false;
    }
    // waitForLine() has already taken this text out of the pipe, so log() would miss it without
    // this.
    logSeen_ += seen;
    return true;
}

bool RouterLab::restartDaemon()
{
    // As a router that reboots: its web server comes back on another port.
    daemon_->terminate();
    if (!daemon_->waitForFinished(10000))
        return false;
    // startDaemon() replaces daemon_, and what the old process printed last would go with it.
    logSeen_ += daemon_->readAll();
    return startDaemon();
}

bool RouterLab::changeWanAddress(const QString& address)
{
    auto rip = [this](const QString& line) {
        return inRouter(QStringList{QStringLiteral("ip")} + line.split(QLatin1Char(' ')));
    };
    // What STUN answers first: the daemon asks it as soon as it sees the interface change.
    if (!tolvine::test::writeFile(dir_.filePath(QStringLiteral("stun-address")),
                                  address.toLatin1()))
        return false;
    // The daemon reads the interface's first address: the new one goes first, the first one
    // stays beside it for the STUN responder.
    return rip(QStringLiteral("addr flush dev wan0")) &&
           rip(QStringLiteral("addr add %1/24 dev wan0").arg(address)) &&
           (address == wanAddress_ ||
            rip(QStringLiteral("addr add %1/32 dev wan0").arg(wanAddress_)));
}

// When nft fails, its message holds no dnat line and the list is empty, just as when the daemon
// has no forwardings.
QStringList RouterLab::forwardRules() const
{
    QString out;
    inRouter({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("chain"),
              QStringLiteral("inet"), QStringLiteral("filter"),
              QStringLiteral("prerouting_miniupnpd")},
             &out);
    QStringList rules;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("dnat")))
            rules << line.trimmed();
    }
    return rules;
}

QString RouterLab::log() const
{
    // Reading empties the buffer, so the text is moved to logSeen_ and repeated calls return the
    // full log. daemon_ is null when the setup stopped early.
    logSeen_ += daemon_ ? daemon_->readAll() : QByteArray();
    return QString::fromLocal8Bit(logSeen_);
}

} // namespace tolvine::test
