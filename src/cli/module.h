#pragma once

#include <cstring>

// What the program and the headless commands' module agree on. The commands live in a module
// the program loads only when one is given, so the windowed program never loads their
// libraries; the module carries its own copy of everything it needs, and only the one C entry
// below crosses between the two.
namespace tolvine::cli {

// True when the arguments name a headless command (publish, watch).
inline bool isCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "publish") == 0 || std::strcmp(argv[1], "watch") == 0);
}

// The module's one export: runs the command without any window and returns the exit code.
// The number in its name changes with any change of this signature.
using RunCommand = int (*)(int argc, char** argv);
inline constexpr const char* kRunSymbol = "tolvine_cli_run_v1";
inline constexpr const char* kModuleName = "tolvine_publish";

} // namespace tolvine::cli
