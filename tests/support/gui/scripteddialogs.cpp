/*
 * Takes the place of the program's boxes: calls of each kind go into one list, so a test can check
 * their order across kinds, and the answers come from queues filled beforehand. Input and
 * save-file boxes have separate queues, and clear() empties the record but not the queues.
 */
#include "support/gui/scripteddialogs.h"

namespace tolvine::test {

void ScriptedDialogs::message(const QString& text, const QString& title, MessageIcon icon)
{
    calls_.append({Kind::Message, text, title, icon});
    if (onMessage)
        onMessage(calls_.last());
}

QString ScriptedDialogs::input(const QString& prompt, const QString& title)
{
    calls_.append({Kind::Input, prompt, title, MessageIcon::Information});
    return answers_.isEmpty() ? QString() : answers_.dequeue();
}

QString ScriptedDialogs::saveFile(const QString& title, const QString& suggestedPath)
{
    calls_.append({Kind::SaveFile, suggestedPath, title, MessageIcon::Information});
    // Runs before the answer is taken, so the hook can still queue one for this very box.
    if (onSaveFile)
        onSaveFile(calls_.last());
    return saveAnswers_.isEmpty() ? QString() : saveAnswers_.dequeue();
}

void ScriptedDialogs::beep()
{
    calls_.append({Kind::Beep, {}, {}, MessageIcon::Information});
}

void ScriptedDialogs::setBusy(bool busy)
{
    // A depth and not a flag, so that calls can nest: after on, on, off it is 1 and busy() is
    // still true.
    busyDepth_ += busy ? 1 : -1;
    calls_.append({busy ? Kind::BusyOn : Kind::BusyOff, {}, {}, MessageIcon::Information});
    if (onBusy)
        onBusy(busy);
}

void ScriptedDialogs::answerInputs(const QStringList& answers)
{
    for (const QString& a : answers)
        answers_.enqueue(a);
}

void ScriptedDialogs::answerSaveFiles(const QStringList& paths)
{
    for (const QString& p : paths)
        saveAnswers_.enqueue(p);
}

QList<ScriptedDialogs::Call> ScriptedDialogs::messages() const
{
    QList<Call> out;
    for (const Call& c : calls_)
        if (c.kind == Kind::Message)
            out.append(c);
    return out;
}

int ScriptedDialogs::beeps() const
{
    int n = 0;
    for (const Call& c : calls_)
        n += c.kind == Kind::Beep;
    return n;
}

} // namespace tolvine::test
