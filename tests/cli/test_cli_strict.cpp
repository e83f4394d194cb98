// The commands' strict edges, run as a script would run them: inputs refused before any
// connection, only real files read, no loopback page by accident, one watcher per
// destination, a state file that survives a full disk and a clock set back, and no
// password in any message.

#include "base/config/config.h"
#include "base/ftp/ftpcontrol.h"
#include "base/publish/exitcodes.h"
#include "base/publish/output.h"
#include "base/publish/publisher.h"
#include "base/system/regularfile.h"
#include "cli/optionparser.h"
#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/httpserver.h"
#include "support/base/isolatednetwork.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvine::test;
using FtpServer = ::tolvine::test::FtpServer;
using HttpServer = tolvine::test::HttpServer;

namespace {

// Takes the watch lock at lockPath as another --once does, and writes what it tells of its
// holder; the descriptor that holds it (closing it frees the lock), or -1.
int holdLockAsAnotherOnce(const QString& lockPath)
{
    // Without O_CREAT a wrong path gives -1 instead of a new file that no command looks at.
    // O_CLOEXEC keeps a command started later from inheriting the descriptor, which would hold the
    // lock on after the test closes its own.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The process number is made up, as the test process itself holds the lock; a waiting command
    // must quote this 424242. The "once" entry marks the holder as a single check and not as a
    // standing watcher.
    const QByteArray holder = "{\"pid\":424242,\"since\":\"2026-12-22T14:00:00\",\"once\":true}\n";
    // The lock comes first, so the record of another holder is not wiped when the lock is taken.
    // LOCK_NB makes that case fail at once instead of hanging the test, and ftruncate() removes
    // the earlier record, whose tail would otherwise follow a shorter new one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, holder.constData(), holder.size(), 0) <= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const QString kSecret = QString::fromLatin1(FtpServer::kPassword);

// A server that repeats the password in its refusal of the login, as some do. No real
// control passes a refused login's reply text on yet, so this one stands in for it.
class EchoingRefusal : public tolvine::FtpControl
{
public:
    using FtpStatus = tolvine::FtpStatus;
    void setRemoteHost(const QString&) override {}
    void setLoginUser(const QString&) override {}
    // Kept for Connect() to repeat. The other setters drop their arguments, since no call gets
    // past the login.
    void setLoginPassword(const QString& password) override { sent_ = password; }
    FtpStatus Connect() override
    {
        // With the password Canary-pw the reply reads "530 Login incorrect: PASS Canary-pw", so
        // the secret stands in the middle of text that otherwise belongs in a message.
        return FtpStatus::failure(tolvine::FtpError::LoginRefused,
                                  QStringLiteral("530 Login incorrect: PASS %1").arg(sent_));
    }
    void Disconnect() override {}
    bool isConnected() const override { return false; }
    QString workingDirectory() override { return {}; }
    FtpStatus setWorkingDirectory(const QString&) override { return notConnected(); }
    void setBinaryTransfer(bool) override {}
    void setOptionFlag(bool) override {}
    void setLocalFile(const QString&) override {}
    void setRemoteFile(const QString&) override {}
    FtpStatus GetFile() override { return notConnected(); }
    FtpStatus PutFile() override { return notConnected(); }
    void setCancelTransfer(bool) override {}
    bool statusFlag() const override { return true; }
    FtpStatus DeleteFile(const QString&) override { return notConnected(); }
    FtpStatus MakeDirectory(const QString&) override { return notConnected(); }
    FtpStatus RemoveDirectory(const QString&) override { return notConnected(); }
    FtpStatus ListDirectory(const QString&) override { return notConnected(); }

private:
    // One answer for the calls that need a session: a publisher that went on after the refused
    // login would meet a failure, not a seeming success.
    static FtpStatus notConnected()
    {
        return FtpStatus::failure(tolvine::FtpError::NotConnected,
                                  QStringLiteral("Not connected."));
    }
    QString sent_;
};

} // namespace

// The tests share one FTP server, one HTTP server and one folder of input files, set up by
// initTestCase(). The program runs as a child process with a CliRunner's folders, except in
// replyRepeatingThePasswordIsLeftOut(), which builds a Publisher in this process so that it can
// hand it a fake FTP control. Tests that check the remote page for an upload first write a known
// text to /site/tolvine.htm, so they don't depend on what an earlier test left there.
class TestCliStrict : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void refusedBeforeAnyConnection_data();
    void refusedBeforeAnyConnection();
    void addressRefused_data();
    void addressRefused();
    void loopbackOnlyFromTheAddressOption();
    void noNetworkPublishesNothing();
    void secondSignalEndsAtOnce_data();
    void secondSignalEndsAtOnce();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void htmlFileUpToTheLimit_data();
    void htmlFileUpToTheLimit();
    void helpStatesTheLimits();
    void stateInPlaceOfAFifoIsRefused();
    void fullDiskKeepsTheOldState();
    void failedRenameIsNoSuccess_data();
    void failedRenameIsNoSuccess();
    void stateDatedInTheFutureIsDue();
    void secondWatcherSaysWhoHoldsTheDestination();
    void onceWaitsForAnotherOnce();
    void stopWhileWaitingForTheLock();
    void passwordIsNeverSpelledOut_data();
    void passwordIsNeverSpelledOut();
    void replyRepeatingThePasswordIsLeftOut();

private:
    // Takes the address from /ip, so changing answer_ between two runs looks to the command like a
    // new address. The caller's extra words come last and say how to watch, such as --once or
    // --every.
    QStringList watch(const QStringList& extra = {}) const
    {
        return QStringList{QStringLiteral("watch")} + loginArgs(ftp_->host()) +
               QStringList{QStringLiteral("--dir"), QStringLiteral("/site"),
                           QStringLiteral("--address-url"), http_->url(QStringLiteral("/ip")),
                           QStringLiteral("--web")} +
               extra;
    }
    // A first --once publishes, which makes the destination's lock file; then the lock is held
    // as another --once would hold it. The descriptor that holds it, or -1.
    int lockHeldByAnotherOnce(const CliRunner& runner)
    {
        answer_ = "203.0.113.10";
        // This run has to succeed, because the lock file's name is not known here: it is found by
        // its pattern once the command has made the file.
        if (runner
                .run(watch({QStringLiteral("--once")}), {}, envWith(QStringLiteral("TP"), kSecret))
                .exitCode != 0)
            return -1;
        const QString lockPath = stateFile(runner, QStringLiteral("watch-*.lock"));
        return lockPath.isEmpty() ? -1 : holdLockAsAnotherOnce(lockPath);
    }
    // Gives an empty string for no match and also for several, so a test can't go on with the
    // wrong file. QDir::System makes entryList() include things that are not regular files, such
    // as a FIFO.
    static QString stateFile(const CliRunner& runner, const QString& pattern)
    {
        const QStringList files =
            QDir(runner.dataDir()).entryList({pattern}, QDir::Files | QDir::System);
        return files.size() == 1 ? QDir(runner.dataDir()).filePath(files.first()) : QString();
    }

