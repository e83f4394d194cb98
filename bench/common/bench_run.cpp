// Runs one program and measures it as a whole process: wall time from fork to exit and the
// peak resident memory wait4 reports. A process of its own, and a small one, because the peak
// a child inherits at exec is that of the process it was started from: measured from inside a
// benchmark, every program would seem at least as big as the benchmark itself.
// Usage: bench_run RESULT-FILE STDOUT-FILE PROGRAM [ARG...]
// Writes "MILLISECONDS PEAK-KB EXIT-STATUS" to RESULT-FILE (exit status -1: killed).

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_run RESULT-FILE STDOUT-FILE PROGRAM [ARG...]\n");
        return 2;
    }
    timespec start{}, end{};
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
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double ms =
        double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
    FILE* result = std::fopen(argv[1], "w");
    if (!result)
        return 1;
    std::fprintf(result, "%.3f %ld %d\n", ms, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return std::fclose(result) == 0 ? 0 : 1;
}
