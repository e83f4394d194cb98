#include "platform/textfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

namespace tolvine {

namespace {
QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The width the caption needs with the control's current font; 0 when there is nothing to fit.
int neededWidth(QWidget* control)
{
    const QFontMetrics metrics(control->font());
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->wordWrap() || !label->pixmap().isNull() ? 0 : label->sizeHint().width();
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control))
        return control->sizeHint().width();
    if (auto* button = qobject_cast<QPushButton*>(control))
        return metrics.horizontalAdvance(withoutMnemonic(button->text())) + 8;
    if (auto* frame = qobject_cast<QGroupBox*>(control))
        return frame->title().isEmpty()
                   ? 0
                   : metrics.horizontalAdvance(withoutMnemonic(frame->title())) + 16;
    return 0;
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

    // The mildest change first: the same size a little narrower, then half a point less.
    QFont font = original;
    bool fits = false;
    for (double size = original.pointSizeF(); !fits && size >= smallestPoints; size -= 0.5) {
        for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed)}) {
            if (size == original.pointSizeF() && stretch == QFont::Unstretched)
                continue;
            font.setPointSizeF(size);
            font.setStretch(stretch);
            control->setFont(font);
            if (neededWidth(control) <= control->width()) {
                fits = true;
                break;
            }
        }
    }
    for (qsizetype i = 0; i < inside.size(); ++i)
        inside[i]->setFont(insideFonts[i]);
}

} // namespace tolvine
