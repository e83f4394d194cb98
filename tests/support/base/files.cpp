/*
 * Small file helpers for tests, which report failure through an empty result or false.
 */
#include "support/base/files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace tolvine::test {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString& dir)
{
    // System also lists sockets, pipes and broken links.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray data(n, Qt::Uninitialized);
    // A fixed seed makes the sequence repeatable; bounded(256) gives 0 to 255.
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

} // namespace tolvine::test