    std::unique_ptr<FtpServer> ftp_;
    std::unique_ptr<HttpServer> http_;
    QTemporaryDir files_; // inputs the program reads, outside its own folders
    // The /ip handler reads this at each request, so a test sets it before it starts the command.
    // The value carries over to the next test, which is why tests that depend on it set their own.
    QByteArray answer_ = "203.0.113.10";
};

void TestCliStrict::initTestCase()
{
    // The isolated re-run has a loopback interface only, and it starts down.
    if (tolvine::test::inIsolatedNetwork())
        QCOMPARE(
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                     QStringLiteral("lo"), QStringLiteral("up")}),
            0);
    // The servers come after the interface is up, since in the isolated run the loopback is the
    // only way to reach them.
    ftp_ = std::make_unique<FtpServer>();
    QVERIFY2(ftp_->isRunning(), qPrintable(ftp_->error()));
    QVERIFY(ftp_->makeDir(QStringLiteral("/site")));
    http_ = std::make_unique<HttpServer>();
    QVERIFY(http_->isListening());
    http_->setHandler(QStringLiteral("/ip"), [this](const HttpServer::Request&) {
        return HttpServer::Response{200, "text/plain", answer_ + "\n", {}};
    });
    // The address stands inside HTML and behind other words, so the command has to find it in the
    // page before it can refuse its zeros.
    http_->servePage(QStringLiteral("/zeros"),
                     "<html><body>Your IP: 203.000.113.010</body></html>");
    http_->servePage(QStringLiteral("/octal"), "192.168.001.010\n");
    http_->servePage(QStringLiteral("/loopback"), "127.0.0.1\n");
    http_->servePage(QStringLiteral("/loopback6"), "Your address: ::1\n");
    http_->servePage(QStringLiteral("/zone"), "fe80::1%eth0\n");
    http_->servePage(QStringLiteral("/broadcast"), "255.255.255.255\n");

    // Mode 0600 lets the owner read and write, so the command must refuse the FIFO for its kind
    // and not for a missing permission.
    QCOMPARE(::mkfifo(QFile::encodeName(files_.filePath(QStringLiteral("fifo"))).constData(), 0600),
             0);
    writeFile(files_.filePath(QStringLiteral("pw")), "secret\n");
    QFile::setPermissions(files_.filePath(QStringLiteral("pw")),
                          QFile::ReadOwner | QFile::WriteOwner);
    QFile big(files_.filePath(QStringLiteral("big.html")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // That is 16,777,217 bytes, one more than the limit of 16,777,216.
    QVERIFY(big.resize(16 * 1024 * 1024 + 1)); // sparse: takes no room
    big.close();
    QDir(files_.path()).mkdir(QStringLiteral("folder"));
}

// Usage errors are found in the words alone: no connection is made (the listener counts
// them), exit code 2, and watch gives up at once instead of trying again.
void TestCliStrict::refusedBeforeAnyConnection_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("why");

    const QStringList address{QStringLiteral("--address"), QStringLiteral("203.0.113.7")};
    const QStringList publish{QStringLiteral("publish")};
    // With a short interval, a watch that took the error for a passing one would get to its next
    // attempt within the time the test allows.
    const QStringList watch{QStringLiteral("watch"), QStringLiteral("--every"),
                            QStringLiteral("5")};
    const auto dir = [](const QString& d) { return QStringList{QStringLiteral("--dir"), d}; };
    // loginArgs() is filled in with the listener's address by the test.
    const QString host = QStringLiteral("HOST");

    QTest::newRow("CR LF in --dir")
        << (publish + loginArgs(host) + address + dir(QStringLiteral("/site\r\nDELE tolvine.htm")))
        << kSecret << QStringLiteral("--dir contains a line break");
    QTest::newRow("LF in --dir") << (publish + loginArgs(host) + address +
                                     dir(QStringLiteral("/a\nb")))
                                 << kSecret << QStringLiteral("--dir contains");
    // 0x7f lies above the printable ASCII characters, so a check for codes below 0x20 alone would
    // let it through.
    QTest::newRow("DEL in --dir") << (publish + loginArgs(host) + address +
                                      dir(QStringLiteral("/a\x7f")))
                                  << kSecret << QStringLiteral("--dir contains");
    QTest::newRow("tab in --dir") << (publish + loginArgs(host) + address +
                                      dir(QStringLiteral("/a\tb")))
                                  << kSecret << QStringLiteral("--dir contains");
    // U+2028 is a line separator outside ASCII and Latin-1; a check for CR, LF and the ASCII
    // control characters would miss it.
    QTest::newRow("line separator in --dir")
        << (publish + loginArgs(host) + address +
            dir(QStringLiteral("/a") + QChar(0x2028) + QStringLiteral("b")))
        << kSecret << QStringLiteral("--dir contains");
    QStringList crUser = publish + loginArgs(host) + address;
    // Relies on loginArgs() giving the user name as "writer" in a word of its own. With another
    // name indexOf() would return -1, which is no valid index.
    crUser[crUser.indexOf(QStringLiteral("writer"))] = QStringLiteral("writer\r\nDELE tolvine.htm");
    QTest::newRow("CR LF in --user")
        << crUser << kSecret << QStringLiteral("--user contains a line break");
    // loginArgs() is left out because the host itself is the bad word here. The message shows CR
    // and LF as \x0d and \x0a, which keeps it on one line.
    QTest::newRow("CR LF in --host")
        << (publish + address +
            QStringList{QStringLiteral("--host"), QStringLiteral("ftp.example.com\r\nSITE x")})
        << kSecret << QStringLiteral("--host 'ftp.example.com\\x0d\\x0aSITE x': The host name");
    // The bad text is in the environment and not in the arguments, yet it has to be refused in the
    // same way, with exit code 2 and no connection.
    QTest::newRow("CR LF in the password")
        << (publish + loginArgs(host) + address) << QStringLiteral("secret\r\nDELE tolvine.htm")
        << QStringLiteral("the password contains a line break");
    QTest::newRow("watch: CR LF in --dir")
        << (watch + loginArgs(host) + address + dir(QStringLiteral("/site\r\nRMD /site")))
        << kSecret << QStringLiteral("--dir contains");
    QTest::newRow("watch: LF in the password")
        << (watch + loginArgs(host) + address) << QStringLiteral("secret\nDELE tolvine.htm")
        << QStringLiteral("the password contains a line break");
    QTest::newRow("watch: leading zeros in --address")
        << (watch + loginArgs(host) +
            QStringList{QStringLiteral("--address"), QStringLiteral("192.168.001.010")})
        << kSecret << QStringLiteral("a part has a leading zero");
}

