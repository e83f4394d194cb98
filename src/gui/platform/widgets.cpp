#include "gui/platform/widgets.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>

namespace tolvine {

PictureBox::PictureBox(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void PictureBox::setPicture(const QString& resource)
{
    setPixmap(QPixmap(resource));
}

void PictureBox::setBorder(bool on)
{
    border_ = on;
    setFrameStyle(on ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    setLineWidth(1);
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

namespace {
class MouseMoveFilter final : public QObject
{
public:
    MouseMoveFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
            handler_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};
} // namespace

void onMouseMove(QWidget* widget, std::function<void()> handler)
{
    widget->setMouseTracking(true);
    widget->installEventFilter(new MouseMoveFilter(widget, std::move(handler)));
}

void setGreyBackground(QWidget* window)
{
    QPalette grey = window->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    window->setPalette(grey);
    window->setAutoFillBackground(true);
}

void setRedOnBlack(QWidget* field)
{
    QPalette onBlack = field->palette();
    onBlack.setColor(QPalette::Base, Qt::black);
    onBlack.setColor(QPalette::Text, Qt::red);
    field->setPalette(onBlack);
}

} // namespace tolvine
