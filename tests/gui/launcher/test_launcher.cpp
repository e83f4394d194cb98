/*
 * Drives the launcher window with simulated mouse and keyboard input, and checks which address it
 * hands on, what the browser window then shows and which message boxes appear. Each test builds
 * its own TestContext, the source of the forms, settings, shared state and recorded dialogs, so
 * one test's typing or picks do not reach the next. Where pages are loaded, the site addresses or
 * the typed text point at a local HttpServer. A QSignalSpy on the dispatching signal has to exist
 * before the input is made, or it would miss the address. Page loading goes on after the dispatch,
 * so checks on a finished page wait for the browser's status text.
 */
#include "base/sites/sitetable.h"
#include "gui/browser/browsefixture.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/launcher/pagetext.h"
#include "gui/platform/twips.h"
#include "gui/setup/pagemakeform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::status;

namespace {

// The unknown-name test compares this whole text; the tests that press Enter check only the title
// of the box.
const QString kOuchText = QStringLiteral("You select a blank entry by accident. Try again.");

// List order is kept, so a comparison also catches two entries that have changed places.
QStringList itemsOf(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// A pick from the drop-down list with the mouse, as the user makes it.
void pickFromList(QComboBox* box, int row)
{
    // A QVERIFY that fails in a helper returns from the helper only: the failure is recorded, but
    // the calling test runs on.
    QVERIFY(tolvine::test::activateWindow(box));
    // The arrow at the box's right end opens the list.
    tolvine::test::clickAt(box, QPoint(box->width() - 6, box->height() / 2));
    QAbstractItemView* list = box->view();
    // The list has no usable item positions until it is open, so its rectangle is asked for only
    // after this wait.
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 5000);
    // visualRect answers in the viewport's coordinates, which is why the click goes to the
    // viewport and not to the list itself.
    const QRect item = list->visualRect(list->model()->index(row, 0));
    tolvine::test::clickAt(list->viewport(), item.center());
}

// The user clicks into the site box, in its window, and replaces its text by typing.
void typeIntoSiteBox(QComboBox* box, const QString& text)
{
    QVERIFY(tolvine::test::activateWindow(box));
    tolvine::test::clickAt(box->lineEdit());
    QVERIFY(tolvine::test::hasKeyboardFocus(box));
    tolvine::test::pressKey(box, Qt::Key_A, Qt::ControlModifier);
    tolvine::test::pressKey(box, Qt::Key_Delete);
    tolvine::test::typeText(box, text);
    // An editable QComboBox completes entries from its list by default, so this makes sure the box
    // holds just what was typed.
    QCOMPARE(box->currentText(), text);
}

// Enter on the keyboard, to the window that holds the site box, with the focus in the box.
void pressEnter(QComboBox* box, Qt::Key key = Qt::Key_Return)
{
    QVERIFY(tolvine::test::activateWindow(box));
    if (!tolvine::test::hasKeyboardFocus(box))
        tolvine::test::clickAt(box->lineEdit());
    QVERIFY(tolvine::test::hasKeyboardFocus(box));
    // Qt reports Enter on the keypad as Key_Enter with the keypad modifier, and the main key as
    // Key_Return without it.
    tolvine::test::pressKey(box, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
}

// Each row's address on the local server, so that no pick leaves the machine.
QStringList localAddresses(const tolvine::test::HttpServer& server)
{
    // Paths count from 1 and list rows from 0: row 0 gets /site1, and row 5, "Fernhollow", gets
    // /site6.
    QStringList addresses;
    for (int row = 1; row <= 9; ++row)
        addresses << server.url(QStringLiteral("/site%1").arg(row));
    return addresses;
}

// Serves every path, with the launcher's nine rows pointing at it.
void serveSites(tolvine::test::HttpServer& server, tolvine::test::TestContext& t)
{
    server.setHandler("*", [](const tolvine::test::HttpServer::Request&) {
        return tolvine::test::HttpServer::Response{200, "text/html", "<p>site</p>", {}};
    });
    t.ctx().settings().siteAddresses = localAddresses(server);
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot ending in _data is not a
// test of its own: it supplies the rows for the slot of the same name.
class TestLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadCentresAndFillsNineEntries();
    void reopeningStartsFromTheDesign();
    void eachEntryOpensItsOwnAddress_data();
    void eachEntryOpensItsOwnAddress();
    void keyboardStepsThroughTheList();
    void helpEntryOpensTheReadMe();
    void unknownNameKeepsTheLastAddress();
    void enterOpensTheTypedTextUnchanged_data();
    void enterOpensTheTypedTextUnchanged();
    void typingALabelLooksNothingUp();
    void finishedPageComesBackIntoTheSiteBox();
    void exitButtons();
};

void TestLauncher::loadCentresAndFillsNineEntries()
{
    tolvine::test::TestContext t;
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    auto& c = launcher.controls();
    QCOMPARE(launcher.window()->windowTitle(),
             QStringLiteral("Enter link below or select from the list"));
    QCOMPARE(c.Frame1->title(), QStringLiteral("Enter URL of you're site or select a site below"));
    QCOMPARE(c.cmdcyberexit->text(), QStringLiteral("<< TolvinePoster"));
    QCOMPARE(c.Command1->text(), QStringLiteral("&Exit "));
    QCOMPARE(launcher.client()->size(), twipsRect(0, 0, 5550, 1710).size());
    // 5550 x 1710 twips in the test platform's frame of 2 pixels a side, 5610 x 1770 in all:
    // (6000 - 2805, 4500 - 885) twips, on whole pixels.
    QCOMPARE(launcher.geometryTwips().size(), QSize(5610, 1770));
    // At 15 twips a pixel this corner is pixel (213, 241).
    tolvine::test::verifyAt(launcher, QPoint(3195, 3615));

    QCOMPARE(itemsOf(c.cmboinetsearch),
             QStringList({"Brandel's Quenmoor", "TolvinePoster Help", "TolvinePoster Updates",
                          "Other Software", "The Unix Page", "Fernhollow", "Search the NET",
                          "Download Microsoft Web Server", "Download Omni HTTPD Web Server"}));
    QCOMPARE(c.cmboinetsearch->currentText(), QStringLiteral("http://"));
    QVERIFY(c.cmboinetsearch->isEditable());
    // Addresses and list entries are paired by index, so there must be as many of one as of the
    // other.
    QCOMPARE(t.ctx().settings().siteAddresses.size(), 9);
}

void TestLauncher::reopeningStartsFromTheDesign()
{
    tolvine::test::TestContext t;
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    typeIntoSiteBox(launcher.controls().cmboinetsearch, QStringLiteral("something typed"));
    // A marker to be found again: Enter is never pressed here, so the address is not opened. It
    // lives in the shared state, not in the form, and must outlast the unloading.
    t.ctx().state().WebURL = QStringLiteral("http://127.0.0.1:9/kept");
    tolvine::test::clickAt(launcher.controls().Command1);
    QVERIFY(!launcher.isLoaded());

    launcher.show();
    // Nine again, not eighteen: loading a second time must not append the entries to the old list.
    QCOMPARE(launcher.controls().cmboinetsearch->count(), 9);
    QCOMPARE(launcher.controls().cmboinetsearch->currentText(), QStringLiteral("http://"));
    QCOMPARE(t.ctx().state().WebURL, QStringLiteral("http://127.0.0.1:9/kept"));
}

void TestLauncher::eachEntryOpensItsOwnAddress_data()
{
    QTest::addColumn<int>("row");
    // The label serves as the row's name, so a failure tells which entry it was.
    for (int row = 0; row < 9; ++row)
        QTest::newRow(qPrintable(siteLabels().at(row))) << row;
}

void TestLauncher::eachEntryOpensItsOwnAddress()
{
    QFETCH(int, row);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.setHandler("*", [](const tolvine::test::HttpServer::Request& r) {
        return tolvine::test::HttpServer::Response{
            200, "text/html", "<p>" + r.path.toUtf8() + "</p>", {}};
    });
    t.ctx().settings().siteAddresses = localAddresses(server);
    // Padding, as a fixed-width field holds it, is not part of the address.
    t.ctx().settings().siteAddresses[row] += QStringLiteral("   ");
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    // The launcher is already shown, so the count below covers the pick alone.
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);

    pickFromList(launcher.controls().cmboinetsearch, row);

    const QString expected = server.url(QStringLiteral("/site%1").arg(row + 1));
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), expected);
    // Only WebURL is trimmed before comparing, so it may still carry the padding. The dispatched
    // address and the text in the browser's address box must come without it.
    QCOMPARE(t.ctx().state().WebURL.trimmed(), expected);
    BrowseForm& browse = t.ctx().browse();
    QVERIFY(browse.isVisible());
    QCOMPARE(browse.controls().Text2->text(), expected);
    QVERIFY(t.dialogs().messages().isEmpty());
    // The checks above hold as soon as the pick returns; the page itself arrives later and has to
    // be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    QCOMPARE(browse.controls().WebBrowser1->currentAddress(), expected);
}

