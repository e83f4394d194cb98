// tolvineposter-cli: the headless commands, linked against the base alone, so publish and
// watch run on a machine without any display or X library.

#include "base/publish/exitcodes.h"
#include "cli/commandline.h"

#include <cstdio>
#include <exception>
#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // A password may be held: no core dump may carry it off, nor another process of the user
    // read it from our memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    try {
        if (!tolvine::cli::isCommand(argc, argv))
            return tolvine::cli::runWithoutCommand(argc, argv);
        return tolvine::cli::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvineposter-cli: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvineposter-cli: unexpected failure\n");
    }
    return tolvine::cli::OtherFailure;
}
