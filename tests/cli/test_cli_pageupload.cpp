// publish against servers with restrictive rights and broken ones: what it says about the
// page on the site must be what is there.

#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/vsftpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace tolvine::test;
using tolvine::test::FtpServer;
using tolvine::test::VsftpServer;

class TestCliPageUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messagesTellTheTruth_data();
    void messagesTellTheTruth();
    void watchKeepsWhatItLearned();
    void stopDuringAnInPlaceUpload_data();
    void stopDuringAnInPlaceUpload();
};

namespace {
const QByteArray kOldPage = "old page";
}

void TestCliPageUpload::messagesTellTheTruth_data()
{
    QTest::addColumn<QString>("server"); // "vsftpd MODEL" or "pyftpdlib MODE"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("live"); // "old", "new", "cut": the new page's start, or all of it
    QTest::newRow("anonymous upload only")
        << "vsftpd upload-only" << 7
        << "could not upload tolvine.htm: Unable to send tolvine.htm: 553 Could not create file. "
           "The page on the site is unchanged."
        << "old";
    QTest::newRow("cmds_denied=RNFR,RNTO") << "vsftpd no-rename" << 0 << "published"
                                           << "new";
    QTest::newRow("deny_file={.*}") << "vsftpd no-dots" << 0 << "published"
                                    << "new";
    QTest::newRow("disk full")
        << "pyftpdlib diskfull" << 7
        << "451 Failure writing to local file. The page on the site is unchanged."
        << "old";
    // No rename: a copy first shows that the page fits, so the fault leaves the page whole.
    QTest::newRow("no rename, disk full")
        << "pyftpdlib diskfull no-rename" << 7
        << "451 Failure writing to local file. The page on the site is unchanged."
        << "old";
    QTest::newRow("no rename, drop mid-STOR")
        << "pyftpdlib drop no-rename" << 7 << "The page on the site is unchanged."
        << "old";
    // The break strikes the write over the page itself.
    QTest::newRow("no rename, drop in place")
        << "pyftpdlib drop in-place no-rename" << 7
        << "tolvine.htm on the site may be incomplete or missing, as it was being written in place."
        << "cut";
}

void TestCliPageUpload::messagesTellTheTruth()
{
    QFETCH(QString, server);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QString, live);

    std::unique_ptr<VsftpServer> vs;
    std::unique_ptr<FtpServer> py;
    QStringList args{QStringLiteral("publish"), QStringLiteral("--address"),
                     QStringLiteral("203.0.113.7")};
    std::function<QByteArray()> livePage;
    std::function<QStringList()> entries;
    if (server.startsWith(QLatin1String("vsftpd"))) {
        const VsftpServer::Model model =
            server.endsWith(QLatin1String("upload-only")) ? VsftpServer::Model::AnonymousUploadOnly
            : server.endsWith(QLatin1String("no-rename")) ? VsftpServer::Model::NoRenameCommands
                                                          : VsftpServer::Model::NoDotNames;
        vs = std::make_unique<VsftpServer>(model);
        if (!vs->isRunning())
            QSKIP(qPrintable(vs->error()));
        QVERIFY(vs->writeFile(QStringLiteral("tolvine.htm"), kOldPage));
        args << QStringLiteral("--host") << vs->host() << QStringLiteral("--dir") << vs->siteDir();
        livePage = [&] { return vs->readFile(QStringLiteral("tolvine.htm")); };
        entries = [&] { return vs->entries(); };
    } else {
        FtpServer::Options options;
        options.mode = server.contains(QLatin1String("diskfull"))
                           ? FtpServer::Mode::DiskFull
                           : FtpServer::Mode::DropMidTransfer;
        options.noRename = server.endsWith(QLatin1String("no-rename"));
        if (server.contains(QLatin1String("in-place")))
            options.faultName = QStringLiteral("tolvine.htm");
        options.afterBytes = 100; // the page is a few hundred bytes
        py = std::make_unique<FtpServer>(options);
        QVERIFY2(py->isRunning(), qPrintable(py->error()));
        QVERIFY(py->writeFile(QStringLiteral("/tolvine.htm"), kOldPage));
        args << loginArgs(py->host()) << QStringLiteral("--dir") << QStringLiteral("/");
        livePage = [&] { return py->readFile(QStringLiteral("/tolvine.htm")); };
        entries = [&] { return py->entries(QStringLiteral("/")); };
    }

    CliRunner runner;
    QProcessEnvironment env;
    env.insert(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword));
    const CliResult r = runner.run(args, {}, env);
    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.all().contains(says), qPrintable(r.describe()));

    QFile local(runner.pagePath());
    QVERIFY(local.open(QIODevice::ReadOnly));
    const QByteArray page = local.readAll();
    const QByteArray onSite = livePage();
    if (live == QLatin1String("old"))
        QCOMPARE(onSite, kOldPage);
    else if (live == QLatin1String("new"))
        QCOMPARE(onSite, page);
    else // said to be possibly incomplete: some part of the new page, no mix with the old one
        QVERIFY2(page.startsWith(onSite), onSite.constData());
    QCOMPARE(entries(), QStringList{QStringLiteral("tolvine.htm")});
}