void TestLauncher::keyboardStepsThroughTheList()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    serveSites(server, t);
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);
    QComboBox* box = launcher.controls().cmboinetsearch;

    // Each step is a pick, starting from the first entry.
    QVERIFY(tolvine::test::activateWindow(box));
    QVERIFY(tolvine::test::hasKeyboardFocus(box)); // first in the tab order
    tolvine::test::pressKey(box, Qt::Key_Down);
    tolvine::test::pressKey(box, Qt::Key_Down);
    // One dispatch for each key press: a step opens its entry at once, with no Enter and no wait
    // for the page before.
    QCOMPARE(handed.count(), 2);
    QCOMPARE(handed.at(0).at(0).toString(), server.url("/site1"));
    QCOMPARE(handed.at(1).at(0).toString(), server.url("/site2"));
}

void TestLauncher::helpEntryOpensTheReadMe()
{
    tolvine::test::TestContext t;
    const QString readme = t.homeDir() + QStringLiteral("/tolvine.hlp");
    tolvine::test::writeFile(readme, "TolvinePoster read-me\r\n");
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);
    // Row 1 is "TolvinePoster Help". The site addresses keep their defaults here, so the read-me
    // is found through the settings as they come.
    pickFromList(launcher.controls().cmboinetsearch, 1);

    // A local page: nothing to resolve, and no box while the file is there.
    QCOMPARE(handed.count(), 1);
    // Going through QUrl compares file paths, whatever way the file address itself is spelled.
    QCOMPARE(QUrl(handed.at(0).at(0).toString()).toLocalFile(), readme);
    QVERIFY(t.dialogs().messages().isEmpty());
    QVERIFY(t.ctx().browse().controls().WebBrowser1->isVisible());
}

