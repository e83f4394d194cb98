#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace tolvine {

// The general failure code the view answers with when there is no page to go to.
constexpr quint32 kGeneralFailure = 0x80004005u;

// A file a page offers for download instead of showing it.
struct WebDownload
{
    QString url;
    QString fileName; // as the server suggests it, without any folder
    QString mimeType;
    qint64 totalBytes = -1; // -1 when not known
};

// The browser window's HTML view.
class WebView : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~WebView() override = default;

    virtual QWidget* widget() = 0;
    // Returns at once; the page loads and reports ProgressChange.
    virtual void navigate(const QString& address) = 0;
    // 0, or kGeneralFailure when there is no page to go to.
    virtual quint32 goBack() = 0;
    virtual quint32 goForward() = 0;
    virtual void stop() = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    virtual QString currentAddress() const = 0;
    // The text of the page shown, handed to done once the engine has it (empty, at once, when
    // there is no engine).
    virtual void pageText(std::function<void(const QString& text)> done) { done(QString()); }

    // The browser options of the view's profile (shared by every view of it). A view without
    // an engine keeps the defaults.
    virtual bool javaScriptEnabled() const { return true; }
    virtual void setJavaScriptEnabled(bool on) { Q_UNUSED(on); }
    virtual bool imagesEnabled() const { return true; }
    virtual void setImagesEnabled(bool on) { Q_UNUSED(on); }
    virtual void clearCookiesAndCache() {}

    // Asked where to save a download, while the engine waits for the answer: the full path, or
    // empty to refuse it. Without one every download is refused.
    void setDownloadPrompt(std::function<QString(const WebDownload&)> prompt)
    {
        downloadPrompt_ = std::move(prompt);
    }
    const std::function<QString(const WebDownload&)>& downloadPrompt() const
    {
        return downloadPrompt_;
    }
    // Stops the downloads still running; each reports downloadFinished.
    virtual void cancelDownloads() {}

Q_SIGNALS:
    // Progress is -1 once a load has finished; otherwise the part done of ProgressMax.
    void ProgressChange(qint32 Progress, qint32 ProgressMax);
    // A link or address whose scheme the view does not show itself (mailto:, ftp:, telnet:, ...).
    // The view stays on its page; the window hands the address to the system's handler.
    void externalUrlRequested(const QString& url);
    // Bytes received so far and the total (-1 when not known) of the download being saved.
    void downloadProgress(qint64 received, qint64 total);
    // A download has ended: saved whole to path (ok), stopped, or failed for reason.
    void downloadFinished(bool ok, bool stopped, const QString& path, const QString& reason);

protected:
    QString askWhereToSave(const WebDownload& download)
    {
        return downloadPrompt_ ? downloadPrompt_(download) : QString();
    }

private:
    std::function<QString(const WebDownload&)> downloadPrompt_;
};

} // namespace tolvine
