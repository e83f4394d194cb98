/*
 * Drives the local and remote panes of the transfer window through their click and double-click
 * handlers, and checks what the lists and path labels show against what is on the disk or the test
 * server. Most tests build a fresh Panes, which starts a server, logs the window in and shows it;
 * REQUIRE_PANES then ends the test early if that failed. Input boxes are scripted: a test queues
 * its answers before the click, and the message boxes, beeps and busy changes are recorded for
 * comparing afterwards. The local pane works on the process's current directory, so that directory
 * is state shared by the handlers and the checks. Lists are refilled by a refresh, which some
 * commands do and others leave out, and several tests rest on that difference.
 */
#include "base/system/events.h"
#include "transferfixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>

using namespace tolvine;
using namespace tolvine::test;
using Call = ScriptedDialogs::Call;

namespace {

// A local folder, a writer session and the transfer window, loaded and logged in.
struct Panes
{
    // Has to stand above main, whose initializer calls t.ctx(): members are initialised in the
    // order they are declared.
    TestContext t;
    LocalFolder local;
    FtpServer server;
    TransferForm& main = t.ctx().transfer();
    // Stays false when the server didn't start, because connectMain is then skipped.
    bool connected = false;

    // A failed check in a constructor would only leave the constructor, and the test would run on.
    // The outcome is therefore kept in the server and in connected, for the test itself to check.
    explicit Panes(const char* user = FtpServer::kWriter)
    {
        if (server.isRunning())
            connected = connectMain(main, server, user);
        main.show(); // marked as uploaded already: showing sends nothing
    }
    TransferForm::Controls& c() { return main.controls(); }
    // Each recorded message box becomes one "title|text" line, in the order the boxes came. The
    // icon is not part of the line, so tests that care about it look at the call itself.
    QStringList messages() { return messageLines(t.dialogs()); }
};

// QVERIFY returns from the function it stands in, so this is a macro and must be used directly in
// the test slot. The server is asked first: if it didn't start, the report carries the server's
// own error and not just a false connected.
#define REQUIRE_PANES(p)                                                                           \
    QVERIFY2((p).server.isRunning(), qPrintable((p).server.error()));                              \
    QVERIFY((p).connected)

// The one-byte default is for tests where only the name counts. Tests that compare contents or
// need an empty file pass their own bytes.
void makeFile(const QString& path, const QByteArray& bytes = "x")
{
    tolvine::test::writeFile(path, bytes);
}

// Gives the "title|text" form that messages() yields, for boxes titled with the program's name.
// Boxes with another title, such as the one for a failed remote double-click, have to be written
// out in full.
QString exclamationLine(const QString& text)
{
    return kProgram + QLatin1Char('|') + text;
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data is not a test: it
// fills the table of rows, and the slot of the same name without the ending runs once for each
// row.
class TestFilePanes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localListingSplitsAndHides();
    void localListingInTheRoot();
    void localListingOfManyNamesInOrder();
    void localChangeDirectoryLeavesTheListStale();
    void localMakeRemoveDelete();
    void localCommandsWithoutSelectionBeep_data();
    void localCommandsWithoutSelectionBeep();
    void localDirectoryDoubleClick();
    void localRefreshLetsEventsRun_data();
    void localRefreshLetsEventsRun();
    void localFileDoubleClickSendsThePage();
    void remoteListing();
    void remoteEntryAttributes_data();
    void remoteEntryAttributes();
    void remoteCommands();
    void remoteCommandFailures();
    void remoteCommandsRefuseControlCharacters();
    void remoteDirectoryDoubleClick();
    void remoteCommandsWithoutSelectionBeep();
};

// Covers which names a refresh shows and in which list. Names starting with a dot are left out in
// both lists, except for the "." and ".." entries that head the directories.
void TestFilePanes::localListingSplitsAndHides()
{
    Panes p;
    REQUIRE_PANES(p);
    QDir here(p.local.path());
    here.mkdir(QStringLiteral("beta"));
    here.mkdir(QStringLiteral("Alpha"));
    here.mkdir(QStringLiteral(".hiddendir"));
    makeFile(p.local.filePath(QStringLiteral("notes.txt")));
    makeFile(p.local.filePath(QStringLiteral("README")));
    makeFile(p.local.filePath(QStringLiteral(".profile")));
    makeFile(p.local.filePath(QStringLiteral("readonly.txt")));
    // Taking away the write permission must not hide the file: it is expected among the files
    // below.
    QFile::setPermissions(p.local.filePath(QStringLiteral("readonly.txt")), QFile::ReadOwner);
    // A link is sorted by what it points to, so this one is expected among the directories.
    QFile::link(p.local.filePath(QStringLiteral("beta")),
                p.local.filePath(QStringLiteral("tobeta")));
    // The target is never made. A link that leads nowhere is expected in neither list, and the
    // same goes for the pipe made next, which is neither a file nor a directory.
    QFile::link(p.local.filePath(QStringLiteral("nothing")),
                p.local.filePath(QStringLiteral("broken")));
    ::mkfifo(QFile::encodeName(p.local.filePath(QStringLiteral("pipe"))).constData(), 0600);

    p.main.RefreshLocal();
    // The label holds the current directory in the platform's own notation, hence the conversion
    // of the expected path.
    QCOMPARE(p.c().LocalPWD->text(), QDir::toNativeSeparators(p.local.path()));
    QCOMPARE(itemsOf(p.c().LocalDirectories),
             (QStringList{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("Alpha"),
                          QStringLiteral("beta"), QStringLiteral("tobeta")}));
    // This order shows that case is ignored: by plain character codes README would come first, but
    // here it stands between "notes.txt" and "readonly.txt", since "readm" sorts before "reado".
    QCOMPARE(itemsOf(p.c().LocalFiles),
             (QStringList{QStringLiteral("notes.txt"), QStringLiteral("README"),
                          QStringLiteral("readonly.txt")}));
    // The refresh has to switch the busy state off again before it returns. That it was on at all
    // is seen from the first recorded call.
    QVERIFY(!p.t.dialogs().busy());
    QVERIFY(p.t.dialogs().calls().first().kind == ScriptedDialogs::Kind::BusyOn);
}

void TestFilePanes::localRefreshLetsEventsRun_data()
{
    QTest::addColumn<bool>("unload"); // what an event during the refresh does: unload or refresh

    QTest::newRow("a second refresh wins") << false;
    QTest::newRow("the window unloaded") << true;
}

// A long refresh lets events run between its steps, so something else can happen to the window
// halfway through. The zero timer makes that happen on purpose: either a second refresh runs to
// its end inside the first, or the window is unloaded under it.
void TestFilePanes::localRefreshLetsEventsRun()
{
    QFETCH(bool, unload);
    Panes p;
    REQUIRE_PANES(p);
    QDir here(p.local.path());
    // Two digits with a leading zero, so 7 gives "f07.txt" and the sorted order is the counting
    // order. The expected list further down can then be built by the same loop.
    for (int i = 0; i < 50; ++i)
        makeFile(p.local.filePath(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    here.mkdir(QStringLiteral("sub"));

    // The slice is a static shared by the whole process. It is put back straight after the refresh
    // and before the first check, since a failing check returns and would leave the zero in place
    // for later tests.
    const qint64 slice = EventBreaks::sliceMs;
    EventBreaks::sliceMs = 0; // events at every step, as a slow disk would give
    int ran = 0;
    // A zero timer fires only when events are processed, and the test processes none itself
    // between here and the refresh. So the callback runs from inside RefreshLocal, which is the
    // moment wanted.
    QTimer::singleShot(0, &p.main, [&] {
        ++ran;
        if (unload)
            p.main.unload();
        else
            p.main.RefreshLocal();
    });
    p.main.RefreshLocal();
    EventBreaks::sliceMs = slice;

    // Guards the test itself: with 0 here the refresh never let an event in, and the checks below
    // would prove nothing about interruption.
    QCOMPARE(ran, 1);
    QVERIFY(!p.t.dialogs().busy());
    if (unload) {
        // For this row it is enough that the interrupted refresh came back, ended the busy state
        // and left the window unloaded. The lists are not looked at.
        QVERIFY(!p.main.isLoaded());
        return;
    }
    // Reads the rows as they stand, in order and with repeats. If both the outer and the inner
    // refresh had added their names, each would show up twice and the compare would fail.
    auto texts = [](const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    };
    QStringList files;
    for (int i = 0; i < 50; ++i)
        files << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    // Exactly the 50 names, once each: the outer refresh must neither add to the inner one's
    // result nor leave it cut short.
    QCOMPARE(texts(p.c().LocalFiles), files);
    QCOMPARE(texts(p.c().LocalDirectories),
             (QStringList{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("sub")}));
}

// More names than one sorting run holds: the runs are merged into one order, case ignored, the
// capital first where two names differ only in case.
void TestFilePanes::localListingOfManyNamesInOrder()
{
    Panes p;
    REQUIRE_PANES(p);
    QStringList expected;
    // Makes 20000 names in the order the pane should show them. For k = 42 the pair is
    // "Item00042", "item00042". Sorting by character codes would instead put all 10000 capital
    // names before the first small one. The two names of a pair are separate files only on a file
    // system that tells case apart.
    for (int k = 0; k < 10000; ++k) {
        const QString number = QStringLiteral("%1").arg(k, 5, 10, QLatin1Char('0'));
        expected << QStringLiteral("Item") + number << QStringLiteral("item") + number;
    }
    // Made last first, so the folder's own order is not already the pane's.
    for (auto it = expected.crbegin(); it != expected.crend(); ++it)
        makeFile(p.local.filePath(*it), QByteArray());
    p.main.RefreshLocal();
    QCOMPARE(itemsOf(p.c().LocalFiles), expected);
}

// The root is special in two ways: it has no parent to offer, and its path already ends in a
// slash, so joining a name to it differs from joining one to any other folder.
void TestFilePanes::localListingInTheRoot()
{
    Panes p;
    REQUIRE_PANES(p);
    // Moving the process is enough to move the pane, because RefreshLocal reads the current
    // directory anew.
    QVERIFY(QDir::setCurrent(QStringLiteral("/")));
    p.main.RefreshLocal();
    QCOMPARE(p.c().LocalPWD->text(), QDir::toNativeSeparators(QDir::rootPath()));
    const QStringList dirs = itemsOf(p.c().LocalDirectories);
    // Below the root both dot entries head the list, as localListingSplitsAndHides expects; here
    // neither may appear.
    QVERIFY(!dirs.contains(QStringLiteral(".")));
    QVERIFY(!dirs.contains(QStringLiteral("..")));
    // Had the path been doubled ("//tmp"), the same names would still be found; what shows the
    // join is that each entry lands in the right list.
    QVERIFY(dirs.contains(QStringLiteral("tmp")));
    // Found in the right place only: a name whose type couldn't be looked up could otherwise end
    // up among the files.
    QVERIFY(!itemsOf(p.c().LocalFiles).contains(QStringLiteral("tmp")));

    // Double-clicking a directory from the root goes into it.
    QVERIFY(selectItem(p.c().LocalDirectories, QStringLiteral("tmp")));
    // The handler takes the selected entry, so the selection made just before decides where it
    // goes.
    p.main.LocalDirectories_DblClick();
    // Holds where /tmp is a real directory. If it were a link, the current path would be given as
    // the link's target.
    QCOMPARE(QDir::currentPath(), QStringLiteral("/tmp"));
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
}

// The CD button moves the current directory but doesn't refresh, so the pane goes on showing the
// folder it came from. Two files of the same name, one in each folder, reveal which of them a
// later command acts on.
void TestFilePanes::localChangeDirectoryLeavesTheListStale()
{
    Panes p;
    REQUIRE_PANES(p);
    QDir(p.local.path()).mkdir(QStringLiteral("sub"));
    makeFile(p.local.filePath(QStringLiteral("same.txt")), "top");
    makeFile(p.local.filePath(QStringLiteral("sub/same.txt")), "sub");
    p.main.RefreshLocal();
    const QStringList before = itemsOf(p.c().LocalFiles);

    // One queued answer serves one input box. A box that opens when no answer is left counts as
    // cancelled, which the tests use on purpose further down.
    p.t.dialogs().answerInputs({QStringLiteral("sub")});
    p.main.LocalCD_Click();
    QCOMPARE(p.t.dialogs().calls().last().text, QStringLiteral("Directory to change to?"));
    QCOMPARE(p.t.dialogs().calls().last().title, kProgram);
    QCOMPARE(QDir::currentPath(), p.local.filePath(QStringLiteral("sub")));
    // Both folders hold just "same.txt", so equal names alone wouldn't tell an old list from a new
    // one. The label compared next does: it still gives the old folder.
    QCOMPARE(itemsOf(p.c().LocalFiles), before);
    QCOMPARE(p.c().LocalPWD->text(), QDir::toNativeSeparators(p.local.path()));

    // DEL acts in the new directory on the stale list's name.
    QVERIFY(selectItem(p.c().LocalFiles, QStringLiteral("same.txt")));
    // The selected name is joined to the current directory, so "sub/same.txt" goes and the one
    // above it stays. DEL then refreshes, and only now does the label catch up with the earlier
    // change of directory.
    p.main.LocalDEL_Click();
    QVERIFY(QFile::exists(p.local.filePath(QStringLiteral("same.txt"))));
    QVERIFY(!QFile::exists(p.local.filePath(QStringLiteral("sub/same.txt"))));
    QCOMPARE(p.c().LocalPWD->text(),
             QDir::toNativeSeparators(p.local.filePath(QStringLiteral("sub"))));

    // A directory that isn't there, and a cancelled box.
    p.t.dialogs().answerInputs({QStringLiteral("no such place")});
    // The first press uses the queued answer and fails; the second finds none and is cancelled.
    // Only the first may leave a message, which is why a single line is expected.
    p.main.LocalCD_Click();
    p.main.LocalCD_Click();
    QCOMPARE(p.messages(),
             QStringList{exclamationLine(QStringLiteral("Couldn't change to that directory!"))});
    QCOMPARE(p.t.dialogs().messages().first().icon, MessageIcon::Exclamation);
    // Neither press may have moved the process: it is still in the folder that the first CD
    // reached.
    QCOMPARE(QDir::currentPath(), p.local.filePath(QStringLiteral("sub")));
}

// Runs MD, RD and DEL through success and failure in one go and collects the messages, which are
// compared as one list at the end. Adding or moving a failing step here means changing that list
// too.
void TestFilePanes::localMakeRemoveDelete()
{
    Panes p;
    REQUIRE_PANES(p);
    QDir here(p.local.path());
    here.mkdir(QStringLiteral("full"));
    // Puts something inside "full", so that removing the directory fails later on.
    makeFile(p.local.filePath(QStringLiteral("full/inside")));
    makeFile(p.local.filePath(QStringLiteral("gone.txt")));
    p.main.RefreshLocal();

    p.t.dialogs().answerInputs({QStringLiteral("made")});
    p.main.LocalMD_Click();
    QVERIFY(QFileInfo(p.local.filePath(QStringLiteral("made"))).isDir());
    // Unlike CD, a successful MD refreshes the pane, so the new name can be selected below without
    // a refresh by the test.
    QVERIFY(itemsOf(p.c().LocalDirectories).contains(QStringLiteral("made")));
    p.t.dialogs().answerInputs({QStringLiteral("made")});
    // The name exists by now, so this press gives the first message of the final list.
    p.main.LocalMD_Click();
    p.main.LocalMD_Click(); // cancelled: nothing
    // The last recorded call is the input box itself, so nothing followed the cancelled one,
    // neither a message nor a refresh.
    QCOMPARE(p.t.dialogs().calls().last().kind, ScriptedDialogs::Kind::Input);
    QCOMPARE(p.t.dialogs().calls().last().text, QStringLiteral("Enter new directory name"));

    QVERIFY(selectItem(p.c().LocalDirectories, QStringLiteral("made")));
    p.main.LocalRD_Click();
    QVERIFY(!here.exists(QStringLiteral("made")));
    QVERIFY(!itemsOf(p.c().LocalDirectories).contains(QStringLiteral("made")));
    // Three removals that must fail: a directory with something in it, then the current one and
    // its parent. Each gives the same message, hence the three equal lines in the final list.
    for (const QString& name :
         {QStringLiteral("full"), QStringLiteral("."), QStringLiteral("..")}) {
        QVERIFY(selectItem(p.c().LocalDirectories, name));
        p.main.LocalRD_Click();
    }
    QVERIFY(here.exists(QStringLiteral("full")));

    QVERIFY(selectItem(p.c().LocalFiles, QStringLiteral("gone.txt")));
    p.main.LocalDEL_Click();
    QVERIFY(!here.exists(QStringLiteral("gone.txt")));
    // "gone.txt" was the only file at this level, as "inside" lies in a subfolder, so the
    // refreshed list is empty.
    QVERIFY(p.c().LocalFiles->count() == 0);
    // A name the list still shows but that is no longer there.
    makeFile(p.local.filePath(QStringLiteral("vanishing")));
    p.main.RefreshLocal();
    // Removed without the pane's knowledge, after the refresh that listed it, so the name can
    // still be selected.
    QFile::remove(p.local.filePath(QStringLiteral("vanishing")));
    QVERIFY(selectItem(p.c().LocalFiles, QStringLiteral("vanishing")));
    p.main.LocalDEL_Click();

    QCOMPARE(p.messages(),
             (QStringList{exclamationLine(QStringLiteral("Unable to make local directory")),
                          exclamationLine(QStringLiteral("Unable to remove local directory")),
                          exclamationLine(QStringLiteral("Unable to remove local directory")),
                          exclamationLine(QStringLiteral("Unable to remove local directory")),
                          exclamationLine(QStringLiteral("Unable to delete local file"))}));
    // A failed command shows a box and doesn't beep. The beep is kept for commands pressed with
    // nothing selected.
    QCOMPARE(p.t.dialogs().beeps(), 0);
}

// The rows hold the buttons' object names, by which the test finds them in the window.
void TestFilePanes::localCommandsWithoutSelectionBeep_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("RD") << QStringLiteral("LocalRD");
    QTest::newRow("DEL") << QStringLiteral("LocalDEL");
}

void TestFilePanes::localCommandsWithoutSelectionBeep()
{
    QFETCH(QString, button);
    Panes p;
    REQUIRE_PANES(p);
    QDir(p.local.path()).mkdir(QStringLiteral("keep"));
    makeFile(p.local.filePath(QStringLiteral("keep.txt")));
    p.main.RefreshLocal();
    // Drops what the login and the refresh recorded, so the counts below belong to the click
    // alone.
    p.t.dialogs().clear();
    // Pressed through the real button, as Space on the focused button would.
    p.main.window()->findChild<QPushButton*>(button)->click();
    // With nothing selected the command ends at a beep: no box opens, and the file and the
    // directory are still there.
    QCOMPARE(p.t.dialogs().beeps(), 1);
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
    QVERIFY(QFile::exists(p.local.filePath(QStringLiteral("keep"))));
    QVERIFY(QFile::exists(p.local.filePath(QStringLiteral("keep.txt"))));
}

// A double-click on a directory enters it and refreshes, in contrast to the CD button. The handler
// works on the selected entry, so with none it only beeps.
void TestFilePanes::localDirectoryDoubleClick()
{
    Panes p;
    REQUIRE_PANES(p);
    QDir(p.local.path()).mkdir(QStringLiteral("inner"));
    makeFile(p.local.filePath(QStringLiteral("inner/file.txt")));
    p.main.RefreshLocal();

    // Right after a refresh no entry is selected, so this call has nothing to open.
    p.main.LocalDirectories_DblClick();
    QCOMPARE(p.t.dialogs().beeps(), 1);

    // Enter on the entry, from the keyboard: the pointer can't reach a list beyond the window.
    QListWidget* dirs = p.c().LocalDirectories;
    // The same list widget is refilled at each refresh, so the pointer taken above stays good
    // through all the moves.
    QVERIFY(enterOnItem(dirs, QStringLiteral("inner")));
    QCOMPARE(QDir::currentPath(), p.local.filePath(QStringLiteral("inner")));
    QCOMPARE(itemsOf(p.c().LocalFiles), QStringList{QStringLiteral("file.txt")});

    // The ".." entry is an ordinary row and leads back to the parent, where "inner" is listed
    // again.
    QVERIFY(enterOnItem(dirs, QStringLiteral("..")));
    QCOMPARE(QDir::currentPath(), p.local.path());
    QCOMPARE(p.c().LocalPWD->text(), QDir::toNativeSeparators(p.local.path()));

    // Removed behind the pane's back: reported, the list stays.
    QDir(p.local.filePath(QStringLiteral("inner"))).removeRecursively();
    // The list was filled before the directory was removed and hasn't been refreshed since, so the
    // name can still be chosen.
    QVERIFY(selectItem(dirs, QStringLiteral("inner")));
    p.main.LocalDirectories_DblClick();
    QCOMPARE(p.messages(),
             QStringList{exclamationLine(QStringLiteral("Couldn't change to that directory!"))});
    QVERIFY(itemsOf(dirs).contains(QStringLiteral("inner")));
}

// The local file that is double-clicked doesn't matter: the action starts the same upload as the
// button, and what arrives is the page.
void TestFilePanes::localFileDoubleClickSendsThePage()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.makeDir(QStringLiteral("/site")));
    // Sets the directory on the control directly, without going through the remote pane. The
    // upload uses the session's working directory, not what the pane shows.
    QVERIFY(p.main.ftp().setWorkingDirectory(QStringLiteral("/site")).ok());
    const QByteArray page = writeTestPage(p.t.ctx());
    makeFile(p.local.filePath(QStringLiteral("other.bin")), "not the page");
    p.main.RefreshLocal();
    QVERIFY(enterOnItem(p.c().LocalFiles, QStringLiteral("other.bin")));
    QCOMPARE(p.server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    // The file that was actually opened must not have been sent under its own name either.
    QVERIFY(!p.server.exists(QStringLiteral("/site/other.bin")));
    // One beep marks the finished transfer.
    QCOMPARE(p.t.dialogs().beeps(), 1);
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
}

// Logging in doesn't list the server. The remote label is empty until the first refresh, which
// here is the one that a successful CD makes.
void TestFilePanes::remoteListing()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.makeDir(QStringLiteral("/site/images")));
    QVERIFY(p.server.makeDir(QStringLiteral("/site/old")));
    QVERIFY(p.server.writeFile(QStringLiteral("/site/index.htm"), "<HTML>"));
    QVERIFY(p.server.writeFile(QStringLiteral("/site/logo.gif"), "GIF89a"));

    // Nothing has listed the remote side yet.
    QVERIFY(p.c().RemotePWD->text().isEmpty());
    p.t.dialogs().answerInputs({QStringLiteral("/site")});
    p.main.RemoteCD_Click();
    QCOMPARE(p.t.dialogs().calls().first().text, QStringLiteral("Enter directory to change to"));
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    QStringList dirs = itemsOf(p.c().RemoteDirectories);
    // The dot entries are taken out so that the compare holds whether or not the server's listing
    // has them.
    dirs.removeAll(QStringLiteral("."));
    dirs.removeAll(QStringLiteral(".."));
    QCOMPARE(dirs, (QStringList{QStringLiteral("images"), QStringLiteral("old")}));
    QStringList files = itemsOf(p.c().RemoteFiles);
    // Sorted by the test, so nothing is claimed about the order in which the files pane shows
    // them.
    files.sort();
    QCOMPARE(files, (QStringList{QStringLiteral("index.htm"), QStringLiteral("logo.gif")}));
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
    QVERIFY(!p.t.dialogs().busy());
}

