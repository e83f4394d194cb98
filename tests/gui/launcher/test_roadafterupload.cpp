#include "base/page/pagegenerator.h"
#include "base/system/paths.h"
#include "gui/browser/browsefixture.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/launcher/pagetext.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <memory>

using namespace tolvine;
using tolvine::test::kPageTimeoutMs;
using tolvine::test::status;

namespace {

// Where the page's first link of a scheme is drawn, in the view's coordinates.
QPoint linkCentre(QWebEngineView& engine, const QString& scheme)
{
    auto answer = std::make_shared<QVariant>();
    engine.page()->runJavaScript(
        QStringLiteral(
            "(function() { const r = document.querySelector('a[href^=\"%1:\"]')"
            ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
            .arg(scheme),
        [answer](const QVariant& result) { *answer = result; });
    if (!QTest::qWaitFor([answer] { return answer->isValid(); }, kPageTimeoutMs))
        return {};
    const QVariantList xy = answer->toList();
    if (xy.size() != 2)
        return {};
    return QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
}

} // namespace

// After the upload the launcher opens; the user types the published page's address and checks
// that the page shows the stamp, and that its FTP and BBS links reach the programs for them.
class TestRoadAfterUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkPageOpensFromTheLauncher();
};

void TestRoadAfterUpload::linkPageOpensFromTheLauncher()
{
    tolvine::test::TestContext t;
    PageSettings page;
    page.webLink = true;
    page.ftpLink = true;
    page.telnetLink = true;
    const PageStamp stamp{QStringLiteral("192.0.2.44"), QStringLiteral("22/12/2026"),
                          QStringLiteral("14:05:09"), t.ctx().settings().makerCredit,
                          t.ctx().settings().makerHomePage};
    QVERIFY(writeLinkPage(paths::pagePath(), linkPageBytes(page, stamp)).ok);
    tolvine::test::HttpServer server;
    server.serveFile("/public_html/tolvine.htm", paths::pagePath());
    const QString published = server.url("/public_html/tolvine.htm");

    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.show();
    QComboBox* box = launcher.controls().cmboinetsearch;
    // The site box is first in the tab order: the user selects its text, types and presses Enter.
    QVERIFY(tolvine::test::activateWindow(box));
    QVERIFY(tolvine::test::hasKeyboardFocus(box));
    tolvine::test::pressKey(box, Qt::Key_A, Qt::ControlModifier);
    tolvine::test::typeText(box, published);
    QCOMPARE(box->currentText(), published);
    tolvine::test::pressKey(box, Qt::Key_Return);

    BrowseForm& browse = t.ctx().browse();
    QVERIFY(browse.isVisible());
    QVERIFY(t.dialogs().messages().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(status(browse), QStringLiteral("All Done!"), kPageTimeoutMs);
    WebView& view = *browse.controls().WebBrowser1;
    QCOMPARE(view.currentAddress(), published);
    QCOMPARE(box->currentText(), published);
    const QString text = tolvine::test::pageText(view);
    QVERIFY2(text.contains(QStringLiteral("IP STAMP :")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("[192.0.2.44]")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Click Here to Download files with FTP")));

    // The links the view cannot follow itself go to the desktop's programs, never to the net.
    QWebEngineView* engine = tolvine::test::engineView(view);
    QVERIFY(engine);
    for (const char* scheme : {"ftp", "telnet"}) {
        t.programs().starts.clear();
        const QPoint link = linkCentre(*engine, QString::fromLatin1(scheme));
        QVERIFY(!link.isNull());
        tolvine::test::clickAt(engine->focusProxy(), link);
        QTRY_COMPARE_WITH_TIMEOUT(t.programs().starts.size(), 1, kPageTimeoutMs);
        QCOMPARE(t.programs().starts[0].program, QStringLiteral("system"));
        const QUrl opened(t.programs().starts[0].arguments.value(0));
        QCOMPARE(opened.scheme(), QString::fromLatin1(scheme));
        QCOMPARE(opened.host(), QStringLiteral("192.0.2.44"));
        QVERIFY(opened.path().isEmpty() || opened.path() == QLatin1String("/"));
    }
    QCOMPARE(view.currentAddress(), published);
}

TOLVINE_WEB_TEST_MAIN(TestRoadAfterUpload)
#include "test_roadafterupload.moc"
