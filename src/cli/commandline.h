#pragma once

namespace tolvine::cli {

// True when the arguments name a headless command (publish, watch).
bool isCommand(int argc, char** argv);
// Runs it without any window; returns the process's exit code.
int run(int argc, char** argv);

} // namespace tolvine::cli