void TestCliStrict::refusedBeforeAnyConnection()
{
    QFETCH(QStringList, args);
    QFETCH(QString, password);
    QFETCH(QString, why);
    QTcpServer listener;
    // The listener stands where the FTP server would be, on a port the system picks, so an attempt
    // to log in would show up here.
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        // One signal can stand for several waiting connections, so the loop empties the queue.
        // abort() drops each at once, so a command that did connect isn't left waiting for a
        // greeting.
        while (QTcpSocket* s = listener.nextPendingConnection()) {
            ++connections;
            s->abort();
            s->deleteLater();
        }
    });
    // The replacement minds the case: it changes the placeholder HOST and leaves the option --host
    // as it is.
    args.replaceInStrings(QStringLiteral("HOST"),
                          QStringLiteral("127.0.0.1:%1").arg(listener.serverPort()));
    CliRunner runner;

    const CliResult r = runner.run(args, {}, envWith(QStringLiteral("TP"), password), 20000);

    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(why), qPrintable(r.describe()));
    QCOMPARE(connections, 0);
    // A watch must treat a usage error as final. Waiting and trying again would meet the same
    // words each time.
    QVERIFY2(!r.out.contains(QStringLiteral("trying again")), qPrintable(r.out));
    QVERIFY(!QFile::exists(runner.pagePath()));
    // Every message is one line: a name's line break is shown, not obeyed.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY(!r.err.contains(QLatin1Char('\r')));
}

// One parser for --address (exit 2) and for an address page's answer (exit 3).
void TestCliStrict::addressRefused_data()
{
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");

    const auto given = [](const char* a) {
        return QStringList{QStringLiteral("--address"), QString::fromLatin1(a)};
    };
    QTest::newRow("leading zeros")
        << given("192.168.001.010") << 2 << QStringLiteral("a part has a leading zero");
    QTest::newRow("octal-looking")
        << given("010.010.010.010") << 2 << QStringLiteral("a part has a leading zero");
    // 0x7f is 127, so a lenient parser such as inet_aton() would take this for 127.0.0.1.
    QTest::newRow("hexadecimal part")
        << given("0x7f.0.0.1") << 2 << QStringLiteral("not plain dotted decimal");
    // inet_aton() lets the last part fill the remaining bytes and reads 127.1 as 127.0.0.1. Only
    // the form with four parts is taken here.
    QTest::newRow("short form") << given("127.1") << 2
                                << QStringLiteral("not plain dotted decimal");
    // A zone index names an interface of one machine, so it means nothing to someone who reads the
    // page on another.
    QTest::newRow("zone index") << given("fe80::1%eth0") << 2 << QStringLiteral("zone index");
    QTest::newRow("multicast") << given("224.0.0.251") << 2 << QStringLiteral("multicast");
    QTest::newRow("v6 multicast") << given("ff02::1") << 2 << QStringLiteral("multicast");
    QTest::newRow("broadcast") << given("255.255.255.255") << 2 << QStringLiteral("broadcast");
    QTest::newRow("unspecified") << given("0.0.0.0") << 2 << QStringLiteral("unspecified");
    QTest::newRow("v6 unspecified") << given("::") << 2 << QStringLiteral("unspecified");

    // Qt Test runs initTestCase() before the data functions, so http_ exists by now and its port
    // is known.
    const auto page = [this](const char* path) {
        return QStringList{QStringLiteral("--address-url"), http_->url(QLatin1String(path))};
    };
    // The message quotes the address as the page spelled it, zeros included, so the user can find
    // it there.
    QTest::newRow("page: leading zeros")
        << page("/zeros") << 3 << QStringLiteral("203.000.113.010: a part has a leading zero");
    QTest::newRow("page: octal-looking")
        << page("/octal") << 3 << QStringLiteral("192.168.001.010: a part has a leading zero");
    QTest::newRow("page: zone index") << page("/zone") << 3 << QStringLiteral("zone index");
    QTest::newRow("page: broadcast") << page("/broadcast") << 3 << QStringLiteral("broadcast");
    // Loopback addresses appear only among the page rows. From an address page they are refused,
    // while loopbackOnlyFromTheAddressOption() covers the same address given by hand, which is
    // accepted.
    QTest::newRow("page: loopback")
        << page("/loopback") << 3 << QStringLiteral("127.0.0.1, a loopback address");
    QTest::newRow("page: v6 loopback")
        << page("/loopback6") << 3 << QStringLiteral("::1, a loopback address");
}

