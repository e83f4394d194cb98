#pragma once

namespace tolvine {

// Starts the windows.
int runApplication(int argc, char** argv);

} // namespace tolvine
