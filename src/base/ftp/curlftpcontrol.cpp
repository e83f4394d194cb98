/*
 * Keeps one server session and turns each call on it into a libcurl request. A call checks the
 * session and its arguments, fills a Request, lets perform() run it and translates the Result into
 * an FtpStatus. Connect() has to succeed before the directory and file commands work, and
 * closeSession() takes everything back to the unconnected state. The working directory is held
 * here as an absolute path, and the later requests build their URLs from it instead of relying on
 * where the server was left. busy_ turns calls away while another runs, since events handled
 * during a request can call back into the control.
 */
#include "base/ftp/curlftpcontrol.h"

#include "base/config/config.h"
#include "base/ftp/curlftplisting.h"
#include "base/ftp/curlftprequest.h"
#include "base/ftp/loginsecret.h"
#include "base/ftp/remotenames.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace tolvine {

namespace {

// The goodbye to a server is short: nobody waits for it.
constexpr long kQuitSeconds = 3;

// The protocol list ends with a null pointer. Without version information the answer is no.
bool curlHasSftp()
{
    const curl_version_info_data* info = curlapi::version_info(CURLVERSION_NOW);
    for (const char* const* p = info ? info->protocols : nullptr; p && *p; ++p) {
        if (std::strcmp(*p, "sftp") == 0)
            return true;
    }
    return false;
}

// Slashes are encoded too, so one name stays one path segment: "a b#1" becomes "a%20b%231", and
// the "#" cannot start a URL fragment.
QByteArray encodeSegment(const QString& segment)
{
    return QUrl::toPercentEncoding(segment);
}

} // namespace

CurlFtpControl::CurlFtpControl(const Config& settings, QObject* parent)
    : CurlFtpControl(settings.ftpCaBundle, parent)
{
    // The other constructor has already chosen the default SSH files; this call replaces them with
    // the configured ones.
    setSshFiles(settings.sshKnownHosts, settings.sshKeyFile);
}

CurlFtpControl::CurlFtpControl(const QString& caBundle, QObject* parent)
    : FtpControl(parent), caBundle_(caBundle)
{
    setSshFiles({}, {});
    ensureCurlInitialised();
}

// A key file passed in is taken as it is, without a look at the disk. Only an empty one starts the
// search, which stops at the first readable key and leaves keyFile_ empty when there is none.
void CurlFtpControl::setSshFiles(const QString& knownHosts, const QString& keyFile)
{
    const QString ssh = QDir::homePath() + QStringLiteral("/.ssh/");
    knownHosts_ = knownHosts.isEmpty() ? ssh + QStringLiteral("known_hosts") : knownHosts;
    keyFile_ = keyFile;
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        if (!keyFile_.isEmpty())
            break;
        if (QFileInfo(ssh + QLatin1String(name)).isReadable())
            keyFile_ = ssh + QLatin1String(name);
    }
}

CurlFtpControl::~CurlFtpControl()
{
    closeSession();
    wipePassword();
}

void CurlFtpControl::setLoginPassword(const QString& password)
{
    wipePassword();
    password_ = password;
}

// Overwrites the characters before letting the string go. Other QStrings that shared the text keep
// their copies.
void CurlFtpControl::wipePassword()
{
    if (!password_.isEmpty() && !password_.isDetached())
        password_.detach();
    password_.fill(QChar(u'\0'));
    password_.clear();
}

bool CurlFtpControl::isSendableName(const QString& name)
{
    return !hasControlCharacter(name);
}

