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
    if (run.output.startsWith("unshare:")) {
        run.skipped = true;
        return run;
    }
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

} // namespace tolvine::test
