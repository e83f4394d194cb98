/*
 * Reads and writes whole files for the tests; an empty result from readFile() can also mean an
 * empty file.
 */
#include "support/files.h"

#include <QFile>

namespace tolvine::test {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace tolvine::test
