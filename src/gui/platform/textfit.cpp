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
#include <optional>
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

namespace {

// One caption's fit, in its steps: a reference measurement, then sizes and stretches tried
// from the mildest change, most of them judged from estimates rather than measured.
class CaptionFit
{
public:
    CaptionFit(QWidget* control, double smallestPoints)
        : control_(control), smallest_(smallestPoints), original_(control->font())
    {
    }

    void run()
    {
        if (original_.pointSizeF() <= 0)
            return;
        if (auto* label = qobject_cast<QLabel*>(control_); label && label->wordWrap()) {
            fitWrapped(label, smallest_);
            return;
        }
        caption_ = plainCaption(control_);
        plain_ = !caption_.text.isEmpty();
        text_ = measuredText(control_, caption_);
        // Nothing to estimate from: measured as it stands.
        if (text_.isEmpty() && neededWidth(control_) <= control_->width())
            return;
        // The same caption in the same font and room fits the same: a status line showing
        // its texts again, a window made anew.
        const QString key = cacheKey();
        if (auto known = fits().constFind(key); known != fits().cend()) {
            if (known->has_value())
                setKeepingInside(**known);
            return;
        }
        setUp();
        const int originalPixels = pixelSize(original_.pointSizeF(), dpi_);
        if (fitsAt(original_, originalPixels)) {
            restore();
            remember(key, std::nullopt);
            return;
        }
        remember(key, choose(originalPixels));
    }

private:
    // The fits found in this run: the font chosen, or none when the caption fitted as it was.
    static QHash<QString, std::optional<QFont>>& fits()
    {
        static QHash<QString, std::optional<QFont>> known;
        return known;
    }
    static void remember(const QString& key, std::optional<QFont> font)
    {
        constexpr qsizetype kMostFits = 4096; // status texts may vary without end
        if (fits().size() >= kMostFits)
            fits().clear();
        fits().insert(key, std::move(font));
    }

    // What the fit depends on: the kind of control, its text, font and room, and what else
    // takes room beside a label's text.
    QString cacheKey() const
    {
        QString key = QLatin1String(control_->metaObject()->className()) + QLatin1Char('|') +
                      (plain_ ? caption_.text : text_) + QLatin1Char('|') + original_.key() +
                      QStringLiteral("|%1x%2|%3|%4|%5|%6")
                          .arg(control_->width())
                          .arg(control_->height())
                          .arg(control_->logicalDpiY())
                          .arg(smallest_)
                          .arg(control_->testAttribute(Qt::WA_SetFont))
                          .arg(QApplication::font(control_).key());
        if (auto* label = qobject_cast<QLabel*>(control_))
            key += QStringLiteral("|%1|%2|%3|%4|%5")
                       .arg(label->margin())
                       .arg(label->indent())
                       .arg(label->frameWidth())
                       .arg(int(label->alignment()))
                       .arg(label->text());
        return key;
    }

    // A frame's font would pass to the controls inside it; they keep their own.
    void setKeepingInside(const QFont& font)
    {
        QList<QWidget*> inside;
        if (qobject_cast<QGroupBox*>(control_))
            inside = control_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QList<QFont> insideFonts;
        for (QWidget* child : inside)
            insideFonts.append(child->font());
        control_->setFont(font);
        for (qsizetype i = 0; i < inside.size(); ++i)
            inside[i]->setFont(insideFonts[i]);
    }

    // Every width is estimated from one measurement in the control's natural size, whose font
    // engine is already made; only an estimate too near the edge to tell is measured for real.
    void setUp()
    {
        dpi_ = control_->logicalDpiY();
        width_ = control_->width();
        reference_ = original_;
        const QFont natural = QApplication::font(control_);
        if (natural.pointSizeF() > 0) {
            reference_.setPointSizeF(natural.pointSizeF());
            reference_.setStretch(natural.stretch());
        }
        ownFont_ = control_->testAttribute(Qt::WA_SetFont);
        estimating_ = !text_.isEmpty();
        if (estimating_) {
            advance_ = QFontMetrics(reference_, control_).horizontalAdvance(text_);
            const int needed =
                !plain_ && reference_ == original_ ? neededWidth(control_) : measure(reference_);
            fixed_ = needed - advance_;
        }
        referencePixels_ = pixelSize(reference_.pointSizeF(), dpi_);
        edge_ = std::max(2, width_ / 50);
        height_ = roomHeight(control_);
        referenceLine_ = height_ > 0 ? QFontMetrics(reference_, control_).height() : 0;
    }

