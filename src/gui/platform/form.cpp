/*
 * Runs a window's life cycle: calls that need a widget go through load(), which builds the window
 * and lets the subclass fill it, and unload() takes it apart so that the next load starts with new
 * widgets. The window's own close, hide and activation events arrive in eventFilter(), which turns
 * them into unload(), the hidden signal and Form_Activate(). The flags unloading_ and activating_
 * keep these paths from re-entering each other.
 */
#include "gui/platform/form.h"

#include "gui/platform/services.h"
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QWidget>

namespace tolvine {

Form::Form(PlatformServices& platform, const QString& name) : platform_(platform), name_(name)
{
    setObjectName(name);
}

Form::~Form()
{
    // Takes the child widgets with it; Form_Unload() and the unloaded signal are not run on this
    // path.
    delete window_;
}

bool Form::isVisible() const
{
    return window_ && window_->isVisible();
}

void Form::load()
{
    if (window_)
        return;
    window_ = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window_->setObjectName(name_);
    window_->installEventFilter(this);
    client_ = new QWidget(window_);
    client_->setObjectName(name_ + QStringLiteral("_client"));
    // window_ is already set here, so setClientSizeTwips() and menuBar(), which call load()
    // themselves, can be used from createControls() without recursion.
    createControls();
    layoutClient();
    Form_Load();
    Q_EMIT loaded();
}

void Form::unload()
{
    if (!window_ || unloading_)
        return;
    // The close() below sends a Close event to eventFilter(), which would start a second unload
    // without this flag.
    unloading_ = true;
    Form_Unload();
    QWidget* dying = window_;
    if (dying->isVisible())
        dying->close(); // a close, so the program can end with its last window
    dying->hide();
    // Removed only after the window is hidden, so that its Hide event still gives the hidden
    // signal.
    dying->removeEventFilter(this);
    releaseControls();
    window_ = nullptr;
    client_ = nullptr;
    menuBar_ = nullptr;
    // The unload may run inside one of the window's own handlers.
    dying->deleteLater();
    unloading_ = false;
    Q_EMIT unloaded();
}

void Form::show()
{
    load();
    window_->show();
    window_->raise();
    window_->activateWindow();
    activating_ = true;
    Form_Activate();
    activating_ = false;
}

void Form::showModal()
{
    load();
    // Qt applies a changed modality only when a window is next shown, so a visible modeless window
    // is hidden first.
    if (window_->isVisible() && window_->windowModality() != Qt::ApplicationModal)
        window_->hide();
    window_->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &Form::hidden, &loop, &QEventLoop::quit);
    connect(this, &Form::unloaded, &loop, &QEventLoop::quit);
    show();
    // Form_Activate() may already have hidden or unloaded the form. A quit() sent before exec()
    // has no effect, so waiting then would not end.
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (window_)
        window_->setWindowModality(Qt::NonModal);
}

void Form::hide()
{
    if (window_)
        window_->hide();
}

QWidget* Form::window()
{
    load();
    return window_;
}

QWidget* Form::client()
{
    load();
    return client_;
}

QRect Form::geometryTwips() const
{
    if (!window_)
        return {};
    const QRect frame = window_->frameGeometry();
    return QRect(toTwips(frame.x()), toTwips(frame.y()), toTwips(frame.width()),
                 toTwips(frame.height()));
}

void Form::moveTwips(int left, int top)
{
    window()->move(toPx(left), toPx(top));
}

int Form::decorationHeightPx() const
{
    return window_ ? window_->frameGeometry().height() - window_->height() : 0;
}

void Form::setOuterHeightTwips(int height)
{
    load();
    // With an outer height of 300 px, a 30 px frame and a 20 px menu bar, the window gets 270 px
    // and the client 250 px.
    const int windowPx = std::max(1, toPx(height) - decorationHeightPx());
    const int menuPx = menuBar_ ? menuBar_->height() : 0;
    client_->resize(client_->width(), std::max(0, windowPx - menuPx));
    window_->setFixedSize(client_->width(), windowPx);
}

void Form::centreOnScreen()
{
    load();
    tolvine::centreOnScreen(window_, platform_.screenTwips());
}

void Form::setClientSizeTwips(int width, int height)
{
    load();
    client_->resize(toPx(width), toPx(height));
    layoutClient();
}

QMenuBar* Form::menuBar()
{
    load();
    if (!menuBar_) {
        menuBar_ = new QMenuBar(window_);
        menuBar_->setObjectName(name_ + QStringLiteral("_menu"));
        menuBar_->setNativeMenuBar(false);
        layoutClient();
    }
    return menuBar_;
}

void Form::layoutClient()
{
    // A bar that menuBar() has only just made has not been laid out yet, so its size hint is used
    // instead of its height.
    const int menuPx = menuBar_ ? menuBar_->sizeHint().height() : 0;
    if (menuBar_)
        menuBar_->setGeometry(0, 0, client_->width(), menuPx);
    client_->move(0, menuPx);
    window_->setFixedSize(client_->width(), client_->height() + menuPx);
}

bool Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Close:
            if (!unloading_) {
                // The title-bar button unloads the window.
                event->accept();
                unload();
                return true;
            }
            // A close that comes from unload() goes on to the window's normal handling.
            break;
        case QEvent::Hide:
            Q_EMIT hidden();
            break;
        case QEvent::WindowActivate:
            if (!activating_)
                Form_Activate();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tolvine
