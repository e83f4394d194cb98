#include "gui/platform/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QWindow>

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

InputHold::InputHold(QWidget* window) : window_(window)
{
    qApp->installEventFilter(this);
}

InputHold::~InputHold()
{
    // Input queued by the window system during the wait is read now, and dropped.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    qApp->removeEventFilter(this);
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // A menu of the window is a window of its own, whose parent chain leads back to it, as do
    // the menu items and keys that a shortcut reaches.
    for (QObject* o = watched; o; o = o->parent())
        if (o == window_)
            return true;
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window_->windowHandle() == window;
    return false;
}

} // namespace tolvine
