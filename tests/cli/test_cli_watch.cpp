// tolvineposter watch, run as a service would run it: it publishes only when the address
// changed, remembers across restarts, and stops cleanly on a signal.

#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/httpserver.h"
#include "support/base/pagefixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <memory>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

using namespace tolvine::test;
using FtpServer = ::tolvine::test::FtpServer;
using HttpServer = tolvine::test::HttpServer;

namespace {

// An FTP server that refuses every login and prints a line for each password it is sent, so
// the test counts the login attempts where they arrive.
const char* const kRefusingServer = R"(
import socketserver, sys
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"220 ready\r\n")
        for line in self.rfile:
            word = line.split(b" ")[0].strip().upper()
            if word == b"USER":
                self.wfile.write(b"331 password please\r\n")
            elif word == b"PASS":
                print("login attempt", flush=True)
                self.wfile.write(b"530 Login incorrect.\r\n")
            elif word == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"530 Please login with USER and PASS.\r\n")
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// The page the command uploads, byte for byte: --web with the program's own maker lines.
QByteArray expectedPage(const QString& address, const QDateTime& at)
{
    // Every caller passes the runner's fixedTime as the time, so a test that moves fixedTime has
    // to compare against the moved value.
    return tolvine::test::pageFixture(QStringLiteral("web-link.htm"), at,
                                      {.address = address, .defaultMaker = true});
}

// Where the main thread of a process is blocked: the kernel function from wchan, or, where the
// kernel hides it (it reads "0"), "poll" for a thread asleep by its state in stat, so the wait
// is still found.
QByteArray blockedIn(qint64 pid)
{
    // A process's main thread has the process id as its thread id, and one arg() fills both %1, so
    // pid 4711 gives /proc/4711/task/4711/.
    const QString task = QStringLiteral("/proc/%1/task/%1/").arg(pid);
    const QByteArray wchan = readFile(task + QStringLiteral("wchan")).trimmed();
    if (!wchan.isEmpty() && wchan != "0")
        return wchan;
    // The command name stands in parentheses in stat and may itself hold spaces or a ')', so the
    // state letter is found from the last ')'. In "4711 (name) S 1" it is two characters further
    // on. In a state other than S the whole line is returned, which then shows up in the caller's
    // failure message.
    const QByteArray stat = readFile(task + QStringLiteral("stat"));
    const qsizetype end = stat.lastIndexOf(')');
    return end >= 0 && stat.mid(end + 2, 1) == "S" ? QByteArray("poll (asleep)") : stat;
}

} // namespace

// The two servers live as long as the class, while tests build their own CliRunner and start the
// program through it. What one run saves in that runner's data directory is what the next run with
// the same runner goes by, and that is how a restart is played. The address the program sees is
// steered through answer_, and the result is read back from the FTP server, the state file and the
// program's output.
class TestCliWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void secondCheckUploadsNothing();
    void changedAddressIsPublished();
    void stateOutlivesRestartPerDestination();
    void refusedLoginStopsWatching();
    void refusedLoginIsNotTriedAgain();
    void leftoversOfAKilledSaveGo();
    void signalStopsCleanly_data();
    void signalStopsCleanly();

private:
    // Without --once this command keeps running, so a test that uses it directly needs another
    // end: a refused login or a signal. The password is not among the arguments; they name the
    // variable TP, which password() or the test's own environment has to supply.
    QStringList watch(const QString& dir = QStringLiteral("/site")) const
    {
        return {QStringLiteral("watch"),
                QStringLiteral("--host"),
                ftp_->host(),
                QStringLiteral("--user"),
                QString::fromLatin1(FtpServer::kWriter),
                QStringLiteral("--password-env"),
                QStringLiteral("TP"),
                QStringLiteral("--dir"),
                dir,
                QStringLiteral("--address-url"),
                http_->url(QStringLiteral("/ip")),
                QStringLiteral("--web")};
    }
    QStringList once(const QString& dir = QStringLiteral("/site")) const
    {
        return watch(dir) << QStringLiteral("--once");
    }
    // Holds TP alone, the name watch() gives to --password-env. Passing another value is how a
    // test gets its login refused by the FTP server.
    QProcessEnvironment
    password(const QString& value = QString::fromLatin1(FtpServer::kPassword)) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("TP"), value);
        return env;
    }
    QJsonObject stateOf(const CliRunner& runner) const
    {
        // The pattern has to match the whole name, so lock files and temporaries such as
        // watch-x.json.Ab12Cd are not counted.
        const QStringList files =
            QDir(runner.dataDir()).entryList({QStringLiteral("watch-*.json")}, QDir::Files);
        // With no state, or with more than one, there is no single answer. The empty object makes
        // a comparison with an address fail instead of reading some other destination's file, so
        // this helper suits a runner that has published to one destination.
        if (files.size() != 1)
            return {};
        return QJsonDocument::fromJson(readFile(QDir(runner.dataDir()).filePath(files.first())))
            .object();
    }

    std::unique_ptr<FtpServer> ftp_;
    std::unique_ptr<HttpServer> http_;
    // The handler set in initTestCase reads this on each request, so assigning it between two runs
    // changes the address the second run is told.
    QByteArray answer_; // what the address page says
};

