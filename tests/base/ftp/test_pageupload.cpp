// How PutFile replaces the page on servers with restrictive rights and on broken ones: vsftpd
// in the permission models hosts use, and pyftpdlib servers that fail mid-upload. Every case
// checks the live page afterwards (whole, or reported as possibly incomplete) and that no
// temporary file is left behind.

#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/remotenames.h"
#include "base/publish/watchstate.h"
#include "support/base/files.h"
#include "support/base/ftpserver.h"
#include "support/base/vsftpserver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using tolvine::CurlFtpControl;
using tolvine::FtpStatus;
using tolvine::ServerKnowledge;
using tolvine::cli::uploadPlanText;
using tolvine::test::FtpServer;
using tolvine::test::randomBytes;
using tolvine::test::VsftpServer;
using tolvine::test::writeFile;

Q_DECLARE_METATYPE(VsftpServer::Model)
Q_DECLARE_METATYPE(FtpServer::Mode)

namespace {

const QString kPage = QStringLiteral("tolvine.htm");
const QByteArray kOldPage = "old page";

QString describe(const FtpStatus& s)
{
    return QStringLiteral("ok=%1 stopped=%2 incomplete=%3 text=%4")
        .arg(s.ok())
        .arg(s.stopped)
        .arg(s.targetMayBeIncomplete)
        .arg(s.text);
}

// Logs in to vsftpd as anonymous and goes to its site folder.
bool openSite(CurlFtpControl& ftp, const VsftpServer& server)
{
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QStringLiteral("anonymous"));
    ftp.setLoginPassword(QStringLiteral("guest@example.invalid"));
    return ftp.Connect().ok() && ftp.setWorkingDirectory(server.siteDir()).ok();
}

} // namespace

class TestPageUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void temporaryNames_data();
    void temporaryNames();
    void madeTemporaryNamesAreKnown();
    void vsftpdModels_data();
    void vsftpdModels();
    void leftoversRemoved_data();
    void leftoversRemoved();
    void faults_data();
    void faults();
    void planHandedIn();
    void knownServerCommands();
    void slowReaderIsWaitedFor();
    void hostileReplyIsTamed();

private:
    QString local(const QString& name) const { return local_.filePath(name); }
    QTemporaryDir local_;
};

void TestPageUpload::temporaryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ours");
    QTest::newRow("dotted") << ".tolvine.htm.0123abcd.part" << true;
    QTest::newRow("plain") << "tolvine.htm.89abcdef.part" << true;
    QTest::newRow("no digits") << ".tolvine.htm.part" << false;
    QTest::newRow("seven digits") << ".tolvine.htm.0123abc.part" << false;
    QTest::newRow("upper case") << ".tolvine.htm.0123ABCD.part" << false;
    QTest::newRow("another page") << ".index.htm.0123abcd.part" << false;
    QTest::newRow("something after") << "tolvine.htm.0123abcd.part.bak" << false;
    QTest::newRow("two dots") << "..tolvine.htm.0123abcd.part" << false;
    QTest::newRow("the page") << "tolvine.htm" << false;
}

void TestPageUpload::temporaryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ours);
    QCOMPARE(tolvine::isTemporaryName(name, kPage), ours);
}

void TestPageUpload::madeTemporaryNamesAreKnown()
{
    // A '%' in the page's name is part of the name, never a place for the digits.
    for (const QString& target :
         {kPage, QStringLiteral("50%1off.htm"), QStringLiteral("a%2%3.htm")}) {
        for (const bool dotted : {true, false}) {
            const QString name = tolvine::temporaryName(target, dotted);
            QVERIFY2(tolvine::isTemporaryName(name, target), qPrintable(name));
            QCOMPARE(name.startsWith(QLatin1Char('.')), dotted);
        }
    }
}

