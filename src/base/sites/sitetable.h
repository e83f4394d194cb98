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

// An address as typed or listed, with "http://" in front when it names no scheme, as every
// browser reads a bare host: "www.example.org", "127.0.0.1:8080/x" and "localhost:8080/x" (a
// port is no scheme) all become web addresses. Empty and blank text stay as they are.
QString addressWithScheme(const QString& text);

} // namespace tolvine