// A check that fails here makes Qt Test skip the test functions, so they can use ftp_ and http_
// without testing the pointers.
void TestCliWatch::initTestCase()
{
    ftp_ = std::make_unique<FtpServer>();
    QVERIFY2(ftp_->isRunning(), qPrintable(ftp_->error()));
    QVERIFY(ftp_->makeDir(QStringLiteral("/site")));
    // The second folder serves as a second destination. /missing, used by signalStopsCleanly, is
    // left out on purpose: publishing there has to fail.
    QVERIFY(ftp_->makeDir(QStringLiteral("/other")));
    http_ = std::make_unique<HttpServer>();
    QVERIFY(http_->isListening());
    // The address comes wrapped in a sentence of HTML, so the program has to find it in the page
    // rather than take the body as it is.
    http_->setHandler(QStringLiteral("/ip"), [this](const HttpServer::Request&) {
        return HttpServer::Response{
            200, "text/html", "<html><body>Current IP Address: " + answer_ + "</body></html>", {}};
    });
}

void TestCliWatch::init()
{
    answer_ = "203.0.113.10";
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "before");
    ftp_->writeFile(QStringLiteral("/other/tolvine.htm"), "before");
}

void TestCliWatch::secondCheckUploadsNothing()
{
    CliRunner runner;
    const CliResult first = runner.run(once(), {}, password());
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.describe()));
    QVERIFY2(first.out.contains(QStringLiteral("published 203.0.113.10")), qPrintable(first.out));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")),
             expectedPage(QStringLiteral("203.0.113.10"), runner.fixedTime));

    // Anything uploaded now would replace this.
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "marker");
    const CliResult second = runner.run(once(), {}, password());
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.describe()));
    QVERIFY2(second.out.contains(QStringLiteral("address 203.0.113.10 unchanged since")),
             qPrintable(second.out));
    // An unchanged address should end the run before any FTP login, so the output is searched for
    // the login as well as for the upload.
    QVERIFY2(!second.out.contains(QStringLiteral("uploaded")) &&
                 !second.out.contains(QStringLiteral("logged in")),
             qPrintable(second.out));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("marker"));
}

void TestCliWatch::changedAddressIsPublished()
{
    CliRunner runner;
    // This run is there to leave a state behind; without it the next one would have no earlier
    // address to report a change from.
    QCOMPARE(runner.run(once(), {}, password()).exitCode, 0);
    QCOMPARE(stateOf(runner).value(QStringLiteral("address")).toString(),
             QStringLiteral("203.0.113.10"));

    answer_ = "203.0.113.11";
    const CliResult r = runner.run(once(), {}, password());
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The second run is a new process and the address page now says .11, so it can name .10 only
    // from the saved state.
    QVERIFY2(r.out.contains(QStringLiteral("the address changed from 203.0.113.10")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.11")), qPrintable(r.out));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")),
             expectedPage(QStringLiteral("203.0.113.11"), runner.fixedTime));
    QCOMPARE(stateOf(runner).value(QStringLiteral("address")).toString(),
             QStringLiteral("203.0.113.11"));
}

