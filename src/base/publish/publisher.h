#pragma once

#include "base/address/addressanswer.h"
#include "base/config/config.h"
#include "base/ftp/remotenames.h"
#include "base/ftp/serverknowledge.h"
#include "base/publish/addresssource.h"
#include "base/publish/options.h"
#include "base/system/stopcheck.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tolvine {
class FtpControl;
struct PageStamp;
} // namespace tolvine

namespace tolvine::router {
class PortForwarder;
class Router;
} // namespace tolvine::router

namespace tolvine::cli {

class Output;
class PageStream;

// Pages whose extra HTML file is at least this big are written while they are uploaded.
inline constexpr qint64 kStreamedFrom = qint64(1) << 20;

// What the publish steps take from outside; tests replace the clock.
struct PublishEnvironment
{
    Config settings;
    const Output* output = nullptr;
    const StopCheck* stop = nullptr;
    std::function<QDateTime()> now;
    std::function<std::unique_ptr<FtpControl>()> makeFtp;
    // The LAN's router, for --address-from router or auto, and the mappings of --forward.
    router::Router* router = nullptr;
    router::PortForwarder* forwarder = nullptr;
    // Where refused logins are kept (see RefusedLogin); empty keeps none.
    QString refusedLoginFolder;
};

struct PublishResult
{
    int exitCode = 0;
    bool loginRefused = false; // the server said no to the login: trying again won't help
    // The upload broke off while writing the page in place: the live page may be cut short
    // until the next upload succeeds, so it should come soon.
    bool pageMayBeIncomplete = false;
};

// The steps of one publish, each reporting one line: read the address, write the page with
// the windows' generator, log in, change to the folder, upload it as tolvine.htm.
class Publisher
{
public:
    Publisher(Options options, QString password, PublishEnvironment environment);

    const Options& options() const { return options_; }

    // Reads the address to publish and says where it came from.
    address::AddressAnswer readAddress() const;
    // With --forward, makes or renews the mappings for the page's links, one line each.
    void forward(const QString& address) const;
    // Removes the mappings forward() made, one line each.
    void unforward() const;
    // The outside ports the page's links carry, as one text to compare; empty without --forward.
    QString linkPorts() const;
    router::PortForwarder* forwarder() const { return env_.forwarder; }
    router::Router* router() const { return env_.router; }
    // Writes the page for this address and, unless --no-upload, uploads it.
    PublishResult publish(const QString& address);

    // How the page goes up at this destination (FtpControl::serverKnowledge): learned by the
    // last upload, or handed in from what an earlier run kept.
    ServerKnowledge serverKnowledge() const { return known_; }
    void rememberServer(const ServerKnowledge& known) { known_ = known; }

private:
    // The steps of the upload; a step that fails says so and gives the result to return.
    PublishResult upload(qint64 pageBytes);
    std::optional<PublishResult> refusedBefore() const;
    std::optional<PublishResult> logIn(FtpControl& ftp) const;
    std::optional<PublishResult> changeFolder(FtpControl& ftp) const;
    PublishResult putPage(FtpControl& ftp, qint64 pageBytes);
    // A big page written and uploaded in one pass (see PageStream).
    PublishResult publishStreamed(const QString& address, const PageStamp& stamp);
    // The user the login goes as.
    QString loginUser() const;
    // A server's reply as it may be shown.
    QString said(const QString& reply) const;

    Options options_;
    QString password_;
    PublishEnvironment env_;
    // How the page goes up at this destination, as the last upload learned it.
    ServerKnowledge known_;
    // The page being written while it is uploaded; null: the upload reads the written file.
    PageStream* pageStream_ = nullptr;
};

} // namespace tolvine::cli
