/*
 * Maps site labels to addresses by their shared position and completes addresses that lack a
 * scheme.
 */
#include "base/sites/sitetable.h"

#include <QRegularExpression>

namespace tolvine {

const QStringList& siteLabels()
{
    // The order is part of the contract: row i here belongs to row i of the addresses setting.
    static const QStringList labels = {
        QStringLiteral("Brandel's Quenmoor"),
        QStringLiteral("TolvinePoster Help"),
        QStringLiteral("TolvinePoster Updates"),
        QStringLiteral("Other Software"),
        QStringLiteral("The Unix Page"),
        QStringLiteral("Fernhollow"),
        QStringLiteral("Search the NET"),
        QStringLiteral("Download Microsoft Web Server"),
        QStringLiteral("Download Omni HTTPD Web Server"),
    };
    return labels;
}

std::optional<QString> siteAddress(const QString& name, const QStringList& addresses)
{
    const qsizetype row = siteLabels().indexOf(name, 0);
    if (row < 0 || row >= addresses.size())
        return std::nullopt;
    return addresses.at(row);
}

QString addressWithScheme(const QString& text)
{
    // A scheme, then anything but a port number after its colon.
    static const QRegularExpression scheme(
        QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.\\-]*:(?!\\d+(?:[/?#]|\\s*$))"));
    if (text.trimmed().isEmpty() || scheme.match(text).hasMatch())
        return text;
    return QStringLiteral("http://") + text.trimmed();
}

} // namespace tolvine
