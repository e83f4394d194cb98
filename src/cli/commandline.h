#pragma once

#include "cli/commandnames.h"

namespace tolvine::cli {

// Runs a headless command (see isCommand) without any window; returns the process's exit code.
int run(int argc, char** argv);
// Answers what is not a command: --help, -h, --version; anything else is a usage error.
int runWithoutCommand(int argc, char** argv);

} // namespace tolvine::cli
