/*
 * Sends the page to a test server and fetches files from it, and checks the bytes that arrive, the
 * progress display, and how failed, cancelled and refused transfers end. Session starts the server
 * with chosen options, logs the window in and shows it. ToRemote_Click and ToLocal_Click return
 * only when the transfer is over, so tests that must act in the middle hook into the control's
 * progress signal. After each outcome the tests look at the result, the message boxes, the beeps
 * and the files on both sides. Several also check that the display is back to normal and that the
 * session still works.
 */
#include "transferfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <memory>

using namespace tolvine;
using namespace tolvine::test;
using Call = ScriptedDialogs::Call;

namespace {

// A local folder, a session on a server of the given kind, and the transfer window.
struct Session
{
    TestContext t;
    LocalFolder local;
    FtpServer server;
    // Bound through t, which therefore has to be declared first.
    TransferForm& main = t.ctx().transfer();
    bool connected = false;

    // The options go to the server as it is constructed, so a special behaviour is in place before
    // the window logs in.
    explicit Session(const FtpServer::Options& options = {}) : server(options)
    {
        if (server.isRunning())
            connected = connectMain(main, server);
        main.show(); // marked as uploaded already: showing sends nothing
    }
    // Shorthand for tests that change nothing but the server's mode: wraps it in Options and hands
    // over to the constructor above.
    explicit Session(FtpServer::Mode mode) : Session(FtpServer::Options{mode}) {}
    TransferForm::Controls& c() { return main.controls(); }

    // Changes the remote pane to dir, as its CD button does.
    bool remoteCd(const QString& dir)
    {
        // Succeeds only if the label ends up equal to dir. The label holds the server's full path,
        // so dir has to be given as one: "site" would reach the directory and still return false.
        t.dialogs().answerInputs({dir});
        main.RemoteCD_Click();
        return c().RemotePWD->text() == dir;
    }
};

// Must stand in the test slot itself, since QVERIFY returns from the function around it. The
// checks come in this order so that a server that didn't start is reported with its own error.
#define REQUIRE_SESSION(s)                                                                         \
    QVERIFY2((s).server.isRunning(), qPrintable((s).server.error()));                              \
    QVERIFY((s).connected)

// Calls action at every progress event, after the window's own handler.
void duringTransfer(TransferForm& main, std::function<void(qint32, qint32)> action)
{
    // Qt calls slots in the order they were connected, so action sees the window's values already
    // updated for the event. The connection lasts as long as main, so whatever action captures by
    // reference has to outlive the test's last transfer.
    QObject::connect(&main.ftp(), &FtpControl::TransferProgress, &main, std::move(action));
}

// Runs action at the first event that reports bytes sent, and not again. Events with a count of
// zero are passed over, so the transfer is really moving by then.
void onceDuringTransfer(TransferForm& main, std::function<void()> action)
{
    // Shared and not captured by value, because a std::function may be copied and all copies must
    // see the same flag.
    auto done = std::make_shared<bool>(false);
    duringTransfer(main, [done, action](qint32 sent, qint32) {
        if (*done || sent <= 0)
            return;
        *done = true;
        // The flag is set before this call: action may click buttons or start transfers and so
        // raise further progress events, which must not run it a second time.
        action();
    });
}

const QString kFromFailed = kProgram + QStringLiteral("|Unable to transfer from remote system");

QByteArray binaryBytes()
{
    // As 7 and 256 have no common factor, each run of 256 steps goes through every byte value
    // once; for example, i = 37 gives 259 % 256 = 3. The 4096 bytes thus hold each value 16 times,
    // NUL, CR and LF among them.
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += char(i * 7 % 256);
    // Adds the three line ends a text conversion might touch: CR LF, a lone LF and a lone CR as
    // the very last byte.
    bytes += "\r\nline\nend\r";
    return bytes;
}

} // namespace

