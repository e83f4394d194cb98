/*
 * Tests the run that writes tolvine.htm from the setup window's choices, reports it in a message
 * box and then opens the FTP login. The tests set the controls, press the button or call its
 * handler, and compare the file on disk with stored pages. Scripted dialogs record the boxes, so
 * no one has to answer them. Order matters throughout: the page must be complete before the box
 * appears and the login comes after it, while a failed write must end the run before the login is
 * loaded.
 */
#include "base/system/clock.h"
#include "gui/platform/dialogs.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "support/base/pagefixture.h"
#include "support/gui/testcontext.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace tolvine;
using Call = tolvine::test::ScriptedDialogs::Call;

namespace {

const QString kGeneratedTitle = QStringLiteral("Tolvine Generation stage");

// The expected page depends on the context's time, so pass the same context that generated the
// page.
QByteArray fixture(const QString& name, const tolvine::test::TestContext& t)
{
    return tolvine::test::pageFixture(name, t.now);
}

// The box's text is compared whole, path included, so a change to the program's wording has to be
// repeated here.
QString generatedText(const QString& page)
{
    return QStringLiteral("You're page was generated and was saved to file ") +
           QDir::toNativeSeparators(page) +
           QStringLiteral(
               ". The next step in the process is to provide you're FTP site information "
               "and most importantly the destination path on the server. THIS MUST BE "
               "CORRECT. If it's not correct, it could cause a considerable delay in "
               "processing.");
}

// A context whose footer lines do not depend on the build's own maker texts.
void useTestMaker(tolvine::test::TestContext& t)
{
    t.ctx().settings().makerCredit = QStringLiteral("by the test maker");
    t.ctx().settings().makerHomePage = QStringLiteral("http://maker.example/");
}

// Null and empty differ for the two texts: a null one leaves the control alone, while "" is set
// and clears it.
struct Choices
{
    QString title = QString(); // null keeps the design's title
    bool available = true;
    bool web = false;
    bool ftp = false;
    bool telnet = false;
    bool extra = false;
    QString bodyText = QString(); // null keeps the design's text
};

// Sets the window up the way a user would, through its controls.
void choose(PageMakeForm& form, const Choices& choices)
{
    auto& c = form.controls();
    if (!choices.title.isNull())
        c.txtpagetitle->setText(choices.title);
    (choices.available ? c.ophome : c.opnohome)->click();
    // A click toggles a link box, so only wanted boxes are clicked and they must start unticked.
    // Calling this twice with the same link on one form would turn it off again.
    if (choices.web)
        c.opweblink->click();
    if (choices.ftp)
        c.opftplink->click();
    if (choices.telnet)
        c.optelnetlink->click();
    if (choices.extra)
        c.inlinehtml->click();
    if (!choices.bodyText.isNull())
        c.bodytext->setPlainText(choices.bodyText);
}

// Limits the size of any file this process writes, as a full disk would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the program can report.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal's old handling returns, so there is no moment with
        // a low limit and a deadly signal.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit a second time, perhaps while another object still relies on
    // it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

} // namespace

// Lets the test table store a Choices value. The macro specialises a Qt template and so has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Choices)

class TestPageGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageMatchesFixture_data();
    void pageMatchesFixture();
    void secondRunReplacesFirstPage();
    void addressIsReadAtEveryRun();
    void unwritablePageStopsBeforeLogin_data();
    void unwritablePageStopsBeforeLogin();
};

