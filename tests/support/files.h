#pragma once

#include <QByteArray>
#include <QString>

namespace tolvine::test {

// Reads a whole file, or an empty array when it can't be read.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace tolvine::test
