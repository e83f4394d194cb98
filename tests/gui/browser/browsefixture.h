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

// Centred on the test screen by its outer size (frame included), to the pixel.
inline void verifyCentred(Form& form)
{
    const QRect outer = form.geometryTwips();
    const QPoint expected = centredTopLeftTwips(kTestScreenTwips, outer.size());
    QCOMPARE(outer.topLeft(), QPoint(toTwips(toPx(expected.x())), toTwips(toPx(expected.y()))));
}

} // namespace tolvine::test
