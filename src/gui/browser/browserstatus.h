#pragma once

class QProgressBar;

namespace tolvine {

// The progress bar refuses what it cannot hold, as the browser's bar always has: a maximum not
// above its minimum (or below the value it shows), a value outside its range. A refused
// setting leaves the bar as it was and says so.
bool setBarMaximum(QProgressBar& bar, int maximum);
bool setBarValue(QProgressBar& bar, int value);

} // namespace tolvine
