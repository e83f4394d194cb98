/*
 * Runs the hooks around a Hold's life. Each is looked up when needed, so set both before the first
 * Hold.
 */
#include "base/system/stopcheck.h"

#include <atomic>

namespace tolvine {

namespace {
std::atomic<void (*)()> g_begin{nullptr};
std::atomic<void (*)()> g_end{nullptr};
} // namespace

StopCheck::Hold::Hold()
{
    if (auto begin = g_begin.load())
        begin();
}

StopCheck::Hold::~Hold()
{
    if (auto end = g_end.load())
        end();
}

void StopCheck::Hold::setHooks(void (*begin)(), void (*end)())
{
    g_begin = begin;
    g_end = end;
}

} // namespace tolvine