// Works on the text alone and asks the server nothing. With base "/pub/www" and path "../img/./a",
// the parts start as pub, www; ".." drops www, "." is skipped, and the result is "/pub/img/a". A
// path with a leading slash ignores base, doubled slashes collapse, and ".." at the root stays at
// the root.
QString CurlFtpControl::resolvePath(const QString& base, const QString& path)
{
    QStringList parts;
    if (!path.startsWith(QLatin1Char('/')))
        parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QByteArray CurlFtpControl::remotePath(const QString& name) const
{
    // SFTP commands take a full path, in double quotes.
    QString full = workingDir_;
    if (!full.endsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    QByteArray path = (full + name).toUtf8();
    // Backslashes are doubled first; the other way round, the ones added before quotes would be
    // doubled as well. In "/pub", the name a"b gives "/pub/a\"b", outer quotes included.
    path.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + path + '"';
}

// The closing slash tells libcurl that the URL names a directory. For "/pub/my docs" the path part
// is "/pub/my%20docs/" on SFTP and "/%2Fpub/my%20docs/" on FTP; the FTP root becomes "/%2F/".
QByteArray CurlFtpControl::directoryUrl(const QString& dir) const
{
    QByteArray path;
    for (const QString& part : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += '/' + encodeSegment(part);
    path += '/';
    if (host_.security == FtpHost::Security::Sftp)
        return host_.baseUrl().toUtf8() + path;
    // "%2F" makes libcurl's CWD absolute rather than relative to the login directory; the
    // root keeps a slash of its own so that the URL still ends in one.
    return host_.baseUrl().toUtf8() + "/%2F" + (path == "/" ? path : path.mid(1));
}

QByteArray CurlFtpControl::fileUrl(const QString& name) const
{
    return directoryUrl(workingDir_) + encodeSegment(name);
}

CurlFtpControl::Request CurlFtpControl::commandRequest(const QList<QByteArray>& commands) const
{
    Request r;
    r.noBody = true;
    r.url = directoryUrl(workingDir_);
    // Sent after libcurl has changed into the directory of the URL, so FTP commands can use bare
    // names.
    r.postQuote = commands;
    return r;
}

CurlFtpControl::Request CurlFtpControl::listRequest(QByteArray* listing) const
{
    Request r;
    r.kind = Request::Kind::List;
    r.url = directoryUrl(workingDir_);
    // The sink keeps the pointer, so the caller's buffer has to outlive the request.
    r.sink = [listing](const char* data, size_t n) {
        listing->append(data, qsizetype(n));
        return true;
    };
    return r;
}

// --- session ------------------------------------------------------------------------

FtpStatus CurlFtpControl::requireSession() const
{
    if (busy_)
        return busyStatus();
    if (!connected_)
        return FtpStatus::failure(FtpError::NotConnected, QStringLiteral("Not connected."));
    return FtpStatus::success();
}

// Ends an existing session before anything is checked, so a failed call leaves the control
// unconnected even if it was connected before.
FtpStatus CurlFtpControl::Connect()
{
    if (busy_)
        return busyStatus();
    closeSession();

    FtpHost host;
    QString why;
    if (!FtpHost::parse(remoteHost_, &host, &why))
        return FtpStatus::failure(FtpError::HostNotFound, why);
    // A line break in the login would end USER or PASS early and start a command of its own.
    if (!isSendableName(user_) || !isSendablePassword(password_))
        return FtpStatus::failure(
            FtpError::BadName,
            QStringLiteral("The user name or password contains control characters."));
    if (const char* why = curlapi::loadError())
        return FtpStatus::failure(FtpError::Other,
                                  QStringLiteral("The FTP library could not be loaded: %1")
                                      .arg(QString::fromLocal8Bit(why)));
    if (host.security == FtpHost::Security::Sftp && !curlHasSftp())
        return FtpStatus::failure(FtpError::ConnectFailed,
                                  QStringLiteral("This build cannot connect by SFTP."));

    // Set only now, because the goodbye in closeSession() above still needed the previous server's
    // address.
    host_ = host;
    multi_.reset(curlapi::multi_init());
    easy_.reset(curlapi::easy_init());
    if (!multi_ || !easy_) {
        closeSession();
        return FtpStatus::failure(FtpError::Other, QStringLiteral("Out of memory."));
    }

    Guard guard(*this);
    Request r;
    r.noBody = true;
    if (host_.security == FtpHost::Security::Sftp) {
        // "/~/" is libcurl's way to name the SFTP login directory. The plain "/" used for FTP logs
        // in without changing directory. With no body wanted, the request does nothing beyond the
        // login.
        r.url = host_.baseUrl().toUtf8() + "/~/";
    } else {
        r.url = host_.baseUrl().toUtf8() + '/';
    }
    const Result res = perform(r);
    if (!res.ok()) {
        // It did connect when the login is refused: the server's words alone say it.
        QString text = res.error;
        FtpError error = FtpError::ConnectFailed;
        if (res.code == CURLE_COULDNT_RESOLVE_HOST) {
            error = FtpError::HostNotFound;
            text = QStringLiteral("Could not connect to %1: no host of that name is known")
                       .arg(remoteHost_);
        } else if (res.code == CURLE_LOGIN_DENIED) {
            error = FtpError::LoginRefused;
        } else {
            // The system's reason ("Connection refused") rather than libcurl's sentence that
            // says again that it could not connect.
            const QString reason = res.code == CURLE_COULDNT_CONNECT && res.osErrno != 0
                                       ? QString::fromLocal8Bit(std::strerror(int(res.osErrno)))
                                       : res.error;
            text = QStringLiteral("Could not connect to %1: %2").arg(remoteHost_, reason);
        }
        multi_.reset();
        easy_.reset();
        connectionAlive_ = false;
        return r.stopped ? stoppedCall(error) : FtpStatus::failure(error, text);
    }

    mlsd_ = false;
    // SFTP has no FEAT command, so the question counts as answered and mlsd_ stays false.
    featuresKnown_ = host_.security == FtpHost::Security::Sftp;
    const char* entry = nullptr;
    curlapi::easy_getinfo(easy_.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
    // The text belongs to the easy handle, so it is copied at once. A missing entry path, or one
    // without a leading slash, falls back to the root, which keeps workingDir_ absolute.
    const QString entryPath = entry ? QString::fromUtf8(entry) : QString();
    workingDir_ = entryPath.startsWith(QLatin1Char('/'))
                      ? resolvePath(QStringLiteral("/"), entryPath)
                      : QStringLiteral("/");
    connected_ = true;
    return FtpStatus::success();
}

// While a request runs, this only leaves a note for it and returns with isConnected() still true.
void CurlFtpControl::Disconnect()
{
    if (busy_) {
        // Never inside libcurl: stop what runs and close once it has returned.
        cancel_ = true;
        disconnectAfterCall_ = true;
        return;
    }
    closeSession();
}

// Can be called in any state: without a live connection it skips the goodbye and just resets the
// fields.
void CurlFtpControl::closeSession()
{
    if (easy_ && multi_ && connected_ && connectionAlive_) {
        // Say goodbye on our own time-outs; a cached connection would otherwise be closed
        // by libcurl with its long default reply wait.
        busy_ = true;
        Request r;
        r.noBody = true;
        // Makes libcurl close the connection at the end of this request, while the short limits
        // below apply. With the default 30 seconds both limits become 3; a limit already set to 1
        // stays 1.
        r.forbidReuse = true;
        r.pump = false; // also runs from the destructor
        r.responseSeconds = std::min<long>(kQuitSeconds, timeouts_.responseSeconds);
        r.connectSeconds = std::min<long>(kQuitSeconds, timeouts_.connectSeconds);
        r.url = directoryUrl(workingDir_);
        // The result is ignored, since the session ends whatever the server answers.
        perform(r);
        busy_ = false;
    }
    easy_.reset();
    multi_.reset();
    connected_ = false;
    connectionAlive_ = false;
    mlsd_ = false;
    featuresKnown_ = false;
    workingDir_.clear();
}

// --- directories --------------------------------------------------------------------

QString CurlFtpControl::workingDirectory()
{
    return connected_ ? workingDir_ : QString();
}

// Tries the directory out with a request that transfers nothing. workingDir_ changes only after
// the server has accepted it, so a refused or stopped call leaves the old directory in force.
FtpStatus CurlFtpControl::setWorkingDirectory(const QString& path)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    if (path.trimmed().isEmpty())
        return FtpStatus::failure(FtpError::NoSuchDirectory,
                                  QStringLiteral("No directory was given."));
    if (!isSendableName(path))
        return badName();

    const QString target = resolvePath(workingDir_, path);
    Guard guard(*this);
    Request r;
    r.noBody = true;
    r.url = directoryUrl(target);
    const Result res = perform(r);
    if (r.stopped)
        return stoppedCall(FtpError::NoSuchDirectory);
    if (!res.ok()) {
        return FtpStatus::failure(
            FtpError::NoSuchDirectory,
            QStringLiteral("Unable to change to %1: %2").arg(target, res.error));
    }
    workingDir_ = target;
    return FtpStatus::success();
}

// Shared by the three calls below. verb is the FTP command, and failure is the start of the
// message, to which the server's reason is added.
FtpStatus CurlFtpControl::commandInDirectory(const QString& name, const QByteArray& verb,
                                             const QString& failure)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;
    if (name.isEmpty())
        return FtpStatus::failure(FtpError::CommandRefused, QStringLiteral("No name was given."));
    if (!isSendableName(name))
        return badName();

    Guard guard(*this);
    Request r;
    r.noBody = true;
    r.url = directoryUrl(workingDir_);
    // Any verb other than DELE and MKD ends up as rmdir here, so a new caller with another verb
    // needs a case of its own.
    if (host_.security == FtpHost::Security::Sftp) {
        // SFTP has no working directory of its own: name the path in full.
        const QByteArray sftpVerb = verb == "DELE" ? "rm" : verb == "MKD" ? "mkdir" : "rmdir";
        r.postQuote = {sftpVerb + ' ' + remotePath(name)};
    } else {
        r.postQuote = {verb + ' ' + name.toUtf8()};
    }
    const Result res = perform(r);
    if (r.stopped)
        return stoppedCall(FtpError::CommandRefused);
    if (!res.ok())
        return FtpStatus::failure(FtpError::CommandRefused,
                                  failure + QStringLiteral(": ") + res.error);
    return FtpStatus::success();
}

FtpStatus CurlFtpControl::DeleteFile(const QString& name)
{
    return commandInDirectory(name, "DELE", QStringLiteral("Unable to delete %1").arg(name));
}

FtpStatus CurlFtpControl::MakeDirectory(const QString& name)
{
    return commandInDirectory(name, "MKD", QStringLiteral("Unable to make directory %1").arg(name));
}

FtpStatus CurlFtpControl::RemoveDirectory(const QString& name)
{
    return commandInDirectory(name, "RMD",
                              QStringLiteral("Unable to remove directory %1").arg(name));
}

// The pattern is ignored and the whole directory is listed. Entries are gathered first and
// signalled only after success, so a failed listing emits none. MLSD is used where the server
// offers it, otherwise LIST, with a listing of bare names as the last resort.
FtpStatus CurlFtpControl::ListDirectory(const QString&)
{
    if (FtpStatus s = requireSession(); !s.ok())
        return s;

    Guard guard(*this);
    if (!featuresKnown_) {
        // Asked only now: a page upload never needs it.
        Request feat = commandRequest({"*FEAT"});
        if (perform(feat).ok()) {
            featuresKnown_ = true;
            for (const QByteArray& line : std::as_const(feat.replies)) {
                // Servers announce MLSD through the MLST line. " MLST type*;size*;" becomes "MLST
                // TYPE*;SIZE*;" and matches by its start; the space in the test keeps longer words
                // that begin with MLST out.
                const QByteArray feature = line.trimmed().toUpper();
                if (feature == "MLST" || feature.startsWith("MLST ") || feature == "MLSD")
                    mlsd_ = true;
            }
        }
    }
    std::vector<FtpListEntry> entries;
    QByteArray listing;
    Request r = listRequest(&listing);
    Result res;
    if (mlsd_) {
        r.customRequest = "MLSD";
        res = perform(r);
        entries = parseMlsdListing(listing);
    } else {
        // The lines are read one by one as they arrive, so a big listing is read while the
        // server still sends it, and a bad line spoils only its own entry. (libcurl's own
        // parser reads no SFTP listing, gives up on a whole listing for one line it cannot
        // read, and takes longer than the transfer to hand over each entry.)
        ListLineParser parser;
        r.sink = [this, &parser](const char* data, size_t n) {
            parser.add(data, qsizetype(n));
            // libcurl hands over what it has read in one go; the window keeps answering.
            pumpEvents();
            return true;
        };
        res = perform(r);
        parser.finish();
        // An empty directory has no readable lines and no text either, so it stays a success with
        // no entries. A failed transfer counts as 0 readable lines, so one that had already sent
        // text moves on to the name listing too.
        const int readable = res.ok() ? parser.readable() : 0;
        if (res.ok())
            entries = parser.takeEntries();
        if (readable == 0 && parser.sawText())
            res.code = CURLE_FTP_BAD_FILE_LIST;
    }
    // Lines of no known form: bare names.
    if (!mlsd_ && res.code == CURLE_FTP_BAD_FILE_LIST && !r.stopped) {
        // The buffer and the entries start afresh, so nothing from the first attempt mixes with
        // the names.
        entries.clear();
        listing.clear();
        Request names = listRequest(&listing);
        names.dirListOnly = true;
        res = perform(names);
        // The message below looks at r, so it has to learn whether the second listing was the one
        // that grew too large.
        r.tooLarge = names.tooLarge;
        entries = parseNameListing(listing);
    }
    if (!res.ok()) {
        return FtpStatus::failure(FtpError::TransferFailed,
                                  r.tooLarge ? QStringLiteral("The directory listing is too large.")
                                             : QStringLiteral("Unable to list the directory: ") +
                                                   res.error);
    }

    // These two are made here, ahead of the rest, and the loop below drops the server's own, so
    // each appears once whether or not the server lists them. The root gets neither.
    if (workingDir_ != QLatin1String("/")) {
        Q_EMIT NextDirectoryEntry(QStringLiteral("."), kDirectoryAttribute, 0);
        Q_EMIT NextDirectoryEntry(QStringLiteral(".."), kDirectoryAttribute, 0);
    }
    for (const FtpListEntry& e : entries) {
        if (e.name.isEmpty() || e.name == QLatin1String(".") || e.name == QLatin1String(".."))
            continue;
        Q_EMIT NextDirectoryEntry(e.name, e.directory ? kDirectoryAttribute : kFileAttribute,
                                  e.size);
    }
    return FtpStatus::success();
}

} // namespace tolvine