void TestCliStrict::addressRefused()
{
    QFETCH(QStringList, source);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    // The marker tells whether anything was uploaded: a publish would replace it, so it must still
    // read "before" at the end.
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "before");
    CliRunner runner;

    const CliResult r =
        runner.run(QStringList{QStringLiteral("publish")} + loginArgs(ftp_->host()) +
                       QStringList{QStringLiteral("--dir"), QStringLiteral("/site")} + source,
                   {}, envWith(QStringLiteral("TP"), kSecret));

    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(why), qPrintable(r.describe()));
    // No local page either: the address has to be settled before the page is written.
    QVERIFY(!QFile::exists(runner.pagePath()));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("before"));
}

// Given by --address, a loopback address is published (with a warning): it is what the
// user asked for.
void TestCliStrict::loopbackOnlyFromTheAddressOption()
{
    CliRunner runner;
    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--no-upload"),
                                    QStringLiteral("--address"), QStringLiteral("127.0.0.1")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The warning goes to the error output and leaves the exit code at 0, so a script that checks
    // only the code carries on.
    QVERIFY2(r.err.contains(QStringLiteral("a loopback address")), qPrintable(r.err));
    QVERIFY(readFile(runner.pagePath()).contains("IP STAMP :  [127.0.0.1]"));
}

// With no network but loopback, neither command publishes 127.0.0.1: exit 3, no page
// written, nothing uploaded.
void TestCliStrict::noNetworkPublishesNothing()
{
    TOLVINE_ISOLATE_NETWORK();
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "before");
    const QStringList site{QStringLiteral("--dir"), QStringLiteral("/site"),
                           QStringLiteral("--web")};
    // Both commands are left to find the address on this machine. The helper watch() doesn't fit
    // here, because it adds --address-url and the command would ask the HTTP server instead.
    for (const QStringList& command :
         {QStringList{QStringLiteral("publish")},
          QStringList{QStringLiteral("watch"), QStringLiteral("--once")}}) {
        CliRunner runner;
        const CliResult r = runner.run(command + loginArgs(ftp_->host()) + site, {},
                                       envWith(QStringLiteral("TP"), kSecret));
        QVERIFY2(r.finished, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("no network address but the loopback one")),
                 qPrintable(r.describe()));
        QVERIFY(!QFile::exists(runner.pagePath()));
        // The FTP server is on the loopback and could be reached, so the missing login shows that
        // the command stopped for want of an address and not because a connection failed.
        QVERIFY2(!r.out.contains(QStringLiteral("logged in")), qPrintable(r.out));
        QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("before"));
    }
}

void TestCliStrict::secondSignalEndsAtOnce_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("second");
    // Both orders are tried, so that each signal is sent once as the first stop and once as the
    // second.
    QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << int(SIGINT);
    QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM);
}

// A stop asked for again before the first one took effect ends the command at once, the way
// the signal ends a program that doesn't catch it. The command asks a router that never
// answers (discovery on the loopback, NAT-PMP to a gateway that is not there); the first stop
// would end that at once, so both signals come while the command is held (SIGSTOP) and are
// taken one after the other when it goes on.
void TestCliStrict::secondSignalEndsAtOnce()
{
    TOLVINE_ISOLATE_NETWORK();
    QFETCH(int, signal);
    QFETCH(int, second);
    for (const QString& command :
         {QStringLiteral("link set lo multicast on"),
          QStringLiteral("route add 224.0.0.0/4 dev lo"),
          QStringLiteral("link add lan0 type veth peer name lanpeer"),
          QStringLiteral("addr add 10.9.0.2/24 dev lan0"), QStringLiteral("link set lanpeer up"),
          QStringLiteral("link set lan0 up"), QStringLiteral("route add default via 10.9.0.1")})
        QVERIFY2(QProcess::execute(QStringLiteral("ip"), command.split(QLatin1Char(' '))) == 0,
                 qPrintable(command));

    CliRunner runner;
    // start() returns while the command runs, unlike run(), so the test can signal it on the way.
    // With --no-upload and the router as the source, asking for the address is what keeps it busy.
    const std::unique_ptr<QProcess> process = runner.start(
        {QStringLiteral("publish"), QStringLiteral("--address-from"), QStringLiteral("router"),
         QStringLiteral("--web"), QStringLiteral("--no-upload")});
    QVERIFY(process->waitForStarted(10000));
    const pid_t pid = pid_t(process->processId());
    // A signal mask of /proc/PID/status: caught, pending for the thread or the process.
    const auto inMask = [pid](const QByteArray& field, int number) {
        // Read afresh at each call, since the masks change while the test waits.
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
        // The value is a hexadecimal mask with bit 0 for signal 1, hence the shift by number - 1.
        // SIGINT is 2 and SIGTERM is 15 on Linux, so a process that catches both has bits 1 and 14
        // set, 0x4002 together. The colon keeps a field from matching a longer name that starts
        // the same way.
        for (const QByteArray& line : status.split('\n'))
            if (line.startsWith(field + ':'))
                return (line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16) >>
                        (number - 1)) &
                       1U;
        // A field that isn't found counts as a bit not set, so a wait on it runs into its time
        // limit and fails there.
        return 0ULL;
    };
    // The command's own handlers are in.
    QTRY_VERIFY_WITH_TIMEOUT(inMask("SigCgt", SIGINT) && inMask("SigCgt", SIGTERM), 10000);

    const auto held = [pid] {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The program's name stands in parentheses and may itself contain spaces or a parenthesis,
        // so the search starts from the last one. Two characters on, past the space, is the state
        // letter, and T means stopped by a signal.
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T";
    };
    ::kill(pid, SIGSTOP);
    // kill() can return before the process has stopped. A signal sent in that gap might be handled
    // by itself, and the two would no longer be waiting together.
    QTRY_VERIFY_WITH_TIMEOUT(held(), 5000);
    ::kill(pid, signal);
    ::kill(pid, second);
    // ShdPnd holds the signals pending for the whole process, which is where kill() puts them.
    // Both bits set prove that neither has been taken yet, so the second stop is there before the
    // first has had any effect.
    QVERIFY(inMask("ShdPnd", signal) && inMask("ShdPnd", second));
    ::kill(pid, SIGCONT);

    QVERIFY(waitForEnd(*process, 20000));
    const QByteArray err = process->readAllStandardError();
    // QProcess reports an end by a signal as CrashExit, and exitCode() then gives the number of
    // the signal. An orderly stop would be a NormalExit and fail here.
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    // Whichever the system hands over second ends it.
    QVERIFY2(process->exitCode() == signal || process->exitCode() == second, err.constData());
    QVERIFY(!QFile::exists(runner.pagePath()));
}

