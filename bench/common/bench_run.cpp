// Runs one program and measures it as a whole process: wall time from fork to exit and the
// peak resident memory wait4 reports. A process of its own, and a small one, because the peak
// a child inherits at exec is that of the process it was started from: measured from inside a
// benchmark, every program would seem at least as big as the benchmark itself.
// With --mapped (on an X display), also the time from fork to the first top-level window the
// program maps: what a user sees as "the window is up", before painting and exit, which a
// whole-process time hides under the share every Qt program pays.
// Usage: bench_run [--mapped] RESULT-FILE STDOUT-FILE PROGRAM [ARG...]
// Writes "MILLISECONDS PEAK-KB EXIT-STATUS MAPPED-MILLISECONDS" to RESULT-FILE (exit status -1:
// killed; mapped -1: no window mapped, or no --mapped).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef BENCH_RUN_XCB
#include <xcb/xcb.h>
#endif

namespace {

double since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) * 1e3 + double(now.tv_nsec - start.tv_nsec) / 1e6;
}

#ifdef BENCH_RUN_XCB
// Told of every window mapped on the root (a top-level window, with no window manager).
xcb_connection_t* watchMaps()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::free(error);
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

// Waits for the first mapped window that is no pop-up (override-redirect), or the child's exit.
double waitForMap(xcb_connection_t* c, pid_t pid, const timespec& start)
{
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool mapped =
                (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return since(start);
        }
        siginfo_t exited{};
        if (xcb_connection_has_error(c) ||
            waitid(P_PID, id_t(pid), &exited, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            exited.si_pid != 0)
            return -1;
        poll(&fd, 1, 5);
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    bool mapped = argc > 1 && std::strcmp(argv[1], "--mapped") == 0;
    if (mapped)
        ++argv, --argc;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_run [--mapped] RESULT-FILE STDOUT-FILE PROGRAM [ARG...]\n");
        return 2;
    }
#ifdef BENCH_RUN_XCB
    xcb_connection_t* x = mapped ? watchMaps() : nullptr;
    if (mapped && !x)
        std::fprintf(stderr, "bench_run: no X display to watch\n");
#else
    if (mapped)
        std::fprintf(stderr, "bench_run: built without xcb, --mapped ignored\n");
#endif
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0)
        return 1;
    double mappedMs = -1;
#ifdef BENCH_RUN_XCB
    if (x) {
        mappedMs = waitForMap(x, pid, start);
        xcb_disconnect(x);
    }
#endif
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double ms = since(start);
    FILE* result = std::fopen(argv[1], "w");
    if (!result)
        return 1;
    std::fprintf(result, "%.3f %ld %d %.3f\n", ms, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, mappedMs);
    return std::fclose(result) == 0 ? 0 : 1;
}