// GetWebURL is called directly because a name that is not in the list cannot be picked with the
// mouse. The calls share one WebURL, so their order matters: the miss with no address yet must
// come before the first hit.
void TestLauncher::unknownNameKeepsTheLastAddress()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    serveSites(server, t);
    CyberspaceForm& launcher = t.ctx().cyberspace();
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);

    // Before any lookup there is no address: the dispatch says so.
    launcher.GetWebURL(QStringLiteral("No Such Site"));
    QCOMPARE(handed.count(), 1);
    // The dispatch is signalled even with nothing to open; the empty address then leads to the
    // message box.
    QCOMPARE(handed.at(0).at(0).toString(), QString());
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].text, kOuchText);
    QVERIFY(t.ctx().browse().isVisible());

    // Labels are compared exactly; a near miss opens the last address found.
    launcher.GetWebURL(QStringLiteral("Fernhollow"));
    launcher.GetWebURL(QStringLiteral("fernhollow"));
    // The spy counts from the start of the test: index 1 is the exact label and index 2 the near
    // miss, which differs only in its small f.
    QCOMPARE(handed.count(), 3);
    QCOMPARE(handed.at(1).at(0).toString(), server.url("/site6"));
    QCOMPARE(handed.at(2).at(0).toString(), server.url("/site6"));
    QCOMPARE(t.dialogs().messages().size(), 1);
}

void TestLauncher::enterOpensTheTypedTextUnchanged_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ouch");
    QTest::newRow("design text") << QStringLiteral("http://") << int(Qt::Key_Return) << true;
    QTest::newRow("design text, keypad Enter")
        << QStringLiteral("http://") << int(Qt::Key_Enter) << true;
    QTest::newRow("blank") << QStringLiteral("   ") << int(Qt::Key_Return) << true;
    // The blanks are expected in the dispatched text as typed, and the page must open all the
    // same.
    QTest::newRow("address with blanks")
        << QStringLiteral("  %1  ") << int(Qt::Key_Return) << false;
    QTest::newRow("address, keypad Enter") << QStringLiteral("%1") << int(Qt::Key_Enter) << false;
    // A bare host is a web address, with or without a port.
    QTest::newRow("bare address and port") << QStringLiteral("%2") << int(Qt::Key_Return) << false;
    QTest::newRow("bare name and port") << QStringLiteral("%3") << int(Qt::Key_Return) << false;
}