// Slots ending in _data fill the rows for the test of the same name.
class TestFileTransfers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toRemoteAlwaysSendsThePage();
    void transferTypes_data();
    void transferTypes();
    void progressBarIsSizedOnceAndStaysInRange();
    void emptyPageLeavesTheBarAboveZero();
    void fetchLandsInTheCurrentFolder();
    void fetchFailureIsReported();
    void fetchNeverFollowsALocalLink();
    void fetchRefusesNamesThatAreNotPlain_data();
    void fetchRefusesNamesThatAreNotPlain();
    void cancelStopsAndRecovers_data();
    void cancelStopsAndRecovers();
    void stalledTransferCanBeCancelled();
    void transferInsideATransferOnlyBeeps();
    void hostileListingNames();
};

// The upload ignores the local pane: whatever is selected there, the page is sent, under its fixed
// name and into the session's directory.
void TestFileTransfers::toRemoteAlwaysSendsThePage()
{
    Session s;
    REQUIRE_SESSION(s);
    QVERIFY(s.server.makeDir(QStringLiteral("/site")));
    QVERIFY(s.remoteCd(QStringLiteral("/site")));
    const QByteArray page = writeTestPage(s.t.ctx());
    tolvine::test::writeFile(s.local.filePath(QStringLiteral("chosen.txt")), "chosen");
    s.main.RefreshLocal();
    // Selected on purpose, to show that the selection has no effect. The listing of "/site" below
    // must hold the page and nothing else.
    QVERIFY(selectItem(s.c().LocalFiles, QStringLiteral("chosen.txt")));

    QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
    QCOMPARE(s.server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    QCOMPARE(s.server.entries(QStringLiteral("/site")), QStringList{QStringLiteral("tolvine.htm")});
    QCOMPARE(s.t.dialogs().beeps(), 1);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
    QVERIFY(!s.t.dialogs().busy());
    // Pressing the button does the same.
    QVERIFY(s.server.writeFile(QStringLiteral("/site/tolvine.htm"), "replaced"));
    // The server's copy was overwritten just before, so finding the page there again proves that
    // this second upload took place.
    s.c().ToRemote->click();
    QCOMPARE(s.server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    QCOMPARE(s.t.dialogs().beeps(), 2);
}

// Each row gives the bytes put in at one end and the bytes expected at the other. They differ only
// for the ASCII upload.
void TestFileTransfers::transferTypes_data()
{
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("arrived");
    // ASCII sends lines ended by CR LF; the test server stores what arrives.
    QTest::newRow("binary upload") << false << true << binaryBytes() << binaryBytes();
    QTest::newRow("binary upload of text")
        << false << true << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
    QTest::newRow("binary download") << false << false << binaryBytes() << binaryBytes();
    // Each LF goes out as CR LF, so the 8 bytes sent arrive as 10. The binary row with the same
    // text expects it unchanged.
    QTest::newRow("ASCII upload") << true << true << QByteArray("one\ntwo\n")
                                  << QByteArray("one\r\ntwo\r\n");
}

// Sets the mode by the radio buttons, as a user would, and moves the row's bytes in the row's
// direction.
void TestFileTransfers::transferTypes()
{
    QFETCH(bool, ascii);
    QFETCH(bool, upload);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, arrived);
    Session s;
    REQUIRE_SESSION(s);
    if (ascii) {
        s.c().ASCIIMode->click();
        QVERIFY(s.c().ASCIIMode->isChecked() && !s.c().BinaryMode->isChecked());
    }
    if (upload) {
        // An upload takes its data from the page's own path and not from the local folder, so the
        // bytes are written there.
        tolvine::test::writeFile(paths::pagePath(), sent);
        QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
        QCOMPARE(s.server.readFile(QStringLiteral("/tolvine.htm")), arrived);
    } else {
        // A download needs the file listed before it can be selected, hence the refresh after
        // writing it on the server.
        QVERIFY(s.server.writeFile(QStringLiteral("/file.dat"), sent));
        s.main.RefreshRemote();
        QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("file.dat")));
        QCOMPARE(s.main.ToLocal_Click(), TransferResult::Done);
        QCOMPARE(tolvine::test::readFile(s.local.filePath(QStringLiteral("file.dat"))), arrived);
    }
    // And back to binary with the other button.
    if (ascii) {
        // Were the window still in ASCII mode, "x\n" would arrive as "x\r\n".
        s.c().BinaryMode->click();
        tolvine::test::writeFile(paths::pagePath(), "x\n");
        QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
        QCOMPARE(s.server.readFile(QStringLiteral("/tolvine.htm")), QByteArray("x\n"));
    }
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
}

