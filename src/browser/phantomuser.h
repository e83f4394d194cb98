#pragma once

#include <QString>

#include <functional>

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

private:
    ProgramContext& context_;
    BrowseForm& browse_;
};

} // namespace tolvine
