#pragma once

namespace tolvine::cli {

// What a script calling publish or watch can test.
enum ExitCode : int
{
    Success = 0, // published, page written with --no-upload, or address unchanged
    OtherFailure = 1,
    BadUsage = 2,
    AddressUnreadable = 3,
    PageUnwritable = 4,
    LoginFailed = 5, // could not connect or log in
    DirectoryFailed = 6,
    UploadFailed = 7,
};

} // namespace tolvine::cli
