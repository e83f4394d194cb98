/*
 * Supplies the numbers behind scheduled visits: the delay for a chosen text, a random draw and the
 * list line that draw falls on.
 */
#include "base/sites/phantomschedule.h"

#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvine {

std::optional<qint16> delayForChoice(const QString& text)
{
    for (const DelayChoice& choice : kDelayChoices) {
        if (text == QLatin1String(choice.text))
            return choice.ticks;
    }
    return std::nullopt;
}

qint64 lineToVisit(double r, qint64 n)
{
    // 0 stands for no line, since lines count from 1.
    if (n < 1)
        return 0;
    const auto k = static_cast<qint64>(std::floor(r * static_cast<double>(n) + 1.0));
    // Rounding of r * n for r just below 1 must not step past the last line.
    return std::clamp<qint64>(k, 1, n);
}

double clockSeededRandom()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seed =
        static_cast<quint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // The generator takes a 32-bit seed, so both halves of the time are mixed.
    QRandomGenerator generator(static_cast<quint32>(seed ^ (seed >> 32)));
    return generator.generateDouble();
}

} // namespace tolvine
