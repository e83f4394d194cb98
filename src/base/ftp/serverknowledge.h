#pragma once

namespace tolvine {

// How a page is replaced in one folder of one server, as learned from it.
enum class UploadPlan
{
    Unknown,         // not asked yet
    Rename,          // a dotted temporary name, then a rename over the page
    RenamePlainTemp, // the same with a temporary name that has no leading dot
    Direct,          // renames refused: the page is written in place
    DirectOnly,      // renames accepted, yet none goes through over the page: in place
};

// What the page upload knows of one destination (host, login, folder), learned once and kept.
struct ServerKnowledge
{
    UploadPlan plan = UploadPlan::Unknown;
    // The last upload left nothing of ours behind: the next needs no listing to clean up.
    bool clean = false;
    // A copy of ours could not be deleted, so none is sent to check that the page fits.
    bool deletesRefused = false;

    bool writesInPlace() const
    {
        return plan == UploadPlan::Direct || plan == UploadPlan::DirectOnly;
    }
    friend bool operator==(const ServerKnowledge&, const ServerKnowledge&) = default;
};

} // namespace tolvine
