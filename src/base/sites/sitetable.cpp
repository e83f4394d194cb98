#include "base/sites/sitetable.h"

namespace tolvine {

const QStringList& siteLabels()
{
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

} // namespace tolvine
