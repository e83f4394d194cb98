#pragma once

// Reads what the browser view shows, through the engine's own view (tests link Qt WebEngine).

#include "gui/browser/webview.h"

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <memory>

namespace tolvine::test {

inline QWebEngineView* engineView(WebView& view)
{
    return view.widget() ? view.widget()->findChild<QWebEngineView*>() : nullptr;
}

// The page's text as the engine renders it; empty when it does not answer within the time.
inline QString pageText(WebView& view, int timeoutMs = 10000)
{
    QWebEngineView* engine = engineView(view);
    if (!engine)
        return {};
    struct Answer
    {
        bool done = false;
        QString text;
    };
    auto answer = std::make_shared<Answer>();
    engine->page()->toPlainText([answer](const QString& text) {
        answer->text = text;
        answer->done = true;
    });
    if (!QTest::qWaitFor([answer] { return answer->done; }, timeoutMs))
        return {};
    return answer->text;
}

} // namespace tolvine::test
