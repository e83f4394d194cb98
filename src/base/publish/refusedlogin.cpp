/*
 * Keeps one small JSON record per refused login and tells whether it still applies. The
 * constructor builds two texts, one naming the login and one telling the password file's versions
 * apart, and derives the record's path from the first. remember() writes both texts with the time
 * and the reply; find() reports the refusal only while both still match, so a changed password
 * file ends it without the record being touched. With no folder the path stays empty, and find(),
 * remember() and forget() do nothing.
 */
#include "base/publish/refusedlogin.h"

#include "base/page/pagegenerator.h"
#include "base/publish/options.h"
#include "base/system/regularfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

namespace tolvine::cli {

namespace {

constexpr int kFormat = 1;
constexpr qsizetype kLongestReply = 300;

// Relative paths are made absolute and cleaned, so pw.txt named from /srv/site and
// /srv/site/./pw.txt both give file:/srv/site/pw.txt. The prefix keeps a variable and a file of
// the same name apart.
QString sourceText(const PasswordSource& source)
{
    switch (source.kind) {
    case PasswordSource::Kind::None:
        return QStringLiteral("none");
    case PasswordSource::Kind::Environment:
        return QStringLiteral("env:") + source.name;
    case PasswordSource::Kind::File:
        return QStringLiteral("file:") + QDir::cleanPath(QDir(source.name).absolutePath());
    case PasswordSource::Kind::StandardInput:
        return QStringLiteral("stdin");
    case PasswordSource::Kind::ConfigFile:
        return QStringLiteral("config:") + QDir::cleanPath(QDir(source.name).absolutePath());
    }
    return {};
}

// The file's identity and last change, which a new password written into it changes.
QString fileVersion(const QString& path)
{
    struct stat st
    {
    };
    // stat() follows symbolic links, so a change of the link's target counts as well.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_size))
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec));
}

} // namespace

RefusedLogin::RefusedLogin(const QString& folder, const Options& options)
{
    login_ =
        QStringList{options.host, options.anonymous() ? QStringLiteral("anonymous") : options.user,
                    sourceText(options.password)}
            .join(QLatin1Char('\n'));
    // A new password written into its file (or the config file holding it) is a new login.
    if (options.password.kind == PasswordSource::Kind::File ||
        options.password.kind == PasswordSource::Kind::ConfigFile)
        passwordFile_ = fileVersion(options.password.name);
    if (folder.isEmpty())
        return;
    // Only the file name is cut to 16 hex digits; find() compares the whole login text, so two
    // logins that shared a name would not be mistaken for each other.
    const QByteArray hash =
        QCryptographicHash::hash(login_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    path_ = QDir(folder).filePath(QStringLiteral("login-%1.json").arg(QString::fromLatin1(hash)));
}

std::optional<RefusedLogin::Refusal> RefusedLogin::find() const
{
    if (path_.isEmpty() || !QFileInfo::exists(path_))
        return std::nullopt;
    const FileRead file = readRegularFile(path_, kStateFileLimit);
    if (!file.ok)
        return std::nullopt;
    // Broken JSON gives an empty object, whose format reads as 0 instead of 1, so it counts as no
    // record.
    const QJsonObject o = QJsonDocument::fromJson(file.bytes).object();
    if (o.value(QStringLiteral("format")).toInt() != kFormat ||
        o.value(QStringLiteral("login")).toString() != login_ ||
        o.value(QStringLiteral("passwordFile")).toString() != passwordFile_)
        return std::nullopt;
    Refusal refusal;
    // remember() writes UTC with a trailing Z, which makes the time read back as UTC.
    refusal.at = QDateTime::fromString(o.value(QStringLiteral("refused")).toString(), Qt::ISODate);
    refusal.reply = o.value(QStringLiteral("reply")).toString().left(kLongestReply);
    if (!refusal.at.isValid())
        return std::nullopt;
    return refusal;
}

void RefusedLogin::remember(const QString& reply, const QDateTime& at) const
{
    if (path_.isEmpty() || !QDir().mkpath(QFileInfo(path_).absolutePath()))
        return;
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("login"), login_);
    o.insert(QStringLiteral("passwordFile"), passwordFile_);
    o.insert(QStringLiteral("refused"), at.toUTC().toString(Qt::ISODate));
    o.insert(QStringLiteral("reply"), reply.left(kLongestReply));
    writeLinkPage(path_, QJsonDocument(o).toJson(QJsonDocument::Indented));
}

// The path depends on the login text alone, so this also removes a record made for an earlier
// version of the password file.
void RefusedLogin::forget() const
{
    if (!path_.isEmpty() && QFileInfo::exists(path_))
        QFile::remove(path_);
}

} // namespace tolvine::cli
