// What a screen reader finds in each window, read through Qt's accessibility interface (the one
// the AT-SPI bridge serves): a name for every control the keyboard reaches, and nothing reported
// as showing that the window does not show. screenreaderroad.py reads the same over AT-SPI.

#include "gui/about/aboutboxform.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "gui/transfer/transferform.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"
#include "support/gui/webtestmain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace tolvine;

namespace {

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

// Every control of the window the Tab key can reach, as the window stands.
QList<QWidget*> focusable(QWidget* window)
{
    QList<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A combo box's own text field stands for the box.
        if (qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled())
            out << w;
    }
    return out;
}

} // namespace

class TestAccessibleNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyControlTheKeyboardReachesHasAName();
    void namesAreTheirCaptionsOrLabels();
    void outOfViewIsNotShowing();
    void roadThroughAtSpi();
};

void TestAccessibleNames::everyControlTheKeyboardReachesHasAName()
{
    tolvine::test::TestContext t;
    ProgramContext& ctx = t.ctx();
    QList<Form*> forms{&ctx.pagemake(),   &ctx.ftpLogin(), &ctx.transfer(),
                       &ctx.cyberspace(), &ctx.browse(),   &ctx.aboutBox()};
    for (Form* form : forms) {
        form->show();
        for (int step = 0; step < (form == &ctx.pagemake() ? 4 : 1); ++step) {
            for (QWidget* control : focusable(form->window()))
                QVERIFY2(!accessibleName(control).trimmed().isEmpty(),
                         qPrintable(form->name() + QLatin1Char('/') + control->objectName() +
                                    QLatin1Char(' ') + control->metaObject()->className()));
            if (form == &ctx.pagemake())
                ctx.pagemake().cmdnext_Click();
        }
    }
    ctx.transfer().unload();
}

void TestAccessibleNames::namesAreTheirCaptionsOrLabels()
{
    tolvine::test::TestContext t;
    ProgramContext& ctx = t.ctx();
    auto& setup = ctx.pagemake().controls();
    auto& login = ctx.ftpLogin().controls();
    auto& browse = ctx.browse().controls();
    auto& launcher = ctx.cyberspace().controls();
    const QList<QPair<QWidget*, QString>> names{
        {setup.txtpagetitle, QStringLiteral("Specify a Title for tolvine.htm:")},
        {setup.bodytext, QStringLiteral("Insert HTML code below")},
        {setup.cmdnext, QStringLiteral("Move on to the Next Step >>")},
        {setup.cmdsendok, QStringLiteral("Generate and Send >>")},
        {setup.optelnetlink, QStringLiteral("Telnet / BBS")},
        {setup.Image1, QStringLiteral("Tolvine Page Tester")},
        {login.Host, QStringLiteral("FTP Site:")},
        {login.txtremotedir, QStringLiteral("Remote Dir:")},
        {login.UserName, QStringLiteral("Username:")},
        {login.Password, QStringLiteral("Password:")},
        {login.OK, QStringLiteral("Login and send Web Page")},
        {login.Anonymous, QStringLiteral("Anonymous")},
        {browse.Text2, QStringLiteral("Site:")},
        {browse.cmbodelay, QStringLiteral("Browse Delay")},
        {browse.picgoback, QStringLiteral("Back")},
        {browse.picgoforward, QStringLiteral("Forward")},
        {browse.Command1, QStringLiteral("Exit")},
        {browse.Picture1[0], QStringLiteral("TolvineNavigator")},
        // A combo box is named by its text, as Qt names combo boxes on Linux.
        {launcher.cmboinetsearch, QStringLiteral("http://")},
    };
    for (const auto& [control, name] : names)
        QCOMPARE(accessibleName(control), name);
}

void TestAccessibleNames::outOfViewIsNotShowing()
{
    tolvine::test::TestContext t;
    PageMakeForm& form = t.ctx().pagemake();
    form.show();
    auto& c = form.controls();
    const QList<QWidget*> lower{c.inlinehtml, c.bodytext, c.Command1, c.cmdsendok};
    for (int step = 0; step < 4; ++step) {
        for (QWidget* control : lower)
            QVERIFY2(QAccessible::queryAccessibleInterface(control)->state().invisible,
                     qPrintable(control->objectName()));
        tolvine::test::pressMnemonic(form.window(), 'm');
    }
    // The last step shows them.
    for (QWidget* control : lower)
        QVERIFY(!QAccessible::queryAccessibleInterface(control)->state().invisible);
}

// The same road over AT-SPI, as a screen reader takes it: python3-pyatspi against at-spi2-core
// in a private D-Bus session, the program on its own Xvfb display.
void TestAccessibleNames::roadThroughAtSpi()
{
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runner.isEmpty())
        QSKIP("dbus-run-session (dbus) is not installed");
    QProcess road;
    road.setProcessChannelMode(QProcess::MergedChannels);
    road.start(runner, {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                        QStringLiteral(TOLVINE_SOURCE_DIR "/tests/gui/a11y/screenreaderroad.py"),
                        QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter")});
    QVERIFY(road.waitForStarted(10000));
    const bool ended = road.waitForFinished(240000);
    if (!ended)
        road.kill();
    road.waitForFinished(5000);
    const QByteArray said = road.readAll();
    QVERIFY2(ended, said.constData());
    // 77: the accessibility bus or its tools are not there.
    if (road.exitCode() == 77)
        QSKIP(said.trimmed().split('\n').last().constData());
    QVERIFY2(road.exitStatus() == QProcess::NormalExit && road.exitCode() == 0, said.constData());
}

TOLVINE_WEB_TEST_MAIN(TestAccessibleNames)
#include "test_accessiblenames.moc"
