// The page upload's plan, step by step, against a server held in memory: which files the
// server holds after each fault, what is said, and what is learned. The same plans against
// real servers are in test_pageupload and test_servermatrix.

#include "base/ftp/pageput.h"
#include "base/ftp/remotenames.h"
#include "base/publish/watchstate.h"

#include <QMap>
#include <QtTest>

using tolvine::FtpError;
using tolvine::FtpStatus;
using tolvine::PutSteps;
using tolvine::ServerKnowledge;
using tolvine::UploadPlan;

Q_DECLARE_METATYPE(UploadPlan)

namespace {

const QString kPage = QStringLiteral("tolvine.htm");
const QByteArray kOld = "old page";
const QByteArray kNew = "the new page, longer than the old one";

// A folder on a server, with the restrictions hosts set.
class MemoryServer final : public PutSteps
{
public:
    QMap<QString, QByteArray> files;
    bool renames = true;
    bool renamesOver = true;  // a rename onto an existing file
    bool takeRefused = false; // a refused rename also loses its source (another client's clean-up)
    bool deletes = true;
    bool dotNames = true;
    bool overwrites = true;
    qint64 room = 1 << 20; // bytes the folder may hold
    QString cutName;       // a store of this name breaks half way
    QString undeletable;   // a file the server won't delete
    QStringList log;
    QStringList notices;

    bool stopAsked() override { return false; }
    bool listNames(QStringList* names) override
    {
        log << QStringLiteral("NLST");
        *names = files.keys();
        return true;
    }
    Probe probeRename(const QString& name, QString*) override
    {
        log << QStringLiteral("probe ") + name;
        return renames ? Probe::Allowed : Probe::Refused;
    }
    bool deletesAllowed(const QString&) override
    {
        log << QStringLiteral("DELE?");
        return deletes;
    }
    FtpStatus store(const QString& name, Stored* how) override
    {
        log << QStringLiteral("STOR ") + name;
        *how = (!dotNames && name.startsWith(QLatin1Char('.'))) ||
                       (!overwrites && files.contains(name))
                   ? Stored::Refused
                   : Stored::Done;
        if (*how == Stored::Refused)
            return FtpStatus::failure(FtpError::TransferFailed, QStringLiteral("553 Refused."));
        qint64 used = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            used += it.key() == name ? 0 : it.value().size();
        if (name == cutName || used + kNew.size() > room) {
            *how = Stored::Broken;
            files[name] =
                kNew.left(name == cutName ? kNew.size() / 2 : std::max<qint64>(0, room - used));
            return FtpStatus::failure(FtpError::TransferFailed,
                                      QStringLiteral("451 Failure writing to local file."));
        }
        files[name] = kNew;
        return FtpStatus::success();
    }
    Renamed rename(const QString& from, const QString& to) override
    {
        log << QStringLiteral("RNFR ") + from;
        if (!renames)
            return Renamed::FromRefused;
        if (!files.contains(from) || (!renamesOver && files.contains(to))) {
            if (takeRefused)
                files.remove(from);
            return Renamed::ToRefused;
        }
        files[to] = files.take(from);
        return Renamed::Done;
    }
    Removed remove(const QString& name) override
    {
        log << QStringLiteral("DELE ") + name;
        if (!deletes || name == undeletable || !files.contains(name))
            return Removed::Refused;
        files.remove(name);
        return Removed::Done;
    }
    bool exists(const QString& name) override { return files.contains(name); }
    void notice(const QString& text) override { notices << text; }
};

} // namespace

class TestPagePut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void faults_data();
    void faults();
    void knownServerSkipsTheListing();
    void firstUploadCutIsRemoved();
    void stateFileSpellings();
};

void TestPagePut::faults_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("live");    // the page afterwards
    QTest::addColumn<bool>("incomplete");    // said to be possibly cut
    QTest::addColumn<UploadPlan>("plan");    // learned
    QTest::addColumn<QStringList>("left");   // files of ours left over
    QTest::addColumn<QString>("noticeWord"); // in a notice said, or "" for none

    const QStringList none;
    QTest::newRow("renames") << "" << true << kNew << false << UploadPlan::Rename << none << "";
    QTest::newRow("full disk") << "room" << false << kOld << false << UploadPlan::Rename << none
                               << "";
    // A second publisher's clean-up took the copy: the live page is never deleted for it.
    QTest::newRow("no overwrite, copy taken")
        << "no-over take" << false << kOld << false << UploadPlan::Rename << none << "";
    QTest::newRow("no overwrite") << "no-over" << true << kNew << false << UploadPlan::Rename
                                  << none << "";
    // No rename goes through and the page can't be removed: the copy goes, the page is
    // written in place.
    QTest::newRow("no overwrite, page can't be deleted")
        << "no-over keep-page" << true << kNew << false << UploadPlan::DirectOnly << none << "";
    QTest::newRow("no rename") << "no-rename" << true << kNew << false << UploadPlan::Direct << none
                               << "";
    // The copy that shows the page fits takes the full disk: the page stays whole.
    QTest::newRow("no rename, full disk")
        << "no-rename room" << false << kOld << false << UploadPlan::Direct << none << "";
    QTest::newRow("no rename, cut in place")
        << "no-rename cut-page" << false << kNew.left(kNew.size() / 2) << true << UploadPlan::Direct
        << none << "";
    // Nothing deletes: no copy is made, and that is said before the page is written.
    QTest::newRow("no rename, no delete") << "no-rename no-delete" << true << kNew << false
                                          << UploadPlan::Direct << none << "written in place";
    QTest::newRow("dot names refused")
        << "no-dots" << true << kNew << false << UploadPlan::RenamePlainTemp << none << "";
    QTest::newRow("store only") << "no-rename no-delete no-overwrite" << false << kOld << false
                                << UploadPlan::Direct << none << "written in place";
}

