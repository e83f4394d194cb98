#pragma once

#include <QString>

namespace tolvine {

// The title a box shows when it has none of its own.
inline const QString kProgramTitle = QStringLiteral("TolvinePoster IP Linker");

enum class MessageIcon
{
    Information,
    Exclamation,
    Critical
};

// Every modal box, the beep and the busy pointer go through here, so tests can script them.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // A modal box with one OK button; returns once it is dismissed.
    virtual void message(const QString& text, const QString& title, MessageIcon icon) = 0;
    // A modal prompt with OK and Cancel; Cancel and an empty answer both give empty text.
    virtual QString input(const QString& prompt, const QString& title = kProgramTitle) = 0;
    // A modal save-file box opened on suggestedPath; the chosen path, or empty when cancelled.
    virtual QString saveFile(const QString& title, const QString& suggestedPath) = 0;
    virtual void beep() = 0;
    // The screen-wide hourglass around long calls.
    virtual void setBusy(bool busy) = 0;
};

class QtDialogs final : public Dialogs
{
public:
    void message(const QString& text, const QString& title, MessageIcon icon) override;
    QString input(const QString& prompt, const QString& title) override;
    QString saveFile(const QString& title, const QString& suggestedPath) override;
    void beep() override;
    void setBusy(bool busy) override;

private:
    int busyDepth_ = 0;
};

// Sets the hourglass for the lifetime of the object, on every path out of a handler.
class BusyPointer
{
public:
    explicit BusyPointer(Dialogs& dialogs) : dialogs_(dialogs) { dialogs_.setBusy(true); }
    ~BusyPointer() { dialogs_.setBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    Dialogs& dialogs_;
};

} // namespace tolvine