void TestPageUpload::vsftpdModels_data()
{
    QTest::addColumn<VsftpServer::Model>("model");
    QTest::addColumn<bool>("pageThere");
    // What each of two uploads in one session should do.
    QTest::addColumn<bool>("firstOk");
    QTest::addColumn<bool>("secondOk");
    QTest::addColumn<QString>("refusal"); // the server's words in a failure
    QTest::addColumn<QString>("plan");
    QTest::addColumn<int>("storsFirst");
    QTest::addColumn<int>("storsSecond");

    using M = VsftpServer::Model;
    // Store only: the page can be made once, never replaced; each try sends it once, and no
    // copy is made that the server would not let go of.
    QTest::newRow("anonymous upload only, page there")
        << M::AnonymousUploadOnly << true << false << false << "553 Could not create file."
        << "direct" << 1 << 1;
    QTest::newRow("anonymous upload only, no page yet")
        << M::AnonymousUploadOnly << false << true << false << "553 Could not create file."
        << "direct" << 1 << 1;
    // A copy first shows that the page fits, then goes, then the page is written in place.
    QTest::newRow("cmds_denied=RNFR,RNTO") << M::NoRenameCommands << true << true << true << ""
                                           << "direct" << 2 << 2;
    // The dotted name is refused once; later uploads go straight to the plain one.
    QTest::newRow("deny_file={.*}") << M::NoDotNames << true << true << true << ""
                                    << "rename-plain" << 2 << 1;
    QTest::newRow("writable") << M::Writable << true << true << true << ""
                              << "rename" << 1 << 1;
}

void TestPageUpload::vsftpdModels()
{
    QFETCH(VsftpServer::Model, model);
    QFETCH(bool, pageThere);
    QFETCH(bool, firstOk);
    QFETCH(bool, secondOk);
    QFETCH(QString, refusal);
    QFETCH(QString, plan);
    QFETCH(int, storsFirst);
    QFETCH(int, storsSecond);

    VsftpServer server(model);
    if (!server.isRunning())
        QSKIP(qPrintable(server.error()));
    if (pageThere)
        QVERIFY(server.writeFile(kPage, kOldPage));

    CurlFtpControl ftp;
    QVERIFY(openSite(ftp, server));
    ftp.setRemoteFile(kPage);

    QByteArray live = pageThere ? kOldPage : QByteArray();
    int stors = 0;
    for (int round = 0; round < 2; ++round) {
        const QByteArray page = randomBytes(200 * 1024 + round, 7 + round);
        QVERIFY(writeFile(local(QStringLiteral("page.htm")), page));
        ftp.setLocalFile(local(QStringLiteral("page.htm")));
        const FtpStatus s = ftp.PutFile();
        const bool expectOk = round == 0 ? firstOk : secondOk;
        QVERIFY2(s.ok() == expectOk, qPrintable(describe(s)));
        if (s.ok()) {
            live = page;
        } else {
            QVERIFY2(s.text.contains(refusal), qPrintable(s.text));
            // A refused STOR writes nothing.
            QVERIFY(!s.targetMayBeIncomplete);
        }
        QCOMPARE(server.readFile(kPage), live);
        QCOMPARE(server.entries(), QStringList{kPage});
        const int sent = int(server.commands(QStringLiteral("STOR")).size()) - stors;
        QCOMPARE(sent, round == 0 ? storsFirst : storsSecond);
        stors += sent;
    }
    QCOMPARE(uploadPlanText(ftp.serverKnowledge().plan), plan);
}

void TestPageUpload::leftoversRemoved_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::newRow("pyftpdlib") << false;
    // Its plain NLST leaves dot names out.
    QTest::newRow("vsftpd") << true;
}

