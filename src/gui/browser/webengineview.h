#pragma once

#include "gui/browser/webview.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace tolvine {

namespace webengine {
class Backend;
}

// The HTML view on Qt WebEngine. The engine lives in a plugin loaded by the first view made,
// so the program starts without it. When the plugin can't be loaded the view says so in
// place of pages and every navigation is a no-op; nothing else fails.
class WebEngineView final : public WebView
{
    Q_OBJECT

public:
    WebEngineView(QWidget* parent, bool offTheRecord);
    ~WebEngineView() override;

    QWidget* widget() override { return container_; }
    void navigate(const QString& address) override;
    quint32 goBack() override;
    quint32 goForward() override;
    void stop() override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    QString currentAddress() const override;
    void pageText(std::function<void(const QString& text)> done) override;

    bool javaScriptEnabled() const override;
    void setJavaScriptEnabled(bool on) override;
    bool imagesEnabled() const override;
    void setImagesEnabled(bool on) override;
    void clearCookiesAndCache() override;
    void cancelDownloads() override;

    bool hasEngine() const { return backend_ != nullptr; }
    // Why the engine plugin could not be loaded; empty once it has been.
    static QString engineError();
    // True once any view has loaded the engine plugin in this run.
    static bool engineLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> container_;
    std::unique_ptr<webengine::Backend> backend_;
};

} // namespace tolvine