void TestPageGenerator::pageMatchesFixture_data()
{
    QTest::addColumn<Choices>("choices");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("file");
    // The number of \r\n line ends in the page.
    QTest::addColumn<int>("lines");

    const QString ip = QStringLiteral("192.0.2.44");
    QTest::newRow("defaults") << Choices{} << ip << "defaults.htm" << 20;
    // The page loses its address line, 20 - 1 = 19, and the three ticked links add nothing.
    QTest::newRow("not available drops stamp and links")
        << Choices{.available = false, .web = true, .ftp = true, .telnet = true} << ip
        << "notavailable-all-links.htm" << 19;
    QTest::newRow("not available drops a link but keeps extra HTML")
        << Choices{.available = false,
                   .web = true,
                   .extra = true,
                   .bodyText = QStringLiteral("<p>Back at 8</p>")}
        << ip << "notavailable-web-extra.htm" << 19;
    // Each link adds one line to the default page: 20 + 3 = 23.
    QTest::newRow("all links in order web, FTP, telnet")
        << Choices{.web = true, .ftp = true, .telnet = true} << ip << "all-links.htm" << 23;
    QTest::newRow("one link") << Choices{.web = true} << ip << "web-link.htm" << 21;
    QTest::newRow("extra HTML with the design text")
        << Choices{.extra = true} << ip << "extra-default.htm" << 20;
    // Empty text still takes up a line, so the count stays at 20.
    QTest::newRow("extra HTML empty")
        << Choices{.extra = true, .bodyText = QStringLiteral("")} << ip << "extra-empty.htm" << 20;
    // The four lines of text, the blank one included, replace the single line that an empty text
    // takes: 20 - 1 + 4 = 23. Their \n ends must come out as \r\n to be counted.
    QTest::newRow("extra HTML of several lines")
        << Choices{.extra = true,
                   .bodyText =
                       QStringLiteral("<H3>Welcome!</H3>\n<p>Servers up from 8 to 22 h.</p>\n"
                                      "\n<p>Mail me: me@example.com</p>")}
        << ip << "extra-lines.htm" << 23;
    QTest::newRow("extra HTML text ignored while unticked")
        << Choices{.bodyText = QStringLiteral("<p>not wanted</p>")} << ip << "defaults.htm" << 20;
    QTest::newRow("title written unescaped")
        << Choices{.title = QStringLiteral("Tom & Jerry <BBS> & \"more\"")} << ip
        << "title-specials.htm" << 20;
    QTest::newRow("title in UTF-8")
        << Choices{.title = QStringLiteral("Café Zoë – BBS")} << ip << "title-utf8.htm" << 20;
    // Without an address the links are still written, which keeps the count at 23.
    QTest::newRow("empty address") << Choices{.web = true, .ftp = true, .telnet = true} << QString()
                                   << "empty-address.htm" << 23;
    QTest::newRow("IPv6 address bracketed in links")
        << Choices{.web = true, .ftp = true, .telnet = true} << QStringLiteral("2001:db8::1")
        << "ipv6.htm" << 23;
}

void TestPageGenerator::pageMatchesFixture()
{
    QFETCH(Choices, choices);
    QFETCH(QString, address);
    QFETCH(QString, file);
    QFETCH(int, lines);

    tolvine::test::TestContext t;
    useTestMaker(t);
    // The test context stands for no address with the real one; this row wants a control
    // that really answers "".
    t.ctx().platform().localAddress = [&address] { return address; };
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    choose(form, choices);

    // While the box is open the page is complete and the login dialog not yet shown.
    bool pageClosedBeforeBox = false;
    // Both flags start with the failing value, so the checks below also fail if the box never
    // opens.
    bool loginBeforeBox = true;
    t.dialogs().onMessage = [&](const Call&) {
        // This runs while the button's handler is still waiting on the box. Reading from disk
        // shows that the page has really been written out by then.
        pageClosedBeforeBox = tolvine::test::readFile(
                                  t.driveC() + QStringLiteral("/tolvine.htm")) == fixture(file, t);
        loginBeforeBox = t.ctx().ftpLogin().isVisible();
    };
    form.controls().cmdsendok->click();

    const QByteArray page = tolvine::test::readFile(t.driveC() + QStringLiteral("/tolvine.htm"));
    QCOMPARE(page, fixture(file, t));
    // Counted apart from the comparison above, so a stored page with wrong line ends would be
    // noticed too.
    QCOMPARE(page.count("\r\n"), lines);
    QVERIFY(pageClosedBeforeBox);
    QVERIFY(!loginBeforeBox);
    QCOMPARE(t.ctx().state().IPAddress, address);

    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kGeneratedTitle);
    QCOMPARE(boxes[0].text, generatedText(t.driveC() + QStringLiteral("/tolvine.htm")));
    QCOMPARE(boxes[0].icon, MessageIcon::Information);
    QVERIFY(t.ctx().ftpLogin().isVisible());
    QVERIFY(form.isVisible());
}

void TestPageGenerator::secondRunReplacesFirstPage()
{
    tolvine::test::TestContext t;
    useTestMaker(t);
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    const QString path = t.driveC() + QStringLiteral("/tolvine.htm");
    // A longer page first, so a page that was not truncated would show its tail.
    choose(form, Choices{.web = true, .ftp = true, .telnet = true});
    form.cmdsendok_Click();
    QCOMPARE(tolvine::test::readFile(path), fixture(QStringLiteral("all-links.htm"), t));

    // A second click unticks the three boxes, which brings the form back to the default choices.
    for (QCheckBox* box :
         {form.controls().opweblink, form.controls().opftplink, form.controls().optelnetlink})
        box->click();
    form.cmdsendok_Click();
    QCOMPARE(tolvine::test::readFile(path), fixture(QStringLiteral("defaults.htm"), t));
    // Hidden files are listed too, so a temporary file left behind by either run would show up.
    QCOMPARE(QDir(t.driveC()).entryList(QDir::Files | QDir::Hidden), QStringList{"tolvine.htm"});
    QCOMPARE(t.dialogs().messages().size(), 2);
    QVERIFY(t.ctx().ftpLogin().isVisible());
}