// A FIFO would wait for a writer for ever, a device would be read without end.
void TestCliStrict::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("why");

    const QStringList publish{QStringLiteral("publish"), QStringLiteral("--address"),
                              QStringLiteral("203.0.113.7")};
    const auto html = [&](const QString& path) {
        return publish +
               QStringList{QStringLiteral("--no-upload"), QStringLiteral("--html-file"), path};
    };
    // No FTP server is needed for these rows: the command has to fail at the password file, before
    // it has a password to log in with.
    const auto passwordFile = [&](const QString& path) {
        return publish + QStringList{QStringLiteral("--host"),
                                     QStringLiteral("127.0.0.1:%1").arg(closedPort()),
                                     QStringLiteral("--user"),
                                     QStringLiteral("writer"),
                                     QStringLiteral("--password-file"),
                                     path};
    };
    const QString fifo = files_.filePath(QStringLiteral("fifo"));
    QTest::newRow("HTML from a FIFO")
        << html(fifo)
        << QStringLiteral("could not read the HTML file %1: not a regular file (a FIFO)").arg(fifo);
    QTest::newRow("HTML from a device")
        << html(QStringLiteral("/dev/zero"))
        << QStringLiteral("/dev/zero: not a regular file (a character device)");
    QTest::newRow("HTML from a folder") << html(files_.filePath(QStringLiteral("folder")))
                                        << QStringLiteral("not a regular file (a directory)");
    // This one is a regular file, so only its size can be the ground for refusing it.
    QTest::newRow("HTML over 16 MiB") << html(files_.filePath(QStringLiteral("big.html")))
                                      << QStringLiteral("big.html: larger than 16 MiB");
    QTest::newRow("password from a FIFO")
        << passwordFile(fifo)
        << QStringLiteral("not a regular file (a FIFO); give --password-stdin to read a pipe");
    QTest::newRow("password from a device")
        << passwordFile(QStringLiteral("/dev/zero")) << QStringLiteral("a character device");
}

void TestCliStrict::onlyRegularFilesAreRead()
{
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    CliRunner runner;

    // The time limit turns a command that hangs on the FIFO or reads the device on and on into an
    // unfinished result, which fails the test instead of blocking it.
    const CliResult r = runner.run(args, {}, {}, 20000);

    QVERIFY2(r.finished, qPrintable(r.describe()));
    // A file that can't be taken is an ordinary failure, 1, and not a usage error, 2, since the
    // words of the command were well formed.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(why), qPrintable(r.describe()));
    QVERIFY(!QFile::exists(runner.pagePath()));
}

// The limit is the largest file taken, not the first one refused.
void TestCliStrict::htmlFileUpToTheLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("taken");

    // The sizes follow the program's own constant, and helpStatesTheLimits() compares that
    // constant with 16 MiB, so a changed limit is noticed there and not here.
    QTest::newRow("exactly 16 MiB") << qint64(tolvine::cli::kHtmlFileLimit) << true;
    QTest::newRow("one byte more") << qint64(tolvine::cli::kHtmlFileLimit + 1) << false;
}

void TestCliStrict::htmlFileUpToTheLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, taken);
    const QString path = files_.filePath(QStringLiteral("limit.html"));
    // Written out in full and not sparse, because the accepted case looks for these very bytes in
    // the finished page.
    const QByteArray html(size, 'x');
    writeFile(path, html);
    CliRunner runner;

    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--address"),
                                    QStringLiteral("203.0.113.7"), QStringLiteral("--no-upload"),
                                    QStringLiteral("--html-file"), path},
                                   {}, {}, 60000);

    QVERIFY2(r.finished, qPrintable(r.describe()));
    if (taken) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // contains() needs the whole run of 16,777,216 characters, so a page with the text cut
        // short would fail even though the command reported success.
        QVERIFY(readFile(runner.pagePath()).contains(html));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains(
                QStringLiteral("could not read the HTML file %1: larger than 16 MiB").arg(path)),
            qPrintable(r.describe()));
        QVERIFY(!QFile::exists(runner.pagePath()));
    }
}

// The limits the files are held to are the ones --help gives.
void TestCliStrict::helpStatesTheLimits()
{
    using namespace tolvine::cli;
    // Compared with a literal, so a change of the constant fails here until the help and this test
    // are changed along with it.
    QCOMPARE(sizeText(kHtmlFileLimit), QStringLiteral("16 MiB"));
    CliRunner runner;
    const CliResult publish = runner.run({QStringLiteral("publish"), QStringLiteral("--help")});
    QVERIFY2(publish.exitCode == 0, qPrintable(publish.describe()));
    QVERIFY2(publish.out.contains(QStringLiteral("a regular file of at most 16 MiB")),
             qPrintable(publish.out));
    // The password and state limits go through sizeText() and follow their constants; what is
    // checked is that the help names the same size.
    QVERIFY2(publish.out.contains(
                 QStringLiteral("file of at most %1").arg(sizeText(kPasswordFileLimit))),
             qPrintable(publish.out));
    const CliResult watch = runner.run({QStringLiteral("watch"), QStringLiteral("--help")});
    QVERIFY2(watch.out.contains(
                 QStringLiteral("a regular file of at most %1 per").arg(sizeText(kStateFileLimit))),
             qPrintable(watch.out));
}

