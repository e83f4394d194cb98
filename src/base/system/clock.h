#pragma once

#include <QDateTime>
#include <QString>

namespace tolvine {

// The user's short date format, e.g. "22/12/2026".
QString shortDateText(const QDate& date);
// The user's time format with hours, minutes and seconds.
QString timeText(const QTime& time);

} // namespace tolvine
