#include "base/publish/exitcodes.h"
#include "cli/commandnames.h"
#include "gui/app/application.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The headless commands, and --help and --version (which must work without a display), live in
// their own executable, tolvineposter-cli, which links no Qt Gui, widget, OpenGL or X library,
// so they run where none is installed. This program links all of them, so it could not run a
// command in-process without loading them; it replaces itself with its sibling before any
// application object exists instead. The sibling is looked for beside this executable (the
// build tree and bin/ of an install alike), never on PATH, so the program never runs another
// copy than the one installed with it.
int execCommandProgram(char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr,
                     "tolvineposter: cannot run %s: the program's own path is unknown: %s\n",
                     argv[1], std::strerror(errno));
        return tolvine::cli::OtherFailure;
    }
    self[n] = '\0';
    std::string program(self);
    program.resize(program.rfind('/') + 1);
    program += tolvine::cli::kCommandProgram;
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tolvineposter: cannot run %s: %s: %s\n", argv[1], program.c_str(),
                 std::strerror(errno));
    return tolvine::cli::OtherFailure;
}

} // namespace

int main(int argc, char** argv)
{
    // The transfer window holds FTP passwords: no core dump may carry them off, nor another
    // process of the user read them from our memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (tolvine::cli::isCommand(argc, argv) || tolvine::cli::isInformationOption(argc, argv))
        return execCommandProgram(argv);
    return tolvine::runApplication(argc, argv);
}
