#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace tolvine {

// The general failure code the view answers with when there is no page to go to.
constexpr quint32 kGeneralFailure = 0x80004005u;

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

Q_SIGNALS:
    // Progress is -1 once a load has finished; otherwise the part done of ProgressMax.
    void ProgressChange(qint32 Progress, qint32 ProgressMax);
    // A link or address whose scheme the view does not show itself (mailto:, ftp:, telnet:, ...).
    // The view stays on its page; the window hands the address to the system's handler.
    void externalUrlRequested(const QString& url);
};

} // namespace tolvine
