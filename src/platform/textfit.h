#pragma once

class QWidget;

namespace tolvine {

// The designs were drawn for a small, narrow system font; with a wider desktop font a caption
// would be cut off at its control's edge. This narrows the control's font a little and lowers
// it half a point at a time, never below smallestPoints, until its caption fits the design's width.
// Labels, buttons, check boxes, option buttons and frames' titles are handled.
void fitCaption(QWidget* control, double smallestPoints = 6.5);

} // namespace tolvine
