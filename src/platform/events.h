#pragma once

namespace tolvine {

// Lets the event loop run what is queued so far, then returns to the handler.
void processPendingEvents();

} // namespace tolvine
