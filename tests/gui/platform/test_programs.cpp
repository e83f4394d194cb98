// The text editor a file opens in, tried in the desktop's order against a made-up desktop: its
// own XDG folders, desktop entries and programs that write down the arguments they were given.

#include "gui/platform/desktopapps.h"
#include "gui/platform/plaintextwindow.h"
#include "gui/platform/programs.h"
#include "support/gui/testcontext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvine;

namespace {

constexpr int kStartTimeoutMs = 10000;

// A folder laid out like a desktop: bin/ for programs, config/ and data/ for the XDG files.
class FakeDesktop
{
public:
    FakeDesktop()
    {
        // mkpath() makes missing parents too, so data/applications also gives data. The member
        // temp_ already exists here, since members are built before the constructor's body runs.
        for (const char* dir : {"bin", "config", "data/applications", "files"})
            QDir(root()).mkpath(QString::fromLatin1(dir));
        // The lists name only folders inside the temporary one, so lookups through them do not
        // depend on what the machine has installed.
        env.configDirs = {root() + QStringLiteral("/config")};
        env.dataDirs = {root() + QStringLiteral("/data")};
        env.searchPath = {bin()};
    }

    QString root() const { return temp_.path(); }
    QString bin() const { return root() + QStringLiteral("/bin"); }

    // A program that writes its arguments, one a line, to NAME.args beside itself.
    QString addRecorder(const QString& name)
    {
        const QString path = bin() + QLatin1Char('/') + name;
        // The arguments go to a temporary name that is then renamed, so once ran() sees the .args
        // file it is complete. Writing it directly would let a test read half a list.
        tolvine::test::writeFile(
            path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                  "mv \"$0.args.tmp\" \"$0.args\"\n");
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }
    // The body follows the common header and must bring its own line ends, as in "Exec=guiedit
    // %f\nTerminal=true\n".
    void addEntry(const QString& id, const QByteArray& body)
    {
        tolvine::test::writeFile(root() + QStringLiteral("/data/applications/") + id,
                                 "[Desktop Entry]\nType=Application\nName=Test Editor\n" + body);
    }
    // Several ids are separated by ';' and stand in order of preference.
    void setDefault(const QByteArray& ids)
    {
        tolvine::test::writeFile(root() + QStringLiteral("/config/mimeapps.list"),
                                 "[Default Applications]\ntext/plain=" + ids + "\n");
    }
    // The arguments the program was started with, once it has run.
    static QStringList argumentsOf(const QString& program)
    {
        // Only the last line end is cut off, so "-e\nfile\n" gives two words and no empty third
        // one. A program started without arguments gives a list holding one empty string, not an
        // empty list.
        QByteArray bytes = tolvine::test::readFile(program + QStringLiteral(".args"));
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        return QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    }
    static bool ran(const QString& program)
    {
        return QFile::exists(program + QStringLiteral(".args"));
    }

    // Tests fill in the remaining fields before they build SystemPrograms from it.
    DesktopEnvironment env;

private:
    // Deletes the whole desktop, recorded arguments included, when the test ends.
    QTemporaryDir temp_;
};

// Finds a built-in text window that is on screen. Closed or hidden ones are passed over, so null
// means that none is showing, even if an object still exists.
PlainTextWindow* ownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<PlainTextWindow*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

} // namespace

class TestPrograms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void editorTriedInTheDesktopsOrder_data();
    void editorTriedInTheDesktopsOrder();
    void ownWindowWhenNoEditorStarts_data();
    void ownWindowWhenNoEditorStarts();
    void addressGoesToItsSchemesHandler();
    void defaultsInTheDesktopsOrder();
};

// Qt Test runs this after each test function and each data row, failed ones too. A window left
// open would otherwise be found by ownWindow() in the next row.
void TestPrograms::cleanup()
{
    // topLevelWidgets() returns a list of its own, so deleting a window does not upset the loop.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<PlainTextWindow*>(widget))
            delete widget;
}

