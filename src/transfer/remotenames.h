#pragma once

#include <QString>

namespace tolvine {

// Names from a server's listing are outside input. A control character (CR, LF, NUL and the
// rest) sent back in a command could start a command of its own.
bool hasControlCharacter(const QString& name);

// Whether a remote name may become a file in the current local folder: a plain name, with no
// path, drive or control character in it.
bool isPlainFileName(const QString& name);

} // namespace tolvine
