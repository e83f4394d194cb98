#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace tolvine {

// What the desktop says about its programs: the folders of the XDG base directories, the
// editor variables and the program search path. Read once from the process's environment;
// tests build one of their own.
struct DesktopEnvironment
{
    QStringList configDirs; // XDG config home first, then the config dirs
    QStringList dataDirs;   // XDG data home first, then the data dirs
    QStringList desktops;   // XDG_CURRENT_DESKTOP, lower case, in order
    QString visual;         // $VISUAL
    QString editor;         // $EDITOR
    QStringList searchPath; // $PATH

    static DesktopEnvironment fromProcess();
    // The full path of an installed program, or empty.
    QString findProgram(const QString& name) const;
};

// A program and its arguments, started without a shell.
struct Command
{
    QString program;
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

// The desktop file ids of the default applications for mimeType, most preferred first, as the
// mimeapps.list files and the applications' cache name them.
QStringList defaultApplications(const QString& mimeType, const DesktopEnvironment& env);

// What a desktop entry is to open: a local file, or an address (a URL of any scheme).
struct OpenTarget
{
    QString text;
    bool isUrl = false;
};

// The command of an application's desktop entry that opens target, or an empty program when the
// entry can't be found, is hidden, or its program is not installed. terminal is set when the
// entry asks to run in a terminal.
Command desktopEntryCommand(const QString& desktopId, const OpenTarget& target,
                            const DesktopEnvironment& env, bool* terminal = nullptr);

// Wraps command to run in a terminal window: x-terminal-emulator or another installed one.
// Empty program when there is none.
Command inTerminal(const Command& command, const DesktopEnvironment& env);

// The ways to open file in a text editor, in the order to try them: the desktop's default
// application for text/plain, then $VISUAL, then $EDITOR, each of these two in a terminal.
QList<Command> textEditorCommands(const QString& file, const DesktopEnvironment& env);

// The ways to open url with the desktop's handlers for its scheme (x-scheme-handler/SCHEME),
// in the order to try them; none when the desktop has no installed program for it.
QList<Command> urlHandlerCommands(const QString& url, const DesktopEnvironment& env);

} // namespace tolvine
