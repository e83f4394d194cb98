/*
 * Turns the number of failures in a row into a wait: failed() raises the count and hands it, with
 * a random draw, to waitAfter(), which keeps no state.
 */
#include "base/publish/backoff.h"

#include <QtGlobal>
#include <algorithm>
#include <utility>

namespace tolvine::cli {

Backoff::Backoff(Random random) : random_(std::move(random)) {}

std::chrono::milliseconds Backoff::waitAfter(int failures, double random)
{
    using std::chrono::milliseconds;
    const qint64 first = milliseconds(kFirst).count();
    const qint64 longest = milliseconds(kLongest).count();
    qint64 nominal = first;
    for (int i = 1; i < failures && nominal < longest; ++i)
        nominal *= 2;
    nominal = std::min(nominal, longest);
    const double r = std::clamp(random, 0.0, 1.0);
    // The fifth failure with a draw of 0.5: 480 s nominal, less 60 s, gives 420 s.
    const qint64 jittered = nominal - qint64(double(nominal) * 0.25 * r);
    return milliseconds(std::clamp(jittered, first, longest));
}

std::chrono::milliseconds Backoff::failed()
{
    if (failures_ < 1000)
        ++failures_;
    return waitAfter(failures_, random_ ? random_() : 0.0);
}

} // namespace tolvine::cli
