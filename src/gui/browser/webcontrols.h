#pragma once

#include "base/net/inetcontrol.h"
#include "gui/browser/webview.h"

#include <memory>

class QWidget;

namespace tolvine {

// The HTML view; the web engine is loaded on the first call, not at program start.
// offTheRecord keeps no cookies, cache or history on disk (tests).
std::unique_ptr<WebView> createWebView(QWidget* parent, bool offTheRecord);
std::unique_ptr<InetControl> createInetControl(QObject* parent = nullptr);

} // namespace tolvine
