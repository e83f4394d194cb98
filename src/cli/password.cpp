/*
 * Fetches the password from the source that the options name and returns it with an ok flag, an
 * error and perhaps a warning. readPassword picks one reader per kind of source, and the readers
 * overwrite the buffers they filled once the text is copied out. Reading from the environment also
 * removes the variable, so it works only once per process. At a terminal, echo is turned off for
 * as long as the reading lasts.
 */
#include "cli/password.h"

#include "base/system/regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace tolvine::cli {

namespace {

// Anything longer is not a password but the wrong file.
constexpr qint64 kLongestLine = 4096;

// Works on its own copy of the bytes and drops the line ending, so "abc\r\nxyz" gives "abc". Other
// spaces stay, as they may belong to the password.
QString firstLine(QByteArray bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

PasswordResult fromEnvironment(const QString& name)
{
    PasswordResult r;
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        r.error = QStringLiteral("the environment variable %1 is not set").arg(name);
        return r;
    }
    // Must come before the blanking below, which overwrites the very bytes this reads; the QString
    // holds its own copy.
    r.password = qEnvironmentVariable(key.constData());
#ifdef Q_OS_UNIX
    // The value still sits in the block the process started with, which `ps e` and
    // /proc/PID/environ show for as long as the program runs: blank it there first.
    if (char* value = std::getenv(key.constData()))
        std::memset(value, 0, std::strlen(value));
#endif
    // Child processes started later don't inherit the variable, and a second read reports it as
    // not set.
    qunsetenv(key.constData());
    if (r.password.isEmpty()) {
        r.error = QStringLiteral("the environment variable %1 is empty").arg(name);
        return r;
    }
    r.ok = true;
    return r;
}

PasswordResult fromFile(const QString& path)
{
    PasswordResult r;
    FileRead file = readRegularFile(path, kPasswordFileLimit);
    if (!file.ok) {
        r.error = QStringLiteral("could not read the password file %1: %2").arg(path, file.error);
        // A pipe such as <(command) is what --password-stdin is for.
        if (file.error.contains(QLatin1String("FIFO")))
            r.error += QStringLiteral("; give --password-stdin to read a pipe");
        return r;
    }
    r.password = firstLine(file.bytes);
    // The text has been copied by now, so the raw bytes needn't stay in memory.
    file.bytes.fill('\0');
    if (r.password.isEmpty()) {
        r.error = QStringLiteral("the password file %1 is empty").arg(path);
        return r;
    }
#ifdef Q_OS_UNIX
    // Only a warning: the password is still used when group or others may read the file.
    const QFileDevice::Permissions perms = QFileInfo(path).permissions();
    if (perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        r.warning =
            QStringLiteral("other users can read the password file %1 (chmod 600 it)").arg(path);
#endif
    r.ok = true;
    return r;
}

#ifdef Q_OS_UNIX
// Echo stays off only while the password is typed, also when Ctrl+C ends the prompt.
termios g_savedTerminal;
// Global because a signal handler receives nothing but the signal's number, and the terminal
// settings have to be within its reach.
struct sigaction g_savedInt;
struct sigaction g_savedTerm;

extern "C" void restoreTerminalAndStop(int number)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    // With the default action back, raising the signal again ends the process as killed by it, so
    // a calling shell sees an interrupt and not a normal exit.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// Holds the prompt for one scope: the constructor asks and turns echo off, the destructor puts
// back the terminal and both signal handlers.
class QuietTerminal
{
public:
    QuietTerminal()
    {
        // From a pipe or file there is no prompt and active_ stays false, so the destructor does
        // nothing.
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        active_ = true;
        // The handlers go in before echo goes off; the other way round, Ctrl+C in between would
        // leave the shell without echo.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = restoreTerminalAndStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &g_savedInt);
        ::sigaction(SIGTERM, &action, &g_savedTerm);
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~QuietTerminal()
    {
        if (!active_)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        ::sigaction(SIGINT, &g_savedInt, nullptr);
        ::sigaction(SIGTERM, &g_savedTerm, nullptr);
        // Enter was not echoed either, so without this the next output would continue on the
        // prompt's line.
        std::fputs("\n", stderr);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    bool active_ = false;
};
#endif

PasswordResult fromStandardInput()
{
    PasswordResult r;
    QByteArray line;
    char buffer[512];
    {
#ifdef Q_OS_UNIX
        // At a terminal, ask and don't echo; from a pipe, just read.
        const QuietTerminal quiet;
#endif
        // Each call adds at most 511 bytes and the limit is tested before it: eight calls make
        // 4088, a ninth still runs, and reading ends at 4599 bytes at the latest.
        while (line.size() < kLongestLine && std::fgets(buffer, sizeof buffer, stdin)) {
            line += buffer;
            if (line.endsWith('\n'))
                break;
        }
    }
    r.password = firstLine(line);
    line.fill('\0');
    std::memset(buffer, 0, sizeof buffer);
    if (r.password.isEmpty()) {
        r.error = QStringLiteral("no password on standard input");
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

PasswordResult readPassword(const PasswordSource& source)
{
    switch (source.kind) {
    case PasswordSource::Kind::Environment:
        return fromEnvironment(source.name);
    case PasswordSource::Kind::File:
        return fromFile(source.name);
    case PasswordSource::Kind::StandardInput:
        return fromStandardInput();
    case PasswordSource::Kind::ConfigFile: {
        // Its file was checked to be readable by its owner alone when it was read.
        PasswordResult r;
        r.ok = !source.text.isEmpty();
        r.password = source.text;
        if (!r.ok)
            r.error = QStringLiteral("the password line of %1 is empty").arg(source.name);
        return r;
    }
    // No source is not an error: an anonymous or key login goes on with an empty password.
    case PasswordSource::Kind::None:
        break;
    }
    PasswordResult r;
    r.ok = true;
    return r;
}

} // namespace tolvine::cli
