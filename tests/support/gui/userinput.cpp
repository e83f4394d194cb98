#include "support/gui/userinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace tolvine::test {

namespace {

QWindow* windowOf(QWidget* widget)
{
    QWidget* top = widget->window();
    if (!top->windowHandle())
        top->winId();
    return top->windowHandle();
}

// Printable characters as the keyboard produces them: the key code and the text it carries.
Qt::Key keyFor(QChar c)
{
    const char16_t u = c.toUpper().unicode();
    if (u >= u'A' && u <= u'Z')
        return Qt::Key(Qt::Key_A + (u - u'A'));
    if (u >= 0x20 && u < 0x7f)
        return Qt::Key(u); // Qt's key codes for printable ASCII are the characters themselves
    return Qt::Key_unknown;
}

QPoint pointIn(QWidget* widget, QPoint pos)
{
    if (pos == QPoint(-1, -1))
        pos = widget->rect().center();
    return widget->mapTo(widget->window(), pos);
}

} // namespace

bool activateWindow(QWidget* widget)
{
    QWidget* top = widget->window();
    if (!top->isVisible())
        top->show();
    top->activateWindow();
    return QTest::qWaitForWindowActive(top, 5000);
}

void pressKey(QWidget* inWindow, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // A press that closes the window (a default button, Esc) gets no release: QTest checks.
    QTest::keyClick(windowOf(inWindow), key, modifiers);
}

void pressMnemonic(QWidget* inWindow, char letter)
{
    QPointer<QWidget> window = inWindow->window();
    pressKey(inWindow, keyFor(QChar::fromLatin1(letter)), Qt::AltModifier);
    // An access key shows its button pressed and clicks it a moment later: wait for the click.
    const bool clicked = QTest::qWaitFor(
        [&] {
            if (!window)
                return true;
            const auto buttons = window->findChildren<QAbstractButton*>();
            return std::none_of(buttons.begin(), buttons.end(),
                                [](QAbstractButton* b) { return b->isDown(); });
        },
        5000);
    if (!clicked)
        qWarning("an access key's button stayed down");
}

void typeText(QWidget* inWindow, const QString& text)
{
    QWindow* window = windowOf(inWindow);
    for (const QChar c : text) {
        const Qt::KeyboardModifiers shift =
            c.isUpper() ? Qt::KeyboardModifiers(Qt::ShiftModifier) : Qt::KeyboardModifiers();
        QTest::sendKeyEvent(QTest::Click, window, keyFor(c), QString(c), shift);
    }
}

void clickAt(QWidget* widget, QPoint pos, Qt::MouseButton button)
{
    const QPoint at = pointIn(widget, pos);
    QPointer<QWindow> window = windowOf(widget);
    QTest::mousePress(window, button, {}, at);
    if (window)
        QTest::mouseRelease(window, button, {}, at);
}

void doubleClickAt(QWidget* widget, QPoint pos)
{
    QTest::mouseDClick(windowOf(widget), Qt::LeftButton, {}, pointIn(widget, pos));
}

bool hasKeyboardFocus(QWidget* widget)
{
    QWidget* focused = widget->window()->focusWidget();
    if (!focused)
        return false;
    for (QWidget* w = widget; w; w = w->focusProxy()) {
        if (w == focused)
            return true;
    }
    return false;
}

bool tabTo(QWidget* target)
{
    for (int step = 0; step < 64; ++step) {
        if (hasKeyboardFocus(target))
            return true;
        pressKey(target, Qt::Key_Tab);
    }
    return hasKeyboardFocus(target);
}

} // namespace tolvine::test
