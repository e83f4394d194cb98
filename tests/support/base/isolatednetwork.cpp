/*
 * Runs a single test function again in a child process inside a new network namespace, where it
 * may change links and routes without touching the host. An environment variable tells the child
 * that it is already inside, so a test that checks inIsolatedNetwork does not start yet another
 * run. makeTwoLinks then builds the network there with plain commands.
 */
#include "support/base/isolatednetwork.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace tolvine::test {

namespace {
constexpr const char* kIsolatedEnv = "TOLVINE_TEST_ISOLATED_NETWORK";
}

bool inIsolatedNetwork()
{
    return !qEnvironmentVariableIsEmpty(kIsolatedEnv);
}

// Gives "function:tag", the form in which a Qt Test program accepts one data row on its command
// line, or just the function when there is no tag.
QString currentTestWithTag()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    const char* tag = QTest::currentDataTag();
    if (tag && *tag)
        name += QLatin1Char(':') + QString::fromLatin1(tag);
    return name;
}

IsolatedRun rerunInIsolatedNetwork(const QString& testFunctionAndTag, Isolation isolation)
{
    IsolatedRun run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kIsolatedEnv), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -r maps us to root inside, so an unprivileged user can make the namespace too.
    QStringList args{QStringLiteral("-rn")};
    // A new PID namespace holds only for children of unshare, hence --fork. --kill-child makes the
    // kill after a time-out reach the forked test too.
    if (isolation == Isolation::OwnProcesses)
        args << QStringLiteral("--pid") << QStringLiteral("--fork")
             << QStringLiteral("--mount-proc") << QStringLiteral("--kill-child");
    args << QCoreApplication::applicationFilePath() << testFunctionAndTag;
    child.start(QStringLiteral("unshare"), args);
    if (!child.waitForStarted(10000)) {
        run.skipped = true;
        return run;
    }
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        run.output = "the isolated run did not finish";
        return run;
    }
    run.output = child.readAll();
    // unshare starts its own errors this way, as when namespaces are not permitted; that counts as
    // skipped, not failed.
    if (run.output.startsWith("unshare:")) {
        run.skipped = true;
        return run;
    }
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

bool runCommandLine(const QString& line, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // No shell is involved: words split at single spaces, and quotes have no special meaning.
    const QStringList words = line.split(QLatin1Char(' '));
    p.start(words.first(), words.mid(1));
    const bool done = p.waitForStarted(5000) && p.waitForFinished(10000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString makeTwoLinks()
{
    runCommandLine(QStringLiteral("sysctl -qw net.ipv6.conf.all.disable_ipv6=1"));
    runCommandLine(QStringLiteral("sysctl -qw net.ipv6.conf.default.disable_ipv6=1"));
    // Stops at the first failure and returns that command with its output. The default route comes
    // last because its gateway is reachable only once lan0 has its address and is up.
    for (const char* line :
         {"ip link set lo up", "ip link add lan0 type veth peer name lan0p",
          "ip link add lan1 type veth peer name lan1p", "ip addr add 10.77.1.2/24 dev lan0",
          "ip addr add 10.77.2.2/24 dev lan1", "ip link set lan0p up", "ip link set lan1p up",
          "ip link set lan0 up", "ip link set lan1 up",
          "ip route add default via 10.77.1.1 dev lan0"}) {
        QString out;
        if (!runCommandLine(QLatin1String(line), &out))
            return QLatin1String(line) + QStringLiteral(": ") + out;
    }
    return {};
}

} // namespace tolvine::test
