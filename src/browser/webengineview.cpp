/*
 * Shows web pages through an engine that lives in a separate library, loaded when the first view
 * is made. The outcome of that one attempt is shared by all views. Each view puts the engine's
 * widget in a container under the given parent, passes calls on to its backend and turns the
 * backend's callbacks into signals. Without an engine the container shows a message, and the calls
 * do nothing or return a plain default.
 */
#include "browser/webengineview.h"

#include "browser/webenginebackend.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QStringList>
#include <QVBoxLayout>

#include <unistd.h>

namespace tolvine {

namespace {

// The outcome of the one load attempt. tried stays true after a failure, so later views fail at
// once instead of searching the folders again.
struct EngineModule
{
    bool tried = false;
    webengine::CreateBackend create = nullptr;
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
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        && !qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

// The order is the order of search: the executable's own folder first, then the folders the build
// names, if it does. Removing duplicates keeps the first of each, so the order holds.
QStringList moduleDirs()
{
    QStringList dirs;
    const QString appDir = QCoreApplication::applicationDirPath();
    dirs << appDir;
#ifdef TOLVINE_WEBENGINE_RELATIVE_DIR
    dirs << QDir::cleanPath(appDir + QLatin1Char('/') + QStringLiteral(TOLVINE_WEBENGINE_RELATIVE_DIR));
#endif
#ifdef TOLVINE_WEBENGINE_MODULE_DIR
    dirs << QStringLiteral(TOLVINE_WEBENGINE_MODULE_DIR);
#endif
    dirs.removeDuplicates();
    return dirs;
}

webengine::CreateBackend loadEngine()
{
    EngineModule& module = engineModule();
    if (module.tried)
        return module.create;
    module.tried = true;
    // Has to run before the library is loaded, or the engine could start without these settings.
    prepareEngineEnvironment();

    QStringList failures;
    for (const QString& dir : moduleDirs()) {
        // Kept loaded for the rest of the run: the engine can't be unloaded safely.
        auto* library = new QLibrary(dir + QLatin1Char('/') + QLatin1String(webengine::kModuleName));
        if (!library->load()) {
            // Each folder's reason is kept, since any of them may be the one that matters; they
            // are shown together only if no folder works.
            failures << library->errorString();
            delete library;
            continue;
        }
        auto create = reinterpret_cast<webengine::CreateBackend>(
            library->resolve(webengine::kCreateBackendSymbol));
        // A library of the right name without the expected symbol doesn't fit this program. It is
        // unloaded, and the search goes on.
        if (!create) {
            failures << library->errorString();
            library->unload();
            delete library;
            continue;
        }
        module.create = create;
        module.error.clear();
        return create;
    }
    module.error = failures.join(QLatin1Char('\n'));
    qWarning("The web engine module could not be loaded: %s", qPrintable(module.error));
    return nullptr;
}

} // namespace

// The base gets no Qt parent: the view belongs to whoever holds it, while the container belongs to
// the parent widget. Either can go first.
WebEngineView::WebEngineView(QWidget* parent, bool offTheRecord) : WebView(nullptr)
{
    container_ = new QWidget(parent);
    auto* layout = new QVBoxLayout(container_);
    layout->setContentsMargins(0, 0, 0, 0);

    if (webengine::CreateBackend create = loadEngine()) {
        webengine::BackendSettings settings;
        settings.offTheRecord = offTheRecord;
        settings.storageDir = QDir(paths::dataDir()).filePath(QStringLiteral("browser"));
        webengine::BackendCallbacks callbacks;
        // These capture this, so the backend must not outlive the view; the destructor drops it
        // first.
        callbacks.loadStarted = [this] { Q_EMIT ProgressChange(0, 100); };
        callbacks.loadProgress = [this](int percent) { Q_EMIT ProgressChange(percent, 100); };
        // -1 marks the end of a load, whether it succeeded or not.
        callbacks.loadFinished = [this](bool) { Q_EMIT ProgressChange(-1, 100); };
        callbacks.externalUrl = [this](const QString& url) { Q_EMIT externalUrlRequested(url); };
        backend_.reset(create(container_, settings, std::move(callbacks)));
        layout->addWidget(backend_->widget());
    } else {
        auto* label = new QLabel(tr("The web browser engine could not be loaded, so pages can't be shown."),
                                 container_);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
}

WebEngineView::~WebEngineView()
{
    // The backend goes while the container that holds its widget still exists.
    backend_.reset();
    // Deletes nothing when the parent widget has already taken the container with it.
    delete container_.data();
}

void WebEngineView::navigate(const QString& address)
{
    // The container is asked about as well: once the parent widget has deleted it, the engine's
    // widget inside is gone too, though backend_ is still set.
    if (backend_ && container_)
        backend_->navigate(address);
}

quint32 WebEngineView::goBack()
{
    // 0 means it went back; no engine, no container and no page to go back to all give the same
    // failure code.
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
bool WebEngineView::isVisible() const { return container_ && !container_->isHidden(); }

QString WebEngineView::currentAddress() const
{
    return backend_ && container_ ? backend_->url() : QString();
}

void WebEngineView::pageText(std::function<void(const QString& text)> done)
{
    // Without an engine done is called at once with empty text, before this returns, so that a
    // caller waiting for it isn't left hanging.
    if (backend_ && container_)
        backend_->pageText(std::move(done));
    else if (done)
        done(QString());
}

bool WebEngineView::javaScriptEnabled() const
{
    // Without an engine this stays true whatever was set, as the setter then keeps nothing.
    return backend_ ? backend_->javaScriptEnabled() : true;
}

void WebEngineView::setJavaScriptEnabled(bool on)
{
    if (backend_)
        backend_->setJavaScriptEnabled(on);
}

bool WebEngineView::imagesEnabled() const { return backend_ ? backend_->imagesEnabled() : true; }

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

// Empty before the first view is made as well as after a successful load; asking doesn't start
// one.
QString WebEngineView::engineError() { return engineModule().error; }

// False until the first view has loaded the engine, so it can't tell "not tried" from "failed".
bool WebEngineView::engineLoaded() { return engineModule().create != nullptr; }

} // namespace tolvine