void TestPageGenerator::addressIsReadAtEveryRun()
{
    tolvine::test::TestContext t;
    useTestMaker(t);
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    form.displayIP_Click();
    QCOMPARE(form.controls().lblnetstatus->text(), QStringLiteral("192.0.2.44"));

    // The address changes after the window has shown the old one, so a generator that reused the
    // displayed or stored value would fail.
    t.localAddress = QStringLiteral("198.51.100.7");
    // Taken before the run, to compare with afterwards.
    const qint16 step = t.ctx().state().setupstep;
    const QString caption = form.window()->windowTitle();
    form.cmdsendok_Click();

    QVERIFY(tolvine::test::readFile(t.driveC() + QStringLiteral("/tolvine.htm"))
                .contains("IP STAMP :  [198.51.100.7]"));
    QCOMPARE(t.ctx().state().IPAddress, QStringLiteral("198.51.100.7"));
    // Only "Display IP Address" shows the address; the generator leaves the window alone.
    QCOMPARE(form.controls().lblnetstatus->text(), QStringLiteral("192.0.2.44"));
    QCOMPARE(t.ctx().state().setupstep, step);
    QCOMPARE(form.window()->windowTitle(), caption);
}

void TestPageGenerator::unwritablePageStopsBeforeLogin_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("folder under a regular file") << "under file";
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("disk full") << "full";
}

void TestPageGenerator::unwritablePageStopsBeforeLogin()
{
    QFETCH(QString, how);
    tolvine::test::TestContext t;
    useTestMaker(t);

    QString folder = t.driveC();
    const QByteArray oldPage = "<HTML>old page</HTML>\r\n";
    if (how == QLatin1String("under file")) {
        // A regular file stands where the folder should be, so no page can be created beneath it.
        tolvine::test::writeFile(t.driveC() + QStringLiteral("/plain"), "not a folder");
        folder = t.driveC() + QStringLiteral("/plain");
    } else if (how == QLatin1String("missing")) {
        folder = t.driveC() + QStringLiteral("/missing");
    } else {
        // The read-only and full rows start with a page already there, to show that a failed run
        // leaves it untouched.
        tolvine::test::writeFile(folder + QStringLiteral("/tolvine.htm"), oldPage);
    }
    // Points the generator at this row's folder, so it has to be set before the button's handler
    // runs.
    qputenv("TOLVINE_DRIVE_C", folder.toLocal8Bit());
    const QString page = folder + QStringLiteral("/tolvine.htm");

    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    if (how == QLatin1String("read-only")) {
        // Skips this row only; the other rows still run as root.
        if (geteuid() == 0)
            QSKIP("permissions do not stop root from writing");
        // The folder can be read and entered, but no file in it can be created or replaced. The
        // old page itself stays writable, yet the run must still fail, so the page may not simply
        // be overwritten in place.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        form.cmdsendok_Click();
        // Given back at once, as the last part of the test writes into this folder again.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (how == QLatin1String("full")) {
        // The page is longer than 64 bytes, so its write fails partway. The limit ends with this
        // block, which lets the later run write a whole page.
        FileSizeLimit limit(64);
        form.cmdsendok_Click();
    } else {
        form.cmdsendok_Click();
    }

    const QList<Call> boxes = t.dialogs().messages();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, MessageIcon::Critical);
    QCOMPARE(boxes[0].title, kProgramTitle);
    const QString lead = QStringLiteral("The link page could not be written to %1.\n\n")
                             .arg(QDir::toNativeSeparators(page));
    QVERIFY2(boxes[0].text.startsWith(lead), qPrintable(boxes[0].text));
    // The reason's wording depends on the system, so only its presence after the fixed opening is
    // checked.
    QVERIFY2(boxes[0].text.size() > lead.size(), "the box gives no reason");

    // Stricter than asking whether it is visible: the login form must not even have been loaded.
    QVERIFY(!t.ctx().ftpLogin().isLoaded());
    // The address is read and stored even though the write fails.
    QCOMPARE(t.ctx().state().IPAddress, QStringLiteral("192.0.2.44"));
    QVERIFY(form.isVisible());
    if (how == QLatin1String("read-only") || how == QLatin1String("full")) {
        // The old page survives whole, with no half-written file beside it.
        QCOMPARE(tolvine::test::readFile(page), oldPage);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"tolvine.htm"});
    } else {
        QVERIFY(!QFile::exists(page));
    }

    // Once the folder can be written again, the same window generates as usual.
    if (how != QLatin1String("under file") && how != QLatin1String("missing")) {
        form.cmdsendok_Click();
        QCOMPARE(tolvine::test::readFile(page), fixture(QStringLiteral("defaults.htm"), t));
        QVERIFY(t.ctx().ftpLogin().isVisible());
    }
}

QTEST_MAIN(TestPageGenerator)
#include "test_pagegenerator.moc"
