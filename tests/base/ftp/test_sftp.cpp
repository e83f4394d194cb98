// The libcurl FTP control over SFTP, against a real OpenSSH server on 127.0.0.1.

#include "base/ftp/curlftpcontrol.h"
#include "support/base/files.h"
#include "support/base/ftpdaemon.h"
#include "support/base/sshserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>

using tolvine::CurlFtpControl;
using tolvine::FtpError;
using tolvine::FtpStatus;
using tolvine::test::entries;
using tolvine::test::randomBytes;
using tolvine::test::readFile;
using tolvine::test::SshServer;
using tolvine::test::writeFile;

// Drives CurlFtpControl through login, upload, listing, download and a stop against a live sshd,
// and checks the outcome on the server's own disk. initTestCase starts the one server that the
// tests share through sshd_, so a test finds in the site folder what earlier ones left there. Each
// test makes its own control and logs in first; transfers then need the folder and the file names
// set. The host key cases expect that login to fail, while the stop test freezes the server during
// an upload and times the return.
class TestSftp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uploadsThePageIntoASubFolder();
    void refusesAHostKeyItDoesNotKnow_data();
    void refusesAHostKeyItDoesNotKnow();
    void stopIsAtOnce();

private:
    // Hands back Connect's status unchecked, so the same steps serve tests that expect success and
    // those that expect a refusal.
    FtpStatus login(CurlFtpControl& ftp, const QString& knownHosts)
    {
        ftp.setSshFiles(knownHosts, sshd_->clientKeyPath());
        ftp.setRemoteHost(sshd_->host());
        ftp.setLoginUser(SshServer::userName());
        ftp.setLoginPassword({}); // the key logs in: no password at all
        return ftp.Connect();
    }

    // Null until initTestCase has run; tests use it without a check because a server that did not
    // start skips them all.
    std::unique_ptr<SshServer> sshd_;
    QTemporaryDir local_;
};

void TestSftp::initTestCase()
{
    sshd_ = std::make_unique<SshServer>();
    // A skip in initTestCase skips the whole class, so a machine without a usable sshd reports no
    // failure.
    if (!sshd_->isRunning())
        QSKIP(qPrintable(sshd_->error()));
}

void TestSftp::uploadsThePageIntoASubFolder()
{
    const QString sub = sshd_->siteDir() + QStringLiteral("/sub");
    // mkpath makes sub as well; images gives the listing below a folder to tell from a file.
    QVERIFY(QDir().mkpath(sub + QStringLiteral("/images")));
    // The target name is taken already, so the upload has to replace a file.
    QVERIFY(writeFile(sub + QStringLiteral("/tolvine.htm"), "the old page"));
    const QByteArray page = randomBytes(300 * 1024, 4242);
    const QString pagePath = local_.filePath(QStringLiteral("tolvine.htm"));
    QVERIFY(writeFile(pagePath, page));

    CurlFtpControl ftp;
    const FtpStatus connected = login(ftp, sshd_->knownHostsPath());
    QVERIFY2(connected.ok(), qPrintable(connected.text));
    // Through a folder whose name must not run into the file's.
    QVERIFY(ftp.setWorkingDirectory(sub).ok());
    QCOMPARE(ftp.workingDirectory(), sub);
    ftp.setLocalFile(pagePath);
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    const FtpStatus put = ftp.PutFile();
    QVERIFY2(put.ok() && !put.stopped, qPrintable(put.text));

    // The folder holds the page, whole, and nothing of ours beside it; its parent got nothing.
    QCOMPARE(entries(sub), (QStringList{QStringLiteral("images"), QStringLiteral("tolvine.htm")}));
    QCOMPARE(readFile(sub + QStringLiteral("/tolvine.htm")), page);
    // Were folder and name joined without a slash, the page would turn up here as subtolvine.htm.
    QCOMPARE(entries(sshd_->siteDir()), QStringList{QStringLiteral("sub")});

    // The listing keeps folders apart from files.
    QHash<QString, qint32> listed;
    connect(
        &ftp, &CurlFtpControl::NextDirectoryEntry, this,
        [&listed](const QString& name, qint32 attributes, double) { listed[name] = attributes; });
    // The entries must have arrived when ListDirectory returns, as the checks follow with no wait.
    QVERIFY(ftp.ListDirectory(QStringLiteral("*.*")).ok());
    // Bit 16 marks a folder. A name that was not listed gives 0, so this also proves that images
    // was listed.
    QCOMPARE(listed.value(QStringLiteral("images")) & 16, 16);
    QCOMPARE(listed.value(QStringLiteral("tolvine.htm")) & 16, 0);

    // And the page comes back as it went.
    const QString fetched = local_.filePath(QStringLiteral("fetched.htm"));
    // The remote name is still the one set for the upload; only the local side changes, so the
    // original page stays for comparison.
    ftp.setLocalFile(fetched);
    QVERIFY(ftp.GetFile().ok());
    QCOMPARE(readFile(fetched), page);
    ftp.Disconnect();
}

