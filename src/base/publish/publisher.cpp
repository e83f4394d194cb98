#include "base/publish/publisher.h"

#include "base/ftp/ftpcontrol.h"
#include "base/ftp/loginsecret.h"
#include "base/page/pagegenerator.h"
#include "base/page/pagestamp.h"
#include "base/publish/exitcodes.h"
#include "base/publish/output.h"
#include "base/publish/refusedlogin.h"
#include "base/router/portforwarder.h"
#include "base/system/stopcheck.h"

#include <utility>

namespace tolvine::cli {

namespace {

const QString kAnonymousUser = QStringLiteral("anonymous");

PublishResult stoppedBeforeTheUpload(const Output& out)
{
    out.error(QStringLiteral("stopped before the upload; the page on the site is unchanged"));
    return {OtherFailure, false};
}

} // namespace

QString Publisher::said(const QString& reply) const
{
    return maskPassword(reply, password_);
}

Publisher::Publisher(Options options, QString password, PublishEnvironment environment)
    : options_(std::move(options)), password_(std::move(password)), env_(std::move(environment))
{
}

address::AddressAnswer Publisher::readAddress() const
{
    const address::AddressAnswer r =
        cli::readAddress(options_, env_.stop, kAddressPageTimeout, env_.router);
    if (!r.warning.isEmpty())
        env_.output->warning(r.warning);
    if (r.ok)
        env_.output->step(QStringLiteral("address %1 (%2)").arg(r.address, r.origin));
    else if (r.stopped)
        env_.output->error(r.error);
    else
        env_.output->error(QStringLiteral("could not read the address: %1").arg(r.error));
    return r;
}

// The router's lines: a mapping made or removed is a step, one that failed a warning.
static void tellLines(const Output& out, const QList<router::PortForwarder::Line>& lines)
{
    for (const router::PortForwarder::Line& line : lines) {
        if (line.ok)
            out.step(line.text);
        else
            out.warning(line.text);
    }
}

void Publisher::forward(const QString& address) const
{
    if (env_.forwarder)
        tellLines(*env_.output, env_.forwarder->forward(address));
}

void Publisher::unforward() const
{
    if (env_.forwarder)
        tellLines(*env_.output, env_.forwarder->removeAll());
}

QString Publisher::linkPorts() const
{
    if (!env_.forwarder)
        return {};
    return QStringLiteral("%1 %2 %3")
        .arg(env_.forwarder->outsidePort(QStringLiteral("http")))
        .arg(env_.forwarder->outsidePort(QStringLiteral("ftp")))
        .arg(env_.forwarder->outsidePort(QStringLiteral("telnet")));
}

PublishResult Publisher::publish(const QString& address)
{
    const Output& out = *env_.output;
    const QString reach = limitedReach(address);
    if (!reach.isEmpty() && options_.page.available)
        out.warning(QStringLiteral("%1 is %2: the page will not be reachable from outside this "
                                   "network. Give --address-url URL, a web page that answers with "
                                   "your public address, to publish that one instead.")
                        .arg(address, reach));

    const QDateTime now = env_.now ? env_.now() : QDateTime::currentDateTime();
    LinkPorts ports;
    if (env_.forwarder) {
        // A link carries a port only where the router gave another one than the usual.
        auto outside = [this](const QString& name, int usual) {
            const int port = env_.forwarder->outsidePort(name);
            return port == usual ? 0 : port;
        };
        ports = {outside(QStringLiteral("http"), 80), outside(QStringLiteral("ftp"), 21),
                 outside(QStringLiteral("telnet"), 23)};
    }
    const PageStamp stamp = pageStamp(address, now, env_.settings, ports);
    const PageWriteResult written = writeLinkPage(options_.pagePath, options_.page, stamp);
    if (!written.ok) {
        out.error(QStringLiteral("could not write the page %1: %2")
                      .arg(options_.pagePath, written.error));
        return {PageUnwritable, false};
    }
    out.step(
        QStringLiteral("wrote the page %1 (%2 bytes)").arg(options_.pagePath).arg(written.bytes));

    if (options_.noUpload) {
        out.step(QStringLiteral("page written for %1, not uploaded (--no-upload)").arg(address));
        return {Success, false};
    }
    const PublishResult uploaded = upload(written.bytes);
    if (uploaded.exitCode == Success)
        out.step(QStringLiteral("published %1").arg(address));
    return uploaded;
}

QString Publisher::loginUser() const
{
    return options_.anonymous() ? kAnonymousUser : options_.user;
}

std::optional<PublishResult> Publisher::refusedBefore() const
{
    if (options_.retryLogin)
        return std::nullopt;
    const std::optional<RefusedLogin::Refusal> refusal =
        RefusedLogin(env_.refusedLoginFolder, options_).find();
    if (!refusal)
        return std::nullopt;
    env_.output->error(
        QStringLiteral("not logging in to %1 as %2: it refused this login at %3 (%4). Mend the "
                       "password or the login options, or give --retry-login to try again.")
            .arg(options_.host, loginUser(), refusal->at.toLocalTime().toString(Qt::ISODate),
                 refusal->reply));
    return PublishResult{LoginFailed, true};
}

std::optional<PublishResult> Publisher::logIn(FtpControl& ftp) const
{
    const Output& out = *env_.output;
    const QString user = loginUser();
    const FtpStatus connected = ftp.Connect();
    if (connected.stopped)
        return stoppedBeforeTheUpload(out);
    if (connected.error == FtpError::BadName) {
        out.error(QStringLiteral("could not log in to %1: %2").arg(options_.host, connected.text));
        return PublishResult{BadUsage, false};
    }
    const RefusedLogin record(env_.refusedLoginFolder, options_);
    if (!connected.ok()) {
        const bool refused = connected.error == FtpError::LoginRefused;
        if (refused) {
            record.remember(said(connected.text), QDateTime::currentDateTimeUtc());
            // It did connect: the server's reply alone says why.
            out.error(QStringLiteral("the server refused the login as %1: %2")
                          .arg(user, said(connected.text)));
            if (!record.path().isEmpty())
                out.error(QStringLiteral("this login is not tried again until the password or "
                                         "the login options change; give --retry-login to try "
                                         "it again"));
        } else {
            // The control's text names the host and says it could not connect.
            QString why = said(connected.text);
            if (!why.isEmpty())
                why[0] = why[0].toLower();
            out.error(why);
        }
        return PublishResult{LoginFailed, refused};
    }
    record.forget();
    out.step(QStringLiteral("logged in to %1 as %2").arg(options_.host, user));
    return std::nullopt;
}

std::optional<PublishResult> Publisher::changeFolder(FtpControl& ftp) const
{
    const Output& out = *env_.output;
    if (options_.remoteDir.isEmpty()) {
        out.step(QStringLiteral("staying in the login folder %1 (no --dir)")
                     .arg(said(ftp.workingDirectory())));
        return std::nullopt;
    }
    const FtpStatus changed = ftp.setWorkingDirectory(options_.remoteDir);
    if (changed.stopped)
        return stoppedBeforeTheUpload(out);
    if (!changed.ok()) {
        out.error(QStringLiteral("could not change to the directory %1: %2")
                      .arg(options_.remoteDir, said(changed.text)));
        return PublishResult{DirectoryFailed, false};
    }
    out.step(QStringLiteral("changed to the directory %1").arg(options_.remoteDir));
    return std::nullopt;
}

PublishResult Publisher::putPage(FtpControl& ftp, qint64 pageBytes)
{
    const Output& out = *env_.output;
    if (env_.stop && env_.stop->requested())
        return stoppedBeforeTheUpload(out);
    ftp.setBinaryTransfer(true);
    ftp.setLocalFile(options_.pagePath);
    ftp.setRemoteFile(kRemotePageName);
    ftp.setServerKnowledge(known_);
    const QMetaObject::Connection notices = QObject::connect(
        &ftp, &FtpControl::Notice, [&out](const QString& text) { out.warning(text); });
    const FtpStatus put = ftp.PutFile();
    QObject::disconnect(notices);
    known_ = ftp.serverKnowledge();
    // Only a page written in place (where the server renames nothing, or there was no page
    // yet) can be left cut short.
    const QString inPlace =
        QStringLiteral("%1 on the site may be incomplete or missing, as it was being written in "
                       "place")
            .arg(kRemotePageName);
    const QString cutRemoved =
        QStringLiteral("the cut copy was deleted, so the site has no %1 yet").arg(kRemotePageName);
    if (put.stopped) {
        if (put.cutCopyRemoved) {
            out.error(QStringLiteral("stopped during the upload; %1").arg(cutRemoved));
            return {OtherFailure, false};
        }
        if (put.targetMayBeIncomplete) {
            out.error(
                QStringLiteral("stopped during the upload; %1. The next publish sends it again.")
                    .arg(inPlace));
            return {OtherFailure, false, true};
        }
        out.error(QStringLiteral("stopped during the upload; the page on the site is unchanged"));
        return {OtherFailure, false};
    }
    if (!put.ok()) {
        // The server's reply usually ends in a full stop of its own.
        QString why = said(put.text);
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        if (put.cutCopyRemoved) {
            out.error(QStringLiteral("could not upload %1: %2; %3.")
                          .arg(kRemotePageName, why, cutRemoved));
            return {UploadFailed, false};
        }
        if (put.targetMayBeIncomplete) {
            out.error(
                QStringLiteral("could not upload %1: %2. %3.").arg(kRemotePageName, why, inPlace));
            return {UploadFailed, false, true};
        }
        out.error(QStringLiteral("could not upload %1: %2. The page on the site is unchanged.")
                      .arg(kRemotePageName, why));
        return {UploadFailed, false};
    }
    out.step(QStringLiteral("uploaded %1 (%2 bytes)").arg(kRemotePageName).arg(pageBytes));
    return {Success, false};
}

PublishResult Publisher::upload(qint64 pageBytes)
{
    const Output& out = *env_.output;
    if (env_.stop && env_.stop->requested()) {
        out.error(QStringLiteral("stopped before the upload"));
        return {OtherFailure, false};
    }
    if (const std::optional<PublishResult> refused = refusedBefore())
        return *refused;

    const std::unique_ptr<FtpControl> ftp = env_.makeFtp();
    ftp->setRemoteHost(options_.host);
    ftp->setLoginUser(loginUser());
    ftp->setLoginPassword(options_.anonymous() ? env_.settings.anonymousPassword : password_);
    // A stop ends whatever call runs at once, stalled or not.
    if (const StopCheck* stop = env_.stop)
        ftp->setStopCheck([stop] { return stop->requested(); });

    struct Disconnect
    {
        FtpControl& ftp;
        ~Disconnect() { ftp.Disconnect(); }
    } disconnect{*ftp};

    if (const std::optional<PublishResult> failed = logIn(*ftp))
        return *failed;
    if (const std::optional<PublishResult> failed = changeFolder(*ftp))
        return *failed;
    return putPage(*ftp, pageBytes);
}

} // namespace tolvine::cli
