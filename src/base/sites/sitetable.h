#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tolvine {

// The launcher's nine named sites, in the order of its list.
const QStringList& siteLabels();

// The address of the site whose label is exactly name (case counts), from the addresses
// setting in the same order; nothing when no label matches or the setting has no such row.
std::optional<QString> siteAddress(const QString& name, const QStringList& addresses);

} // namespace tolvine
