/*
 * Holds small widget helpers: a clickable picture, pictures read from resources, palettes,
 * centring, and a hold on input during a wait. Much of it works through event filters, which see
 * events before their receivers do. Centring moves a window at once and, while it has no frame
 * yet, leaves a child filter on it that corrects the position when the frame arrives. The input
 * hold filters the whole application for as long as the object lives.
 */
#include "gui/platform/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace tolvine {

PictureBox::PictureBox(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void PictureBox::setPicture(const QString& resource)
{
    setPixmap(resourcePixmap(resource));
}

void PictureBox::setBorder(bool on)
{
    border_ = on;
    setFrameStyle(on ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    setLineWidth(1);
}

// Qt keeps sending the mouse to the widget a button was pressed on, so the release can come from
// outside it; dragging off the picture before letting go cancels the click.
void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

QPixmap resourcePixmap(const QString& resource)
{
    // The suffix alone chooses the decoder, as detection by content is turned off below. A picture
    // that can't be read gives a null pixmap.
    QImageReader reader(resource, QFileInfo(resource).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon resourceIcon(const QString& resource)
{
    return QIcon(resourcePixmap(resource));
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
        // The base returns false, so the widget still gets the event after the handler has run.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};
} // namespace

void onMouseMove(QWidget* widget, std::function<void()> handler)
{
    // Without tracking, a widget gets move events only while a button is held down.
    widget->setMouseTracking(true);
    // The widget owns the filter, so the handler lives as long as the widget. A second call adds a
    // second handler beside the first.
    widget->installEventFilter(new MouseMoveFilter(widget, std::move(handler)));
}

void setGreyBackground(QWidget* window)
{
    QPalette grey = window->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    window->setPalette(grey);
    // A child widget doesn't paint its palette's window colour unless it is told to fill itself.
    window->setAutoFillBackground(true);
}

void setRedOnBlack(QWidget* field)
{
    QPalette onBlack = field->palette();
    onBlack.setColor(QPalette::Base, Qt::black);
    onBlack.setColor(QPalette::Text, Qt::red);
    field->setPalette(onBlack);
}

namespace {

// Until the window system has added a frame, the frame's geometry equals the window's own.
bool framed(const QWidget* window)
{
    return window->frameGeometry().size() != window->size();
}

// Centres the frame, not just the contents. On an 800 pixel wide screen a 301 pixel frame gives
// 12000 / 2 - 4515 / 2 = 3743 twips, which rounds to 250 pixels.
void moveCentred(QWidget* window, QSize screenTwips)
{
    const QRect frame = window->frameGeometry();
    const QPoint topLeft =
        centredTopLeftTwips(screenTwips, QSize(toTwips(frame.width()), toTwips(frame.height())));
    // A top-level window's position is that of its frame.
    window->move(toPx(topLeft.x()), toPx(topLeft.y()));
}

QSize screenTwipsOf(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize px = screen ? screen->geometry().size() : QSize(800, 600);
    return QSize(toTwips(px.width()), toTwips(px.height()));
}

// Waits on a window for its frame, then centres it once more and goes.
class CentreWhenFramed final : public QObject
{
public:
    CentreWhenFramed(QWidget* window, QSize screenTwips, bool onShow)
        : QObject(window), window_(window), screenTwips_(screenTwips), onShow_(onShow)
    {
        setObjectName(kName);
        window->installEventFilter(this);
    }
    static constexpr const char* kName = "tolvine_centrewhenframed";
    void setScreen(QSize screenTwips) { screenTwips_ = screenTwips; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_)
            return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show && onShow_) {
            // Cleared so that a later show doesn't queue the move again.
            onShow_ = false;
            // After the box's own layout has given it its size.
            QMetaObject::invokeMethod(
                this, [this] { moveCentred(window_, screenTwips_); }, Qt::QueuedConnection);
        }
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
             type == QEvent::WindowActivate) &&
            window_->isVisible() && framed(window_)) {
            // The window manager may still place the window just after framing it: the window
            // is held in the middle until it is active, or for a moment at most.
            if (!settling_) {
                // Set once, so the time limit runs from the first framed event and further moves
                // can't extend it.
                settling_ = true;
                QTimer::singleShot(kSettleMs, this, &QObject::deleteLater);
            }
            // Each move brings another move event back here, so the window is moved only when it
            // is off the spot; once it is there and active, the filter goes.
            if (window_->frameGeometry().topLeft() != centredTopLeft())
                moveCentred(window_, screenTwips_);
            else if (window_->isActiveWindow())
                deleteLater();
        }
        return false;
    }

private:
    static constexpr int kSettleMs = 1000;
    // Must round exactly as moveCentred does, or a window already in place would look misplaced
    // and be moved again.
    QPoint centredTopLeft() const
    {
        const QRect frame = window_->frameGeometry();
        const QPoint twips = centredTopLeftTwips(
            screenTwips_, QSize(toTwips(frame.width()), toTwips(frame.height())));
        return QPoint(toPx(twips.x()), toPx(twips.y()));
    }

    QWidget* window_;
    QSize screenTwips_;
    bool onShow_;
    bool settling_ = false;
};

} // namespace

void centreOnScreen(QWidget* window, QSize screenTwips)
{
    moveCentred(window, screenTwips);
    // A filter still waiting from an earlier call is reused with the new screen size, so two never
    // pull the window to different places.
    auto* waiting = window->findChild<CentreWhenFramed*>(QLatin1String(CentreWhenFramed::kName),
                                                         Qt::FindDirectChildrenOnly);
    if (framed(window)) {
        // The frame's size was already counted in the move above, so nothing is left to wait for.
        delete waiting;
        return;
    }
    if (waiting)
        waiting->setScreen(screenTwips);
    else
        new CentreWhenFramed(window, screenTwips, false);
}

void centreWhenShown(QWidget* window)
{
    new CentreWhenFramed(window, screenTwipsOf(window), true);
}

InputHold::InputHold(QWidget* window) : window_(window)
{
    // On the application object the filter sees events for every window; eventFilter picks out
    // those of the held one.
    qApp->installEventFilter(this);
}

InputHold::~InputHold()
{
    // Input queued by the window system during the wait is read now, and dropped.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    // Removed only after the queued input has been read, since the filter is what drops it.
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
        // Painting, timers and the rest go through, so the window can still redraw during the
        // wait.
        return false;
    }
    // A menu of the window is a window of its own, whose parent chain leads back to it, as do
    // the menu items and keys that a shortcut reaches.
    for (QObject* o = watched; o; o = o->parent())
        if (o == window_)
            return true;
    // Input reaches the native window object before any widget, and that object isn't in the
    // widget's parent chain, so it is compared by handle.
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window_->windowHandle() == window;
    return false;
}

} // namespace tolvine
