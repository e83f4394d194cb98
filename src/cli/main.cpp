// tolvineposter-cli: the headless commands, linked against the base alone, so publish and
// watch run on a machine without any display or X library.

#include "base/publish/exitcodes.h"
#include "cli/commandline.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        if (!tolvine::cli::isCommand(argc, argv))
            return tolvine::cli::runWithoutCommand(argc, argv);
        return tolvine::cli::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvineposter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvineposter: unexpected failure\n");
    }
    return tolvine::cli::OtherFailure;
}
