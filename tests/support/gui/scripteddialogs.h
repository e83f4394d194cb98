#pragma once

#include "gui/platform/dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <functional>

namespace tolvine::test {

// Records every box in order and answers input boxes from a queue; never blocks.
class ScriptedDialogs final : public Dialogs
{
public:
    enum class Kind
    {
        Message,
        Input,
        SaveFile,
        Beep,
        BusyOn,
        BusyOff
    };
    struct Call
    {
        Kind kind;
        QString text;
        QString title;
        MessageIcon icon = MessageIcon::Information;
    };

    void message(const QString& text, const QString& title, MessageIcon icon) override;
    QString input(const QString& prompt, const QString& title) override;
    // Recorded with the suggested path as its text.
    QString saveFile(const QString& title, const QString& suggestedPath) override;
    void beep() override;
    void setBusy(bool busy) override;

    // Answers for the next input boxes, in order; an empty queue answers "" (Cancel).
    void answerInputs(const QStringList& answers);
    // Answers for the next save-file boxes, in order; an empty queue answers "" (Cancel).
    void answerSaveFiles(const QStringList& paths);
    // Runs while a save-file box "is open", before it returns.
    std::function<void(const Call&)> onSaveFile;
    // Runs while a message box "is open", before it returns (e.g. to look at the windows).
    std::function<void(const Call&)> onMessage;
    // Runs when the busy pointer is turned on or off (e.g. to act at the start of a transfer).
    std::function<void(bool busy)> onBusy;

    const QList<Call>& calls() const { return calls_; }
    QList<Call> messages() const;
    int beeps() const;
    bool busy() const { return busyDepth_ > 0; }
    void clear() { calls_.clear(); }

private:
    QList<Call> calls_;
    QQueue<QString> answers_;
    QQueue<QString> saveAnswers_;
    int busyDepth_ = 0;
};

} // namespace tolvine::test
