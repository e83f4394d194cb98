// The web engine plugin: a QWebEngineView behind the plain interface of webenginebackend.h.

#include "plugins/webengine/webenginebackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tolvine::webengine {

namespace {

// Set on a download this view stopped itself.
const char* const kStoppedProperty = "tolvineStopped";

// setContent takes at most 2 MB.
constexpr qint64 kPlainTextLimit = 2 * 1024 * 1024 - 1024;

// Schemes the engine shows in the view; anything else belongs to another program.
bool viewShowsItself(const QUrl& url)
{
    static const QStringList schemes = {
        QStringLiteral("http"),       QStringLiteral("https"),        QStringLiteral("file"),
        QStringLiteral("data"),       QStringLiteral("about"),        QStringLiteral("blob"),
        QStringLiteral("javascript"), QStringLiteral("view-source"),  QStringLiteral("qrc"),
        QStringLiteral("chrome"),     QStringLiteral("chrome-error"), QStringLiteral("devtools"),
    };
    return url.scheme().isEmpty() || schemes.contains(url.scheme().toLower());
}

class Page final : public QWebEnginePage
{
public:
    Page(QWebEngineProfile* profile, QObject* parent, std::function<void(const QString&)> external)
        : QWebEnginePage(profile, parent), external_(std::move(external))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        Q_UNUSED(isMainFrame);
        if (viewShowsItself(url))
            return true;
        // Only a link the user clicked starts another program; a page can't launch one by
        // itself through a script, a redirect or a frame.
        if (type == NavigationTypeLinkClicked && external_)
            external_(url.toString()); // queued by the backend
        return false;
    }

private:
    std::function<void(const QString&)> external_;
};

// One profile per storage folder and one off-the-record profile, kept for the whole run:
// a profile must outlive every page that uses it.
QWebEngineProfile* profileFor(const BackendSettings& settings)
{
    if (settings.offTheRecord) {
        static QPointer<QWebEngineProfile> offTheRecord;
        if (!offTheRecord)
            offTheRecord = new QWebEngineProfile(QCoreApplication::instance());
        return offTheRecord;
    }
    static QHash<QString, QPointer<QWebEngineProfile>> persistent;
    const QString dir = QDir::cleanPath(settings.storageDir);
    QPointer<QWebEngineProfile>& profile = persistent[dir];
    if (!profile) {
        profile =
            new QWebEngineProfile(QStringLiteral("tolvinesurf"), QCoreApplication::instance());
        profile->setPersistentStoragePath(dir);
        profile->setCachePath(settings.cacheDir.isEmpty() ? dir + QStringLiteral("/cache")
                                                          : settings.cacheDir);
    }
    return profile;
}

