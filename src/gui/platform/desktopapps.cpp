/*
 * Works out which commands could open a text file or an address, best choice first, from the
 * desktop's configuration files and environment variables; it builds the commands but starts none.
 * A MIME type leads to desktop ids, an id to its entry file, and the entry's Exec line to a
 * program with arguments, wrapped in a terminal emulator where the entry asks for one. The
 * folders, desktops and search path travel along in a DesktopEnvironment, normally filled once by
 * fromProcess. A candidate that fails at some step becomes an empty Command, which the two list
 * builders at the end leave out, so one broken entry doesn't cost the others.
 */
#include "gui/platform/desktopapps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace tolvine {

namespace {

using Section = QHash<QString, QString>;

// The key-value groups of a desktop entry or mimeapps.list file; the first value of a key stands.
QHash<QString, Section> readKeyFile(const QString& path)
{
    QHash<QString, Section> groups;
    QFile file(path);
    // A file that can't be opened reads as one without groups, so callers can try paths that may
    // not exist.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream in(&file);
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips a line with nothing before the equals sign and one ahead of the first group
        // header. Just the first equals sign splits, so "Exec=env A=1 app" keeps "env A=1 app" as
        // its value.
        if (equals <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(equals).trimmed();
        // A header met twice continues the same section, so the first value of a key wins across
        // both places. A translated key such as Name[de] is a key of its own and leaves Name
        // alone.
        Section& section = groups[group];
        if (!section.contains(key))
            section.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

QStringList splitList(const QString& value)
{
    QStringList items;
    // These lists usually end in a semicolon: "a.desktop;b.desktop;" must give two ids, not an
    // empty third.
    for (const QString& item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

// The escapes of a desktop entry's string values.
QString unescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that ends the value has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            // Covers the doubled backslash, which becomes one; an unknown escape loses its
            // backslash and keeps the character.
            out += next;
            break;
        }
    }
    return out;
}

// The Exec line's words: blanks separate them, double quotes keep blanks, a backslash inside
// quotes takes the next character as it is.
QStringList execWords(const QString& exec)
{
    QStringList words;
    QString word;
    // Kept apart from the word's text so that a pair of quotes with nothing between them still
    // counts as a word, an empty one.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                word += exec.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // No blank follows the last word, so it is added here; a quote left open ends here too, with
    // what it has gathered.
    if (inWord)
        words << word;
    return words;
}

QString desktopEntryPath(const QString& desktopId, const DesktopEnvironment& env)
{
    QStringList names{desktopId};
    // An id with a dash may name a file in a subfolder: kde-kate.desktop is kde/kate.desktop.
    const qsizetype dash = desktopId.indexOf(QLatin1Char('-'));
    // Just the first dash is tried as a folder: a-b-c.desktop may be a/b-c.desktop, but
    // a/b/c.desktop is not looked for.
    if (dash > 0)
        names << desktopId.left(dash) + QLatin1Char('/') + desktopId.mid(dash + 1);
    // Folders make the outer loop, so an entry in an earlier folder wins under either spelling.
    // That lets the user's own copy replace the system's.
    for (const QString& dir : env.dataDirs)
        for (const QString& name : names) {
            const QString path = dir + QStringLiteral("/applications/") + name;
            if (QFileInfo(path).isFile())
                return path;
        }
    return {};
}

QStringList splitPathList(const QString& value)
{
    QStringList dirs;
    // Relative entries are dropped, as they would mean something else in each working folder:
    // "/usr/share/:share" gives just /usr/share.
    for (const QString& dir : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    return dirs;
}

Command editorFromVariable(const QString& value, const QString& file, const DesktopEnvironment& env)
{
    // The variable may carry options: "vim -R" becomes the program vim with the arguments -R and
    // then the file.
    QStringList words = QProcess::splitCommand(value);
    if (words.isEmpty())
        return {};
    const QString program = env.findProgram(words.takeFirst());
    if (program.isEmpty())
        return {};
    // The variable doesn't say whether the editor opens a window of its own, so it gets a terminal
    // either way; with no terminal installed the result is empty.
    return inTerminal({program, words << file}, env);
}

} // namespace

DesktopEnvironment DesktopEnvironment::fromProcess()
{
    DesktopEnvironment env;
    const QString home = QDir::homePath();
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value fails this one test and gives way to the default.
    if (!QDir::isAbsolutePath(configHome))
        configHome = home + QStringLiteral("/.config");
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = home + QStringLiteral("/.local/share");
    QStringList configDirs = splitPathList(qEnvironmentVariable("XDG_CONFIG_DIRS"));
    if (configDirs.isEmpty())
        configDirs << QStringLiteral("/etc/xdg");
    QStringList dataDirs = splitPathList(qEnvironmentVariable("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty())
        dataDirs << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    // The user's folder goes ahead of the system's; the order of these two lists is the precedence
    // that the lookups follow.
    env.configDirs = QStringList{configHome} + configDirs;
    env.dataDirs = QStringList{dataHome} + dataDirs;
    // Lower-cased to match the file names built from them: "ubuntu:GNOME" leads to
    // ubuntu-mimeapps.list, then gnome-mimeapps.list.
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        env.desktops << desktop.toLower();
    env.visual = qEnvironmentVariable("VISUAL");
    env.editor = qEnvironmentVariable("EDITOR");
    env.searchPath = splitPathList(qEnvironmentVariable("PATH"));
    return env;
}

QString DesktopEnvironment::findProgram(const QString& name) const
{
    if (name.isEmpty())
        return {};
    // A name with a slash is a path, not something to search for, and counts only when it is
    // absolute and can be run.
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo info(name);
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? name : QString();
    }
    // Qt searches the process's own PATH when the list handed to it is empty.
    return QStandardPaths::findExecutable(name, searchPath);
}

QStringList defaultApplications(const QString& mimeType, const DesktopEnvironment& env)
{
    // The mimeapps.list files in the order they count: per desktop before the general one,
    // the user's before the system's, config folders before data folders.
    QStringList lists;
    auto addFolder = [&](const QString& dir) {
        for (const QString& desktop : env.desktops)
            lists << dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        lists << dir + QStringLiteral("/mimeapps.list");
    };
    for (const QString& dir : env.configDirs)
        addFolder(dir);
    for (const QString& dir : env.dataDirs)
        addFolder(dir + QStringLiteral("/applications"));

    QStringList defaults;
    QStringList added;
    QStringList removed;
    // All lists are read before anything is filtered, so a removal in one file also holds for ids
    // added by another or found in the cache. A missing group or key gives an empty list.
    for (const QString& path : lists) {
        const QHash<QString, Section> groups = readKeyFile(path);
        defaults << splitList(groups.value(QStringLiteral("Default Applications")).value(mimeType));
        added << splitList(groups.value(QStringLiteral("Added Associations")).value(mimeType));
        removed << splitList(groups.value(QStringLiteral("Removed Associations")).value(mimeType));
    }
    // Then any application that says it opens the type, as the desktop's cache lists them.
    QStringList cached;
    for (const QString& dir : env.dataDirs)
        cached << splitList(readKeyFile(dir + QStringLiteral("/applications/mimeinfo.cache"))
                                .value(QStringLiteral("MIME Cache"))
                                .value(mimeType));
    QStringList all;
    // Joining in this order sets the rank, and the first place of a repeated id stands. A removal
    // doesn't touch an id that is also a default: with defaults A, added B and C, removed A and B,
    // and cached C and D, the result is A, C, D.
    for (const QString& id : defaults + added + cached)
        if (!all.contains(id) && (!removed.contains(id) || defaults.contains(id)))
            all << id;
    return all;
}

namespace {

// What an entry's Exec line is given: the file or address, and the entry's own values.
struct FieldValues
{
    // The target's text unchanged, so for an address %f yields the address as well.
    QString file;
    QString url; // the file's URL where the entry asks for one; an address stands for itself
    QString name;
    QString icon;
    QString entryPath;
    // Set by whichever field code takes the target; execArguments reads it after the last word to
    // decide whether to append the file.
    bool fileGiven = false;
};

// One word of the Exec line with its field codes (%f, %u, %c, %k, %%) expanded; any other
// code is dropped, as the desktop does.
QString expandWord(const QString& word, FieldValues& values)
{
    QString expanded;
    for (qsizetype i = 0; i < word.size(); ++i) {
        // A percent sign at the end of the word has no code after it and stands for itself.
        if (word.at(i) != QLatin1Char('%') || i + 1 >= word.size()) {
            expanded += word.at(i);
            continue;
        }
        const QChar code = word.at(++i);
        if (code == QLatin1Char('%')) {
            expanded += QLatin1Char('%');
        } else if (code == QLatin1Char('f') || code == QLatin1Char('F')) {
            // The words were split before this, so blanks in the path split nothing: "--open=%f"
            // with "/tmp/a b" stays a single argument.
            expanded += values.file;
            values.fileGiven = true;
        } else if (code == QLatin1Char('u') || code == QLatin1Char('U')) {
            expanded += values.url;
            values.fileGiven = true;
        } else if (code == QLatin1Char('c')) {
            expanded += values.name;
        } else if (code == QLatin1Char('k')) {
            expanded += values.entryPath;
        }
    }
    return expanded;
}

// The Exec line's words as arguments: a word that is a field code alone stands for the file,
// its URL or the icon option; the file goes last where the line takes none.
QStringList execArguments(const QStringList& words, FieldValues& values)
{
    QStringList arguments;
    for (const QString& word : words) {
        // The capital codes accept several files, but there is one target here, so both forms act
        // alike.
        if (word == QLatin1String("%f") || word == QLatin1String("%F")) {
            arguments << values.file;
            values.fileGiven = true;
        } else if (word == QLatin1String("%u") || word == QLatin1String("%U")) {
            arguments << values.url;
            values.fileGiven = true;
        } else if (word == QLatin1String("%i")) {
            // This code gives two arguments, or none when the entry names no icon; a lone "--icon"
            // would swallow the next argument.
            if (!values.icon.isEmpty())
                arguments << QStringLiteral("--icon") << values.icon;
        } else {
            const QString expanded = expandWord(word, values);
            // A word left empty by expansion, such as a dropped code on its own, must not become
            // an empty argument, while one written as empty quotes is meant and stays.
            if (!expanded.isEmpty() || word.isEmpty())
                arguments << expanded;
        }
    }
    if (!values.fileGiven)
        arguments << values.file;
    return arguments;
}

} // namespace

Command desktopEntryCommand(const QString& desktopId, const OpenTarget& target,
                            const DesktopEnvironment& env, bool* terminal)
{
    // Cleared before the first early return, so the caller's flag is defined even when no command
    // results.
    if (terminal)
        *terminal = false;
    const QString path = desktopEntryPath(desktopId, env);
    if (path.isEmpty())
        return {};
    const Section entry = readKeyFile(path).value(QStringLiteral("Desktop Entry"));
    if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return {};
    // TryExec names a program that must be present for the entry to count; an entry can outlive
    // the program it starts.
    const QString tryExec = unescapeValue(entry.value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty() && env.findProgram(tryExec).isEmpty())
        return {};
    // Two layers come off, and in this order: the string escapes of the file format, then the Exec
    // quoting. Inside quotes, four backslashes in the file become two, then one.
    const QStringList words = execWords(unescapeValue(entry.value(QStringLiteral("Exec"))));
    if (words.isEmpty())
        return {};

    FieldValues values{
        .file = target.text,
        .url = target.isUrl ? target.text
                            : QUrl::fromLocalFile(target.text).toString(QUrl::FullyEncoded),
        .name = entry.value(QStringLiteral("Name")),
        .icon = entry.value(QStringLiteral("Icon")),
        .entryPath = path,
    };
    QStringList arguments = execArguments(words, values);
    // The first argument is the program; it leaves the list here and returns as the path found for
    // it.
    const QString program = env.findProgram(arguments.takeFirst());
    if (program.isEmpty())
        return {};
    if (terminal)
        *terminal = entry.value(QStringLiteral("Terminal")) == QLatin1String("true");
    return {program, arguments};
}

Command inTerminal(const Command& command, const DesktopEnvironment& env)
{
    // Each terminal's way of being given a program and its arguments as separate words.
    static const QList<QPair<QString, QStringList>> terminals = {
        {QStringLiteral("x-terminal-emulator"), {QStringLiteral("-e")}},
        {QStringLiteral("gnome-terminal"), {QStringLiteral("--")}},
        {QStringLiteral("konsole"), {QStringLiteral("-e")}},
        {QStringLiteral("xfce4-terminal"), {QStringLiteral("-x")}},
        {QStringLiteral("mate-terminal"), {QStringLiteral("-x")}},
        {QStringLiteral("kitty"), {}},
        {QStringLiteral("alacritty"), {QStringLiteral("-e")}},
        {QStringLiteral("foot"), {}},
        {QStringLiteral("xterm"), {QStringLiteral("-e")}},
    };
    // Passes an empty command on as empty; otherwise a terminal would be opened with nothing to
    // run in it.
    if (command.program.isEmpty())
        return {};
    // The first terminal found wins, so the table's order is the preference. With gnome-terminal,
    // "/usr/bin/vim a.txt" becomes the arguments "--", "/usr/bin/vim", "a.txt".
    for (const auto& [name, flags] : terminals) {
        const QString program = env.findProgram(name);
        if (!program.isEmpty())
            return {program, flags + QStringList{command.program} + command.arguments};
    }
    return {};
}

QList<Command> textEditorCommands(const QString& file, const DesktopEnvironment& env)
{
    QList<Command> commands;
    // Drops empty commands and repeats, so the same editor reached by two routes is listed once,
    // at its earlier place.
    auto add = [&commands](const Command& command) {
        if (!command.program.isEmpty() && !commands.contains(command))
            commands << command;
    };
    for (const QString& id : defaultApplications(QStringLiteral("text/plain"), env)) {
        bool terminal = false;
        const Command command = desktopEntryCommand(id, {file, false}, env, &terminal);
        add(terminal ? inTerminal(command, env) : command);
    }
    // The variables come after the desktop's own choices, VISUAL ahead of EDITOR; when both name
    // the same editor, the second adds nothing.
    add(editorFromVariable(env.visual, file, env));
    add(editorFromVariable(env.editor, file, env));
    return commands;
}

QList<Command> urlHandlerCommands(const QString& url, const DesktopEnvironment& env)
{
    QList<Command> commands;
    const QString scheme = QUrl(url).scheme().toLower();
    // Without a scheme there is no handler type to look up; "mailto:" leads to
    // x-scheme-handler/mailto.
    if (scheme.isEmpty())
        return commands;
    for (const QString& id :
         defaultApplications(QStringLiteral("x-scheme-handler/") + scheme, env)) {
        bool terminal = false;
        Command command = desktopEntryCommand(id, {url, true}, env, &terminal);
        if (terminal)
            command = inTerminal(command, env);
        // Tested after the wrapping, since inTerminal returns an empty command when it finds no
        // terminal.
        if (!command.program.isEmpty() && !commands.contains(command))
            commands << command;
    }
    return commands;
}

} // namespace tolvine
