#pragma once

#include <QLabel>

class QString;
class QWidget;

namespace tolvine {

// The designs were drawn for a small, narrow system font; with a wider desktop font a caption
// would be cut off at its control's edge. This narrows the control's font a little and lowers
// it half a point at a time, never below smallestPoints, until its caption fits the design's width.
// A line must fit the control's height too. A label that wraps gets the largest font whose lines
// all fit its rectangle. Labels, buttons, check boxes, option buttons and frames' titles are
// handled.
void fitCaption(QWidget* control, double smallestPoints = 6.5);

// Shows a status text that changes at run time, fitted afresh from the label's design font. A text
// too long for the label's one line wraps inside its rectangle and carries the whole text as its
// tool tip; so does a text too long even for a wrapping label's lines.
void setStatusText(QLabel* label, const QString& text, double smallestPoints = 6.5);

// A label for status texts: when its wrapped lines are more than its height holds, it shows the
// whole lines that fit, the last one ending in an ellipsis, instead of a line cut in half.
class StatusLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Fits every caption inside root: frames' titles first (their controls keep their own fonts),
// then labels and buttons. Labels that show status texts are left to setStatusText.
void fitCaptions(QWidget* root);

} // namespace tolvine
