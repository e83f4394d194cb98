#include "base/sites/siteslist.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace tolvine {

namespace {

// A line that is not valid UTF-8 is taken byte for byte, as the old 8-bit lists were written.
QString lineText(QByteArray bytes, bool first)
{
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    // Windows editors start a UTF-8 file with a byte-order mark.
    if (first && bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

} // namespace

std::optional<qint64> countSiteLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 lines = 0;
    char last = '\n';
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        lines += std::count(block.constData(), block.constData() + got, '\n');
        last = block[got - 1];
    }
    if (last != '\n')
        ++lines; // the last line has no line end
    return lines;
}

std::optional<QString> readSiteLine(const QString& path, qint64 k)
{
    if (k < 1)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray line;
    for (qint64 read = 0; read < k; ++read) {
        if (file.atEnd())
            return std::nullopt;
        line = file.readLine();
        if (line.isEmpty())
            return std::nullopt; // a read error: not at the end, yet nothing came
    }
    return lineText(line, k == 1);
}

} // namespace tolvine