void TestCliStrict::stateInPlaceOfAFifoIsRefused()
{
    CliRunner runner;
    // A normal run comes first because it creates the state file, and that gives the name at which
    // the FIFO has to be put.
    QVERIFY(
        runner.run(watch({QStringLiteral("--once")}), {}, envWith(QStringLiteral("TP"), kSecret))
            .exitCode == 0);
    const QString state = stateFile(runner, QStringLiteral("watch-*.json"));
    QVERIFY(!state.isEmpty());
    // mkfifo() fails if the path exists, so the real state has to go first.
    QVERIFY(QFile::remove(state));
    QCOMPARE(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);

    const CliResult r = runner.run(watch({QStringLiteral("--once")}), {},
                                   envWith(QStringLiteral("TP"), kSecret), 20000);

    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("not a regular file (a FIFO)")), qPrintable(r.err));
    // What is in the way is left for its owner, not replaced.
    struct stat st
    {
    };
    QVERIFY(::stat(QFile::encodeName(state).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// The data folder on a full file system of its own: the publish goes through, the old state
// stays whole, and the command says so and fails.
void TestCliStrict::fullDiskKeepsTheOldState()
{
    CliRunner runner;
    answer_ = "203.0.113.10";
    const CliResult first =
        runner.run(watch({QStringLiteral("--once")}), {}, envWith(QStringLiteral("TP"), kSecret));
    QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
    const QString state = stateFile(runner, QStringLiteral("watch-*.json"));
    const QByteArray before = readFile(state);
    // Makes sure that the old state names the old address; otherwise the comparison at the end
    // could pass on a file that says nothing.
    QVERIFY(before.contains("203.0.113.10"));

    // This folder lies outside the tmpfs, so what the script copies into it can still be read when
    // the mount is gone.
    QTemporaryDir outside;
    // The script copies this into the tmpfs before it writes the filler, so the old state has its
    // room. dd then writes blocks of 4 KiB until the 64 KiB are used up and its write fails.
    writeFile(outside.filePath(QStringLiteral("state")), before);
    // A tmpfs over the data folder, filled up, with the old state in it; afterwards the state
    // as the program left it is copied out, since the mount goes with the namespace.
    const QString script =
        QStringLiteral("data=$1; keep=$2; shift 2; "
                       "mount -t tmpfs -o size=64k tmpfs \"$data\" || exit 99; "
                       "cp \"$keep/state\" \"$data/%1\" || exit 99; "
                       "dd if=/dev/zero of=\"$data/fill\" bs=4k 2>/dev/null; "
                       "\"$@\"; rc=$?; cp \"$data/%1\" \"$keep/after\"; exit $rc")
            .arg(QFileInfo(state).fileName());
    // The word after the script becomes $0, so the data folder is $1 and the outside folder $2;
    // after shift 2, "$@" is the command with its words kept apart. unshare -rm makes the caller
    // root in a user namespace with mounts of its own, so the mount needs no real root and the
    // rest of the system doesn't see it.
    runner.wrapper = {QStringLiteral("unshare"),
                      QStringLiteral("-rm"),
                      QStringLiteral("sh"),
                      QStringLiteral("-c"),
                      script,
                      QStringLiteral("sh"),
                      runner.dataDir(),
                      outside.path()};
    // A changed address gives the run something to publish, and with that a new state to save.
    answer_ = "203.0.113.11";

    const CliResult r =
        runner.run(watch({QStringLiteral("--once")}), {}, envWith(QStringLiteral("TP"), kSecret));

    // 99 is the script's own code for a failed preparation, and a refused unshare is known by the
    // start of its message. Both mean that this machine can't stage the case, which says nothing
    // about the command, so the test is skipped.
    if (r.exitCode == 99 || r.err.startsWith(QStringLiteral("unshare:")))
        QSKIP("no mount namespace with a tmpfs here");
    QVERIFY2(r.finished, qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.11")), qPrintable(r.describe()));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("could not save ")) &&
                 r.err.contains(QStringLiteral("the old file is kept")),
             qPrintable(r.err));
    QCOMPARE(readFile(outside.filePath(QStringLiteral("after"))), before);
}

// Every byte written, then the rename over the old file refused (a file mounted on it, as a
// container or a read-only bind does): the command fails and says so, the old file stays.
void TestCliStrict::failedRenameIsNoSuccess_data()
{
    QTest::addColumn<QString>("what"); // "page" or "state"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // A page that can't be written has an exit code of its own, while a state that can't be saved
    // counts as a general failure.
    QTest::newRow("publish: the page")
        << QStringLiteral("page") << int(tolvine::cli::PageUnwritable)
        << QStringLiteral("could not write the page ");
    QTest::newRow("watch: the state") << QStringLiteral("state") << int(tolvine::cli::OtherFailure)
                                      << QStringLiteral("could not save ");
}

void TestCliStrict::failedRenameIsNoSuccess()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    CliRunner runner;
    answer_ = "203.0.113.10";
    QStringList args;
    QString target;
    if (what == QLatin1String("page")) {
        // The address is given and nothing is uploaded, so writing the local page is the step left
        // to fail.
        args = {QStringLiteral("publish"), QStringLiteral("--address"),
                QStringLiteral("203.0.113.11"), QStringLiteral("--no-upload")};
        target = runner.pagePath();
        writeFile(target, "the old page\n");
    } else {
        // The state exists only after a successful run, so one is made before its file can be
        // mounted over.
        const CliResult first = runner.run(watch({QStringLiteral("--once")}), {},
                                           envWith(QStringLiteral("TP"), kSecret));
        QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
        args = watch({QStringLiteral("--once")});
        target = stateFile(runner, QStringLiteral("watch-*.json"));
        QVERIFY(!target.isEmpty());
    }
    const QByteArray before = readFile(target);
    const QString folder = QFileInfo(target).absolutePath();
    // Hidden files are listed too, because a temporary file left behind by a failed save may have
    // a name that begins with a dot.
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // The old file's bytes, mounted on it in a mount namespace of the command's own.
    QTemporaryDir outside;
    const QString mounted = outside.filePath(QStringLiteral("mounted"));
    // The mounted copy has the same bytes, so the command reads the state or page it would have
    // read without the mount.
    writeFile(mounted, before);
    // The folder stays writable, so a new file can be written beside the old one; only the rename
    // fails, as Linux refuses to rename over a mount point. The words after the script are $0, the
    // copy as $1 and the target as $2. exec puts the command in the shell's place, so its exit
    // code comes through unchanged.
    runner.wrapper = {QStringLiteral("unshare"),
                      QStringLiteral("-rm"),
                      QStringLiteral("sh"),
                      QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" \"$2\" || exit 99; shift 2; exec \"$@\""),
                      QStringLiteral("sh"),
                      mounted,
                      target};
    // Matters to the state row only, where it makes the watch publish and save again. The page row
    // has its address among its arguments.
    answer_ = "203.0.113.11";

    const CliResult r = runner.run(args, {}, envWith(QStringLiteral("TP"), kSecret));

    if (r.exitCode == 99 || r.err.startsWith(QStringLiteral("unshare:")))
        QSKIP("no mount namespace with a bind mount here");
    QVERIFY2(r.finished, qPrintable(r.describe()));
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(says + target), qPrintable(r.describe()));
    // Two files are checked: the mounted copy, which the command saw at the target's path, and the
    // target beneath it. A command that fell back to writing in place would have changed the copy.
    QCOMPARE(readFile(mounted), before);
    QCOMPARE(readFile(target), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), filesBefore); // no copy left
}