void TestSftp::refusesAHostKeyItDoesNotKnow_data()
{
    QTest::addColumn<QString>("knownHosts");
    QTest::newRow("another key for this host") << sshd_->wrongKnownHostsPath();
    const QString empty = local_.filePath(QStringLiteral("empty_known_hosts"));
    writeFile(empty, {});
    QTest::newRow("host not known") << empty;
    QTest::newRow("no known hosts file") << local_.filePath(QStringLiteral("missing"));
}

void TestSftp::refusesAHostKeyItDoesNotKnow()
{
    QFETCH(QString, knownHosts);
    CurlFtpControl ftp;
    const FtpStatus s = login(ftp, knownHosts);
    QVERIFY2(!s.ok(), "logged in");
    QCOMPARE(s.error, FtpError::ConnectFailed);
    QVERIFY(!ftp.isConnected());
    // Nothing was written where the server keeps its files.
    QCOMPARE(entries(sshd_->siteDir()).filter(QStringLiteral("tolvine")), QStringList());
}

// The sshd processes serving this test, found by their configuration's folder.
static QList<qint64> sshdProcesses(const QString& dir)
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Names that are not numbers, such as "self", are no process folders. The test leaves
        // itself out because once paused it could not resume anything.
        if (number && pid > 1 && pid != QCoreApplication::applicationPid() &&
            readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(dir.toLocal8Bit()))
            found << pid;
    }
    return found;
}

// A stop while the server has stalled ends the upload at once and is told as a stop.
void TestSftp::stopIsAtOnce()
{
    const QString dir = QFileInfo(sshd_->knownHostsPath()).absolutePath();
    const QString pagePath = local_.filePath(QStringLiteral("big.htm"));
    // 64 MiB, so that plenty is left to send when the first progress arrives.
    QVERIFY(writeFile(pagePath, randomBytes(64 * 1024 * 1024, 7)));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, sshd_->knownHostsPath()).ok());
    QVERIFY(ftp.setWorkingDirectory(sshd_->siteDir()).ok());
    bool stop = false;
    QElapsedTimer sinceStop;
    ftp.setStopCheck([&stop] { return stop; });
    QList<qint64> stalled;
    connect(&ftp, &CurlFtpControl::TransferProgress, this, [&](qint32 done, qint32) {
        // Freezes the server once, after the first bytes have gone; a filled list turns later
        // calls away.
        if (done <= 0 || !stalled.isEmpty())
            return;
        // This test's sshd and all below it (the session, sftp-server) stop answering.
        stalled = sshdProcesses(dir);
        for (const qint64 pid : std::as_const(stalled))
            tolvine::test::pauseServer(pid, true);
        // This fires while PutFile is still running, so PutFile has to let events run as it waits.
        // The 300 ms let the transfer stall before the stop is asked for.
        QTimer::singleShot(300, this, [&] {
            sinceStop.start();
            stop = true;
        });
    });
    ftp.setLocalFile(pagePath);
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    const FtpStatus s = ftp.PutFile();
    // Taken before the server is resumed. It is -1 if PutFile returned before the timer fired,
    // which the lower bound below rejects.
    const qint64 tookMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    // Resume before the first check: a failing QVERIFY returns at once and would leave the
    // processes paused.
    for (const qint64 pid : std::as_const(stalled))
        tolvine::test::pauseServer(pid, false);
    QVERIFY(!stalled.isEmpty());
    QVERIFY2(s.stopped, qPrintable(s.text));
    qInfo("stop during a stalled SFTP upload: %lld ms", tookMs);
    QVERIFY2(tookMs >= 0 && tookMs <= 100, qPrintable(QString::number(tookMs)));
    // stop is still true and is destroyed before ftp, so the check is taken off before Disconnect
    // and the destructor run.
    ftp.setStopCheck({});
    ftp.Disconnect();
}

QTEST_GUILESS_MAIN(TestSftp)
#include "test_sftp.moc"
