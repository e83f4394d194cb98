#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvine::test {

// Reads a whole file, or an empty array when it can't be read.
QByteArray readFile(const QString& path);
// Writes a whole file; true when every byte went out.
bool writeFile(const QString& path, const QByteArray& bytes);
// The names in a folder, hidden ones too, sorted.
QStringList entries(const QString& dir);
// n bytes of every value, the same for the same seed.
QByteArray randomBytes(qsizetype n, quint32 seed = 12345);

} // namespace tolvine::test
