/*
 * Formats dates and times by the system's locale, read afresh at each call.
 */
#include "base/system/clock.h"

#include <QLocale>

namespace tolvine {

QString shortDateText(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString timeText(const QTime& time)
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Short formats often drop the seconds; the page's stamp wants them.
    if (!format.contains(QLatin1Char('s'))) {
        // The seconds go right after the last "mm": "h:mm AP" has it at 2, so ":ss" goes in at 4
        // and gives "h:mm:ss AP". Without "mm" the long format serves, less its time zone letter.
        const qsizetype minutes = format.lastIndexOf(QStringLiteral("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
        else
            format = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    }
    return locale.toString(time, format);
}

} // namespace tolvine
