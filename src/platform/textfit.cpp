#include "platform/textfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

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
        return frame->title().isEmpty() ? PlainCaption{} : PlainCaption{withoutMnemonic(frame->title()), 16};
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
} // namespace

void fitCaption(QWidget* control, double smallestPoints)
{
    const QFont original = control->font();
    if (original.pointSizeF() <= 0 || neededWidth(control) <= control->width())
        return;
    // A frame's font would pass to the controls inside it; they keep their own.
    QList<QWidget*> inside;
    if (qobject_cast<QGroupBox*>(control))
        inside = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QFont> insideFonts;
    for (QWidget* child : inside)
        insideFonts.append(child->font());

    // Buttons and frames are measured on the font alone; the others take each font to measure.
    const PlainCaption caption = plainCaption(control);
    const bool plain = !caption.text.isEmpty();
    const int dpi = control->logicalDpiY();
    // Pixel sizes and stretches already found too wide, the control's own font first.
    std::vector<std::pair<int, int>> tooWide{{pixelSize(original.pointSizeF(), dpi), original.stretch()}};
    auto knownTooWide = [&tooWide](const std::pair<int, int>& key) {
        for (const auto& k : tooWide)
            if (k == key)
                return true;
        return false;
    };

    // The mildest change first: the same size a little narrower, then half a point less.
    QFont font = original;
    QFont last = original;
    bool tried = false;
    bool lastIsSet = false;
    bool fits = false;
    for (double size = original.pointSizeF(); !fits && size >= smallestPoints; size -= 0.5) {
        for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed)}) {
            if (size == original.pointSizeF() && stretch == QFont::Unstretched)
                continue;
            font.setPointSizeF(size);
            font.setStretch(stretch);
            last = font;
            tried = true;
            lastIsSet = false;
            const std::pair<int, int> key{pixelSize(size, dpi), stretch};
            if (knownTooWide(key))
                continue;
            int needed = 0;
            if (plain) {
                needed = QFontMetrics(font, control).horizontalAdvance(caption.text) + caption.edge;
            } else {
                control->setFont(font);
                lastIsSet = true;
                needed = neededWidth(control);
            }
            if (needed <= control->width()) {
                fits = true;
                break;
            }
            tooWide.push_back(key);
        }
    }
    // When nothing fits, the smallest, narrowest font tried stays, as when every one was set.
    if (tried && !lastIsSet)
        control->setFont(last);
    for (qsizetype i = 0; i < inside.size(); ++i)
        inside[i]->setFont(insideFonts[i]);
}

} // namespace tolvine