// The bar's maximum has to be set from the first event and then stay, while its value moves
// between 0 and that maximum. The lambda records the bar at each event, and the checks come after
// the transfer.
void TestFileTransfers::progressBarIsSizedOnceAndStaysInRange()
{
    Session s;
    REQUIRE_SESSION(s);
    // Two megabytes, so that progress is reported more than once; the test needs at least two
    // events and checks for them.
    const QByteArray page = writeBigPage(2 * 1024 * 1024);

    struct Seen
    {
        qint32 total;
        double max;
        double value;
    };
    QList<Seen> seen;
    bool displayDuring = false;
    double overValue = -1;
    double underValue = -1;
    duringTransfer(s.main, [&](qint32, qint32 total) {
        auto& c = s.c();
        // The display is looked at only at the first event. While a transfer runs, the bar is
        // shown, the two mode buttons are hidden and the About button reads as Cancel.
        if (seen.isEmpty()) {
            displayDuring = c.ProgressBar->isVisibleTo(s.main.client()) &&
                            c.BinaryMode->isHidden() && c.ASCIIMode->isHidden() &&
                            c.About->text() == QLatin1String("&Cancel");
        }
        seen.append({total, s.main.progressMaximum(), s.main.progressValue()});
        // A failing compare here returns from the lambda and not from the test. The failure is
        // still recorded, and the transfer runs on to its end.
        QCOMPARE(c.ProgressBar->maximum(), int(s.main.progressMaximum()));
        QCOMPARE(c.ProgressBar->value(), int(s.main.progressValue()));
        // Done after this event has been recorded, so the two made-up counts can't spoil the
        // values in seen. They go to the window's handler directly and not through the signal, so
        // this lambda isn't run again for them.
        if (seen.size() == 2) {
            // Counts past the total, or below zero, keep the bar in range.
            s.main.FTP_TransferProgress(total + 1000, total);
            overValue = s.main.progressValue();
            s.main.FTP_TransferProgress(-5, total);
            underValue = s.main.progressValue();
        }
    });
    QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
    QCOMPARE(s.server.readFile(QStringLiteral("/tolvine.htm")), page);

    QVERIFY(seen.size() >= 2);
    QVERIFY(displayDuring);
    const double sized = seen.first().max;
    // The maximum is the total that the control reports, and that in turn is the size of the page
    // in bytes.
    QCOMPARE(sized, double(seen.first().total));
    QCOMPARE(sized, double(page.size()));
    for (const Seen& e : seen) {
        QCOMPARE(e.max, sized);
        QVERIFY(e.value >= 0 && e.value <= e.max);
    }
    // A count 1000 past the total gives the full bar, and -5 gives an empty one.
    QCOMPARE(overValue, sized);
    QCOMPARE(underValue, 0.0);
    // The bar has to reach its end by the last event and not stop short of it.
    QCOMPARE(seen.last().value, sized);
    QVERIFY(s.c().ProgressBar->isHidden());
    QVERIFY(!s.c().BinaryMode->isHidden() && !s.c().ASCIIMode->isHidden());
    QCOMPARE(s.c().About->text(), QStringLiteral("&About"));
}