// A later run of watch knows from its state how the page goes up at this destination: here
// dotted temporary names are refused, so it neither asks nor tries one again.
void TestCliPageUpload::watchKeepsWhatItLearned()
{
    VsftpServer server(VsftpServer::Model::NoDotNames);
    if (!server.isRunning())
        QSKIP(qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("tolvine.htm"), kOldPage));
    CliRunner runner;
    const auto watch = [&](const char* address) {
        return runner.run({QStringLiteral("watch"), QStringLiteral("--once"),
                           QStringLiteral("--host"), server.host(), QStringLiteral("--dir"),
                           server.siteDir(), QStringLiteral("--address"),
                           QString::fromLatin1(address)});
    };
    CliResult r = watch("203.0.113.7");
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    const int stors = int(server.commands(QStringLiteral("STOR")).size());
    const int renames = int(server.commands(QStringLiteral("RNFR")).size());
    QCOMPARE(stors, 2); // the dotted name, refused; then the plain one

    r = watch("203.0.113.8");
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    const QStringList sent = server.commands(QStringLiteral("STOR")).mid(stors);
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().startsWith(QLatin1String("STOR tolvine.htm.")), qPrintable(sent.first()));
    // Only the rename's own RNFR: no question first.
    QCOMPARE(int(server.commands(QStringLiteral("RNFR")).size()) - renames, 1);
    QVERIFY(server.readFile(QStringLiteral("tolvine.htm")).contains("203.0.113.8"));
    QCOMPARE(server.entries(), QStringList{QStringLiteral("tolvine.htm")});
}

void TestCliPageUpload::stopDuringAnInPlaceUpload_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("publish") << "publish" << 1
                             << "stopped during the upload; tolvine.htm on the site may be "
                                "incomplete or missing, as it was being written in place. The "
                                "next publish sends it again.";
    // Not "stopped" with exit code 0 as if all were well.
    QTest::newRow("watch") << "watch" << 7
                           << "stopped by SIGTERM while tolvine.htm on the site may be "
                              "incomplete; the next publish sends it again";
}

// SIGTERM while the page is written in place on a server that renames nothing: the command
// says the live page may be cut short, and it is no more than the new page's start.
void TestCliPageUpload::stopDuringAnInPlaceUpload()
{
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    FtpServer::Options options;
    options.mode = FtpServer::Mode::StallMidTransfer;
    options.noRename = true;
    // The copy that shows the page fits goes through; the write over the page stalls.
    options.faultName = QStringLiteral("tolvine.htm");
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), kOldPage));
    QTemporaryDir files;
    const QString extra = files.filePath(QStringLiteral("big.html"));
    writeFile(extra, QByteArray(8 * 1024 * 1024, 'x'));

    CliRunner runner;
    const auto started = startSending(runner, command, server.host(), QStringLiteral("/"), extra);
    QProcess& process = *started;
    QCOMPARE(process.state(), QProcess::Running);
    // The live page itself is being written, and the server has stopped reading.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(server.localPath(QStringLiteral("/tolvine.htm"))).size() >= 256 * 1024, 20000);

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(waitForEnd(process, 30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2(err.contains(says), qPrintable(out + err));
    QVERIFY2(!(out + err).contains(QStringLiteral("unchanged")), qPrintable(out + err));
    QVERIFY2(!out.contains(QStringLiteral("trying again")), qPrintable(out));

    QFile local(runner.pagePath());
    QVERIFY(local.open(QIODevice::ReadOnly));
    const QByteArray page = local.readAll();
    const QByteArray live = server.readFile(QStringLiteral("/tolvine.htm"));
    QVERIFY(live.size() < page.size() && page.startsWith(live));
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{QStringLiteral("tolvine.htm")});
}

QTEST_GUILESS_MAIN(TestCliPageUpload)
#include "test_cli_pageupload.moc"
