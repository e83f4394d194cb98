// The waits after failures, through an injected clock: nothing here sleeps.

#include "base/config/config.h"
#include "base/ftp/curlftpcontrol.h"
#include "base/publish/backoff.h"
#include "base/publish/exitcodes.h"
#include "base/publish/output.h"
#include "base/publish/publisher.h"
#include "base/publish/watcher.h"
#include "cli/optionparser.h"
#include "support/base/ftpserver.h"
#include "support/base/ports.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

using namespace tolvine::cli;
using namespace std::chrono_literals;
using tolvine::test::closedPort;
using FtpServer = ::tolvine::test::FtpServer;
using Waits = QList<qint64>;

Q_DECLARE_METATYPE(Waits)

namespace {

// A watcher on a clock that moves only when the watcher waits.
struct FakeWatch
{
    // Holds the page and the state file, so what is saved lasts as long as the FakeWatch.
    QTemporaryDir temp;
    tolvine::Config settings = tolvine::Config::defaults();
    QStringList lines;
    // Normal and error output go into one list, so a test can look for a line without knowing its
    // channel. These functions and those made in start() capture this, so a FakeWatch must stay
    // where it was made.
    Output output{[this](const QString& l) { lines << l; },
                  [this](const QString& l) { lines << l; }};
    QDateTime now = QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9), Qt::UTC);
    Waits waits;
    // Runs inside each wait, after the clock has moved. A test can change the server here, between
    // two checks, or return false to end the run.
    std::function<bool()> onWait = [] { return true; };
    int maxWaits = 20;
    // Made by start(), which has to succeed before run() uses it.
    std::unique_ptr<Publisher> publisher;

    // Goes through the real option parser, so the watcher gets its settings as a command line
    // would give them. The address is fixed and the interval is 300 s. The password is handed to
    // the Publisher as an argument of its own.
    bool start(const QString& host, const QString& dir, const QString& password)
    {
        ParsedOptions parsed = parseOptions(
            Command::Watch,
            {QStringLiteral("--host"), host, QStringLiteral("--user"), QStringLiteral("writer"),
             QStringLiteral("--password-env"), QStringLiteral("UNUSED"), QStringLiteral("--dir"),
             dir, QStringLiteral("--address"), QStringLiteral("203.0.113.20"),
             QStringLiteral("--every"), QStringLiteral("300"), QStringLiteral("--page"),
             temp.filePath(QStringLiteral("page.htm"))},
            settings);
        if (!parsed.ok())
            return false;
        PublishEnvironment env;
        env.settings = settings;
        env.output = &output;
        // The Publisher reads the same clock as the Watcher, so the time saved with a publication
        // can be worked out from the waits.
        env.now = [this] { return now; };
        env.makeFtp = [this]() -> std::unique_ptr<tolvine::FtpControl> {
            return std::make_unique<tolvine::CurlFtpControl>(settings);
        };
        publisher = std::make_unique<Publisher>(parsed.options, password, env);
        return true;
    }

    int run(const Backoff::Random& random)
    {
        WatchClock clock;
        clock.now = [this] { return now; };
        clock.random = random;
        // Records the wait and moves the clock before calling onWait, which may look at both.
        // Returning false stops the watcher: with maxWaits at 10, the tenth wait is still recorded
        // and then ends the run.
        clock.wait = [this](std::chrono::milliseconds wait) {
            waits << wait.count();
            now = now.addMSecs(wait.count());
            return onWait() && waits.size() < maxWaits;
        };
        Watcher watcher(*publisher, WatchStateFile(temp.filePath(QStringLiteral("state.json"))),
                        output, clock);
        return watcher.run();
    }

    // Reads the file that run() writes through an object of its own, so the tests see what was
    // really saved.
    WatchStateFile state() const
    {
        return WatchStateFile(temp.filePath(QStringLiteral("state.json")));
    }
};

} // namespace

// The first two tests check the arithmetic of Backoff alone. The others run a real Watcher and
// Publisher against a closed local port or a test FTP server, with FakeWatch supplying the time,
// the random values and the end of the run.
class TestCliBackoff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitAfterFailures_data();
    void waitAfterFailures();
    void successStartsOver();
    void watcherBacksOffUpToHalfAnHour();
    void watcherReturnsToItsIntervalAfterSuccess();
    void refusedLoginIsNotRetried();
};