// An empty page has a total of 0. Taken as the maximum, that would leave the bar with no range, so
// the maximum must stay at 1.
void TestFileTransfers::emptyPageLeavesTheBarAboveZero()
{
    Session s;
    REQUIRE_SESSION(s);
    tolvine::test::writeFile(paths::pagePath(), QByteArray());
    // Starts at the expected maximum and only goes down, so any event that saw a smaller one
    // leaves its mark here for the check at the end.
    double lowestMax = 1;
    duringTransfer(s.main, [&](qint32, qint32) {
        lowestMax = std::min(lowestMax, s.main.progressMaximum());
        QVERIFY(s.main.progressValue() <= s.main.progressMaximum());
    });
    // A control may report an empty file as 0 of 0 before anything moves; the bar must not
    // take that 0 as its maximum.
    int sizeless = 0;
    s.t.dialogs().onBusy = [&](bool busy) {
        // The maximum of 1 tells that no size has been taken over yet. The 0 of 0 is raised by
        // hand as the window turns busy, because the transfer itself might not report it.
        if (busy && s.main.progressMaximum() == 1.0) {
            ++sizeless;
            Q_EMIT s.main.ftp().TransferProgress(0, 0);
        }
    };
    QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
    // The hook refers to a local of this test that is destroyed before s is, so it is taken off
    // while both still exist.
    s.t.dialogs().onBusy = nullptr;
    // Proves that the made-up event was really raised; without it the checks on the maximum could
    // pass untested.
    QCOMPARE(sizeless, 1);
    QVERIFY(s.server.exists(QStringLiteral("/tolvine.htm")));
    // Asked after exists(), so that an empty read can't stand for a file that never arrived.
    QCOMPARE(s.server.readFile(QStringLiteral("/tolvine.htm")), QByteArray());
    QCOMPARE(lowestMax, 1.0);
    QCOMPARE(s.main.progressMaximum(), 1.0);
    QCOMPARE(s.main.progressValue(), 0.0);
    // With minimum and maximum both 0, QProgressBar shows a moving busy indicator in place of a
    // share done.
    QVERIFY(s.c().ProgressBar->maximum() > s.c().ProgressBar->minimum());
}

// A fetched file goes to the process's current directory under its own name, even when the local
// pane still shows another folder.
void TestFileTransfers::fetchLandsInTheCurrentFolder()
{
    Session s;
    REQUIRE_SESSION(s);
    const QByteArray bytes = binaryBytes();
    QVERIFY(s.server.writeFile(QStringLiteral("/files/data.bin"), bytes));
    QVERIFY(s.server.writeFile(QStringLiteral("/files/other name.txt"), "other"));
    QVERIFY(s.remoteCd(QStringLiteral("/files")));
    s.main.RefreshLocal();

    QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("data.bin")));
    QCOMPARE(s.main.ToLocal_Click(), TransferResult::Done);
    QCOMPARE(tolvine::test::readFile(s.local.filePath(QStringLiteral("data.bin"))), bytes);
    QCOMPARE(s.t.dialogs().beeps(), 1);
    // The local pane is not refreshed after a fetch.
    QVERIFY(!itemsOf(s.c().LocalFiles).contains(QStringLiteral("data.bin")));

    // After a local CD the file lands in the new folder; a double-click fetches too.
    QDir(s.local.path()).mkdir(QStringLiteral("sub"));
    s.t.dialogs().answerInputs({QStringLiteral("sub")});
    // CD moves the current directory without refreshing the local pane. The next fetch has to
    // follow the directory and not the folder on display.
    s.main.LocalCD_Click();
    QListWidget* files = s.c().RemoteFiles;
    QVERIFY(enterOnItem(files, QStringLiteral("other name.txt")));
    QCOMPARE(tolvine::test::readFile(s.local.filePath(QStringLiteral("sub/other name.txt"))),
             QByteArray("other"));
    // The file must not also have been left in the folder where the test began.
    QVERIFY(!QFile::exists(s.local.filePath(QStringLiteral("other name.txt"))));
    QCOMPARE(s.t.dialogs().beeps(), 2);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
}