void TestLauncher::enterOpensTheTypedTextUnchanged()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, ouch);
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/typed", "<p>typed</p>");
    const QString bare = server.url("/typed").mid(int(qstrlen("http://")));
    // replace changes the string it is called on, so it works on a copy and bare keeps its number
    // form.
    const QString local =
        QString(bare).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
    typed.replace(QLatin1String("%1"), server.url("/typed"))
        .replace(QLatin1String("%2"), bare)
        .replace(QLatin1String("%3"), local);
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);
    BrowseForm& browse = t.ctx().browse();
    // Not loaded yet, so finding it visible later proves that Enter brought it up.
    QVERIFY(!browse.isLoaded());

    QComboBox* box = launcher.controls().cmboinetsearch;
    // For the design text nothing is typed, which tests Enter on the box just as it opens.
    if (typed != box->currentText())
        typeIntoSiteBox(box, typed);
    pressEnter(box, Qt::Key(key));

    // The browser window is loaded and shown before the dispatch.
    QVERIFY(browse.isVisible());
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), typed);
    // A QComboBox by default adds the text entered with Enter to its list; the count shows that
    // this one does not.
    QCOMPARE(box->count(), 9);
    if (ouch) {
        QCOMPARE(t.dialogs().messages().size(), 1);
        QCOMPARE(t.dialogs().messages()[0].title, QStringLiteral("Ouch!"));
        QVERIFY(launcher.isVisible());
    } else {
        QVERIFY(t.dialogs().messages().isEmpty());
        QVERIFY(server.requestCount("/typed") >= 1);
        QVERIFY(browse.controls().WebBrowser1->isVisible());
        // The address box shows the address with its scheme.
        QVERIFY2(browse.controls().Text2->text().startsWith(QLatin1String("http://")),
                 qPrintable(browse.controls().Text2->text()));
    }
}

void TestLauncher::typingALabelLooksNothingUp()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    // "Search the NET" is row 6, so a lookup by label would ask this server for /site7 and show up
    // in the request count.
    t.ctx().settings().siteAddresses = localAddresses(server);
    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);
    QComboBox* box = launcher.controls().cmboinetsearch;

    // A label with blanks: typed, it is no host name either, so nothing is asked of the network.
    typeIntoSiteBox(box, QStringLiteral("Search the NET"));
    // Leaving the box after typing a label is not a pick.
    QVERIFY(tolvine::test::tabTo(launcher.controls().cmdcyberexit));
    QCOMPARE(handed.count(), 0);
    // Shift+Tab steps back from cmdcyberexit to the site box, which still holds the typed label.
    tolvine::test::pressKey(box, Qt::Key_Tab, Qt::ShiftModifier);

    pressEnter(box);
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), QStringLiteral("Search the NET"));
    // Enter hands on the text itself; WebURL would be filled only if the label had been looked up.
    QVERIFY(t.ctx().state().WebURL.isEmpty());
    QCOMPARE(t.dialogs().messages().size(), 1);
    QCOMPARE(t.dialogs().messages()[0].title, QStringLiteral("Ouch!"));
    QCOMPARE(server.requests().size(), 0);
}

void TestLauncher::finishedPageComesBackIntoTheSiteBox()
{
    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    server.servePage("/", "<p>home</p>");
    CyberspaceForm& launcher = t.ctx().cyberspace();
    BrowseForm& browse = t.ctx().browse();
    browse.show();
    // Fetching the form from the context does not load it, so the later isLoaded check can be put
    // down to the finished page.
    QVERIFY(!launcher.isLoaded());

    launcher.ProcessURL(server.url("/"));
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    // The write loaded the launcher without showing it.
    QVERIFY(launcher.isLoaded());
    QVERIFY(!launcher.isVisible());
    QComboBox* box = launcher.controls().cmboinetsearch;
    QCOMPARE(box->currentText(), server.url("/"));
    QCOMPARE(box->count(), 9);

    // Enter opens it again.
    launcher.show();
    // Created after the first opening, so the single dispatch counted is the one from Enter.
    QSignalSpy handed(&launcher, &CyberspaceForm::dispatching);
    pressEnter(box);
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed.at(0).at(0).toString(), server.url("/"));
    QVERIFY(t.dialogs().messages().isEmpty());
    // The exact total for both openings, taken right after Enter without waiting for the second
    // page to finish.
    QCOMPARE(server.requestCount("/"), 3);
}

void TestLauncher::exitButtons()
{
    tolvine::test::TestContext t;
    CyberspaceForm& launcher = t.ctx().cyberspace();
    BrowseForm& browse = t.ctx().browse();
    // Open from the start, so the last check can show that unloading the launcher leaves the
    // browser window alone.
    browse.show();
    launcher.show();

    // cmdcyberexit brings up the setup window and leaves the launcher open; only Command1 unloads
    // it.
    tolvine::test::clickAt(launcher.controls().cmdcyberexit);
    QVERIFY(t.ctx().pagemake().isVisible());
    QVERIFY(launcher.isVisible());

    tolvine::test::clickAt(launcher.controls().Command1);
    QVERIFY(!launcher.isLoaded());
    QVERIFY(browse.isVisible());
}

// The .moc file has to be included after this because the Q_OBJECT class is defined in a source
// file, not in a header.
TOLVINE_WEB_TEST_MAIN(TestLauncher)
#include "test_launcher.moc"
