#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

namespace tolvine {

// The Phantom User's delay choices, in the order of the delay box's list, with the number of
// ten-second ticks each sets between visits.
struct DelayChoice
{
    const char* text;
    qint16 ticks;
};
inline constexpr std::array<DelayChoice, 6> kDelayChoices{{
    {"Every 5 Mins", 30},
    {"Every 10 Mins", 60},
    {"Every 15 Mins", 90},
    {"Every 20 Mins", 120},
    {"Every 25 Mins", 150},
    {"TestMode 2 Mins", 12},
}};

// The ticks for a choice's text, compared exactly; nothing for any other text.
std::optional<qint16> delayForChoice(const QString& text);

// A tick visits once the count has reached the delay; otherwise it counts. The comparison
// comes first, so visits are delay + 1 ticks apart.
constexpr bool visitDue(int ticks, int delay)
{
    return ticks >= delay;
}

// Where a number r in [0, 1) falls among n lines: the whole part of r * n + 1, from 1 to n.
qint64 lineToVisit(double r, qint64 n);

// Draws r in [0, 1). The Phantom User seeds its generator afresh at every visit; tests put a
// fixed value here.
using RandomSource = std::function<double()>;
// A generator seeded from the system clock, one draw.
double clockSeededRandom();

} // namespace tolvine