// The file is deleted on the server's disk after the listing, so the name can be selected but not
// fetched.
void TestFileTransfers::fetchFailureIsReported()
{
    Session s;
    REQUIRE_SESSION(s);
    QVERIFY(s.server.writeFile(QStringLiteral("/gone.txt"), "soon gone"));
    s.main.RefreshRemote();
    QVERIFY(QFile::remove(s.server.localPath(QStringLiteral("/gone.txt"))));
    QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("gone.txt")));
    QCOMPARE(s.main.ToLocal_Click(), TransferResult::Failed);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList{kFromFailed});
    QCOMPARE(s.t.dialogs().messages().first().icon, MessageIcon::Exclamation);
    // The beep belongs to transfers that finish, are stopped or are refused; a failed one is told
    // by its box alone.
    QCOMPARE(s.t.dialogs().beeps(), 0);
    QVERIFY(s.c().ProgressBar->isHidden());
    QCOMPARE(s.c().About->text(), QStringLiteral("&About"));
    // A failed fetch costs only that file: the login stays, and the progress display has been put
    // away.
    QVERIFY(s.main.ftp().isConnected());
}

// If the name to be fetched already exists here as a link, the fetch has to fail and not write
// through it to the link's target.
void TestFileTransfers::fetchNeverFollowsALocalLink()
{
    Session s;
    REQUIRE_SESSION(s);
    QVERIFY(s.server.writeFile(QStringLiteral("/linked.txt"), "from the server"));
    // The path lies in the parent of the local folder. The file doesn't exist at first, so writing
    // through the link would create it, and its absence afterwards shows that nothing did.
    const QString escape = QFileInfo(s.local.path()).absolutePath() + QStringLiteral("/escape.txt");
    QVERIFY(QFile::link(escape, s.local.filePath(QStringLiteral("linked.txt"))));
    s.main.RefreshRemote();
    QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("linked.txt")));
    QCOMPARE(s.main.ToLocal_Click(), TransferResult::Failed);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList{kFromFailed});
    QVERIFY(!QFile::exists(escape));
    // The surroundings of the local folder may hold that folder alone, which also rules out a file
    // left there under some other name.
    QCOMPARE(s.local.outside(), QStringList{QStringLiteral("work")});
}

// Names that could lead out of the folder, that mean a drive, or that hold control characters.
// They are refused by form on every platform, even where a backslash or a colon is an ordinary
// character in a file name.
void TestFileTransfers::fetchRefusesNamesThatAreNotPlain_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("parent path") << QStringLiteral("../escape.txt");
    QTest::newRow("subfolder") << QStringLiteral("sub/file.txt");
    QTest::newRow("backslash") << QStringLiteral("..\\escape.txt");
    QTest::newRow("absolute") << QStringLiteral("/tmp/escape.txt");
    QTest::newRow("drive letter") << QStringLiteral("c:escape.txt");
    QTest::newRow("drive root") << QStringLiteral("C:\\escape.txt");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nDELE victim");
    QTest::newRow("tab") << QStringLiteral("a\tb");
    // The length is given because the text would otherwise end at the NUL, leaving just "a", which
    // is a plain name.
    QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3);
    QTest::newRow("DEL") << QStringLiteral("a\x7f");
    // The bytes C2 85 are UTF-8 for the single character U+0085, a control character outside
    // ASCII.
    QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x85");
}

// Puts the name into the list through the listing handler, so the server need not have such a
// file. The refusal must come with the usual message and leave no trace on either side.
void TestFileTransfers::fetchRefusesNamesThatAreNotPlain()
{
    QFETCH(QString, name);
    Session s;
    REQUIRE_SESSION(s);
    QVERIFY(s.server.writeFile(QStringLiteral("/victim"), "still here"));
    QDir(s.local.path()).mkdir(QStringLiteral("sub"));
    // Leaves the tested name as the only row, so the selection can't fall on another entry.
    s.c().RemoteFiles->clear();
    s.main.FTP_NextDirectoryEntry(name, 32, 10);
    QVERIFY(selectItem(s.c().RemoteFiles, name));
    QCOMPARE(s.main.ToLocal_Click(), TransferResult::Failed);
    COMPARE_MESSAGES(s.t.dialogs(), {kFromFailed});
    QCOMPARE(s.t.dialogs().beeps(), 0);
    QCOMPARE(s.local.entries(), QStringList{QStringLiteral("sub")});
    // Looks into "sub" as well, since one of the names points there.
    QVERIFY(QDir(s.local.filePath(QStringLiteral("sub"))).isEmpty());
    QCOMPARE(s.local.outside(), QStringList{QStringLiteral("work")});
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escape.txt")));
    // The CR LF row carries a delete command for this file, so it has to be unchanged.
    QCOMPARE(s.server.readFile(QStringLiteral("/victim")), QByteArray("still here"));
}