void TestFilePanes::remoteEntryAttributes_data()
{
    QTest::addColumn<qint32>("attributes");
    QTest::addColumn<bool>("directory");
    QTest::newRow("directory bit") << qint32(16) << true;
    QTest::newRow("directory and read-only") << qint32(17) << true;
    // Zero has no directory bit, yet the entry goes to the directories. The rule is therefore not
    // just a test of bit 16, and simplifying it to that would break this row.
    QTest::newRow("zero") << qint32(0) << true;
    QTest::newRow("archive") << qint32(32) << false;
    QTest::newRow("read-only") << qint32(1) << false;
}

// Feeds one entry straight to the handler that a listing calls, so no server or login is needed,
// only a loaded window.
void TestFilePanes::remoteEntryAttributes()
{
    QFETCH(qint32, attributes);
    QFETCH(bool, directory);
    TestContext t;
    TransferForm& main = t.ctx().transfer();
    main.load();
    main.FTP_NextDirectoryEntry(QStringLiteral("entry"), attributes, 12.0);
    // Both lists are counted: the entry has to land in one of them and be missing from the other.
    QCOMPARE(main.controls().RemoteDirectories->count(), directory ? 1 : 0);
    QCOMPARE(main.controls().RemoteFiles->count(), directory ? 0 : 1);
}

