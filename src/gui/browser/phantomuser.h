#pragma once

#include "base/sites/phantomschedule.h"

#include <QString>

namespace tolvine {

class ProgramContext;
class BrowseForm;

// The browser's keep-alive: visits a random line of sites.txt every few minutes.
// Lives as long as the browser window object, so its count outlives a close.
class PhantomUser
{
public:
    PhantomUser(ProgramContext& context, BrowseForm& browse);

    void chkphantom_Click();
    void cmbodelay_Click();
    void cmdeditsites_Click();
    void phantomtimer_Timer();

    // Ticks counted since the last visit.
    int phantomticks = 0;
    // Where each visit draws its number in [0, 1); a fresh clock-seeded generator each time.
    RandomSource random = clockSeededRandom;

    // What the status line says when a visit finds no usable list; nobody may be at the
    // screen, so a visit never shows a box.
    static const QString kSkippedNoList;
    static const QString kSkippedEmptyList;
    static const QString kSkippedListChanged;

private:
    void visit();
    void skipVisit(const QString& why);

    ProgramContext& context_;
    BrowseForm& browse_;
    bool visiting_ = false;
};

} // namespace tolvine