void TestPageUpload::leftoversRemoved()
{
    QFETCH(bool, vsftpd);
    std::unique_ptr<VsftpServer> vs;
    std::unique_ptr<FtpServer> py;
    CurlFtpControl ftp;
    const QStringList ours{QStringLiteral(".tolvine.htm.0123abcd.part"),
                           QStringLiteral("tolvine.htm.89abcdef.part")};
    const QStringList others{QStringLiteral(".tolvine.htm.part"),
                             QStringLiteral("tolvine.htm.0123abcd.part.bak"),
                             QStringLiteral(".index.htm.0123abcd.part")};
    std::function<QStringList()> entries;
    std::function<QByteArray(const QString&)> read;
    if (vsftpd) {
        vs = std::make_unique<VsftpServer>(VsftpServer::Model::Writable);
        if (!vs->isRunning())
            QSKIP(qPrintable(vs->error()));
        for (const QString& name : ours + others)
            QVERIFY(vs->writeFile(name, "left over"));
        QVERIFY(vs->writeFile(kPage, kOldPage));
        QVERIFY(openSite(ftp, *vs));
        entries = [&] { return vs->entries(); };
        read = [&](const QString& n) { return vs->readFile(n); };
    } else {
        py = std::make_unique<FtpServer>();
        QVERIFY2(py->isRunning(), qPrintable(py->error()));
        for (const QString& name : ours + others)
            QVERIFY(py->writeFile(QLatin1Char('/') + name, "left over"));
        QVERIFY(py->writeFile(QLatin1Char('/') + kPage, kOldPage));
        ftp.setRemoteHost(py->host());
        ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
        ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
        QVERIFY(ftp.Connect().ok());
        entries = [&] { return py->entries(QStringLiteral("/")); };
        read = [&](const QString& n) { return py->readFile(QLatin1Char('/') + n); };
    }
    const QByteArray page = randomBytes(10000, 3);
    QVERIFY(writeFile(local(QStringLiteral("page.htm")), page));
    ftp.setLocalFile(local(QStringLiteral("page.htm")));
    ftp.setRemoteFile(kPage);
    const FtpStatus s = ftp.PutFile();
    QVERIFY2(s.ok(), qPrintable(describe(s)));
    QCOMPARE(read(kPage), page);
    QStringList expected = others;
    expected << kPage;
    expected.sort();
    QCOMPARE(entries(), expected);
}

void TestPageUpload::faults_data()
{
    QTest::addColumn<FtpServer::Mode>("mode");
    QTest::addColumn<bool>("noRename");
    QTest::addColumn<bool>("inPlace"); // the fault strikes only the write over the page
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("reason"); // in the failure's text

    using M = FtpServer::Mode;
    QTest::newRow("drop mid-STOR") << M::DropMidTransfer << false << false << false << "";
    QTest::newRow("stall mid-STOR") << M::StallMidTransfer << false << false << false << "";
    QTest::newRow("disk full") << M::DiskFull << false << false << false
                               << "451 Failure writing to local file.";
    QTest::newRow("cancel") << M::Normal << false << false << true << "";
    // 226, yet part of the page is missing: no rename may put it in place.
    QTest::newRow("short write") << M::ShortWrite << false << false << false
                                 << "the server kept 262144 of its";
    // No rename: the copy that shows the page fits takes the fault, and the page stays.
    QTest::newRow("no rename, drop mid-STOR") << M::DropMidTransfer << true << false << false << "";
    QTest::newRow("no rename, stall mid-STOR")
        << M::StallMidTransfer << true << false << false << "";
    QTest::newRow("no rename, disk full")
        << M::DiskFull << true << false << false << "451 Failure writing to local file.";
    QTest::newRow("no rename, cancel") << M::Normal << true << false << true << "";
    QTest::newRow("no rename, short write")
        << M::ShortWrite << true << false << false << "the server kept 262144 of its";
    // A break while the page itself is written: said to be possibly incomplete.
    QTest::newRow("no rename, drop in place") << M::DropMidTransfer << true << true << false << "";
    QTest::newRow("no rename, disk full in place")
        << M::DiskFull << true << true << false << "451 Failure writing to local file.";
}

