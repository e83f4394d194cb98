#pragma once

#include <cstring>

namespace tolvine::cli {

// True when the arguments name a headless command (publish, watch).
inline bool isCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "publish") == 0 || std::strcmp(argv[1], "watch") == 0);
}

// True when the first argument asks for the program's help or version, which the commands'
// executable answers, so neither needs a display.
inline bool isInformationOption(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                        std::strcmp(argv[1], "--version") == 0);
}

// The executable that runs the commands, installed beside the windowed program.
inline constexpr const char* kCommandProgram = "tolvineposter-cli";

} // namespace tolvine::cli
