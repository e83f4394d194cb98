#pragma once

#include <QPixmap>

namespace tolvine::pictures {

// The browser's small pictures, drawn at run time so no picture file has to ship with them.
QPixmap spider();     // 32 x 32, the hopping spider (also the launcher's picture)
QPixmap goBack();     // 32 x 32 arrow to the left
QPixmap goForward();  // 32 x 32 arrow to the right
QPixmap drink();      // 32 x 32, shown while a request is made
QPixmap decoration(); // 40 x 151, a strip beside the page

} // namespace tolvine::pictures
