#pragma once

namespace tolvine {

// Starts the windows, or a headless command when the first argument names one.
int runApplication(int argc, char** argv);

} // namespace tolvine
