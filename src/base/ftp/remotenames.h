#pragma once

#include <QString>

namespace tolvine {

// The name the link page always has on the site.
inline const QString kRemotePageName = QStringLiteral("tolvine.htm");

// The one test for control characters in anything that goes into a command line: C0 and C1
// controls (CR, LF, NUL and the rest), DEL, and the line and paragraph separators, which
// end a line for some servers too.
bool isControlCharacter(QChar ch);

// Names from a server's listing and from the command line are outside input. A control
// character sent in a command could start a command of its own.
bool hasControlCharacter(const QString& name);

// Whether a remote name may become a file in the current local folder: a plain name, with no
// path, drive or control character in it.
bool isPlainFileName(const QString& name);

// The name a file goes up or comes down under before it is renamed over target, beside it:
// "[.]target.XXXXXXXX.part" with eight random hex digits; the leading dot when dotted.
QString temporaryName(const QString& target, bool dotted);
// Whether name is one that temporaryName() gives for target.
bool isTemporaryName(const QString& name, const QString& target);

} // namespace tolvine