void TestFileTransfers::cancelStopsAndRecovers_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// Presses Cancel early in a large transfer, in each direction. The window must stop, log in again
// and return to the directory it was in, all without a message.
void TestFileTransfers::cancelStopsAndRecovers()
{
    QFETCH(bool, upload);
    Session s;
    REQUIRE_SESSION(s);
    // Big enough that a cancel at the first progress event lands well before the end.
    constexpr int kBytes = 64 * 1024 * 1024;
    const QByteArray old("<HTML>old</HTML>");
    QVERIFY(s.server.writeFile(QStringLiteral("/site/tolvine.htm"), old));
    QVERIFY(s.server.writeFile(QStringLiteral("/site/big.bin"), QByteArray(kBytes, 'b')));
    QVERIFY(s.remoteCd(QStringLiteral("/site")));
    // Written for both rows, though only the upload sends it.
    writeBigPage(kBytes);
    s.t.dialogs().clear();

    // During a transfer the About button serves as Cancel, so clicking it here asks for the stop.
    onceDuringTransfer(s.main, [&] { s.c().About->click(); });
    TransferResult result;
    if (upload) {
        result = s.main.ToRemote_Click();
    } else {
        QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("big.bin")));
        result = s.main.ToLocal_Click();
    }
    QCOMPARE(result, TransferResult::Stopped);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
    QCOMPARE(s.t.dialogs().beeps(), 1);
    // The request is used up by the stop and must not linger into the next transfer.
    QVERIFY(!s.main.CancelRequested);
    QVERIFY(s.main.ftp().isConnected());
    QCOMPARE(s.c().RemotePWD->text(), QStringLiteral("/site"));
    // A new login starts in the account's own directory, so "/site" had to be set again. The
    // control is asked as well as the label, because the label alone could be left over from
    // before.
    QCOMPARE(s.main.ftp().workingDirectory(), QStringLiteral("/site"));
    // The upload was to replace this file. It still has its old content, so the part already sent
    // didn't touch it.
    QCOMPARE(s.server.readFile(QStringLiteral("/site/tolvine.htm")), old);
    QVERIFY(s.c().ProgressBar->isHidden());
    QCOMPARE(s.c().About->text(), QStringLiteral("&About"));
    QVERIFY(!s.t.dialogs().busy());

    // The new session works.
    s.main.RefreshRemote();
    QVERIFY(itemsOf(s.c().RemoteFiles).contains(QStringLiteral("tolvine.htm")));
}

