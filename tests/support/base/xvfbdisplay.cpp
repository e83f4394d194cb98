/*
 * Starts Xvfb and reads from its output which display it took. name_ is set only once a number has
 * been read, and isRunning() looks at nothing else; the earlier ways out leave the reason in
 * error_.
 */
#include "xvfbdisplay.h"

#include <QStandardPaths>

namespace tolvine::test {

namespace {

constexpr int kStartMs = 20000;

} // namespace

XvfbDisplay::XvfbDisplay(const QString& screen, const QString& fbDir)
{
    const QString xvfb = program();
    if (xvfb.isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    // Descriptor 1 is standard output, so the display number arrives where readUntil() below looks
    // for it.
    QStringList args{QStringLiteral("-displayfd"),
                     QStringLiteral("1"),
                     QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     screen,
                     QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")};
    if (!fbDir.isEmpty())
        args << QStringLiteral("-fbdir") << fbDir;
    if (!process_.start(xvfb, args, 10000, &error_))
        return;
    // The display number, on a line of its own once the server is ready.
    const QByteArray told =
        process_.readUntil([](const QByteArray& read) { return read.contains('\n'); }, kStartMs);
    // toInt() also fails on empty text, so silence ends as an error too; "99" and a line end give
    // ":99".
    bool ok = false;
    const int display = told.trimmed().toInt(&ok);
    if (!ok) {
        error_ = QStringLiteral("Xvfb told no display number");
        process_.stop();
        return;
    }
    name_ = QStringLiteral(":%1").arg(display);
}

QString XvfbDisplay::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

} // namespace tolvine::test
