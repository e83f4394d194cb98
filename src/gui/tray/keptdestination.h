#pragma once

#include "base/page/pagegenerator.h"
#include "base/publish/options.h"

#include <QString>
#include <optional>

namespace tolvine {

// Where "Keep Page Current" publishes: what the last page sent from the windows went to, and
// how it looked. Kept in the user's config folder for --keep-current; the password never is.
struct KeptDestination
{
    QString host;
    QString user; // empty: anonymous
    QString remoteDir;
    PageSettings page;
    bool fromRouter = false; // the page's address is the router's public one

    // The engine's options: watch, bounded by an hour.
    cli::Options options() const;

    static QString filePath();
    bool save(QString* why) const;
    static std::optional<KeptDestination> load();
    static bool forget();
};

// The longest the windows wait between two checks while nothing changes.
inline constexpr int kKeepEverySeconds = 3600;

} // namespace tolvine
