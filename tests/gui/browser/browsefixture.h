#pragma once

// Small helpers shared by the browser and launcher tests.

#include "base/net/inetcontrol.h"
#include "gui/browser/browseform.h"
#include "gui/browser/webview.h"
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"
#include "support/gui/testcontext.h"

#include <QLabel>
#include <QList>
#include <QString>
#include <QTest>

namespace tolvine::test {

// Long enough for the engine's first start on a slow machine; a local page takes far less.
constexpr int kPageTimeoutMs = 20000;

// The spider pictures the window shows, by index (shown as the design means it, window or not).
inline QList<int> shownSpiders(BrowseForm& browse)
{
    QList<int> shown;
    for (int i = 0; i < 4; ++i) {
        if (!browse.controls().Picture1[i]->isHidden())
            shown << i;
    }
    return shown;
}

inline QString status(BrowseForm& browse)
{
    return browse.controls().lblstatus1->text();
}

// The window's frame sits at this place on the 12000 x 9000 twips test screen (800 x 600
// pixels), to the pixel.
inline void verifyAt(Form& form, QPoint topLeftTwips)
{
    QCOMPARE(form.geometryTwips().topLeft(), topLeftTwips);
}

} // namespace tolvine::test
