#pragma once

#include <cstring>

namespace tolvine::cli {

// True when the arguments name a headless command (publish, watch).
inline bool isCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "publish") == 0 || std::strcmp(argv[1], "watch") == 0);
}

// The executable that runs the commands, installed beside the windowed program.
inline constexpr const char* kCommandProgram = "tolvineposter-cli";

} // namespace tolvine::cli