void TestPrograms::editorTriedInTheDesktopsOrder_data()
{
    QTest::addColumn<QByteArray>("entries"); // "<id>|<body>" pairs, ';' between them
    QTest::addColumn<QByteArray>("defaults");
    QTest::addColumn<QString>("visual");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("terminal");
    // Who must run, and with what words before the file (%B is the fake bin folder).
    QTest::addColumn<QString>("runs");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("asUrl");

    // $VISUAL, $EDITOR and a terminal are all present here, so the row also shows that the default
    // application goes before them.
    QTest::newRow("default application, its Exec line's words")
        << QByteArray("guiedit.desktop|Exec=guiedit --new-window %f\n")
        << QByteArray("guiedit.desktop") << "visualedit"
        << "editoredit" << true << "guiedit" << QStringList{"--new-window"} << false;
    // The quotes group the words and are then removed: "--title=Text Editor" arrives as one
    // argument, blank included.
    QTest::newRow("file given as a URL for %U, quoted words kept whole")
        << QByteArray("guiedit.desktop|Exec=guiedit \"--title=Text Editor\" %U\n")
        << QByteArray("guiedit.desktop") << ""
        << "" << false << "guiedit" << QStringList{"--title=Text Editor"} << true;
    // The file's escapes come off first, then the quoting's: \\" in the file is a quote in
    // the word, \\\\ a backslash.
    QTest::newRow("escaped quotes inside quotes")
        << QByteArray(R"x(guiedit.desktop|Exec=guiedit "--title=say \\"hi\\"" %f)x"
                      "\n")
        << QByteArray("guiedit.desktop") << ""
        << "" << false << "guiedit" << QStringList{R"(--title=say "hi")"} << false;
    // The raw string holds the characters just as they stand in the file. a\\\\b is halved twice,
    // to a\\b and then a\b; \\$5 becomes \$5 and then $5.
    QTest::newRow("escaped backslash, dollar and backtick inside quotes")
        << QByteArray(R"x(guiedit.desktop|Exec=guiedit "--dir=a\\\\b" "--cost=\\$5 \\`x\\`" %f)x"
                      "\n")
        << QByteArray("guiedit.desktop") << ""
        << "" << false << "guiedit" << QStringList{R"(--dir=a\b)", "--cost=$5 `x`"} << false;
    QTest::newRow("no field code: the file goes last")
        << QByteArray("guiedit.desktop|Exec=guiedit\n") << QByteArray("guiedit.desktop") << ""
        << "" << false << "guiedit" << QStringList{} << false;
    // Both entries exist, but the program named by the first is not in bin. The choice therefore
    // has to look past the entry to the program on its Exec line.
    QTest::newRow("first default not installed: the next one")
        << QByteArray("gone.desktop|Exec=not-installed %f\n;guiedit.desktop|Exec=guiedit %f\n")
        << QByteArray("gone.desktop;guiedit.desktop") << ""
        << "" << false << "guiedit" << QStringList{} << false;
    // The terminal is handed -e and then the editor's full path, with the file as the last word.
    QTest::newRow("entry for a terminal runs in one")
        << QByteArray("termedit.desktop|Exec=guiedit %f\nTerminal=true\n")
        << QByteArray("termedit.desktop") << ""
        << "" << true << "x-terminal-emulator" << QStringList{"-e", "%B/guiedit"} << false;
    // $EDITOR is set as well, so the row also shows that $VISUAL comes first. Its value is split
    // into words: the program is looked up in bin and -n stays a separate argument.
    QTest::newRow("no default: $VISUAL with its words in a terminal")
        << QByteArray() << QByteArray() << "visualedit -n"
        << "editoredit" << true << "x-terminal-emulator" << QStringList{"-e", "%B/visualedit", "-n"}
        << false;
    QTest::newRow("$VISUAL not installed: $EDITOR")
        << QByteArray() << QByteArray() << "not-installed"
        << "editoredit" << true << "x-terminal-emulator" << QStringList{"-e", "%B/editoredit"}
        << false;
}

