// Every caption of every window fits its control's design rectangle in the fonts in use: nothing
// is cut off at an edge, and a text that wraps fits in the lines its rectangle has room for.

#include "gui/about/aboutboxform.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/textfit.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "gui/transfer/transferform.h"
#include "support/gui/testcontext.h"
#include "support/gui/webtestmain.h"

#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace tolvine;

namespace {

QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Why the caption of control does not fit, or empty when it does (or it has none).
QString misfit(QWidget* control)
{
    const QFontMetrics fm(control->font());
    auto tooBig = [&](const QString& text, const QSize& needed, const QRect& room) {
        if (needed.width() <= room.width() && needed.height() <= room.height())
            return QString();
        return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6 (%7, %8 pt)")
            .arg(control->objectName(), text)
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height())
            .arg(control->font().family())
            .arg(control->font().pointSizeF());
    };
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return {};
        if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))
            return QStringLiteral("%1: rich text").arg(control->objectName());
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        if (label->wordWrap()) {
            const QRect needed =
                fm.boundingRect(QRect(0, 0, room.width(), 100000),
                                int(label->alignment()) | Qt::TextWordWrap, label->text());
            return tooBig(label->text(), needed.size(), room);
        }
        const QSize needed(fm.horizontalAdvance(label->text()), fm.height());
        return tooBig(label->text(), needed, room);
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QString text = withoutMnemonic(button->text());
        return tooBig(text, QSize(fm.horizontalAdvance(text), fm.height()), room);
    }
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        auto* button = static_cast<QAbstractButton*>(control);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
        const QRect contents = button->style()->subElementRect(
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
        // The text starts at the contents' left edge and must end inside the control.
        const QRect room(contents.left(), 0, button->width() - contents.left(), button->height());
        const QString text = withoutMnemonic(button->text());
        return tooBig(text, QSize(fm.horizontalAdvance(text), fm.height()), room);
    }
    if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        if (frame->title().isEmpty())
            return {};
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = frame->alignment();
        option.lineWidth = 1;
        const QRect title = frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, frame);
        const QString text = withoutMnemonic(frame->title());
        // The title's own place is as wide as its text; it must lie inside the frame.
        const QRect room = title.intersected(frame->rect());
        return tooBig(text, QSize(fm.horizontalAdvance(text), fm.height()), room);
    }
    return {};
}

// Every captioned control the window shows now: the design's named ones, inside the client area
// or beyond it. Controls hidden for now are looked at when their step shows them.
QStringList misfits(Form& form)
{
    QStringList found;
    for (QWidget* control : form.client()->findChildren<QWidget*>()) {
        if (control->objectName().isEmpty() ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (!control->isVisibleTo(form.window()))
            continue;
        const QString why = misfit(control);
        if (!why.isEmpty())
            found << form.window()->windowTitle() + QStringLiteral(": ") + why;
    }
    return found;
}

} // namespace

class TestCaptionsFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWindowsCaptionsFit();
    void longStatusWrapsWithWholeTextAsToolTip_data();
    void longStatusWrapsWithWholeTextAsToolTip();
};

void TestCaptionsFit::everyWindowsCaptionsFit()
{
    test::TestContext t;
    QStringList found;

    PageMakeForm& setup = t.ctx().pagemake();
    setup.show();
    found << misfits(setup);
    // Each wizard step brings other controls into view.
    for (int step = 0; step < 4; ++step) {
        setup.controls().cmdnext->click();
        found << misfits(setup);
    }

    FtpLoginForm& login = t.ctx().ftpLogin();
    login.load();
    found << misfits(login);

    // Loaded, not shown: showing it would start the upload. Its first status text stands.
    TransferForm& transfer = t.ctx().transfer();
    transfer.load();
    found << misfits(transfer);

    BrowseForm& browse = t.ctx().browse();
    browse.load();
    browse.controls().cmdeditsites->show();
    found << misfits(browse);

    CyberspaceForm& launcher = t.ctx().cyberspace();
    launcher.load();
    found << misfits(launcher);

    AboutBoxForm& about = t.ctx().aboutBox();
    about.load();
    found << misfits(about);

    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestCaptionsFit::longStatusWrapsWithWholeTextAsToolTip_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("browser status line") << "browser";
    QTest::newRow("file manager's local folder") << "local";
}

void TestCaptionsFit::longStatusWrapsWithWholeTextAsToolTip()
{
    QFETCH(QString, where);
    test::TestContext t;
    QLabel* status = nullptr;
    QString text;
    QTemporaryDir deep;
    if (where == QLatin1String("browser")) {
        status = t.ctx().browse().controls().lblstatus1;
        text = QStringLiteral(
            "SSL handshake failed: The certificate has expired, and the host name did not match "
            "any of the valid hosts for this certificate");
        setStatusText(status, text);
    } else {
        // A folder whose path is longer than the pane's line, shown as the pane refreshes.
        text = deep.path();
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("/a folder with a long name");
        QVERIFY(QDir().mkpath(text));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(text));
        TransferForm& transfer = t.ctx().transfer();
        transfer.RefreshLocal();
        QDir::setCurrent(before);
        status = transfer.controls().LocalPWD;
    }
    QCOMPARE(status->text(), text);
    QCOMPARE(status->toolTip(), text);
    QVERIFY(status->wordWrap());
    // A short one after it fits on one line again and needs no tool tip.
    setStatusText(status, QStringLiteral("All Done!"));
    QCOMPARE(status->toolTip(), QString());
    QVERIFY(!status->wordWrap());
    QVERIFY2(misfit(status).isEmpty(), qPrintable(misfit(status)));
}

TOLVINE_WEB_TEST_MAIN(TestCaptionsFit)
#include "test_captionsfit.moc"
