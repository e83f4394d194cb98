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

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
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
    void statusLineFitsToThePixel_data();
    void statusLineFitsToThePixel();
    void wrappedStatusTakesTheLargestSizeThatFits_data();
    void wrappedStatusTakesTheLargestSizeThatFits();
    void statusLabelShowsTheWholeLinesThatFit_data();
    void statusLabelShowsTheWholeLinesThatFit();
    void sameCaptionFitsAlikeAndAnotherRoomAnew();
};

void TestCaptionsFit::everyWindowsCaptionsFit()
{
    tolvine::test::TestContext t;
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
    tolvine::test::TestContext t;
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

namespace {

// The fonts of the fit tables: the desktop's family in sizes of their own.
QFont sized(double points)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A label with its text room exactly its rectangle.
void bare(QLabel& label, const QFont& font)
{
    label.setFont(font);
    label.setMargin(0);
    label.setFrameShape(QFrame::NoFrame);
    label.setIndent(0);
}

const QString kLongStatus = QStringLiteral(
    "Connecting to the server and logging in, then changing to the remote folder and sending "
    "the page under a temporary name before it is renamed over the old one");

} // namespace

// A one-line status label sized to its text to the pixel keeps the design's font on one line;
// a pixel less either way and the font gives way, the text still on one line.
void TestCaptionsFit::statusLineFitsToThePixel_data()
{
    QTest::addColumn<int>("narrower");
    QTest::addColumn<int>("lower");
    QTest::addColumn<bool>("designFont");
    QTest::newRow("exactly as wide and as high as the text") << 0 << 0 << true;
    QTest::newRow("a pixel narrower") << 1 << 0 << false;
    QTest::newRow("a pixel lower") << 0 << 1 << false;
}

void TestCaptionsFit::statusLineFitsToThePixel()
{
    QFETCH(int, narrower);
    QFETCH(int, lower);
    QFETCH(bool, designFont);
    const QString text = QStringLiteral("Sending tolvine.htm");
    const QFont design = sized(QApplication::font().pointSizeF());
    QLabel label;
    bare(label, design);
    const QFontMetrics fm(design, &label);
    label.resize(fm.horizontalAdvance(text) - narrower, fm.height() - lower);

    setStatusText(&label, text);

    QVERIFY(!label.wordWrap());
    QCOMPARE(label.toolTip(), QString());
    QCOMPARE(label.font() == design, designFont);
    const QFontMetrics fitted(label.font(), &label);
    QVERIFY(fitted.horizontalAdvance(text) <= label.width());
    QVERIFY(fitted.height() <= label.height());
}

// A wrapping status label takes the largest font, half a point at a time down to the smallest
// allowed (6 pt here), whose lines fill no more than its rectangle; the smallest one too.
void TestCaptionsFit::wrappedStatusTakesTheLargestSizeThatFits_data()
{
    QTest::addColumn<double>("roomFor"); // the size whose wrapped lines the room holds exactly
    QTest::addColumn<int>("lower");      // pixels less than that
    QTest::addColumn<double>("taken");
    QTest::addColumn<bool>("fits");
    QTest::newRow("room for 7.5 pt") << 7.5 << 0 << 7.5 << true;
    QTest::newRow("room for the smallest size, 6 pt") << 6.0 << 0 << 6.0 << true;
    QTest::newRow("a pixel less than 6 pt needs") << 6.0 << 1 << 6.0 << false;
}

void TestCaptionsFit::wrappedStatusTakesTheLargestSizeThatFits()
{
    QFETCH(double, roomFor);
    QFETCH(int, lower);
    QFETCH(double, taken);
    QFETCH(bool, fits);
    QLabel label;
    bare(label, sized(10));
    label.setWordWrap(true);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int width = 0;
    const auto linesHeight = [&](double points) {
        return QFontMetrics(sized(points), &label)
            .boundingRect(QRect(0, 0, width, 1 << 20), int(label.alignment()) | Qt::TextWordWrap,
                          kLongStatus)
            .height();
    };
    // The first width from 200 pixels on where half a point more than the sizes of the table
    // needs more room, so they are told apart (6.5 and 7 pt are one pixel size at 96 dpi).
    for (width = 200; width < 400; ++width)
        if (linesHeight(6.0) < linesHeight(6.5) && linesHeight(7.5) < linesHeight(8.0))
            break;
    QVERIFY2(width < 400, "no width tells 6 from 6.5 pt and 7.5 from 8 pt");
    label.resize(width, linesHeight(roomFor) - lower);

    setStatusText(&label, kLongStatus, 6.0);

    QVERIFY(label.wordWrap());
    QCOMPARE(label.font().pointSizeF(), taken);
    QCOMPARE(label.toolTip(), fits ? QString() : kLongStatus);
}

// Lines more than the status label holds: it shows the whole lines its height has room for,
// the last one ending in an ellipsis, and no line cut in half.
void TestCaptionsFit::statusLabelShowsTheWholeLinesThatFit_data()
{
    QTest::addColumn<int>("lines"); // the room's height in lines of the font
    QTest::addColumn<int>("more");  // pixels more than that
    QTest::addColumn<int>("shown");
    QTest::newRow("exactly three lines high") << 3 << 0 << 3;
    QTest::newRow("a pixel short of three lines") << 3 << -1 << 2;
    QTest::newRow("a pixel short of four lines") << 4 << -1 << 3;
    QTest::newRow("exactly one line high") << 1 << 0 << 1;
}

void TestCaptionsFit::statusLabelShowsTheWholeLinesThatFit()
{
    QFETCH(int, lines);
    QFETCH(int, more);
    QFETCH(int, shown);
    StatusLabel label;
    bare(label, sized(10));
    label.setWordWrap(true);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setText(kLongStatus);
    const int line = QFontMetrics(label.font(), &label).height();
    label.resize(160, lines * line + more);

    const QImage image = label.grab().toImage();
    const QRgb background = label.palette().color(label.backgroundRole()).rgb();
    // Which of the label's line bands carry any ink.
    const auto inked = [&](int band) {
        for (int y = band * line; y < std::min(image.height(), (band + 1) * line); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    return true;
        return false;
    };
    QString bands;
    for (int band = 0; band * line < image.height(); ++band)
        bands += inked(band) ? QLatin1Char('#') : QLatin1Char('.');
    QCOMPARE(bands,
             QString(shown, QLatin1Char('#')) + QString(bands.size() - shown, QLatin1Char('.')));
}

// A fit found once is used again for the same caption, font and room, and only then: a
// narrower control, or another text, is fitted for itself.
void TestCaptionsFit::sameCaptionFitsAlikeAndAnotherRoomAnew()
{
    QWidget window;
    const QString text = QStringLiteral("Click Here to Download files with FTP");
    const auto made = [&](auto* control, int width) {
        control->setParent(&window);
        control->setFont(QApplication::font(control));
        control->setGeometry(0, 0, width, 24);
        fitCaption(control);
        return control;
    };
    const int natural = QFontMetrics(QApplication::font()).horizontalAdvance(text);
    for (const double share : {0.95, 0.8}) {
        const int width = int(natural * share);
        QPushButton* first = made(new QPushButton(text), width);
        QPushButton* again = made(new QPushButton(text), width);
        QCOMPARE(again->font(), first->font());
        QLabel* label = made(new QLabel(text), width);
        QLabel* otherText =
            made(new QLabel(text.left(text.size() - 3) + QStringLiteral("WWW")), width);
        for (QWidget* control : std::initializer_list<QWidget*>{first, again, label, otherText})
            QVERIFY2(misfit(control).isEmpty(), qPrintable(misfit(control)));
    }
}

TOLVINE_WEB_TEST_MAIN(TestCaptionsFit)
#include "test_captionsfit.moc"