// The path where everything works: each command changes the server and then refreshes the pane,
// which is checked on both sides. No step may beep or show a box.
void TestFilePanes::remoteCommands()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.makeDir(QStringLiteral("/site/empty")));
    QVERIFY(p.server.writeFile(QStringLiteral("/site/stale.htm"), "old"));
    // Typed without a slash. The label afterwards gives "/site", the full path, and not the text
    // that was typed.
    p.t.dialogs().answerInputs({QStringLiteral("site")});
    p.main.RemoteCD_Click();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));

    p.t.dialogs().answerInputs({QStringLiteral("new dir")});
    p.main.RemoteMD_Click();
    QVERIFY(p.server.exists(QStringLiteral("/site/new dir")));
    QVERIFY(itemsOf(p.c().RemoteDirectories).contains(QStringLiteral("new dir")));

    QVERIFY(selectItem(p.c().RemoteDirectories, QStringLiteral("empty")));
    p.main.RemoteRD_Click();
    QVERIFY(!p.server.exists(QStringLiteral("/site/empty")));
    QVERIFY(!itemsOf(p.c().RemoteDirectories).contains(QStringLiteral("empty")));

    QVERIFY(selectItem(p.c().RemoteFiles, QStringLiteral("stale.htm")));
    p.main.RemoteDEL_Click();
    QVERIFY(!p.server.exists(QStringLiteral("/site/stale.htm")));
    QVERIFY(!itemsOf(p.c().RemoteFiles).contains(QStringLiteral("stale.htm")));

    // Relative and parent paths.
    p.t.dialogs().answerInputs({QStringLiteral("new dir"), QStringLiteral("..")});
    // Two answers are queued, one for each CD: the first goes down into "new dir", the second back
    // up by "..".
    p.main.RemoteCD_Click();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site/new dir"));
    p.main.RemoteCD_Click();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    // Cancelled boxes do nothing.
    p.main.RemoteCD_Click();
    p.main.RemoteMD_Click();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
    QCOMPARE(p.t.dialogs().beeps(), 0);
}