void TestCliWatch::stateOutlivesRestartPerDestination()
{
    CliRunner runner;
    const QDateTime start = runner.fixedTime;
    QCOMPARE(runner.run(once(), {}, password()).exitCode, 0);
    // The saved time is the run's fixedTime, not the real clock. The forced publishes below are
    // measured from it, which lets the test jump hours without waiting.
    QCOMPARE(QDateTime::fromString(stateOf(runner).value(QStringLiteral("published")).toString(),
                                   Qt::ISODate),
             start.toUTC());

    // Half an hour later, with a forced publish every hour: not yet.
    runner.fixedTime = start.addSecs(30 * 60);
    const QStringList forced = once() << QStringLiteral("--force-every") << QStringLiteral("3600");
    CliResult r = runner.run(forced, {}, password());
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("unchanged")),
             qPrintable(r.describe()));

    // Two hours later: due.
    runner.fixedTime = start.addSecs(2 * 3600);
    r = runner.run(forced, {}, password());
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("--force-every 3600")),
             qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.10")), qPrintable(r.out));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")),
             expectedPage(QStringLiteral("203.0.113.10"), runner.fixedTime));

    // Another folder is another destination, with its own memory.
    r = runner.run(once(QStringLiteral("/other")), {}, password());
    QVERIFY2(r.exitCode == 0 &&
                 r.out.contains(QStringLiteral("nothing published to this destination yet")),
             qPrintable(r.describe()));
    QCOMPARE(ftp_->readFile(QStringLiteral("/other/tolvine.htm")),
             expectedPage(QStringLiteral("203.0.113.10"), runner.fixedTime));
    // One state file for each folder. From here on stateOf() would return an empty object for this
    // runner.
    QCOMPARE(QDir(runner.dataDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 2);
}

// A refused login is kept: the next run (a timer's --once every few minutes) does not log in
// again until the password file changes or --retry-login asks for it.
void TestCliWatch::refusedLoginIsNotTriedAgain()
{
    QProcess server;
    // serve_forever() does not return by itself, so the server has to be killed. The guard does
    // this on every way out, including the early returns inside QVERIFY2, QCOMPARE and QSKIP, and
    // it runs before the QProcess is destroyed because it was declared after it.
    const auto stopServer = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(5000);
    });
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kRefusingServer)});
    QByteArray seen;
    // The server prints its line once it is bound to a port, so waiting for the newline also means
    // a login can reach it. A machine where Python does not start skips the test rather than
    // failing it.
    if (!waitForOutput(server, &seen, "\n", 10000))
        QSKIP(qPrintable(QStringLiteral("the refusing server did not start: ") +
                         QString::fromLocal8Bit(seen + server.readAllStandardError())));
    // "ready " is six characters long, so "ready 40123" yields port 40123. The script binds port
    // 0, which lets the system pick a free one.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(seen.mid(6).trimmed().toInt());
    int attempts = 0;
    // Keeps a running total: reading the output empties it, so a line is counted once and later
    // calls add what is new. The wait of up to 200 ms gives a line still on its way time to
    // arrive, which matters most where the count is expected to stay the same.
    auto attemptsNow = [&] {
        server.waitForReadyRead(200);
        attempts += int(server.readAllStandardOutput().count("login attempt"));
        return attempts;
    };

    CliRunner runner;
    const QString passwordFile = QDir(runner.root()).filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("wrong\n") > 0);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Both commands get the same host, user and password file, so a refusal met by one applies to
    // the other. The address is given outright, so no address page is asked, and watch gets --once
    // because it would otherwise go on running.
    auto command = [&](const QString& name, const QStringList& extra = {}) {
        QStringList args{name,
                         QStringLiteral("--host"),
                         host,
                         QStringLiteral("--user"),
                         QStringLiteral("writer"),
                         QStringLiteral("--password-file"),
                         passwordFile,
                         QStringLiteral("--address"),
                         QStringLiteral("203.0.113.10"),
                         QStringLiteral("--web")};
        if (name == QLatin1String("watch"))
            args << QStringLiteral("--once");
        return args + extra;
    };
    // The text stops after "at " because what follows differs from run to run.
    const QString refusedAgain = QStringLiteral("not logging in to %1 as writer: it refused this "
                                                "login at ")
                                     .arg(host);

    // A fresh refusal says "to try it again", a remembered one below says "to try again". Together
    // with the count at the server, the wording tells the two apart, since both exit with 5.
    CliResult r = runner.run(command(QStringLiteral("watch")));
    QVERIFY2(r.exitCode == 5 && r.err.contains(QStringLiteral("refused the login as writer")) &&
                 r.err.contains(QStringLiteral("530 Login incorrect.")) &&
                 r.err.contains(QStringLiteral("give --retry-login to try it again")),
             qPrintable(r.describe()));
    QCOMPARE(attemptsNow(), 1);
    // The refusal was met by watch, yet publish has to respect it too: the memory belongs to the
    // login, not to the command.
    for (const QString& name : {QStringLiteral("watch"), QStringLiteral("publish")}) {
        r = runner.run(command(name));
        QVERIFY2(r.exitCode == 5 && r.err.contains(refusedAgain) &&
                     r.err.contains(QStringLiteral("530 Login incorrect.")) &&
                     r.err.contains(QStringLiteral("give --retry-login to try again")),
                 qPrintable(r.describe()));
        QVERIFY2(!r.out.contains(QStringLiteral("logged in")), qPrintable(r.describe()));
    }
    QCOMPARE(attemptsNow(), 1);

    // Asked for, it logs in once more, and is refused again.
    r = runner.run(command(QStringLiteral("watch"), {QStringLiteral("--retry-login")}));
    QVERIFY2(r.exitCode == 5 && r.err.contains(QStringLiteral("refused the login as writer")),
             qPrintable(r.describe()));
    QCOMPARE(attemptsNow(), 2);
    // --retry-login lifts the block for the run it is given to. The refusal it met is remembered
    // in turn, so a plain run is held back again and the count stays at 2.
    QVERIFY(runner.run(command(QStringLiteral("watch"))).err.contains(refusedAgain));
    QCOMPARE(attemptsNow(), 2);

    // A new password in the file is worth one more try.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("mended\n") > 0);
    file.close();
    r = runner.run(command(QStringLiteral("watch")));
    QVERIFY2(r.exitCode == 5 && r.err.contains(QStringLiteral("refused the login as writer")),
             qPrintable(r.describe()));
    QCOMPARE(attemptsNow(), 3);
}