void TestPageUpload::faults()
{
    QFETCH(FtpServer::Mode, mode);
    QFETCH(bool, noRename);
    QFETCH(bool, inPlace);
    QFETCH(bool, cancel);
    QFETCH(QString, reason);

    FtpServer::Options options;
    options.mode = mode;
    options.noRename = noRename;
    if (inPlace)
        options.faultName = kPage;
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QLatin1Char('/') + kPage, kOldPage));
    CurlFtpControl ftp;
    ftp.setTimeouts({3, 3, 2});
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
    ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
    QVERIFY(ftp.Connect().ok());

    // Loopback is fast: a cancel needs a page that takes more than a few progress events.
    const QByteArray page = randomBytes((cancel ? 64 : 8) * 1024 * 1024, 11);
    QVERIFY(writeFile(local(QStringLiteral("big.htm")), page));
    ftp.setLocalFile(local(QStringLiteral("big.htm")));
    ftp.setRemoteFile(kPage);
    if (cancel) {
        connect(&ftp, &CurlFtpControl::TransferProgress, this, [&ftp](qint32 done, qint32) {
            if (done > 512 * 1024)
                ftp.setCancelTransfer(true);
        });
    }
    const FtpStatus s = ftp.PutFile();
    QVERIFY2(!s.ok() || s.stopped, qPrintable(describe(s)));
    QCOMPARE(s.stopped, cancel);
    // The server's reason, where it gave one, rather than what the socket saw.
    QVERIFY2(s.text.contains(reason), qPrintable(s.text));
    if (!reason.isEmpty())
        QVERIFY2(!s.text.contains(QLatin1String("reset by peer")), qPrintable(s.text));

    const QByteArray live = server.readFile(QLatin1Char('/') + kPage);
    if (inPlace) {
        // Written in place: said to be possibly incomplete, and it is no mix of two pages.
        QVERIFY2(s.targetMayBeIncomplete, qPrintable(describe(s)));
        QVERIFY(live.size() < page.size());
        QVERIFY(page.startsWith(live));
    } else {
        QVERIFY2(!s.targetMayBeIncomplete, qPrintable(describe(s)));
        QCOMPARE(live, kOldPage);
    }
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{kPage});
}

void TestPageUpload::planHandedIn()
{
    // What an earlier session learned: dotted temporary names are refused here.
    VsftpServer server(VsftpServer::Model::NoDotNames);
    if (!server.isRunning())
        QSKIP(qPrintable(server.error()));
    QVERIFY(server.writeFile(kPage, kOldPage));
    CurlFtpControl ftp;
    QVERIFY(openSite(ftp, server));
    ftp.setServerKnowledge({tolvine::UploadPlan::RenamePlainTemp});
    QVERIFY(writeFile(local(QStringLiteral("page.htm")), "new page"));
    ftp.setLocalFile(local(QStringLiteral("page.htm")));
    ftp.setRemoteFile(kPage);
    const FtpStatus s = ftp.PutFile();
    QVERIFY2(s.ok(), qPrintable(describe(s)));
    QCOMPARE(server.readFile(kPage), QByteArray("new page"));
    const QStringList stors = server.commands(QStringLiteral("STOR"));
    QCOMPARE(stors.size(), 1);
    QVERIFY2(stors.first().startsWith(QLatin1String("STOR tolvine.htm.")),
             qPrintable(stors.first()));
    // No RNFR probe either: the plan says renames work.
    QCOMPARE(server.commands(QStringLiteral("RNFR")).size(), 1);
}

