#include "gui/platform/textfit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tolvine {

namespace {
QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// A caption whose needed width is its text's advance plus a fixed edge, so a font can be
// measured without giving it to the control. Empty text when the control is not one of them.
struct PlainCaption
{
    QString text;
    int edge = 0;
};

PlainCaption plainCaption(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control))
        return {withoutMnemonic(button->text()), 8};
    if (auto* frame = qobject_cast<QGroupBox*>(control))
        return frame->title().isEmpty() ? PlainCaption{}
                                        : PlainCaption{withoutMnemonic(frame->title()), 16};
    return {};
}

// The width the caption needs with the control's current font; 0 when there is nothing to fit.
int neededWidth(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->wordWrap() || !label->pixmap().isNull() ? 0 : label->sizeHint().width();
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control))
        return control->sizeHint().width();
    const PlainCaption caption = plainCaption(control);
    if (caption.text.isEmpty())
        return 0;
    return QFontMetrics(control->font()).horizontalAdvance(caption.text) + caption.edge;
}

// The pixel size the font system gives a point size on this control (as QFont does it): two
// sizes with the same pixel size and stretch measure alike, so only one of them is tried.
int pixelSize(double points, int dpi)
{
    return qRound(std::floor(points * dpi / 72.0 * 100 + 0.5) / 100);
}

// The caption's text as it is measured: empty when it is not the caption's whole width.
QString measuredText(QWidget* control, const PlainCaption& caption)
{
    if (!caption.text.isEmpty())
        return caption.text;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->wordWrap() || !label->pixmap().isNull())
            return {};
        return label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
                   ? label->text()
                   : QString();
    }
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control))
        return withoutMnemonic(static_cast<QAbstractButton*>(control)->text());
    return {};
}

// A label's text room: its contents inside the margin.
QRect labelRoom(const QLabel* label)
{
    const int m = label->margin();
    return label->contentsRect().adjusted(m, m, -m, -m);
}

// The height a single line of the caption has: a label's contents, a button's inside its frame.
int roomHeight(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return labelRoom(label).height();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .height();
    }
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control))
        return control->height();
    return 0; // a frame's title has its own room above the frame
}

int normalStretch(int stretch)
{
    return stretch == QFont::AnyStretch ? int(QFont::Unstretched) : stretch;
}

// How much narrower a stretch draws than the unstretched face, learnt from the first caption
// measured in it, so later captions are judged without a font engine of that size of their own.
double* narrowing(const QFont& font, int stretch)
{
    static QHash<QString, double> known;
    if (normalStretch(stretch) == QFont::Unstretched) {
        static double unstretched = 1.0;
        return &unstretched;
    }
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(font.family())
                            .arg(int(font.weight()))
                            .arg(int(font.style()))
                            .arg(normalStretch(stretch));
    auto it = known.find(key);
    if (it == known.end())
        it = known.insert(key, 0.0);
    return &it.value();
}

bool wrappedFits(const QLabel* label, const QFont& font, const QRect& room)
{
    const QRect needed =
        QFontMetrics(font, label)
            .boundingRect(QRect(0, 0, room.width(), 1 << 20),
                          int(label->alignment()) | Qt::TextWordWrap, label->text());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

bool lineFits(const QLabel* label, const QFont& font, const QRect& room)
{
    const QFontMetrics fm(font, label);
    return fm.horizontalAdvance(label->text()) <= room.width() && fm.height() <= room.height();
}

// A wrapping label's text in the largest font, half a point at a time, whose lines all fit its
// height; true when one does.
bool fitWrapped(QLabel* label, double smallestPoints)
{
    const QFont original = label->font();
    const QRect room = labelRoom(label);
    if (original.pointSizeF() <= 0 || label->text().isEmpty() || wrappedFits(label, original, room))
        return true;
    QFont font = original;
    for (double size = original.pointSizeF() - 0.5; size >= smallestPoints; size -= 0.5) {
        font.setPointSizeF(size);
        if (wrappedFits(label, font, room)) {
            label->setFont(font);
            return true;
        }
    }
    label->setFont(font);
    return false;
}

const char* const kDesignFont = "tolvineDesignFont";
const char* const kDesignWrap = "tolvineDesignWrap";
const char* const kDesignAlignment = "tolvineDesignAlignment";
} // namespace

