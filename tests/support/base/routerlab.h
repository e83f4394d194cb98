#pragma once

// A real router for the tests: miniupnpd (UPnP IGD and NAT-PMP) in a network namespace of
// its own, with a WAN side holding a documentation address (a veth to an "internet" namespace
// with one visitor) and a veth to the test's own namespace, the LAN. The test must already run in a
// namespace it owns (TOLVINE_IN_ROUTER_LAB), so nothing it does reaches this machine's network and
// every process ends with it.
//
//   TOLVINE_IN_ROUTER_LAB();
//   tolvine::test::RouterLab lab;
//   if (!lab.ok()) QSKIP(qPrintable(lab.error()));
//   ... the program on the LAN at 192.168.77.2 finds the router 192.168.77.1 ...
//   QVERIFY(lab.forwardRules().join('\n').contains("dport 80 dnat ip to 192.168.77.2:80"));

#include "support/base/isolatednetwork.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tolvine::test {

class RouterLab
{
public:
    struct Options
    {
        QString wanAddress = QStringLiteral("203.0.113.5");
        bool upnp = true;
        bool natPmp = true;
        // Off, a mapping may name another LAN machine (for a conflict made by "someone else").
        bool secureMode = true;
        // Permission lines put before the one that allows every port (e.g. a deny).
        QString extraRules;
    };

    static constexpr const char* kLanAddress = "192.168.77.2";
    static constexpr const char* kRouterAddress = "192.168.77.1";
    // A visitor beyond the router's WAN side.
    static constexpr const char* kInternetAddress = "203.0.113.9";

    RouterLab();
    explicit RouterLab(const Options& options);
    ~RouterLab();

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    // The daemon's port forwarding rules, one line each (the nftables NAT chain it fills).
    QStringList forwardRules() const;
    // What the daemon logged so far.
    QString log() const;
    // What a visitor on the internet side gets from http://WAN:port/ ("failed: ..." when nothing).
    QByteArray fetchFromInternet(int port) const;
    // Stops the daemon and starts it again, as a router that reboots.
    bool restartDaemon();
    // Gives the WAN side another address, as a provider does on a new connection; the daemon
    // sees the interface change and asks STUN, which now answers with that address.
    bool changeWanAddress(const QString& address);

private:
    bool run(const QStringList& command, QString* output = nullptr) const;
    // Runs command in the network namespace that holder keeps.
    bool inNetworkOf(const QProcess& holder, const QStringList& command,
                     QString* output = nullptr) const;
    bool inRouter(const QStringList& command, QString* output = nullptr) const;
    bool inInternet(const QStringList& command, QString* output = nullptr) const;
    static std::unique_ptr<QProcess> holdNamespace();
    bool start(const Options& options);
    bool startDaemon();

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> holder_;
    std::unique_ptr<QProcess> internet_;
    QString wanAddress_;
    std::unique_ptr<QProcess> stun_;
    std::unique_ptr<QProcess> daemon_;
    QString error_;
    mutable QByteArray logSeen_;
    QString conf_;
    QByteArray readyLine_;
};

} // namespace tolvine::test

// Put first in a test that needs the router: re-runs the test function in a network, mount
// and process namespace of its own, where it is root and where every process it starts ends
// when it ends. What the run printed with qInfo (its figures) is shown here too.
#define TOLVINE_IN_ROUTER_LAB()                                                                    \
    do {                                                                                           \
        if (!::tolvine::test::inIsolatedNetwork()) {                                               \
            const auto run = ::tolvine::test::rerunInIsolatedNetwork(                              \
                ::tolvine::test::currentTestWithTag(), ::tolvine::test::Isolation::OwnProcesses);  \
            if (run.skipped)                                                                       \
                QSKIP("no network and process namespaces can be made here");                       \
            for (const QByteArray& line : run.output.split('\n')) {                                \
                if (line.startsWith("QINFO"))                                                      \
                    qInfo("%s", line.mid(line.indexOf(')') + 1).trimmed().constData());            \
            }                                                                                      \
            if (run.passed && run.output.contains("SKIP   :"))                                     \
                QSKIP(run.output.constData());                                                     \
            QVERIFY2(run.passed, run.output.constData());                                          \
            return;                                                                                \
        }                                                                                          \
    } while (false)