void TestPrograms::editorTriedInTheDesktopsOrder()
{
    QFETCH(QByteArray, entries);
    QFETCH(QByteArray, defaults);
    QFETCH(QString, visual);
    QFETCH(QString, editor);
    QFETCH(bool, terminal);
    QFETCH(QString, runs);
    QFETCH(QStringList, before);
    QFETCH(bool, asUrl);

    FakeDesktop desktop;
    // All three editors are installed in every row, so a wrong choice would leave an .args file
    // behind and be caught below.
    for (const char* name : {"guiedit", "visualedit", "editoredit"})
        desktop.addRecorder(QString::fromLatin1(name));
    // This recorder only notes its arguments and does not start the editor named in them. In the
    // terminal rows the editor itself must therefore show no sign of having run.
    if (terminal)
        desktop.addRecorder(QStringLiteral("x-terminal-emulator"));
    // Entries are parted at ';', so a body in the table cannot contain one. Without entries,
    // split() still yields one empty piece, which is skipped.
    for (const QByteArray& entry : entries.split(';')) {
        if (entry.isEmpty())
            continue;
        // Cut at the first '|': "guiedit.desktop|Exec=guiedit\n" gives the id guiedit.desktop and
        // the body after the bar.
        const qsizetype bar = entry.indexOf('|');
        desktop.addEntry(QString::fromLatin1(entry.left(bar)), entry.mid(bar + 1));
    }
    if (!defaults.isEmpty())
        desktop.setDefault(defaults);
    desktop.env.visual = visual;
    desktop.env.editor = editor;

    // Blanks, quotes and a shell's special characters in the name reach the editor as they are.
    const QString file = desktop.root() + QStringLiteral("/files/read me's \"$(id)\";.hlp");
    tolvine::test::writeFile(file, "read me\n");
    SystemPrograms programs(desktop.env);
    QVERIFY(programs.openInEditor(file, EditorUse::View));

    const QString program = desktop.bin() + QLatin1Char('/') + runs;
    // openInEditor() reports only that a program was started; the program writes its file in its
    // own time.
    QTRY_VERIFY_WITH_TIMEOUT(FakeDesktop::ran(program), kStartTimeoutMs);
    QStringList expected;
    for (const QString& word : before)
        expected << QString(word).replace(QStringLiteral("%B"), desktop.bin());
    // For %U the blanks and quotes in the name must be percent-encoded, which FullyEncoded does
    // for the expected value as well.
    expected << (asUrl ? QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) : file);
    QCOMPARE(FakeDesktop::argumentsOf(program), expected);
    // Only the first way that starts is taken.
    for (const char* other : {"guiedit", "visualedit", "editoredit", "x-terminal-emulator"}) {
        const QString path = desktop.bin() + QLatin1Char('/') + QLatin1String(other);
        if (path != program)
            QVERIFY2(!FakeDesktop::ran(path), other);
    }
    // The built-in window is the last resort and must not open beside an editor that started.
    QVERIFY(!ownWindow());
}

void TestPrograms::ownWindowWhenNoEditorStarts_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("visual");
    QTest::newRow("read-me: read only") << false << QString();
    QTest::newRow("sites list: edited and saved") << true << QString();
    // An editor for a terminal, and no terminal to run it in.
    QTest::newRow("$VISUAL without a terminal") << true << QStringLiteral("visualedit");
}

void TestPrograms::ownWindowWhenNoEditorStarts()
{
    QFETCH(bool, editable);
    QFETCH(QString, visual);
    FakeDesktop desktop;
    // The editor is installed in every row but must never run: the first two rows leave $VISUAL
    // unset, and the third has no x-terminal-emulator to run it in.
    desktop.addRecorder(QStringLiteral("visualedit"));
    // A default whose program is missing leads nowhere either.
    desktop.addEntry(QStringLiteral("gone.desktop"), "Exec=not-installed %f\n");
    desktop.setDefault("gone.desktop");
    desktop.env.visual = visual;
    const QString file = desktop.root() + QStringLiteral("/files/sites.txt");
    tolvine::test::writeFile(file, "http://one.example\r\nhttp://two.example\r\n");

    SystemPrograms programs(desktop.env);
    QVERIFY(programs.openInEditor(file, editable ? EditorUse::Edit : EditorUse::View));
    PlainTextWindow* window = ownWindow();
    QVERIFY(window);
    // The editor's text has plain \n line ends although the file on disk has \r\n. The saves below
    // must turn them back.
    QCOMPARE(window->editor()->toPlainText(),
             QStringLiteral("http://one.example\nhttp://two.example\n"));
    QCOMPARE(window->editor()->isReadOnly(), !editable);
    // The button is looked up by object name; a read-only window must not have one at all.
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("save")) != nullptr, editable);
    QVERIFY(!FakeDesktop::ran(desktop.bin() + QStringLiteral("/visualedit")));

    // Asked again, the same window comes forward.
    QVERIFY(programs.openInEditor(file, editable ? EditorUse::Edit : EditorUse::View));
    QCOMPARE(ownWindow(), window);

    if (!editable) {
        window->close();
        // Looking at a file must leave it byte for byte as it was, \r\n included.
        QCOMPARE(tolvine::test::readFile(file),
                 QByteArray("http://one.example\r\nhttp://two.example\r\n"));
        return;
    }
    // Typed into and saved: the file's own line ends stay.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Moves the cursor to the end, as typing goes in at the cursor. The file ends with a line end,
    // so the third address starts on a line of its own.
    QTest::keyClick(window->editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(window->editor(), QStringLiteral("http://three.example"));
    // Ctrl+S goes in at the native window, as a key from the keyboard would.
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(tolvine::test::readFile(file),
             QByteArray("http://one.example\r\nhttp://two.example\r\nhttp://three.example"));
    // Changes left unsaved are saved when the window closes.
    QTest::keyClick(window->editor(), Qt::Key_Return);
    window->findChild<QPushButton*>(QStringLiteral("close"))->click();
    // Read straight after the click, so the save has to be finished before click() returns. The
    // Return typed above adds exactly one \r\n.
    QCOMPARE(tolvine::test::readFile(file),
             QByteArray("http://one.example\r\nhttp://two.example\r\nhttp://three.example\r\n"));
    // The window may take longer to leave the screen, so this is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!ownWindow(), kStartTimeoutMs);
}