// A run killed while it replaced its state leaves the temporary file; the next start removes
// it, and another destination's only once no save could still be writing it.
void TestCliWatch::leftoversOfAKilledSaveGo()
{
    CliRunner runner;
    // A real run comes first because the state's file name is made by the program; the test takes
    // it from the directory to build a matching leftover.
    QVERIFY(runner.run(once(), {}, password()).exitCode == 0);
    const QDir data(runner.dataDir());
    const QStringList states = data.entryList({QStringLiteral("watch-*.json")}, QDir::Files);
    QCOMPARE(states.size(), 1);
    // Four cases: a fresh leftover of this destination, an old and a fresh one of other
    // destinations, and a file that merely looks similar. The last also ends in six letters, but
    // has "notes" where the others have sixteen hex digits, so a clean-up with too loose a pattern
    // would delete it.
    const QString ours = states.first() + QStringLiteral(".Ab12Cd");
    const QString othersOld = QStringLiteral("watch-0123456789abcdef.json.Qw12Er");
    const QString othersNew = QStringLiteral("watch-fedcba9876543210.json.Zx98Cv");
    const QString notOurs = QStringLiteral("watch-notes.json.keepme");
    for (const QString& name : {ours, othersOld, othersNew, notOurs}) {
        QFile f(data.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("{\"format\":1,") > 0);
    }
    // setFileTime() needs an open file. Only this one is set back, by an hour; ours stays as fresh
    // as othersNew, so its removal shows that age does not matter for the run's own destination.
    QFile old(data.filePath(othersOld));
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                            QFileDevice::FileModificationTime));
    old.close();

    QVERIFY(runner.run(once(), {}, password()).exitCode == 0);
    QVERIFY(!data.exists(ours));
    QVERIFY(!data.exists(othersOld));
    QVERIFY(data.exists(othersNew));
    QVERIFY(data.exists(notOurs));
}

void TestCliWatch::refusedLoginStopsWatching()
{
    CliRunner runner;
    // There is no --once here, and the next check would be due after one second. A watcher that
    // kept trying would still be running when the 30 seconds are up, and finished would be false.
    const CliResult r = runner.run(watch() << QStringLiteral("--every") << QStringLiteral("1"), {},
                                   password(QStringLiteral("wrong")), 30000);
    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains(QStringLiteral("refused the login")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("not trying again")), qPrintable(r.err));
    // "not trying again" contains "trying again", so the two are looked for in different streams:
    // the final message in err, the announcement of a retry in out.
    QVERIFY2(!r.out.contains(QStringLiteral("trying again")), qPrintable(r.out));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("before"));
}

void TestCliWatch::signalStopsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QByteArray>("waitingFor");

    // waitingFor is the output that shows the watcher has got as far as the row needs; the signal
    // is not sent before it has appeared.
    QTest::newRow("SIGTERM while waiting to check")
        << int(SIGTERM) << QStringLiteral("/site") << QByteArray("published 203.0.113.10");
    QTest::newRow("SIGINT while waiting to check")
        << int(SIGINT) << QStringLiteral("/site") << QByteArray("published 203.0.113.10");
    // The folder does not exist on the server, so the publish fails and the watcher waits for its
    // retry instead of its next check.
    QTest::newRow("SIGTERM while backing off")
        << int(SIGTERM) << QStringLiteral("/missing")
        << QByteArray("trying again in 30 s (failure 1 in a row)");
}

