#include "gui/browser/webengineview.h"

#include "base/system/paths.h"
#include "gui/platform/plugins.h"
#include "plugins/webengine/webenginebackend.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <unistd.h>

// Qt Gui's global share context: the same one the AA_ShareOpenGLContexts attribute makes. These
// two functions are Qt's private API: exported by Qt Gui but declared in no public header, and
// free to change between Qt releases (a build against another Qt fails to link, it does not go
// wrong quietly). They pay for themselves: the attribute must be set before the application
// exists and makes every run load OpenGL, while through them only a run that opens the browser
// does (see makeSharedGraphicsContext). Declared here rather than through Qt6::GuiPrivate, whose
// headers a distribution ships in a separate package.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace tolvine {

namespace {

struct EngineModule
{
    bool tried = false;
    webengine::BackendFactory* factory = nullptr;
    QString error;
};

EngineModule& engineModule()
{
    static EngineModule module;
    return module;
}

// Settings the engine reads once, when it starts.
void prepareEngineEnvironment()
{
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Without a display there is no GPU to ask for.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        !qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

// The engine draws through a graphics context shared with the program's. Qt makes that context
// at start-up when asked before the application exists, which loads the whole OpenGL stack for
// every run, browser or not; made here instead, only a run that opens the browser pays for it.
// It must exist before the engine's libraries load: they look for it as they initialise.
void makeSharedGraphicsContext()
{
    if (!qt_gl_global_share_context()) {
        auto* context = new QOpenGLContext(qApp);
        context->create(); // a platform without OpenGL leaves it invalid; the engine then draws in
                           // software
        qt_gl_set_global_share_context(context);
    }
}

webengine::BackendFactory* loadEngine()
{
    EngineModule& module = engineModule();
    if (module.tried)
        return module.factory;
    module.tried = true;
    prepareEngineEnvironment();
    makeSharedGraphicsContext();

    // Kept loaded for the rest of the run: the engine can't be unloaded safely.
    QObject* root = plugins::load(QLatin1String(webengine::kPluginName), &module.error);
    module.factory = qobject_cast<webengine::BackendFactory*>(root);
    if (root && !module.factory)
        module.error = QStringLiteral("%1 is not the web engine plugin")
                           .arg(QLatin1String(webengine::kPluginName));
    if (!module.factory)
        qWarning("The web engine plugin could not be loaded: %s", qPrintable(module.error));
    return module.factory;
}

} // namespace

WebEngineView::WebEngineView(QWidget* parent, bool offTheRecord) : WebView(nullptr)
{
    container_ = new QWidget(parent);
    auto* layout = new QVBoxLayout(container_);
    layout->setContentsMargins(0, 0, 0, 0);

    if (webengine::BackendFactory* factory = loadEngine()) {
        webengine::BackendSettings settings;
        settings.offTheRecord = offTheRecord;
        settings.storageDir = QDir(paths::dataDir()).filePath(QStringLiteral("browser"));
        settings.cacheDir = paths::browserCacheDir();
        webengine::BackendCallbacks callbacks;
        callbacks.loadStarted = [this] { Q_EMIT ProgressChange(0, 100); };
        callbacks.loadProgress = [this](int percent) { Q_EMIT ProgressChange(percent, 100); };
        callbacks.loadFinished = [this](bool) { Q_EMIT ProgressChange(-1, 100); };
        callbacks.externalUrl = [this](const QString& url) { Q_EMIT externalUrlRequested(url); };
        callbacks.downloadRequested = [this](const webengine::DownloadOffer& offer) {
            return askWhereToSave({offer.url, offer.fileName, offer.mimeType, offer.totalBytes});
        };
        callbacks.downloadProgress = [this](qint64 received, qint64 total) {
            Q_EMIT downloadProgress(received, total);
        };
        callbacks.downloadFinished = [this](bool ok, bool stopped, const QString& path,
                                            const QString& reason) {
            Q_EMIT downloadFinished(ok, stopped, path, reason);
        };
        backend_.reset(factory->create(container_, settings, std::move(callbacks)));
        layout->addWidget(backend_->widget());
        // The engine's input widget is made by the engine, later: the keys are met on their way.
        qApp->installEventFilter(this);
    } else {
        auto* label = new QLabel(
            tr("The web browser engine could not be loaded, so pages can't be shown."), container_);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
}

WebEngineView::~WebEngineView()
{
    qApp->removeEventFilter(this);
    backend_.reset();
    delete container_.data();
}

// The page's editing keys stay the page's: with the focus in the page, a window shortcut on the
// same key (the browser's Ctrl+A) gives way, and the key goes to the page as a key press.
bool WebEngineView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !container_)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !container_->isAncestorOf(widget))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    for (const QKeySequence::StandardKey editing :
         {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
          QKeySequence::Undo, QKeySequence::Redo}) {
        if (key->matches(editing)) {
            event->accept();
            return true;
        }
    }
    return false;
}

void WebEngineView::navigate(const QString& address)
{
    if (backend_ && container_)
        backend_->navigate(address);
}

quint32 WebEngineView::goBack()
{
    return backend_ && container_ && backend_->back() ? 0u : kGeneralFailure;
}

quint32 WebEngineView::goForward()
{
    return backend_ && container_ && backend_->forward() ? 0u : kGeneralFailure;
}

void WebEngineView::stop()
{
    if (backend_ && container_)
        backend_->stop();
}

void WebEngineView::setVisible(bool visible)
{
    if (container_)
        container_->setVisible(visible);
}

// The view's own switch, as the window's design sets it, whether or not the window is shown.
bool WebEngineView::isVisible() const
{
    return container_ && !container_->isHidden();
}

QString WebEngineView::currentAddress() const
{
    return backend_ && container_ ? backend_->url() : QString();
}

void WebEngineView::pageText(std::function<void(const QString& text)> done)
{
    if (backend_ && container_)
        backend_->pageText(std::move(done));
    else if (done)
        done(QString());
}

bool WebEngineView::javaScriptEnabled() const
{
    return backend_ ? backend_->javaScriptEnabled() : true;
}

void WebEngineView::setJavaScriptEnabled(bool on)
{
    if (backend_)
        backend_->setJavaScriptEnabled(on);
}

bool WebEngineView::imagesEnabled() const
{
    return backend_ ? backend_->imagesEnabled() : true;
}

void WebEngineView::setImagesEnabled(bool on)
{
    if (backend_)
        backend_->setImagesEnabled(on);
}

void WebEngineView::clearCookiesAndCache()
{
    if (backend_)
        backend_->clearCookiesAndCache();
}

void WebEngineView::cancelDownloads()
{
    if (backend_)
        backend_->cancelDownloads();
}

QString WebEngineView::engineError()
{
    return engineModule().error;
}

bool WebEngineView::engineLoaded()
{
    return engineModule().factory != nullptr;
}

} // namespace tolvine