// The clock set back a day after a publish: --force-every is due, not never.
void TestCliStrict::stateDatedInTheFutureIsDue()
{
    CliRunner runner;
    answer_ = "203.0.113.10";
    // The same arguments serve all three runs, so only the clock and the stored state can make
    // them behave differently.
    const QStringList args =
        watch({QStringLiteral("--once"), QStringLiteral("--force-every"), QStringLiteral("3600")});
    QVERIFY(runner.run(args, {}, envWith(QStringLiteral("TP"), kSecret)).exitCode == 0);
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "marker");

    // The stored time is now 86,400 seconds ahead, so the time since the last publish comes out as
    // -86,400. A plain test for 3600 seconds or more would then hold only after another 25 hours.
    runner.fixedTime = runner.fixedTime.addDays(-1);
    const CliResult r = runner.run(args, {}, envWith(QStringLiteral("TP"), kSecret));

    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    QVERIFY2(r.out.contains(QStringLiteral("after the present time")), qPrintable(r.out));
    // The address hasn't changed since the first run, so only --force-every can have caused this
    // publish.
    QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.10")), qPrintable(r.out));
    QVERIFY(ftp_->readFile(QStringLiteral("/site/tolvine.htm")) != "marker");

    // The state now carries the present time: an hour later it is not yet due again.
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "marker");
    // 60 seconds after the last publish is well short of 3600, so nothing is due. Had the second
    // run left the future date in the state, this run would publish once more and overwrite the
    // marker.
    runner.fixedTime = runner.fixedTime.addSecs(60);
    const CliResult again = runner.run(args, {}, envWith(QStringLiteral("TP"), kSecret));
    QVERIFY2(again.exitCode == 0 && again.out.contains(QStringLiteral("nothing to publish")),
             qPrintable(again.describe()));
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("marker"));
}

void TestCliStrict::secondWatcherSaysWhoHoldsTheDestination()
{
    CliRunner runner;
    answer_ = "203.0.113.10";
    QProcessEnvironment env = runner.environment();
    env.insert(QStringLiteral("TP"), kSecret);
    // This watcher has to keep running while the others try. Its long interval keeps it from
    // checking again meanwhile and publishing the changed address itself.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(runner.program, watch({QStringLiteral("--every"), QStringLiteral("300")}).mid(0));
    QVERIFY(first.waitForStarted(10000));
    QByteArray seen;
    // Waits for the first publish, so that the later commands don't race this one for the lock.
    QVERIFY2(waitForOutput(first, &seen, "published 203.0.113.10", 30000), seen.constData());
    const QString pid = QString::number(first.processId());

    // Anything uploaded now would replace this.
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "marker");
    // With a new address the later commands would have a reason to publish, so an untouched marker
    // means that the lock stopped them.
    answer_ = "203.0.113.11";
    // Both kinds must give up at once. A --once waits for another --once, which soon ends, but a
    // standing watcher has no end of its own to wait for.
    for (const QStringList& extra : {QStringList{QStringLiteral("--every"), QStringLiteral("300")},
                                     QStringList{QStringLiteral("--once")}}) {
        const CliResult r =
            runner.run(watch(extra), {}, envWith(QStringLiteral("TP"), kSecret), 20000);
        QVERIFY2(r.finished, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains(QStringLiteral("another watcher (process %1, watching since ").arg(pid)),
            qPrintable(r.describe()));
        QVERIFY2(!r.out.contains(QStringLiteral("logged in")), qPrintable(r.out));
    }
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("marker"));

    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(waitForEnd(first, 20000));
    // Its lock went with it.
    const CliResult after =
        runner.run(watch({QStringLiteral("--once")}), {}, envWith(QStringLiteral("TP"), kSecret));
    QVERIFY2(after.exitCode == 0 && after.out.contains(QStringLiteral("published 203.0.113.11")),
             qPrintable(after.describe()));
}

// A --once that finds another --once at work waits for it, then checks.
void TestCliStrict::onceWaitsForAnotherOnce()
{
    CliRunner runner;
    const int fd = lockHeldByAnotherOnce(runner);
    QVERIFY(fd >= 0);

    answer_ = "203.0.113.12";
    const auto second =
        runner.start(watch({QStringLiteral("--once")}), envWith(QStringLiteral("TP"), kSecret));
    QVERIFY(second->waitForStarted(10000));
    QByteArray seen;
    // The number and the words "checking once since" come from the record that
    // holdLockAsAnotherOnce() wrote, so this also shows that the command reads it.
    QVERIFY2(
        waitForOutput(*second, &seen, "waiting for process 424242, checking once since", 20000),
        seen.constData());
    QVERIFY(!seen.contains("logged in"));
    // It really waits: two seconds on, it still does.
    QElapsedTimer held;
    held.start();
    // qWaitFor() returns false when the time runs out, and that is the outcome wanted here: after
    // 2000 ms the command has not ended.
    QVERIFY(!QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 2000));
    QVERIFY(held.elapsed() >= 2000);

    ::close(fd);
    // Closing the descriptor has just freed the lock. The command must notice this by itself, as
    // nothing else tells it.
    QVERIFY(waitForEnd(*second, 30000));
    // waitForOutput() has already taken the first part of the output, so the rest is added to it
    // before the whole is searched.
    seen += second->readAllStandardOutput() + second->readAllStandardError();
    QVERIFY2(second->exitCode() == 0, seen.constData());
    QVERIFY2(seen.contains("published 203.0.113.12"), seen.constData());
}