// The rows fit one rule: 30 s doubled for each failure after the first, cut to 30 min, then
// multiplied by 1 - random / 4, and raised to 30 s if it falls below. For 2 failures and 0.5 that
// is 60000 * 0.875 = 52500.
void TestCliBackoff::waitAfterFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("waitMs");

    // Without jitter: 30 s doubling up to 30 min, and no further.
    const qint64 nominal[] = {30000, 60000, 120000, 240000, 480000, 960000, 1800000, 1800000};
    for (int n = 1; n <= 8; ++n)
        QTest::addRow("%d, no jitter", n) << n << 0.0 << nominal[n - 1];
    QTest::newRow("100 in a row") << 100 << 0.0 << qint64(1800000);
    // Jitter shortens a wait by up to a quarter, but never below 30 s.
    QTest::newRow("1, most jitter") << 1 << 0.999 << qint64(30000);
    QTest::newRow("2, half jitter") << 2 << 0.5 << qint64(52500);
    QTest::newRow("2, most jitter") << 2 << 0.999 << qint64(45015);
    // The seventh wait would be 1920 s and is cut to 1800 s before the jitter, giving 1800000 *
    // 0.75025 = 1350450. Jitter first would give 1440480.
    QTest::newRow("7, most jitter") << 7 << 0.999 << qint64(1350450);
    // The cap holds before the jitter, however long the run of failures.
    QTest::newRow("1000 in a row, most jitter") << 1000 << 0.999 << qint64(1350450);
    // A random value over 1 counts as 1: 120000 * 0.75 = 90000.
    QTest::newRow("random out of range") << 3 << 7.0 << qint64(90000);
}

void TestCliBackoff::waitAfterFailures()
{
    QFETCH(int, failures);
    QFETCH(double, random);
    QFETCH(qint64, waitMs);
    QCOMPARE(Backoff::waitAfter(failures, random).count(), waitMs);
}

void TestCliBackoff::successStartsOver()
{
    // One value for each call of failed(). takeFirst must not meet an empty list, so another
    // failed() below needs another value here.
    QList<double> draws{0.0, 0.0, 0.5, 0.0};
    Backoff backoff([&draws] { return draws.takeFirst(); });
    QCOMPARE(backoff.failed(), 30000ms);
    QCOMPARE(backoff.failed(), 60000ms);
    QCOMPARE(backoff.failed(), 105000ms); // 120 s less an eighth
    backoff.succeeded();
    QCOMPARE(backoff.failures(), 0);
    QCOMPARE(backoff.failed(), 30000ms);
}

void TestCliBackoff::watcherBacksOffUpToHalfAnHour()
{
    FakeWatch w;
    QVERIFY(w.start(QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("/"),
                    QStringLiteral("pw")));
    w.maxWaits = 10;
    const QDateTime start = w.now;

    // Being stopped by the clock counts as success, even though no check managed to publish.
    QCOMPARE(w.run([] { return 0.0; }), int(Success)); // stopped by its clock
    QCOMPARE(w.waits, (Waits{30000, 60000, 120000, 240000, 480000, 960000, 1800000, 1800000,
                             1800000, 1800000}));
    // The waits add up to 9090 s, and the clock moved by just that.
    QCOMPARE(start.msecsTo(w.now),
             qint64(30000 + 60000 + 120000 + 240000 + 480000 + 960000 + 4 * 1800000));
    QVERIFY(w.lines.contains(QStringLiteral("trying again in 30 s (failure 1 in a row)")));
    QVERIFY(w.lines.contains(QStringLiteral("trying again in 30 min 0 s (failure 7 in a row)")));
    // Nothing was published, so no state may be saved.
    QVERIFY(!w.state().load().state);
}

void TestCliBackoff::watcherReturnsToItsIntervalAfterSuccess()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    FakeWatch w;
    QVERIFY(w.start(server.host(), QStringLiteral("/later"),
                    QString::fromLatin1(FtpServer::kPassword)));
    const QDateTime start = w.now;
    // The folder appears during the second wait, so the third check succeeds.
    w.onWait = [&] {
        if (w.waits.size() == 2)
            server.makeDir(QStringLiteral("/later"));
        return true;
    };
    w.maxWaits = 5;

    QList<double> draws{0.0, 0.5, 0.0};
    QCOMPARE(w.run([&draws] { return draws.takeFirst(); }), int(Success));

    // 30 s, 52.5 s, then the 300 s of --every, which an unchanged address keeps.
    QCOMPARE(w.waits, (Waits{30000, 52500, 300000, 300000, 300000}));
    QVERIFY(server.exists(QStringLiteral("/later/tolvine.htm")));
    const auto saved = w.state().load();
    QVERIFY(saved.state);
    QCOMPARE(saved.state->address, QStringLiteral("203.0.113.20"));
    // The clock stands at 82.5 s after the start from the second wait until the third begins,
    // which is when the upload happens.
    QCOMPARE(saved.state->publishedAt, start.addMSecs(30000 + 52500));
    // The third check publishes. The fourth and fifth find the same address, and the fifth wait
    // ends the run.
    QCOMPARE(w.lines.filter(QStringLiteral("unchanged")).size(), 2);
}

// A wrong password won't mend itself, unlike a closed port or a missing folder, so the watcher has
// to end with its own exit code before its first wait.
void TestCliBackoff::refusedLoginIsNotRetried()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    FakeWatch w;
    QVERIFY(w.start(server.host(), QStringLiteral("/"), QStringLiteral("wrong")));

    QCOMPARE(w.run([] { return 0.0; }), int(LoginFailed));
    QVERIFY(w.waits.isEmpty());
    QVERIFY(!w.lines.filter(QStringLiteral("not trying again")).isEmpty());
}

QTEST_GUILESS_MAIN(TestCliBackoff)
#include "test_cli_backoff.moc"
