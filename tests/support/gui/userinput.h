#pragma once

// Input the way the window system delivers it: keys and clicks go to the top-level window's
// QWindow, and Qt routes them from there to the focus widget, through shortcuts, mnemonics,
// focus proxies and default buttons, exactly as for a user at the keyboard and mouse.

#include <QPoint>
#include <QString>
#include <Qt>

class QWidget;
class QWindow;

namespace tolvine::test {

// Raises and activates the top-level window of the widget and waits until it is active.
[[nodiscard]] bool activateWindow(QWidget* widget);

// A key press and release sent to the widget's top-level window.
void pressKey(QWidget* inWindow, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
// Alt plus the letter: a mnemonic, as a user presses it; returns once its button has clicked.
void pressMnemonic(QWidget* inWindow, char letter);
// Each character typed in turn into whatever has the focus in the window.
void typeText(QWidget* inWindow, const QString& text);

// A click on the widget, at pos in its own coordinates (its centre by default), sent to its
// top-level window at the matching point: whatever is drawn there takes it.
void clickAt(QWidget* widget, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton);
void doubleClickAt(QWidget* widget, QPoint pos = QPoint(-1, -1));

// Presses Tab in the window until the focus reaches the widget (or its focus proxy); false when
// a whole round of the tab chain never reaches it.
[[nodiscard]] bool tabTo(QWidget* target);

// True when the widget, or the widget it hands its focus to, has the window's focus.
bool hasKeyboardFocus(QWidget* widget);

} // namespace tolvine::test