void TestPrograms::addressGoesToItsSchemesHandler()
{
    FakeDesktop desktop;
    const QString client = desktop.addRecorder(QStringLiteral("telnetclient"));
    desktop.addEntry(QStringLiteral("telnetclient.desktop"), "Exec=telnetclient --connect %u\n");
    // Written by hand because setDefault() only covers text/plain. A link's program is found under
    // x-scheme-handler/ followed by the scheme, here telnet.
    tolvine::test::writeFile(
        desktop.root() + QStringLiteral("/config/mimeapps.list"),
        "[Default Applications]\nx-scheme-handler/telnet=telnetclient.desktop\n");
    SystemPrograms programs(desktop.env);

    // No program for ftp: links: said so, nothing started (no xdg-open failing unseen).
    QVERIFY(!programs.openWithSystem(QStringLiteral("ftp://127.0.0.1:2121/")));
    QVERIFY(programs.openWithSystem(QStringLiteral("telnet://127.0.0.1:2323")));
    QTRY_VERIFY_WITH_TIMEOUT(FakeDesktop::ran(client), kStartTimeoutMs);
    // %u takes the address unchanged as one argument after --connect.
    QCOMPARE(FakeDesktop::argumentsOf(client),
             (QStringList{QStringLiteral("--connect"), QStringLiteral("telnet://127.0.0.1:2323")}));
}

void TestPrograms::defaultsInTheDesktopsOrder()
{
    // The user's lists before the system's, a desktop's own list before the general one, the
    // defaults before added associations, the applications' cache last; removed ones dropped.
    FakeDesktop desktop;
    // One folder plays the system's part for both settings and data. It is appended after the
    // user's folders, and that position gives it the lower rank.
    const QString system = desktop.root() + QStringLiteral("/system");
    QDir().mkpath(system + QStringLiteral("/applications"));
    desktop.env.configDirs << system;
    desktop.env.dataDirs << system;
    // The desktop's name picks the file that is read first: xfce leads to xfce-mimeapps.list.
    desktop.env.desktops = {QStringLiteral("xfce")};
    tolvine::test::writeFile(desktop.root() + QStringLiteral("/config/xfce-mimeapps.list"),
                             "[Default Applications]\ntext/plain=desktops.desktop\n");
    // The added association stands above the defaults in this file yet must come after them in the
    // result, even after those of the system's list. The section decides, not the place in the
    // file. The text/html line must not show up.
    tolvine::test::writeFile(
        desktop.root() + QStringLiteral("/config/mimeapps.list"),
        "[Added Associations]\ntext/plain=added.desktop;\n"
        "[Default Applications]\ntext/plain=users.desktop;\ntext/html=other.desktop\n"
        "[Removed Associations]\ntext/plain=unwanted.desktop\n");
    // users.desktop is named here a second time but may appear only once in the result, at its
    // earlier place.
    tolvine::test::writeFile(system + QStringLiteral("/mimeapps.list"),
                             "[Default Applications]\ntext/plain=systems.desktop;users.desktop\n");
    // The user's removal also covers what the system's cache offers: unwanted.desktop is dropped
    // and cached.desktop stays.
    tolvine::test::writeFile(system + QStringLiteral("/applications/mimeinfo.cache"),
                             "[MIME Cache]\ntext/plain=unwanted.desktop;cached.desktop;\n");
    // No desktop entry was written for these ids, so the list is built from the association files
    // alone, without a check that the applications exist.
    QCOMPARE(defaultApplications(QStringLiteral("text/plain"), desktop.env),
             (QStringList{"desktops.desktop", "users.desktop", "systems.desktop", "added.desktop",
                          "cached.desktop"}));
}

QTEST_MAIN(TestPrograms)
#include "test_programs.moc"
