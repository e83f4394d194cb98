/*
 * Paints the browser's pictures with QPainter on pixmaps that start out transparent. Each public
 * function draws afresh on every call and returns its own pixmap; the two arrows share one
 * outline. Coordinates are fixed pixels, so another picture size means new numbers throughout.
 */
#include "gui/browser/browserpictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace tolvine::pictures {

namespace {

// A new QPixmap holds undefined pixels, so it is filled before anything is painted on it.
QPixmap blank(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap arrow(bool pointsLeft)
{
    QPixmap pixmap = blank(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF shape({{4, 16}, {16, 4}, {16, 11}, {28, 11}, {28, 21}, {16, 21}, {16, 28}});
    // The outline points left; x becomes 32 - x for the other direction, which moves the tip from
    // 4 to 28.
    if (!pointsLeft) {
        for (QPointF& point : shape)
            point.setX(32 - point.x());
    }
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(0, 128, 0));
    p.drawPolygon(shape);
    return pixmap;
}

} // namespace

QPixmap spider()
{
    QPixmap pixmap = blank(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    // Four legs a side, bent at the knee.
    for (int side : {-1, 1}) {
        for (int leg = 0; leg < 4; ++leg) {
            // Hips sit 3.5 pixels apart, from y 11 to 21.5. Knees start above the hip and sink
            // with each leg: the first foot ends at y 13, the last at 29.5.
            const double y = 11 + leg * 3.5;
            const QPointF hip(16 + side * 3, y);
            const QPointF knee(16 + side * 9, y - 4 + leg * 1.5);
            const QPointF foot(16 + side * 14, y + 2 + leg * 2);
            p.drawLine(hip, knee);
            p.drawLine(knee, foot);
        }
    }
    // Body and head are painted after the legs and cover the hip ends of the lines.
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(16, 19), 5, 6);
    p.drawEllipse(QPointF(16, 10), 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    p.drawEllipse(QPointF(16, 19), 1.5, 2.5);
    return pixmap;
}

QPixmap goBack()
{
    return arrow(true);
}

QPixmap goForward()
{
    return arrow(false);
}

QPixmap drink()
{
    QPixmap pixmap = blank(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    // A cup of coffee: something to have while the server answers.
    p.setBrush(QColor(120, 72, 32));
    p.drawRoundedRect(QRectF(6, 12, 16, 16), 3, 3);
    // Without this the steam path below would be filled with the coffee colour.
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: from
    // -90 through 180 degrees gives the right half, the cup's handle.
    p.drawArc(QRectF(18, 15, 9, 9), -90 * 16, 180 * 16);
    QPainterPath steam;
    steam.moveTo(11, 10);
    steam.cubicTo(9, 7, 13, 5, 11, 2);
    steam.moveTo(17, 10);
    steam.cubicTo(15, 7, 19, 5, 17, 2);
    p.setPen(QPen(Qt::gray, 1.2));
    p.drawPath(steam);
    return pixmap;
}

QPixmap decoration()
{
    QPixmap pixmap = blank(40, 151);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, 151);
    gradient.setColorAt(0, QColor(0, 0, 128));
    gradient.setColorAt(1, QColor(0, 128, 128));
    p.fillRect(pixmap.rect(), gradient);
    // A thread the spider hangs from.
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(20, 0, 20, 120);
    // Switched on only for the round body; the one-pixel thread above is drawn without smoothing.
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(20, 126), 5, 6);
    return pixmap;
}

} // namespace tolvine::pictures
