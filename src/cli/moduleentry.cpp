#include "cli/commandline.h"
#include "cli/exitcodes.h"

#include <QtGlobal>
#include <cstdio>
#include <exception>

// The headless commands' module entry; its name is kRunSymbol in cli/module.h.
extern "C" Q_DECL_EXPORT int tolvine_cli_run_v1(int argc, char** argv)
{
    // Nothing may unwind across the C entry into the program.
    try {
        return tolvine::cli::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvineposter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvineposter: unexpected failure\n");
    }
    return tolvine::cli::OtherFailure;
}