// A stop while a --once waits for another ends it at once, as a stop.
void TestCliStrict::stopWhileWaitingForTheLock()
{
    CliRunner runner;
    const int fd = lockHeldByAnotherOnce(runner);
    QVERIFY(fd >= 0);

    const auto second =
        runner.start(watch({QStringLiteral("--once")}), envWith(QStringLiteral("TP"), kSecret));
    QVERIFY(second->waitForStarted(10000));
    QByteArray seen;
    QVERIFY2(waitForOutput(*second, &seen, "waiting for process 424242", 20000), seen.constData());
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(second->processId()), SIGTERM);
    // The lock is still held at this point and is freed only further down, so the command's end is
    // owed to the signal and not to a lock that came free.
    QVERIFY(waitForEnd(*second, 10000));
    const qint64 took = clock.elapsed();
    qInfo("ended %lld ms after the signal", took);
    ::close(fd);
    seen += second->readAllStandardOutput() + second->readAllStandardError();
    // Stricter than the 10 seconds allowed above: a command that looked for the stop only between
    // long pauses would end in time for that wait and still fail here.
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    // The stop counts as a failure, 1, because the check that was asked for never took place.
    QVERIFY2(second->exitCode() == 1 && seen.contains("stopped while waiting for process 424242"),
             seen.constData());
    QVERIFY(!seen.contains("logged in"));
}

// The password may be any text, also one that appears in the messages: they are shown
// whole, never with a part starred out.
void TestCliStrict::passwordIsNeverSpelledOut_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("a word of the messages") << QStringLiteral("page");
    QTest::newRow("part of the address") << QStringLiteral("0.11");
    QTest::newRow("the program's name") << QStringLiteral("tolvine");
}

void TestCliStrict::passwordIsNeverSpelledOut()
{
    QFETCH(QString, password);
    CliRunner runner;

    const CliResult r =
        runner.run(QStringList{QStringLiteral("publish")} + loginArgs(ftp_->host()) +
                       QStringList{QStringLiteral("--dir"), QStringLiteral("/site"),
                                   QStringLiteral("--address"), QStringLiteral("203.0.113.8")},
                   {}, envWith(QStringLiteral("TP"), password));

    // None of these is the server's password, so the login is refused, and messages from before
    // and after the refusal can be looked at.
    QVERIFY2(r.finished && r.exitCode == 5, qPrintable(r.describe()));
    QVERIFY2(!r.all().contains(QStringLiteral("****")), qPrintable(r.describe()));
    // With 0.11 as the password a blind masking would spoil this line, and with "page" it would
    // spoil the next one.
    QVERIFY2(r.out.contains(QStringLiteral("address 203.0.113.8 (given by --address)")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("wrote the page %1").arg(runner.pagePath())),
             qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("refused the login as writer")), qPrintable(r.err));
}

// A reply that repeats the password is left out whole, not masked.
void TestCliStrict::replyRepeatingThePasswordIsLeftOut()
{
    using namespace tolvine::cli;
    QTemporaryDir temp;
    const tolvine::Config settings = tolvine::Config::defaults();
    QStringList lines;
    // Both channels, for results and for errors, feed one list, so a password is found whichever
    // way it would get out.
    const Output output([&](const QString& l) { lines << l; },
                        [&](const QString& l) { lines << l; });
    // The options come from the real parser, so the Publisher gets them in the form the command
    // would give it. The page goes to a temporary folder.
    const ParsedOptions parsed = parseOptions(
        Command::Publish,
        {QStringLiteral("--host"), QStringLiteral("127.0.0.1:21"), QStringLiteral("--user"),
         QStringLiteral("writer"), QStringLiteral("--password-env"), QStringLiteral("UNUSED"),
         QStringLiteral("--address"), QStringLiteral("203.0.113.8"), QStringLiteral("--page"),
         temp.filePath(QStringLiteral("page.htm"))},
        settings);
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    PublishEnvironment env;
    env.settings = settings;
    // The environment holds only a pointer, so output must live as long as the publisher does; it
    // is declared earlier and is therefore destroyed later.
    env.output = &output;
    // The factory puts the fake control in the place of a real one, so no connection is made to
    // the host named above.
    env.makeFtp = [&]() -> std::unique_ptr<tolvine::FtpControl> {
        return std::make_unique<EchoingRefusal>();
    };
    // Unlike the passwords of passwordIsNeverSpelledOut(), this text occurs in no ordinary
    // message, so finding it means that it came from the reply.
    const QString password = QStringLiteral("Canary-pw");
    Publisher publisher(parsed.options, password, env);

    QCOMPARE(publisher.publish(QStringLiteral("203.0.113.8")).exitCode, int(LoginFailed));

    const QString all = lines.join(QLatin1Char('\n'));
    // "Canary" is looked for by itself as well, which catches a password cut off at the hyphen.
    // Four stars in a row are ruled out, while the check below needs three, so the mask has
    // exactly that length.
    QVERIFY2(!all.contains(password) && !all.contains(QStringLiteral("Canary")) &&
                 !all.contains(QStringLiteral("****")),
             qPrintable(all));
    // The reply stays, with the password masked where it repeats it.
    QVERIFY2(all.contains(QStringLiteral("the server refused the login as writer: ")) &&
                 all.contains(QStringLiteral("***")),
             qPrintable(all));
}

// Needs no display: the GUILESS form creates a QCoreApplication, which is enough for the
// processes, sockets and timers used here.
QTEST_GUILESS_MAIN(TestCliStrict)
#include "test_cli_strict.moc"