// Each remote command is made to fail once. The window must report it and leave the label and the
// lists alone.
void TestFilePanes::remoteCommandFailures()
{
    Panes p;
    REQUIRE_PANES(p);
    // Writing the file also makes the folders above it, so "/site" and "full" exist after this
    // line.
    QVERIFY(p.server.writeFile(QStringLiteral("/site/full/inside.txt"), "x"));
    QVERIFY(p.server.writeFile(QStringLiteral("/site/vanishing.htm"), "x"));
    p.t.dialogs().answerInputs({QStringLiteral("/site")});
    p.main.RemoteCD_Click();
    const QStringList dirsBefore = itemsOf(p.c().RemoteDirectories);

    // The answers are used in order: the missing path goes to the CD box, "full" to the MD box
    // after it.
    p.t.dialogs().answerInputs({QStringLiteral("/no/such/dir"), QStringLiteral("full")});
    p.main.RemoteCD_Click();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    p.main.RemoteMD_Click(); // already there
    QVERIFY(selectItem(p.c().RemoteDirectories, QStringLiteral("full")));
    p.main.RemoteRD_Click(); // not empty
    QVERIFY(p.server.exists(QStringLiteral("/site/full/inside.txt")));
    // Deleted in the server's own folder on disk, behind the session's back, so the pane still
    // lists a file that is gone.
    QVERIFY(QFile::remove(p.server.localPath(QStringLiteral("/site/vanishing.htm"))));
    QVERIFY(selectItem(p.c().RemoteFiles, QStringLiteral("vanishing.htm")));
    p.main.RemoteDEL_Click();

    QCOMPARE(p.messages(),
             (QStringList{exclamationLine(QStringLiteral("Unable to change directory")),
                          exclamationLine(QStringLiteral("Unable to make remote directory")),
                          exclamationLine(QStringLiteral("Unable to remove remote directory")),
                          exclamationLine(QStringLiteral("Unable to delete remote file"))}));
    for (const Call& call : p.t.dialogs().messages())
        QCOMPARE(call.icon, MessageIcon::Exclamation);
    // Failures leave the lists as they were.
    QCOMPARE(itemsOf(p.c().RemoteDirectories), dirsBefore);
    // A failed delete doesn't refresh, so the name stays visible although the file no longer
    // exists.
    QVERIFY(itemsOf(p.c().RemoteFiles).contains(QStringLiteral("vanishing.htm")));
}

