// tolvineposter-cli: the headless commands, linked against the base alone, so publish and
// watch run on a machine without any display or X library.

#include "cli/commandline.h"
#include "cli/exitcodes.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (!tolvine::cli::isCommand(argc, argv)) {
        std::fprintf(stderr, "tolvineposter: give a command: publish or watch\n");
        return tolvine::cli::BadUsage;
    }
    try {
        return tolvine::cli::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvineposter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvineposter: unexpected failure\n");
    }
    return tolvine::cli::OtherFailure;
}
