/*
 * Keeps the record of the last publish as one small JSON file per destination. The settings are
 * joined into a key, the key is hashed into the file name, and load and save then work on the
 * object bound to that path. Loading ends in one of three ways: no file, a usable state, or a
 * problem text without a state. Reading and writing share one table of plan names.
 */
#include "base/publish/watchstate.h"

#include "base/page/pagegenerator.h"
#include "base/publish/options.h"
#include "base/system/paths.h"
#include "base/system/regularfile.h"
#include "base/system/stopcheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvine::cli {

namespace {
constexpr int kFormat = 1;

struct PlanName
{
    UploadPlan plan;
    const char* text;
};
// These spellings are stored on disk: change one and a plan saved under the old text reads back as
// Unknown. Unknown has no row, so uploadPlanText returns an empty string for it.
constexpr PlanName kPlanNames[] = {
    {UploadPlan::Rename, "rename"},
    {UploadPlan::RenamePlainTemp, "rename-plain"},
    {UploadPlan::Direct, "direct"},
    {UploadPlan::DirectOnly, "direct-only"},
};
} // namespace

QString uploadPlanText(UploadPlan plan)
{
    for (const PlanName& p : kPlanNames) {
        if (p.plan == plan)
            return QString::fromLatin1(p.text);
    }
    return {};
}

UploadPlan uploadPlanFromText(const QString& text)
{
    for (const PlanName& p : kPlanNames) {
        if (text == QLatin1String(p.text))
            return p.plan;
    }
    return UploadPlan::Unknown;
}

QString WatchStateFile::destinationKey(const Options& o)
{
    const PageSettings& p = o.page;
    // Order and number of the parts count, since a different key hashes to another file name and
    // the earlier state is not found. The page path is made absolute and cleaned, so ./page.html
    // and page.html given in the same folder are one destination.
    const QStringList parts{
        o.noUpload ? QStringLiteral("no-upload") : QStringLiteral("upload"),
        o.host,
        o.user,
        o.remoteDir,
        QDir::cleanPath(QDir(o.pagePath).absolutePath()),
        p.title,
        QString::number(p.available),
        QString::number(p.webLink),
        QString::number(p.ftpLink),
        QString::number(p.telnetLink),
        QString::number(p.extraHtml),
        p.extraHtml ? extraHtmlTextOf(p) : QString(),
    };
    return parts.join(QLatin1Char('\n'));
}

WatchStateFile WatchStateFile::forDestination(const Options& options)
{
    const QByteArray hash =
        QCryptographicHash::hash(destinationKey(options).toUtf8(), QCryptographicHash::Sha256);
    const QString name =
        QStringLiteral("watch-%1.json").arg(QString::fromLatin1(hash.toHex().left(16)));
    return WatchStateFile(QDir(paths::dataDir()).filePath(name));
}

WatchStateFile::Loaded WatchStateFile::load() const
{
    Loaded result;
    // exists() follows links and says no for a dangling one; the second test keeps such a link
    // from passing as a first run.
    if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink())
        return result;
    const FileRead file = readRegularFile(path_, kStateFileLimit);
    if (!file.ok) {
        result.problem = QStringLiteral("could not read %1: %2").arg(path_, file.error);
        // The cases are told apart by the error's wording: a text starting with "larger" leaves
        // unusable false, any other sets it.
        result.unusable = !file.error.startsWith(QLatin1String("larger"));
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parseError);
    const QJsonObject o = doc.object();
    WatchState state;
    state.address = o.value(QStringLiteral("address")).toString();
    state.publishedAt =
        QDateTime::fromString(o.value(QStringLiteral("published")).toString(), Qt::ISODate);
    // Files of older versions hold the plan alone: the server is then not known to be clean.
    state.server.plan = uploadPlanFromText(o.value(QStringLiteral("upload")).toString());
    state.server.clean = o.value(QStringLiteral("clean")).toBool();
    state.server.deletesRefused = o.value(QStringLiteral("deletes-refused")).toBool();
    // Broken JSON has given an empty object and default values by now, so reading the fields
    // before this test does no harm. A missing format reads as 0 and fails like a wrong one.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        o.value(QStringLiteral("format")).toInt() != kFormat || state.address.isEmpty() ||
        !state.publishedAt.isValid()) {
        result.problem =
            QStringLiteral("%1 is not a state file this program wrote; ignoring it").arg(path_);
        return result;
    }
    result.state = state;
    return result;
}

bool WatchStateFile::save(const WatchState& state, QString* why) const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("address"), state.address);
    o.insert(QStringLiteral("published"), state.publishedAt.toUTC().toString(Qt::ISODateWithMs));
    // Left out when unknown; load turns a missing plan into Unknown and a missing flag into false.
    if (state.server.plan != UploadPlan::Unknown)
        o.insert(QStringLiteral("upload"), uploadPlanText(state.server.plan));
    if (state.server.clean)
        o.insert(QStringLiteral("clean"), true);
    if (state.server.deletesRefused)
        o.insert(QStringLiteral("deletes-refused"), true);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);

    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        if (why)
            *why =
                QStringLiteral("could not make the folder %1").arg(QFileInfo(path_).absolutePath());
        return false;
    }
    // Lives until the function returns, so it spans the whole write.
    const StopCheck::Hold hold;
    // Written as the page is: every write checked, then renamed over the old file.
    const PageWriteResult written = writeLinkPage(path_, bytes);
    if (!written.ok && why)
        *why = written.error;
    return written.ok;
}

} // namespace tolvine::cli