// An FTP command ends at its line break, so a name holding one would carry a second command to the
// server. Typed names and listed names both have to be refused, with the ordinary failure message.
void TestFilePanes::remoteCommandsRefuseControlCharacters()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.writeFile(QStringLiteral("/victim"), "still here"));
    QVERIFY(p.server.makeDir(QStringLiteral("/keepdir")));
    // Sent as it is, this would be read as two lines, the second being "DELE victim", which names
    // a file that really exists in the directory the session is in.
    const QString injected = QStringLiteral("x\r\nDELE victim");
    p.t.dialogs().answerInputs({injected, injected});
    p.main.RemoteCD_Click();
    p.main.RemoteMD_Click();
    // Names in the lists are the server's: a hostile one must not reach a command either.
    p.main.FTP_NextDirectoryEntry(QStringLiteral("d\r\nRMD keepdir"), 16, 0);
    // A bare line feed without a carriage return has to be refused as well. Attribute 32 puts this
    // entry among the files and 16 puts the others among the directories.
    p.main.FTP_NextDirectoryEntry(QStringLiteral("f\nDELE victim"), 32, 0);
    p.main.FTP_NextDirectoryEntry(QStringLiteral("g\nCWD keepdir"), 16, 0);
    QVERIFY(selectItem(p.c().RemoteDirectories, QStringLiteral("d\r\nRMD keepdir")));
    p.main.RemoteRD_Click();
    QVERIFY(selectItem(p.c().RemoteFiles, QStringLiteral("f\nDELE victim")));
    p.main.RemoteDEL_Click();
    QVERIFY(selectItem(p.c().RemoteDirectories, QStringLiteral("g\nCWD keepdir")));
    // Entering a directory by double-click is a separate way to the server, with its own title and
    // text for the failure.
    p.main.RemoteDirectories_DblClick();

    QCOMPARE(p.messages(),
             (QStringList{exclamationLine(QStringLiteral("Unable to change directory")),
                          exclamationLine(QStringLiteral("Unable to make remote directory")),
                          exclamationLine(QStringLiteral("Unable to remove remote directory")),
                          exclamationLine(QStringLiteral("Unable to delete remote file")),
                          QStringLiteral("Tolvine Error!|I couldn't change to that directory, be "
                                         "sure to check and be sure it's the correct path")}));
    // The messages alone wouldn't show that nothing was sent. The file, the directory, the working
    // directory and the full listing of the root together show that none of the hidden commands
    // ran and nothing new was made.
    QCOMPARE(p.server.readFile(QStringLiteral("/victim")), QByteArray("still here"));
    QVERIFY(p.server.exists(QStringLiteral("/keepdir")));
    QCOMPARE(p.main.ftp().workingDirectory(), QStringLiteral("/"));
    QCOMPARE(p.server.entries(QStringLiteral("/")),
             (QStringList{QStringLiteral("keepdir"), QStringLiteral("victim")}));
}

