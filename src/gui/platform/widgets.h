#pragma once

#include "gui/platform/twips.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <functional>

namespace tolvine {

// Names a control after its design name and places it at its design rectangle in twips.
template <class W>
W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}

// A picture that can be clicked like a button and can carry a single-line border.
class PictureBox : public QLabel
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);
    void setPicture(const QString& resource);
    void setBorder(bool on);
    bool hasBorder() const { return border_; }

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool border_ = false;
};

// The program's icon among the compiled-in pictures.
inline const QString kProgramIcon = QStringLiteral(":/tolvine/icon.png");

// A compiled-in picture, read by the reader of its file type alone: a picture read without its
// type has every image plugin loaded to be asked whether it knows the file.
QPixmap resourcePixmap(const QString& resource);
QIcon resourceIcon(const QString& resource);

// The grey background of the browser's and the launcher's windows, filling the whole window.
void setGreyBackground(QWidget* window);
// Red text on black, as in their address fields.
void setRedOnBlack(QWidget* field);

// Calls handler whenever the mouse moves over widget (the field-help lines).
void onMouseMove(QWidget* widget, std::function<void()> handler);

// Centres a top-level window on a screen of screenTwips by its outer size, frame included. A
// window manager frames a window only once it is shown; until then the frame is unknown, so the
// window is centred once more, by its frame, as soon as the window manager has framed it.
void centreOnScreen(QWidget* window, QSize screenTwips);
// The same for a window whose size is settled only as it shows (a message box), on the screen
// it shows on.
void centreWhenShown(QWidget* window);

// While it lives, the window and its menus take no keys, clicks or wheel turns: a wait that runs
// the event loop (the router's answer) must not let a key meant for what follows act early.
// What arrived meanwhile is dropped when it ends.
class InputHold final : public QObject
{
public:
    explicit InputHold(QWidget* window);
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
};

} // namespace tolvine