// A server that stops taking data raises no more progress events; the cancel button still
// stops the transfer at once, not at the control's own low-speed limit.
void TestFileTransfers::stalledTransferCanBeCancelled()
{
    Session s(FtpServer::Mode::StallMidTransfer);
    REQUIRE_SESSION(s);
    QVERIFY(s.server.makeDir(QStringLiteral("/site")));
    // A page to replace: it goes up under a temporary name, so the stop leaves it whole.
    QVERIFY(s.server.writeFile(QStringLiteral("/site/tolvine.htm"), "<HTML>old</HTML>"));
    QVERIFY(s.remoteCd(QStringLiteral("/site")));
    writeBigPage(16 * 1024 * 1024);
    s.t.dialogs().clear();

    QTimer press;
    press.setSingleShot(true);
    // Counted from the first bytes sent, this gives the server time to stop reading and the
    // transfer time to come to rest before the click.
    press.setInterval(1500);
    QElapsedTimer sincePress;
    // The timer can fire because a waiting transfer still lets events run. The clock starts at the
    // click, so the delay before it isn't counted.
    connect(&press, &QTimer::timeout, this, [&] {
        sincePress.start();
        s.c().About->click();
    });
    onceDuringTransfer(s.main, [&] { press.start(); });
    // Blocks until the stop and the recovery are over, so the time read afterwards covers both.
    QCOMPARE(s.main.ToRemote_Click(), TransferResult::Stopped);
    // Within a second, the new login of the recovery included.
    QVERIFY(sincePress.isValid());
    qInfo("stopped and logged in again %lld ms after the click", sincePress.elapsed());
    QVERIFY2(sincePress.elapsed() < 1000, qPrintable(QString::number(sincePress.elapsed())));
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
    QCOMPARE(s.t.dialogs().beeps(), 1);
    QCOMPARE(s.main.ftp().workingDirectory(), QStringLiteral("/site"));
    QCOMPARE(s.server.readFile(QStringLiteral("/site/tolvine.htm")),
             QByteArray("<HTML>old</HTML>"));
    // No temporary file may be left beside the page after the stop.
    QCOMPARE(s.server.entries(QStringLiteral("/site")), QStringList{QStringLiteral("tolvine.htm")});
}

// While one transfer runs, a second can't start, by whichever way it is asked for. The attempts
// are made from inside a progress event, and the running upload has to finish untouched.
void TestFileTransfers::transferInsideATransferOnlyBeeps()
{
    Session s;
    REQUIRE_SESSION(s);
    QVERIFY(s.server.writeFile(QStringLiteral("/fetch.txt"), "x"));
    s.main.RefreshRemote();
    // Needed so that the inner fetch is turned down for the running transfer and not for a missing
    // selection, which beeps as well.
    QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("fetch.txt")));
    const QByteArray page = writeBigPage(2 * 1024 * 1024);

    QList<TransferResult> inner;
    // Starts at -1, so a hook that never ran can't be taken for one that counted no beeps.
    int beepsDuring = -1;
    onceDuringTransfer(s.main, [&] {
        // Both calls return Refused at once. The button and the two double-clicks below give no
        // result to look at, so for them the beeps are the evidence.
        inner << s.main.ToRemote_Click() << s.main.ToLocal_Click();
        s.c().ToRemote->click();
        s.main.LocalFiles_DblClick();
        s.main.RemoteFiles_DblClick();
        beepsDuring = s.t.dialogs().beeps();
    });
    QCOMPARE(s.main.ToRemote_Click(), TransferResult::Done);
    QCOMPARE(inner, (QList<TransferResult>{TransferResult::Refused, TransferResult::Refused}));
    QCOMPARE(beepsDuring, 5);
    // Five from the refused attempts, and one more from the upload when it finishes.
    QCOMPARE(s.t.dialogs().beeps(), 6);
    COMPARE_MESSAGES(s.t.dialogs(), QStringList());
    QCOMPARE(s.server.readFile(QStringLiteral("/tolvine.htm")), page);
    QVERIFY(!QFile::exists(s.local.filePath(QStringLiteral("fetch.txt"))));
}

