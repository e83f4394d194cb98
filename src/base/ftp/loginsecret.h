#pragma once

#include <QString>

namespace tolvine {

// Whether a password can be sent in PASS: a line break or NUL would end the command early and
// start one of its own.
bool isSendablePassword(const QString& password);

// A server's reply as it may be shown: each occurrence of the password replaced by "***".
// Passwords shorter than kShortestMaskedPassword are never looked for: in a reply they are
// likelier there by chance ("550" in "550 No such file") than echoed, and a mask would point
// at them. A longer one shows up by chance too seldom for the mask to tell anything.
inline constexpr qsizetype kShortestMaskedPassword = 6;
QString maskPassword(const QString& reply, const QString& password);

} // namespace tolvine
