#pragma once

#include <chrono>
#include <functional>

namespace tolvine::cli {

// How long to wait after each failure in a row: 30 s, then doubling up to 30 min, each
// shortened by up to a quarter at random (never below 30 s) so that many machines that
// lost the line together don't all come back at the same second.
class Backoff
{
public:
    // A number in [0, 1).
    using Random = std::function<double()>;

    static constexpr std::chrono::seconds kFirst{30};
    static constexpr std::chrono::seconds kLongest{30 * 60};

    explicit Backoff(Random random);

    // One more failure: the wait before the next attempt.
    std::chrono::milliseconds failed();
    // A success: the next failure starts from 30 s again.
    void succeeded() { failures_ = 0; }

    int failures() const { return failures_; }

    // The wait after the n-th failure in a row (n from 1) for a given random draw.
    static std::chrono::milliseconds waitAfter(int failures, double random);

private:
    Random random_;
    int failures_ = 0;
};

} // namespace tolvine::cli