class EngineBackend final : public Backend
{
public:
    EngineBackend(QWidget* parent, QWebEngineProfile* profile, BackendCallbacks callbacks)
        : profile_(profile), callbacks_(std::move(callbacks))
    {
        view_ = new QWebEngineView(parent);
        auto* page = new Page(profile, view_,
                              [this](const QString& url) { post(callbacks_.externalUrl, url); });
        view_->setPage(page);
        // The page's engine side (its contents and their renderer) is made now, with the view,
        // not by the first navigation: the window around the view is built with it in place,
        // and the first page starts loading at once. The action itself does nothing.
        page->triggerAction(QWebEnginePage::NoWebAction);
        // Passed on from the event loop rather than from inside the engine's signal, so a
        // handler may even destroy the view.
        QObject::connect(page, &QWebEnginePage::loadStarted, &guard_,
                         [this] { post(callbacks_.loadStarted); });
        QObject::connect(page, &QWebEnginePage::loadProgress, &guard_,
                         [this](int percent) { post(callbacks_.loadProgress, percent); });
        QObject::connect(page, &QWebEnginePage::loadFinished, &guard_,
                         [this](bool ok) { post(callbacks_.loadFinished, ok); });
        // A one-window browser: a link for a new window, or a script's window.open run by the
        // user's click, opens in this view. A page opening windows by itself opens nothing.
        QObject::connect(page, &QWebEnginePage::newWindowRequested, &guard_,
                         [this](QWebEngineNewWindowRequest& request) {
                             if (request.isUserInitiated() && request.requestedUrl().isValid())
                                 navigate(request.requestedUrl().toString());
                         });
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, &guard_,
                         [this](QWebEngineDownloadRequest* download) { offerDownload(download); });
    }

    ~EngineBackend() override
    {
        // Nobody would be told of their end any more.
        cancelDownloads();
        delete view_.data();
    }

    QWidget* widget() override { return view_; }

    // The read-me is a plain text file whose suffix the engine would take for a download.
    bool showAsPlainText(const QUrl& url)
    {
        if (!url.isLocalFile() || !url.path().endsWith(QLatin1String(".hlp"), Qt::CaseInsensitive))
            return false;
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        view_->setContent(file.read(kPlainTextLimit), QStringLiteral("text/plain;charset=UTF-8"),
                          url);
        return true;
    }

    void navigate(const QString& address) override
    {
        if (!view_)
            return;
        const QUrl url = QUrl::fromUserInput(address.trimmed());
        if (!viewShowsItself(url)) {
            // As for a link: the view stays on its page and another program takes the address.
            post(callbacks_.externalUrl, url.toString());
            return;
        }
        // A load begun while the engine is still clearing its cache can stall for good, never
        // finishing; loads asked for just after a clear wait until it has had time.
        if (cleared_.isValid() && cleared_.elapsed() < kClearSettleMs) {
            const bool timerRunning = deferredUrl_.isValid();
            deferredUrl_ = url;
            if (!timerRunning) {
                QTimer::singleShot(int(kClearSettleMs - cleared_.elapsed()), &guard_, [this] {
                    const QUrl next = deferredUrl_;
                    deferredUrl_.clear();
                    if (view_ && next.isValid())
                        view_->setUrl(next);
                });
            }
            return;
        }
        deferredUrl_.clear();
        if (showAsPlainText(url))
            return;
        view_->setUrl(url);
    }

    bool back() override
    {
        if (!view_ || !view_->history()->canGoBack())
            return false;
        view_->back();
        return true;
    }

    bool forward() override
    {
        if (!view_ || !view_->history()->canGoForward())
            return false;
        view_->forward();
        return true;
    }

    void stop() override
    {
        deferredUrl_.clear();
        if (view_)
            view_->stop();
    }

    QString url() const override { return view_ ? view_->url().toString() : QString(); }

    void pageText(std::function<void(const QString&)> done) override
    {
        if (!done)
            return;
        if (!view_) {
            post(done, QString());
            return;
        }
        // The engine may call back after this backend is gone: only through the guard.
        QPointer<QObject> guard(&guard_);
        view_->page()->toPlainText([guard, done](const QString& text) {
            if (guard)
                done(text);
        });
    }

    bool javaScriptEnabled() const override
    {
        return !profile_ ||
               profile_->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled);
    }
    void setJavaScriptEnabled(bool on) override
    {
        setAttribute(QWebEngineSettings::JavascriptEnabled, on);
    }
    bool imagesEnabled() const override
    {
        return !profile_ || profile_->settings()->testAttribute(QWebEngineSettings::AutoLoadImages);
    }
    void setImagesEnabled(bool on) override
    {
        setAttribute(QWebEngineSettings::AutoLoadImages, on);
    }
    void clearCookiesAndCache() override
    {
        if (!profile_)
            return;
        profile_->cookieStore()->deleteAllCookies();
        profile_->clearHttpCache();
        profile_->clearAllVisitedLinks();
        cleared_.start();
    }

    void cancelDownloads() override
    {
        for (const QPointer<QWebEngineDownloadRequest>& download : downloads_)
            if (download && !download->isFinished()) {
                download->setProperty(kStoppedProperty, true);
                download->cancel();
            }
    }

    // Every view of the profile hears of every download; each takes those of its own page.
    void offerDownload(QWebEngineDownloadRequest* download)
    {
        if (!view_ || download->page() != view_->page() || download->isSavePageDownload() ||
            download->state() != QWebEngineDownloadRequest::DownloadRequested)
            return;
        DownloadOffer offer;
        offer.url = download->url().toString();
        offer.fileName = QFileInfo(download->suggestedFileName()).fileName();
        offer.mimeType = download->mimeType();
        offer.totalBytes = download->totalBytes() > 0 ? download->totalBytes() : -1;
        // The answer is needed now: a request not accepted in this call is dropped.
        QPointer<QObject> guard(&guard_);
        const QString path =
            callbacks_.downloadRequested ? callbacks_.downloadRequested(offer) : QString();
        if (!guard)
            return; // the view went while the user chose
        if (path.isEmpty()) {
            download->cancel();
            return;
        }
        const QFileInfo target(path);
        download->setDownloadDirectory(target.absolutePath());
        download->setDownloadFileName(target.fileName());
        QPointer<QWebEngineDownloadRequest> watched(download);
        auto progress = [this, watched] {
            if (watched)
                post(callbacks_.downloadProgress, watched->receivedBytes(),
                     watched->totalBytes() > 0 ? watched->totalBytes() : qint64(-1));
        };
        QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, &guard_,
                         progress);
        QObject::connect(download, &QWebEngineDownloadRequest::totalBytesChanged, &guard_,
                         progress);
        QObject::connect(
            download, &QWebEngineDownloadRequest::isFinishedChanged, &guard_, [this, watched] {
                if (!watched || !watched->isFinished())
                    return;
                const bool ok = watched->state() == QWebEngineDownloadRequest::DownloadCompleted;
                const QString saved =
                    QDir(watched->downloadDirectory()).filePath(watched->downloadFileName());
                // The engine cancels by itself too, as when the chosen folder can't be made: a
                // failure.
                const bool stopped =
                    watched->state() == QWebEngineDownloadRequest::DownloadCancelled &&
                    watched->property(kStoppedProperty).toBool();
                QString reason;
                if (!ok && !stopped &&
                    watched->interruptReason() != QWebEngineDownloadRequest::NoReason)
                    reason = watched->interruptReasonString();
                post(callbacks_.downloadFinished, ok, stopped, saved, reason);
                downloads_.removeAll(watched);
            });
        downloads_.append(watched);
        download->accept();
    }