    int measure(const QFont& font)
    {
        if (plain_)
            return QFontMetrics(font, control_).horizontalAdvance(caption_.text) + caption_.edge;
        control_->setFont(font);
        fontChanged_ = true;
        return neededWidth(control_);
    }

    double estimate(const QFont& font, int pixels) const
    {
        const double from = *narrowing(reference_, reference_.stretch());
        const double to = *narrowing(font, font.stretch());
        if (!estimating_ || advance_ <= 0 || from <= 0 || to <= 0 || referencePixels_ <= 0)
            return -1;
        return fixed_ + advance_ * (pixels * to) / (referencePixels_ * from);
    }

    // Measured for real: the stretch's narrowing is learnt from it when not yet known.
    int measureAndLearn(const QFont& font, int pixels)
    {
        const int needed = measure(font);
        double* to = narrowing(font, font.stretch());
        const double from = *narrowing(reference_, reference_.stretch());
        if (*to <= 0 && estimating_ && advance_ > 0 && from > 0 && pixels > 0)
            *to = (needed - fixed_) / advance_ * (referencePixels_ * from) / pixels;
        return needed;
    }

    // -1: too wide, 1: fits, 0: too near to tell.
    int judge(double estimated) const
    {
        if (estimated < 0)
            return 0;
        if (estimated > width_ + edge_)
            return -1;
        if (estimated <= width_ - edge_)
            return 1;
        return 0;
    }

    // A line must be as high as the room, too: estimated from the reference's line, measured
    // only where the estimate is too near to tell.
    bool heightFits(const QFont& font, int pixels) const
    {
        if (height_ <= 0)
            return true;
        if (referencePixels_ > 0) {
            const double estimated = double(referenceLine_) * pixels / referencePixels_;
            if (estimated <= height_ - 2)
                return true;
            if (estimated > height_ + 2)
                return false;
        }
        return QFontMetrics(font, control_).height() <= height_;
    }

    bool fitsAt(const QFont& font, int pixels)
    {
        if (!heightFits(font, pixels))
            return false;
        // The reference's own size and stretch was measured, not estimated.
        if (estimating_ && pixels == referencePixels_ &&
            normalStretch(font.stretch()) == normalStretch(reference_.stretch()))
            return fixed_ + advance_ <= width_;
        const int verdict = judge(estimate(font, pixels));
        return verdict != 0 ? verdict > 0 : measureAndLearn(font, pixels) <= width_;
    }

    void restore()
    {
        if (fontChanged_)
            control_->setFont(ownFont_ ? original_ : QFont());
    }

    // The mildest change first: the same size a little narrower, then half a point less. When
    // nothing fits, the smallest, narrowest font tried stays. The font set, or none.
    std::optional<QFont> choose(int originalPixels)
    {
        // Pixel sizes and stretches already found too wide, the control's own font first.
        std::vector<std::pair<int, int>> tooWide{{originalPixels, original_.stretch()}};
        QFont font = original_;
        QFont chosen = original_;
        bool tried = false;
        bool fits = false;
        for (double size = original_.pointSizeF(); !fits && size >= smallest_; size -= 0.5) {
            for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed)}) {
                if (size == original_.pointSizeF() && stretch == QFont::Unstretched)
                    continue;
                font.setPointSizeF(size);
                font.setStretch(stretch);
                chosen = font;
                tried = true;
                const std::pair<int, int> key{pixelSize(size, dpi_), stretch};
                if (std::find(tooWide.begin(), tooWide.end(), key) != tooWide.end())
                    continue;
                if (fitsAt(font, key.first)) {
                    fits = true;
                    break;
                }
                tooWide.push_back(key);
            }
        }
        if (!tried) {
            restore();
            return std::nullopt;
        }
        // Trying a font on the control may have changed those inside a frame: theirs again.
        restore();
        setKeepingInside(chosen);
        return chosen;
    }

    QWidget* control_;
    double smallest_;
    QFont original_;
    PlainCaption caption_;
    bool plain_ = false;
    QString text_;
    int dpi_ = 0;
    int width_ = 0;
    QFont reference_;
    bool ownFont_ = false;
    bool fontChanged_ = false;
    bool estimating_ = false;
    double advance_ = 0;
    double fixed_ = 0;
    int referencePixels_ = 0;
    int edge_ = 0;
    int height_ = 0;
    int referenceLine_ = 0;
};

} // namespace

void fitCaption(QWidget* control, double smallestPoints)
{
    CaptionFit(control, smallestPoints).run();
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
