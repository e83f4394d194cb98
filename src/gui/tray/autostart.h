#pragma once

#include <QString>

namespace tolvine::autostart {

// The session's autostart entry (~/.config/autostart/) that starts the program with
// --keep-current when the user logs in.
QString entryPath();
// The entry's text, as written.
QByteArray entryText();
bool write(QString* why);
bool remove(QString* why);
bool present();

} // namespace tolvine::autostart