private:
    // Calls back once the event loop runs again, unless this backend is gone by then.
    template <class F, class... Args> void post(const F& callback, Args... args)
    {
        if (!callback)
            return;
        QMetaObject::invokeMethod(
            &guard_, [callback, args...] { callback(args...); }, Qt::QueuedConnection);
    }

    // The profile's value for pages to come, and the page shown now, which keeps the values
    // it was made with.
    void setAttribute(QWebEngineSettings::WebAttribute attribute, bool on)
    {
        if (profile_)
            profile_->settings()->setAttribute(attribute, on);
        if (view_)
            view_->page()->settings()->setAttribute(attribute, on);
    }

    static constexpr qint64 kClearSettleMs = 300;

    QElapsedTimer cleared_;
    QList<QPointer<QWebEngineDownloadRequest>> downloads_;
    QUrl deferredUrl_;
    QObject guard_; // declared first of the Qt members: goes last, after the view
    QPointer<QWebEngineView> view_;
    QPointer<QWebEngineProfile> profile_;
    BackendCallbacks callbacks_;
};

class EnginePlugin final : public QObject, public BackendFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TOLVINE_WEBENGINE_FACTORY_IID)
    Q_INTERFACES(tolvine::webengine::BackendFactory)

public:
    Backend* create(QWidget* parent, const BackendSettings& settings,
                    BackendCallbacks callbacks) override
    {
        return new EngineBackend(parent, profileFor(settings), std::move(callbacks));
    }
};

} // namespace

} // namespace tolvine::webengine

#include "webenginebackend.moc"
