// Writes the program's icon at every size the desktop's icon theme asks for, from the one
// picture the program shows itself. Run by the build; needs no display.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <cstdio>

namespace {

// A small picture enlarged by a whole factor keeps its hard edges only when each pixel becomes a
// square block; any other size is resampled smoothly.
QImage resized(const QImage& source, int size)
{
    const bool wholeFactor =
        size > source.width() && size % source.width() == 0 && source.width() == source.height();
    return source.scaled(size, size, Qt::KeepAspectRatio,
                         wholeFactor ? Qt::FastTransformation : Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUTDIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage source(args.at(1));
    if (source.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], qPrintable(args.at(1)));
        return 1;
    }
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const QDir out(args.at(2));
    for (const QString& sizeText : args.mid(4)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 1) {
            std::fprintf(stderr, "%s: bad size %s\n", argv[0], qPrintable(sizeText));
            return 2;
        }
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString file =
            out.filePath(dir + QLatin1Char('/') + args.at(3) + QStringLiteral(".png"));
        if (!out.mkpath(dir) || !resized(image, size).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