// A publish to a server the state already knows: curl's own commands for the upload, and SIZE,
// RNFR, RNTO; one data connection; no listing and no probe.
void TestPageUpload::knownServerCommands()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/curl")).isExecutable())
        QSKIP("/usr/bin/curl is not installed (Debian package curl): it is the yardstick");
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    QVERIFY(server.writeFile(QStringLiteral("/site/") + kPage, kOldPage));
    QVERIFY(writeFile(local(QStringLiteral("page.htm")), "new page"));
    ServerKnowledge known;
    qsizetype before = 0;
    for (int session = 0; session < 2; ++session) {
        before = server.commands().size();
        CurlFtpControl ftp;
        ftp.setRemoteHost(server.host());
        ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
        ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
        QVERIFY(ftp.Connect().ok());
        QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/site")).ok());
        // What the state file hands in, for this host, login and folder.
        ftp.setServerKnowledge(known);
        ftp.setLocalFile(local(QStringLiteral("page.htm")));
        ftp.setRemoteFile(kPage);
        QVERIFY(ftp.PutFile().ok());
        known = ftp.serverKnowledge();
    }
    QVERIFY(known.clean);
    const QStringList ours = server.commands().mid(before);

    // curl -T of the same page into the same folder, as the yardstick.
    before = server.commands().size();
    QString why;
    QVERIFY2(tolvine::test::runTool(QStringLiteral("/usr/bin/curl"),
                                    {QStringLiteral("-sS"), QStringLiteral("-T"),
                                     local(QStringLiteral("page.htm")), QStringLiteral("-u"),
                                     QStringLiteral("writer:secret"),
                                     QStringLiteral("ftp://%1/site/%2").arg(server.host(), kPage)},
                                    10000, &why),
             qPrintable(why));
    const QStringList curls = server.commands().mid(before);
    const auto count = [](const QStringList& commands, const QString& verb) {
        return std::count_if(commands.cbegin(), commands.cend(), [&verb](const QString& c) {
            return c.section(QLatin1Char(' '), 0, 0).toUpper() == verb;
        });
    };
    const QString said = ours.join(u'|') + QStringLiteral(" vs curl ") + curls.join(u'|');
    qInfo("%s", qPrintable(said));
    QVERIFY2(ours.size() <= curls.size() + 3, qPrintable(said));
    QCOMPARE(count(ours, QStringLiteral("EPSV")) + count(ours, QStringLiteral("PASV")), 1);
    for (const QString& verb : {QStringLiteral("NLST"), QStringLiteral("LIST"),
                                QStringLiteral("MLSD"), QStringLiteral("DELE")})
        QVERIFY2(count(ours, verb) == 0, qPrintable(said));
    QCOMPARE(count(ours, QStringLiteral("RNFR")), 1);
    QCOMPARE(server.readFile(QStringLiteral("/site/") + kPage), QByteArray("new page"));
}

// A server that still reads what its buffers took in gets its time: the wait for its final
// reply starts at the end of the data and grows with the page, past the reply time-out.
void TestPageUpload::slowReaderIsWaitedFor()
{
    FtpServer::Options options;
    options.mode = FtpServer::Mode::SlowReader;
    options.bytesPerSecond = 20;
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    ftp.setTimeouts({3, 3, 60}); // a 3 s reply wait, far less than the reading takes
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
    ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
    QVERIFY(ftp.Connect().ok());
    const QByteArray page = randomBytes(160, 4); // 8 s at 20 B/s
    QVERIFY(writeFile(local(QStringLiteral("page.htm")), page));
    ftp.setLocalFile(local(QStringLiteral("page.htm")));
    ftp.setRemoteFile(kPage);
    QElapsedTimer clock;
    clock.start();
    const FtpStatus s = ftp.PutFile();
    qInfo("slow reader: %lld ms", clock.elapsed());
    QVERIFY2(s.ok(), qPrintable(describe(s) + QStringLiteral(" after %1 ms").arg(clock.elapsed())));
    QCOMPARE(server.readFile(QLatin1Char('/') + kPage), page);
}

// The server's words go into messages and onto terminals: no control characters, and never
// the password, even when the server echoes it.
void TestPageUpload::hostileReplyIsTamed()
{
    FtpServer server(FtpServer::Mode::HostileReply);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QLatin1Char('/') + kPage, kOldPage));
    CurlFtpControl ftp;
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QString::fromLatin1(FtpServer::kWriter));
    ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
    QVERIFY(ftp.Connect().ok());
    QVERIFY(writeFile(local(QStringLiteral("page.htm")), "new page"));
    ftp.setLocalFile(local(QStringLiteral("page.htm")));
    ftp.setRemoteFile(kPage);
    const FtpStatus s = ftp.PutFile();
    QVERIFY(!s.ok());
    QVERIFY2(s.text.contains(QLatin1String("553")), qPrintable(s.text));
    QVERIFY2(!s.text.contains(QLatin1String(FtpServer::kPassword)), qPrintable(s.text));
    for (const QChar c : s.text)
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(s.text));
    QCOMPARE(server.readFile(QLatin1Char('/') + kPage), kOldPage);
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{kPage});
}

QTEST_GUILESS_MAIN(TestPageUpload)
#include "test_pageupload.moc"
