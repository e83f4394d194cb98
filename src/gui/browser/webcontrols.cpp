/*
 * Ties the two abstract browser controls to their Qt implementations, so callers include neither
 * concrete class and the caller owns the result.
 */
#include "gui/browser/webcontrols.h"

#include "base/net/qtinetcontrol.h"
#include "gui/browser/webengineview.h"

namespace tolvine {

std::unique_ptr<WebView> createWebView(QWidget* parent, bool offTheRecord)
{
    return std::make_unique<WebEngineView>(parent, offTheRecord);
}

std::unique_ptr<InetControl> createInetControl(QObject* parent)
{
    return std::make_unique<QtInetControl>(parent);
}

} // namespace tolvine