void setStatusText(QLabel* label, const QString& text, double smallestPoints)
{
    // Every text is fitted afresh from the design's font, wrapping and alignment.
    if (!label->property(kDesignFont).isValid()) {
        label->setProperty(kDesignFont, label->font());
        label->setProperty(kDesignWrap, label->wordWrap());
        label->setProperty(kDesignAlignment, int(label->alignment()));
    }
    const QFont design = label->property(kDesignFont).value<QFont>();
    const bool designWrap = label->property(kDesignWrap).toBool();
    const auto designAlignment = Qt::Alignment(label->property(kDesignAlignment).toInt());
    label->setFont(design);
    label->setWordWrap(designWrap);
    label->setAlignment(designAlignment);
    label->setText(text);
    if (text.isEmpty()) {
        label->setToolTip(QString());
        return;
    }
    if (!designWrap) {
        fitCaption(label, smallestPoints);
        if (lineFits(label, label->font(), labelRoom(label))) {
            label->setToolTip(QString());
            return;
        }
        // Too long for one line: its lines from the top, and the whole text in the tool tip.
        label->setFont(design);
        label->setWordWrap(true);
        label->setAlignment((designAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
        fitWrapped(label, smallestPoints);
        label->setToolTip(text);
        return;
    }
    label->setToolTip(fitWrapped(label, smallestPoints) ? QString() : text);
}

void fitCaption(QWidget* control, double smallestPoints)
{
    const QFont original = control->font();
    if (original.pointSizeF() <= 0)
        return;
    if (auto* label = qobject_cast<QLabel*>(control); label && label->wordWrap()) {
        fitWrapped(label, smallestPoints);
        return;
    }
    const PlainCaption caption = plainCaption(control);
    const bool plain = !caption.text.isEmpty();
    const QString text = measuredText(control, caption);
    // Nothing to estimate from: measured as it stands.
    if (text.isEmpty() && neededWidth(control) <= control->width())
        return;
    const int dpi = control->logicalDpiY();
    const int width = control->width();

    // Every width is estimated from one measurement in the control's natural size, whose font
    // engine is already made; only an estimate too near the edge to tell is measured for real.
    QFont reference = original;
    const QFont natural = QApplication::font(control);
    if (natural.pointSizeF() > 0) {
        reference.setPointSizeF(natural.pointSizeF());
        reference.setStretch(natural.stretch());
    }
    const bool ownFont = control->testAttribute(Qt::WA_SetFont);
    bool fontChanged = false;
    auto measure = [&](const QFont& font) {
        if (plain)
            return QFontMetrics(font, control).horizontalAdvance(caption.text) + caption.edge;
        control->setFont(font);
        fontChanged = true;
        return neededWidth(control);
    };
    const bool estimating = !text.isEmpty();
    double advance = 0;
    double fixed = 0;
    if (estimating) {
        advance = QFontMetrics(reference, control).horizontalAdvance(text);
        const int needed =
            !plain && reference == original ? neededWidth(control) : measure(reference);
        fixed = needed - advance;
    }
    const int referencePixels = pixelSize(reference.pointSizeF(), dpi);
    auto estimate = [&](const QFont& font, int pixels) -> double {
        const double from = *narrowing(reference, reference.stretch());
        const double to = *narrowing(font, font.stretch());
        if (!estimating || advance <= 0 || from <= 0 || to <= 0 || referencePixels <= 0)
            return -1;
        return fixed + advance * (pixels * to) / (referencePixels * from);
    };
    // Measured for real: the stretch's narrowing is learnt from it when not yet known.
    auto measureAndLearn = [&](const QFont& font, int pixels) {
        const int needed = measure(font);
        double* to = narrowing(font, font.stretch());
        const double from = *narrowing(reference, reference.stretch());
        if (*to <= 0 && estimating && advance > 0 && from > 0 && pixels > 0)
            *to = (needed - fixed) / advance * (referencePixels * from) / pixels;
        return needed;
    };
    const int edge = std::max(2, width / 50);
    // -1: too wide, 1: fits, 0: too near to tell.
    auto judge = [&](double estimated) {
        if (estimated < 0)
            return 0;
        if (estimated > width + edge)
            return -1;
        if (estimated <= width - edge)
            return 1;
        return 0;
    };
    // A line must be as high as the room, too: estimated from the reference's line, measured
    // only where the estimate is too near to tell.
    const int height = roomHeight(control);
    const int referenceLine = height > 0 ? QFontMetrics(reference, control).height() : 0;
    auto heightFits = [&](const QFont& font, int pixels) {
        if (height <= 0)
            return true;
        if (referencePixels > 0) {
            const double estimated = double(referenceLine) * pixels / referencePixels;
            if (estimated <= height - 2)
                return true;
            if (estimated > height + 2)
                return false;
        }
        return QFontMetrics(font, control).height() <= height;
    };
    auto fitsAt = [&](const QFont& font, int pixels) {
        if (!heightFits(font, pixels))
            return false;
        // The reference's own size and stretch was measured, not estimated.
        if (estimating && pixels == referencePixels &&
            normalStretch(font.stretch()) == normalStretch(reference.stretch()))
            return fixed + advance <= width;
        const int verdict = judge(estimate(font, pixels));
        return verdict != 0 ? verdict > 0 : measureAndLearn(font, pixels) <= width;
    };
    auto restore = [&] {
        if (fontChanged)
            control->setFont(ownFont ? original : QFont());
    };

    const int originalPixels = pixelSize(original.pointSizeF(), dpi);
    if (fitsAt(original, originalPixels)) {
        restore();
        return;
    }
    // A frame's font would pass to the controls inside it; they keep their own.
    QList<QWidget*> inside;
    if (qobject_cast<QGroupBox*>(control))
        inside = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QFont> insideFonts;
    for (QWidget* child : inside)
        insideFonts.append(child->font());

    // Pixel sizes and stretches already found too wide, the control's own font first.
    std::vector<std::pair<int, int>> tooWide{{originalPixels, original.stretch()}};
    auto knownTooWide = [&tooWide](const std::pair<int, int>& key) {
        for (const auto& k : tooWide)
            if (k == key)
                return true;
        return false;
    };

    // The mildest change first: the same size a little narrower, then half a point less.
    QFont font = original;
    QFont chosen = original;
    bool tried = false;
    bool fits = false;
    for (double size = original.pointSizeF(); !fits && size >= smallestPoints; size -= 0.5) {
        for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed)}) {
            if (size == original.pointSizeF() && stretch == QFont::Unstretched)
                continue;
            font.setPointSizeF(size);
            font.setStretch(stretch);
            chosen = font;
            tried = true;
            const std::pair<int, int> key{pixelSize(size, dpi), stretch};
            if (knownTooWide(key))
                continue;
            if (fitsAt(font, key.first)) {
                fits = true;
                break;
            }
            tooWide.push_back(key);
        }
    }
    // When nothing fits, the smallest, narrowest font tried stays.
    if (tried)
        control->setFont(chosen);
    else
        restore();
    for (qsizetype i = 0; i < inside.size(); ++i)
        inside[i]->setFont(insideFonts[i]);
}

void StatusLabel::paintEvent(QPaintEvent* event)
{
    const QRect room = labelRoom(this);
    if (!wordWrap() || text().isEmpty() || wrappedFits(this, font(), room)) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics fm(font(), this);
    QTextLayout layout(text(), font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = room.top();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(room.width());
        const bool last = y + 2 * fm.height() > room.bottom() + 1;
        QString shown = text().mid(line.textStart(), last ? -1 : line.textLength()).trimmed();
        if (last)
            shown = fm.elidedText(shown.simplified(), Qt::ElideRight, room.width());
        const QRect lineRect(room.left(), y, room.width(), fm.height());
        painter.drawText(lineRect, int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop,
                         shown);
        y += fm.height();
        if (last)
            break;
    }
    layout.endLayout();
}

void fitCaptions(QWidget* root)
{
    const QList<QWidget*> controls = root->findChildren<QWidget*>();
    for (QWidget* control : controls)
        if (qobject_cast<QGroupBox*>(control))
            fitCaption(control);
    for (QWidget* control : controls) {
        if (control->property(kDesignFont).isValid())
            continue;
        if (qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control))
            fitCaption(control);
    }
}

} // namespace tolvine
