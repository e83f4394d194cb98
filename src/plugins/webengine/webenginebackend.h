#pragma once

// The face of the web engine plugin (libtolvine_webengine), which the program loads only when
// the browser window first needs a view. The plugin links Qt WebEngine and nothing of the
// program; the two share only this header: plain callbacks instead of signals.

#include <QString>
#include <QtPlugin>
#include <functional>

class QWidget;

namespace tolvine::webengine {

// A file the engine has been asked to download instead of showing.
struct DownloadOffer
{
    QString url;
    QString fileName; // the name the server suggests, without any folder
    QString mimeType;
    qint64 totalBytes = -1; // -1 when not known
};

struct BackendCallbacks
{
    std::function<void()> loadStarted;
    std::function<void(int percent)> loadProgress;
    std::function<void(bool ok)> loadFinished;
    // A link or navigation with a scheme the view does not show itself (mailto:, ftp:, ...).
    std::function<void(const QString& url)> externalUrl;
    // Where to save a download, asked at once while the engine waits: the full path, or empty
    // to refuse it. The only callback that is not queued.
    std::function<QString(const DownloadOffer& offer)> downloadRequested;
    // Bytes received so far and the total (-1 when not known) of the download being saved.
    std::function<void(qint64 received, qint64 total)> downloadProgress;
    // A download has ended: saved whole to path (ok), stopped by cancelDownloads, or failed for
    // the engine's reason (empty when it gives none).
    std::function<void(bool ok, bool stopped, const QString& path, const QString& reason)>
        downloadFinished;
};

struct BackendSettings
{
    bool offTheRecord = false;
    // Cookies and history of the persistent profile, and its HTTP cache (empty: in storageDir).
    QString storageDir;
    QString cacheDir;
};

class Backend
{
public:
    virtual ~Backend() {}
    // The engine's view widget, a child of the parent given at creation.
    virtual QWidget* widget() = 0;
    virtual void navigate(const QString& address) = 0;
    // False when there is no page to go to.
    virtual bool back() = 0;
    virtual bool forward() = 0;
    virtual void stop() = 0;
    virtual QString url() const = 0;
    // The shown page's text, handed to done once the engine has it.
    virtual void pageText(std::function<void(const QString& text)> done) = 0;

    // Settings of the view's profile, shared by every view of that profile.
    virtual bool javaScriptEnabled() const = 0;
    virtual void setJavaScriptEnabled(bool on) = 0;
    virtual bool imagesEnabled() const = 0;
    virtual void setImagesEnabled(bool on) = 0;
    virtual void clearCookiesAndCache() = 0;
    // Stops every download of this view that is still running.
    virtual void cancelDownloads() = 0;
};

// The plugin's root object: makes the views.
class BackendFactory
{
public:
    virtual ~BackendFactory() {}
    // A new view, a child of parent; the caller owns it.
    virtual Backend* create(QWidget* parent, const BackendSettings& settings,
                            BackendCallbacks callbacks) = 0;
};

// The plugin's file name, without the system's prefix and suffix.
inline constexpr const char* kPluginName = "tolvine_webengine";

} // namespace tolvine::webengine

// The number at the end changes with any change of this header.
#define TOLVINE_WEBENGINE_FACTORY_IID "org.tolvine.TolvinePoster.WebEngineBackendFactory/4"
Q_DECLARE_INTERFACE(tolvine::webengine::BackendFactory, TOLVINE_WEBENGINE_FACTORY_IID)