void TestCliWatch::signalStopsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QString, dir);
    QFETCH(QByteArray, waitingFor);
    CliRunner runner;

    QProcess process;
    // The process is started by hand because it has to be inspected and signalled while it runs.
    // It still takes the runner's environment, so that its state lands where stateOf(runner)
    // looks.
    QProcessEnvironment env = runner.environment();
    env.insert(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword));
    process.setProcessEnvironment(env);
    // Started where core dumps are allowed: the program itself must turn them off.
    process.setChildProcessModifier([] {
        // This runs in the child between fork and exec, where little more than plain system calls
        // may be used. Limits survive exec, so the program starts with what is set here.
        const rlimit core{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &core);
    });
    // An hour between checks is far longer than the test lasts, so the process stays in one wait
    // while it is examined.
    process.start(runner.program, watch(dir)
                                      << QStringLiteral("--every") << QStringLiteral("3600"));
    QVERIFY(process.waitForStarted(10000));
    QByteArray out;
    QVERIFY2(waitForOutput(process, &out, waitingFor, 30000), out.constData());
    // Then into the wait itself: after a publish the state is saved first. Once that is done,
    // the first poll of the command's main thread is the wait for the next check.
    const bool published = dir == QLatin1String("/site");
    QByteArray in;
    // The state is tested first because a poll seen earlier could belong to the network traffic of
    // the publish. The row with the missing folder saves no state, so there the poll alone
    // decides. The last value of in is kept for the failure message.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (!published || stateOf(runner).value(QStringLiteral("address")).toString() ==
                           QLatin1String("203.0.113.10")) &&
            (in = blockedIn(process.processId())).contains("poll"),
        qPrintable(QStringLiteral("not waiting: in '%1'").arg(QString::fromLatin1(in))), 30000);

    // Nothing another process can see of it holds the password.
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    const QByteArray cmdline = readFile(proc + QStringLiteral("cmdline"));
    // Shows that cmdline was really read; an empty result would pass the next check without
    // proving anything.
    QVERIFY(cmdline.contains("--password-env"));
    QVERIFY(!cmdline.contains(FtpServer::kPassword));
    // Not dumpable, its environment is root's to read alone.
    const QByteArray environ = readFile(proc + QStringLiteral("environ"));
    // Run as root, the test can read the environment, and the data directory variable proves that
    // it did. TP has to be gone even then. For an ordinary user the file is closed.
    QVERIFY(::geteuid() != 0 || environ.contains("TOLVINE_DATA_DIR="));
    QVERIFY(!environ.contains(QByteArray("TP=") + FtpServer::kPassword));
    // Nor can a core dump carry it off.
    const QByteArray limits = readFile(proc + QStringLiteral("limits"));
    // The two numbers are the soft and the hard limit. Both have to be 0, since a soft limit alone
    // could be raised again up to the hard one.
    static const QRegularExpression noCore(QStringLiteral("Max core file size +0 +0 "));
    QVERIFY2(noCore.match(QString::fromLatin1(limits)).hasMatch(), limits.constData());

    ::kill(pid_t(process.processId()), signal);
    QVERIFY(waitForEnd(process, 10000));
    // The earlier output was already taken out of the process by waitForOutput, so the rest is
    // appended to it; the line about the signal is among what comes last.
    out += process.readAllStandardOutput();
    // A process that dies of the signal itself is reported as CrashExit, so this shows that the
    // program caught it and left by its own exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    QVERIFY2(out.contains("stopped by " + name), out.constData());

    // No half-written temporary beside the state; the watcher's lock file stays.
    QStringList left = QDir(runner.dataDir()).entryList(QDir::Files | QDir::Hidden);
    // removeIf() returns how many names it dropped, so this checks for exactly one lock file and
    // takes it off the list in one step. What remains is the state file, or nothing in the row
    // whose publish failed. Hidden files are listed too, so a temporary with a leading dot would
    // be noticed.
    QCOMPARE(left.removeIf([](const QString& f) { return f.endsWith(QLatin1String(".lock")); }), 1);
    QCOMPARE(left.size(), published ? 1 : 0);
    if (published)
        QCOMPARE(stateOf(runner).value(QStringLiteral("address")).toString(),
                 QStringLiteral("203.0.113.10"));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliWatch)
#include "test_cli_watch.moc"
