/*
 * Turns SIGINT and SIGTERM into a flag that callers can poll and a Qt signal sent from the event
 * loop. The handler stores the signal number in g_signal and writes a byte to a pipe; a socket
 * notifier on the read end then runs onWake, which drains the pipe and emits stopRequested. The
 * state is global because a signal handler is given no object, so two live instances would
 * overwrite each other's pipe and saved handlers.
 */
#include "cli/stopsignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvine::cli {

namespace {

volatile std::sig_atomic_t g_signal = 0;
// Set while a Hold lives; a second signal then only notes itself here.
volatile std::sig_atomic_t g_holding = 0;
volatile std::sig_atomic_t g_deferred = 0;
int g_pipe[2] = {-1, -1};

#ifdef Q_OS_UNIX
struct sigaction g_savedInt;
struct sigaction g_savedTerm;

extern "C" void onStopSignal(int number)
{
    if (g_signal != 0) {
        if (g_holding) {
            // Kept for holdEnd, which raises it again when the hold is over.
            g_deferred = number;
            return;
        }
        // Asked twice: stop now, the way the signal would have without us.
        std::signal(number, SIG_DFL);
        // A signal is blocked while its own handler runs, so this one takes its default action as
        // the handler returns.
        std::raise(number);
        return;
    }
    g_signal = number;
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
#endif

void holdBegin()
{
    g_holding = 1;
}

void holdEnd()
{
    // Cleared before g_deferred is read: a signal landing in between then ends the program itself
    // instead of being noted too late.
    g_holding = 0;
    const int deferred = int(g_deferred);
    if (deferred != 0) {
        std::signal(deferred, SIG_DFL);
        std::raise(deferred);
    }
}

} // namespace

StopSignals::StopSignals(QObject* parent) : StopCheck(parent)
{
    g_signal = 0;
    StopCheck::Hold::setHooks(holdBegin, holdEnd);
#ifdef Q_OS_UNIX
    // Without a pipe there is no notifier and no stopRequested, but requested() still works.
    if (::pipe(g_pipe) == 0) {
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::onWake);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_savedInt);
    ::sigaction(SIGTERM, &action, &g_savedTerm);
#endif
}

StopSignals::~StopSignals()
{
    StopCheck::Hold::setHooks(nullptr, nullptr);
#ifdef Q_OS_UNIX
    ::sigaction(SIGINT, &g_savedInt, nullptr);
    ::sigaction(SIGTERM, &g_savedTerm, nullptr);
    // The old handlers are back by now, so none writes to a closed pipe. The notifier goes before
    // its descriptor does.
    delete notifier_;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

bool StopSignals::requested() const
{
    return g_signal != 0;
}
int StopSignals::signalNumber() const
{
    return int(g_signal);
}

void StopSignals::onWake()
{
#ifdef Q_OS_UNIX
    char buffer[16];
    // The read end is non-blocking, so the loop ends when the pipe is empty.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
#endif
    Q_EMIT stopRequested();
}

} // namespace tolvine::cli