// Each double-click changes the directory and refreshes, so the next level's names are there to be
// opened in turn.
void TestFilePanes::remoteDirectoryDoubleClick()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.writeFile(QStringLiteral("/site/deeper/page.htm"), "x"));
    QVERIFY(p.server.makeDir(QStringLiteral("/site/doomed")));
    p.main.RefreshRemote();
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/"));

    QListWidget* dirs = p.c().RemoteDirectories;
    QVERIFY(enterOnItem(dirs, QStringLiteral("site")));
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    QVERIFY(enterOnItem(dirs, QStringLiteral("deeper")));
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site/deeper"));
    QCOMPARE(itemsOf(p.c().RemoteFiles), QStringList{QStringLiteral("page.htm")});

    p.t.dialogs().answerInputs({QStringLiteral("/site")});
    p.main.RemoteCD_Click();
    // Removed on disk after the CD had listed it, so the next double-click aims at a directory
    // that no longer exists.
    QVERIFY(QDir().rmdir(p.server.localPath(QStringLiteral("/site/doomed"))));
    QVERIFY(selectItem(dirs, QStringLiteral("doomed")));
    p.main.RemoteDirectories_DblClick();
    const QList<Call> boxes = p.t.dialogs().messages();
    // Checked before the box is read: a failing compare returns, so the indexing below isn't
    // reached with an empty list.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Tolvine Error!"));
    QCOMPARE(boxes[0].text, QStringLiteral("I couldn't change to that directory, be sure to check "
                                           "and be sure it's the correct path"));
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(p.c().RemotePWD->text(), QStringLiteral("/site"));
    QVERIFY(itemsOf(dirs).contains(QStringLiteral("doomed")));
}

void TestFilePanes::remoteCommandsWithoutSelectionBeep()
{
    Panes p;
    REQUIRE_PANES(p);
    QVERIFY(p.server.makeDir(QStringLiteral("/keep")));
    QVERIFY(p.server.writeFile(QStringLiteral("/keep.txt"), "x"));
    // Before any refresh the remote lists are empty; after one, nothing is selected.
    p.main.RemoteRD_Click();
    p.main.RemoteDEL_Click();
    p.main.ToLocal_Click();
    p.main.RefreshRemote();
    p.c().RemoteRD->click();
    p.c().RemoteDEL->click();
    // Three from the direct calls before the refresh and two from the buttons after it. Fetching
    // with nothing selected beeps just as RD and DEL do.
    QCOMPARE(p.t.dialogs().beeps(), 5);
    COMPARE_MESSAGES(p.t.dialogs(), QStringList());
    QVERIFY(p.server.exists(QStringLiteral("/keep")));
    QVERIFY(p.server.exists(QStringLiteral("/keep.txt")));
}

// Supplies main() with an application object, which the widgets need. The include after it brings
// in the generated meta-object code, because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestFilePanes)
#include "test_filepanes.moc"
