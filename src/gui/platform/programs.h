#pragma once

#include "gui/platform/desktopapps.h"

#include <QString>
#include <QStringList>

namespace tolvine {

// How a file opened in the text editor is meant: to read only, or to change and save.
enum class EditorUse
{
    View,
    Edit
};

// Starts other programs without waiting for them; never through a shell.
class Programs
{
public:
    virtual ~Programs() = default;
    virtual bool start(const QString& program, const QStringList& arguments) = 0;
    // What "notepad FILE" means here: the system's text editor on that file.
    virtual bool openInEditor(const QString& path, EditorUse use) = 0;
    // Opens a web address or any other URL with the handler the desktop has for its scheme;
    // false when there is none.
    virtual bool openWithSystem(const QString& url) = 0;
};

class SystemPrograms final : public Programs
{
public:
    explicit SystemPrograms(DesktopEnvironment env = DesktopEnvironment::fromProcess());

    bool start(const QString& program, const QStringList& arguments) override;
    // The desktop's editor for text/plain, then $VISUAL or $EDITOR in a terminal, and where none
    // of them can be started, the program's own plain-text window: never a dead end.
    bool openInEditor(const QString& path, EditorUse use) override;
    bool openWithSystem(const QString& url) override;

private:
    DesktopEnvironment env_;
};

} // namespace tolvine