// Refreshes from a server whose listing mixes ordinary files, thousands of extra entries and names
// made to cause trouble. All must arrive in the lists, but only plain names may be fetched.
void TestFileTransfers::hostileListingNames()
{
    FtpServer::Options options;
    options.mode = FtpServer::Mode::HostileList;
    // They are numbered from 0 with five digits, so the last one is "entry04999". Finding the
    // first and the last shows that the long listing wasn't cut off.
    options.extraEntries = 5000;
    Session s(options);
    REQUIRE_SESSION(s);
    QVERIFY(s.server.writeFile(QStringLiteral("/victim"), "still here"));
    QVERIFY(s.server.makeDir(QStringLiteral("/keep")));

    s.main.RefreshRemote();
    const QStringList files = itemsOf(s.c().RemoteFiles);
    const QStringList dirs = itemsOf(s.c().RemoteDirectories);
    QVERIFY(files.contains(QStringLiteral("entry00000")));
    QVERIFY(files.contains(QStringLiteral("entry04999")));
    QVERIFY(files.contains(QStringLiteral("victim")));
    // A listing libcurl can't read comes as bare names, with no directory marks.
    QVERIFY(dirs.contains(QStringLiteral("keep")) || files.contains(QStringLiteral("keep")));

    // Every name that is not a plain file name is refused before anything is fetched.
    int tried = 0;
    for (const QString& name : FtpServer::hostileNames() + QStringList{QStringLiteral("../up")}) {
        // Names that didn't land among the files can't be selected there, and those over 255
        // characters are left to the separate check below. Both are skipped and not counted as
        // tried.
        if (!files.contains(name) || name.size() > 255)
            continue;
        ++tried;
        s.t.dialogs().clear();
        QVERIFY(selectItem(s.c().RemoteFiles, name));
        QCOMPARE(s.main.ToLocal_Click(), TransferResult::Failed);
        COMPARE_MESSAGES(s.t.dialogs(), QStringList{kFromFailed});
        // A line break or a NUL would also spoil a delete command, so these names go through DEL
        // too.
        if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) ||
            name.contains(QChar(0))) {
            // Clears the message of the failed fetch, so that the compare sees only the one from
            // DEL.
            s.t.dialogs().clear();
            QVERIFY(selectItem(s.c().RemoteFiles, name));
            s.main.RemoteDEL_Click();
            COMPARE_MESSAGES(
                s.t.dialogs(),
                QStringList{kProgram + QStringLiteral("|Unable to delete remote file")});
        }
    }
    // Keeps the loop honest: if the server's names changed and nearly all were skipped, the test
    // would otherwise pass without checking much.
    QVERIFY2(tried >= 4, qPrintable(QString::number(tried)));

    // The long name arrives whole and is fetched, if at all, only under its own name here.
    const QString longName(5000, QLatin1Char('L'));
    // Asked first, because the long name may not be among the files. If it is, its 5000 characters
    // are more than a file name can have, and the fetch has to fail.
    if (files.contains(longName)) {
        s.t.dialogs().clear();
        QVERIFY(selectItem(s.c().RemoteFiles, longName));
        QCOMPARE(s.main.ToLocal_Click(), TransferResult::Failed);
        COMPARE_MESSAGES(s.t.dialogs(), QStringList{kFromFailed});
    }
    // After all the refused fetches the local folder is as empty as at the start.
    QVERIFY(s.local.entries().isEmpty());
    // A real file among them still comes.
    QVERIFY(selectItem(s.c().RemoteFiles, QStringLiteral("victim")));
    // Clears the records of the refused names before the one fetch that has to succeed.
    s.t.dialogs().clear();
    QCOMPARE(s.main.ToLocal_Click(), TransferResult::Done);
    QCOMPARE(tolvine::test::readFile(s.local.filePath(QStringLiteral("victim"))),
             QByteArray("still here"));
    // Exactly one file has arrived by the end, under the name it was listed by.
    QCOMPARE(s.local.entries(), QStringList{QStringLiteral("victim")});
    QCOMPARE(s.local.outside(), QStringList{QStringLiteral("work")});
    QCOMPARE(s.server.readFile(QStringLiteral("/victim")), QByteArray("still here"));
    QVERIFY(s.server.exists(QStringLiteral("/keep")));
    // Neither the refused names nor the failed fetches may have cost the login.
    QVERIFY(s.main.ftp().isConnected());
    // A directory the listing puts above the root: the server keeps us inside.
    if (dirs.contains(QStringLiteral("../up"))) {
        QVERIFY(selectItem(s.c().RemoteDirectories, QStringLiteral("../up")));
        s.main.RemoteDirectories_DblClick();
    }
}

// Provides main() with the application object for the widgets. The generated code included below
// has to come after the class, which it refers to.
QTEST_MAIN(TestFileTransfers)
#include "test_filetransfers.moc"
