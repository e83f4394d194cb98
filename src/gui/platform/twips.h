#pragma once

#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace tolvine {

// Window designs are written in twips; 15 twips make one logical pixel.
constexpr int kTwipsPerPixel = 15;

constexpr int toPx(int twips)
{
    return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel;
}
constexpr int toTwips(int px)
{
    return px * kTwipsPerPixel;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(toPx(left), toPx(top), toPx(width), toPx(height));
}

// Centring by whole twips: each size halved with the remainder dropped before subtracting.
constexpr int centredOrigin(int screenTwips, int windowTwips)
{
    return screenTwips / 2 - windowTwips / 2;
}

inline QPoint centredTopLeftTwips(QSize screenTwips, QSize windowTwips)
{
    return QPoint(centredOrigin(screenTwips.width(), windowTwips.width()),
                  centredOrigin(screenTwips.height(), windowTwips.height()));
}

} // namespace tolvine
