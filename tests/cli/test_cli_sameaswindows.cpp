// The page publish writes is the page the setup window writes, byte for byte, for the same
// settings, address and moment.

#include "gui/setup/pagemakeform.h"
#include "support/base/cliprocess.h"
#include "support/base/pagefixture.h"
#include "support/gui/testcontext.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

using namespace tolvine::test;

// Runs one set of choices through two front ends, the setup form driven by its controls and the
// publish command run as a process, and compares the pages they write. samePage_data() supplies
// the choices and the name of a fixture. samePage() fills in the form first, then runs the command
// with its clock set to the moment of the form's context. Both results are compared with the page
// built from the fixture, so an error that the two share fails as well.
class TestCliSameAsWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void samePage_data();
    void samePage();
};

void TestCliSameAsWindows::samePage_data()
{
    QTest::addColumn<QString>("title"); // null: the window's own
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("links");
    QTest::addColumn<QString>("extraHtml"); // null: none
    QTest::addColumn<QString>("fixture");

    QTest::newRow("defaults") << QString() << true << false << QString()
                              << QStringLiteral("defaults.htm");
    QTest::newRow("all links") << QString() << true << true << QString()
                               << QStringLiteral("all-links.htm");
    QTest::newRow("title written unescaped")
        << QStringLiteral("Tom & Jerry <BBS> & \"more\"") << true << false << QString()
        << QStringLiteral("title-specials.htm");
    QTest::newRow("not available")
        << QString() << false << true << QString() << QStringLiteral("notavailable-all-links.htm");
    QTest::newRow("extra HTML over lines")
        << QString() << true << false
        << QStringLiteral("<H3>Welcome!</H3>\n<p>Servers up from 8 to 22 h.</p>\n\n"
                          "<p>Mail me: me@example.com</p>")
        << QStringLiteral("extra-lines.htm");
}

void TestCliSameAsWindows::samePage()
{
    QFETCH(QString, title);
    QFETCH(bool, available);
    QFETCH(bool, links);
    QFETCH(QString, extraHtml);
    QFETCH(QString, fixture);

    // The window, through its controls.
    tolvine::test::TestContext t;
    tolvine::PageMakeForm& form = t.ctx().pagemake();
    form.show();
    auto& c = form.controls();
    // A null title leaves the field as the form filled it, and the command then gets no --title
    // either, so such a row compares the two defaults.
    if (!title.isNull())
        c.txtpagetitle->setText(title);
    (available ? c.ophome : c.opnohome)->click();
    if (links) {
        // click() toggles a box instead of setting it, so the boxes are taken to start unchecked.
        for (QCheckBox* box : {c.opweblink, c.opftplink, c.optelnetlink})
            box->click();
    }
    if (!extraHtml.isNull()) {
        c.inlinehtml->click();
        c.bodytext->setPlainText(extraHtml);
    }
    form.cmdsendok_Click();
    const QByteArray windows = readFile(t.driveC() + QStringLiteral("/tolvine.htm"));
    QVERIFY(!windows.isEmpty());

    // The command, with the same choices.
    CliRunner runner;
    runner.fixedTime = t.now;
    QStringList args{QStringLiteral("publish"), QStringLiteral("--no-upload"),
                     QStringLiteral("--address"), QStringLiteral("192.0.2.44")};
    if (!title.isNull())
        args << QStringLiteral("--title") << title;
    if (!available)
        args << QStringLiteral("--not-available");
    if (links)
        args << QStringLiteral("--web") << QStringLiteral("--ftp") << QStringLiteral("--telnet");
    if (!extraHtml.isNull()) {
        const QString file = runner.root() + QStringLiteral("/extra.html");
        // The file ends in a line feed that the window's text doesn't have; the page must come out
        // the same all the same.
        writeFile(file, extraHtml.toUtf8() + '\n');
        args << QStringLiteral("--html-file") << file;
    }
    const CliResult r = runner.run(args);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));

    // Both against the byte-exact page, not only against each other.
    const QByteArray expected = tolvine::test::pageFixture(
        fixture, t.now, {.address = QStringLiteral("192.0.2.44"), .defaultMaker = true});
    QCOMPARE(windows, expected);
    QCOMPARE(readFile(runner.pagePath()), expected);
}

QTEST_MAIN(TestCliSameAsWindows)
#include "test_cli_sameaswindows.moc"
