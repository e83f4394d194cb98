#pragma once

#include "app/settings.h"
#include "cli/addresssource.h"
#include "cli/options.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

namespace tolvine {
class FtpControl;
}

namespace tolvine::cli {

class Output;
class StopSignals;

// What the publish steps take from outside; tests replace the clock.
struct PublishEnvironment
{
    Settings settings;
    const Output* output = nullptr;
    const StopSignals* stop = nullptr;
    std::function<QDateTime()> now;
    std::function<std::unique_ptr<FtpControl>()> makeFtp;
};

struct PublishResult
{
    int exitCode = 0;
    bool loginRefused = false; // the server said no to the login: trying again won't help
};

// The steps of one publish, each reporting one line: read the address, write the page with
// the windows' generator, log in, change to the folder, upload it as tolvine.htm.
class Publisher
{
public:
    Publisher(Options options, QString password, PublishEnvironment environment);

    const Options& options() const { return options_; }

    // Reads the address to publish and says where it came from.
    AddressResult readAddress() const;
    // Writes the page for this address and, unless --no-upload, uploads it.
    PublishResult publish(const QString& address) const;

private:
    PublishResult upload(qint64 pageBytes) const;

    Options options_;
    QString password_;
    PublishEnvironment env_;
};

// The name the page always has on the site.
inline const QString kRemotePageName = QStringLiteral("tolvine.htm");

} // namespace tolvine::cli
