/*
 * Picks the concrete web view and request control; callers see only the abstract types and own
 * what they get.
 */
#include "browser/webcontrols.h"

#include "browser/qtinetcontrol.h"
#include "browser/webengineview.h"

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