void TestPagePut::faults()
{
    QFETCH(QString, server);
    QFETCH(bool, ok);
    QFETCH(QByteArray, live);
    QFETCH(bool, incomplete);
    QFETCH(UploadPlan, plan);
    QFETCH(QStringList, left);
    QFETCH(QString, noticeWord);

    MemoryServer s;
    const QStringList traits = server.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    s.renames = !traits.contains(QStringLiteral("no-rename"));
    s.renamesOver = !traits.contains(QStringLiteral("no-over"));
    s.takeRefused = traits.contains(QStringLiteral("take"));
    s.deletes = !traits.contains(QStringLiteral("no-delete"));
    s.dotNames = !traits.contains(QStringLiteral("no-dots"));
    s.overwrites = !traits.contains(QStringLiteral("no-overwrite"));
    if (traits.contains(QStringLiteral("room")))
        s.room = kOld.size() + kNew.size() / 2;
    if (traits.contains(QStringLiteral("cut-page")))
        s.cutName = kPage;
    s.files[kPage] = kOld;
    s.files[QStringLiteral("picture.png")] = "picture";
    if (traits.contains(QStringLiteral("keep-page")))
        s.undeletable = kPage; // a copy of ours still goes
    ServerKnowledge known;
    const FtpStatus status = tolvine::putPage(s, kPage, known);
    QVERIFY2(status.ok() == ok, qPrintable(status.text + QLatin1Char('\n') + s.log.join(u'\n')));
    QCOMPARE(s.files.value(kPage), live);
    QCOMPARE(status.targetMayBeIncomplete, incomplete);
    QCOMPARE(known.plan, plan);
    QStringList ours;
    for (const QString& name : s.files.keys()) {
        if (tolvine::isTemporaryName(name, kPage))
            ours << name;
    }
    QCOMPARE(ours, left);
    // A copy that went missing may be anywhere: the next upload looks.
    QCOMPARE(known.clean, ours.isEmpty() && !s.takeRefused);
    if (noticeWord.isEmpty())
        QVERIFY2(s.notices.isEmpty(), qPrintable(s.notices.join(u'\n')));
    else
        QVERIFY2(s.notices.join(u'\n').contains(noticeWord), qPrintable(s.notices.join(u'\n')));
    QCOMPARE(s.files.value(QStringLiteral("picture.png")), QByteArray("picture"));
}

void TestPagePut::knownServerSkipsTheListing()
{
    // What the state says of a server that the last upload left clean: no listing, no probe.
    MemoryServer s;
    s.files[kPage] = kOld;
    ServerKnowledge known{UploadPlan::Rename, true, false};
    QVERIFY(tolvine::putPage(s, kPage, known).ok());
    QCOMPARE(s.log.size(), 2);
    QVERIFY2(s.log.at(0).startsWith(QLatin1String("STOR .tolvine.htm.")), qPrintable(s.log.at(0)));
    QVERIFY2(s.log.at(1).startsWith(QLatin1String("RNFR .tolvine.htm.")), qPrintable(s.log.at(1)));
    QCOMPARE(s.files.value(kPage), kNew);
    QVERIFY(known.clean);

    // Not known to be clean: the listing comes first, and sweeps what an earlier run left.
    const QString leftover = tolvine::temporaryName(kPage, true);
    s.files[leftover] = "cut";
    s.log.clear();
    known.clean = false;
    QVERIFY(tolvine::putPage(s, kPage, known).ok());
    QCOMPARE(s.log.first(), QStringLiteral("NLST"));
    QVERIFY(!s.files.contains(leftover));
}

void TestPagePut::firstUploadCutIsRemoved()
{
    // No page yet: it goes in place, and a copy cut short is deleted again and said so.
    MemoryServer s;
    s.cutName = kPage;
    ServerKnowledge known;
    const FtpStatus status = tolvine::putPage(s, kPage, known);
    QVERIFY(!status.ok());
    QVERIFY(status.cutCopyRemoved);
    QVERIFY(!status.targetMayBeIncomplete);
    QVERIFY(s.files.isEmpty());

    // Where it can't be deleted, it is said to be possibly cut.
    s.deletes = false;
    const FtpStatus kept = tolvine::putPage(s, kPage, known);
    QVERIFY(!kept.cutCopyRemoved);
    QVERIFY(kept.targetMayBeIncomplete);
}

// The plan as state files of every version spell it, and back.
void TestPagePut::stateFileSpellings()
{
    using tolvine::cli::uploadPlanFromText;
    using tolvine::cli::uploadPlanText;
    const QList<QPair<QString, UploadPlan>> spellings{
        {QStringLiteral("rename"), UploadPlan::Rename},
        {QStringLiteral("rename-plain"), UploadPlan::RenamePlainTemp},
        {QStringLiteral("direct"), UploadPlan::Direct},
        {QStringLiteral("direct-only"), UploadPlan::DirectOnly},
        {QString(), UploadPlan::Unknown}};
    for (const auto& [text, plan] : spellings) {
        QCOMPARE(uploadPlanFromText(text), plan);
        QCOMPARE(uploadPlanText(plan), text);
    }
    QCOMPARE(uploadPlanFromText(QStringLiteral("sideways")), UploadPlan::Unknown);
}

QTEST_GUILESS_MAIN(TestPagePut)
#include "test_pageput.moc"
