#pragma once

// A real X display for the tests: Xvfb on a display number it picks itself (-displayfd), so
// tests started at the same time never share one. Stopped when the object dies.
//
//   tolvine::test::XvfbDisplay display(QStringLiteral("1280x1024x24"));
//   if (!display.isRunning()) QSKIP(qPrintable(display.error()));
//   env.insert(QStringLiteral("DISPLAY"), display.name());   // ":N"

#include "serverprocess.h"

#include <QString>

namespace tolvine::test {

class XvfbDisplay
{
public:
    // screen as Xvfb takes it ("1024x768x24"); with fbDir, the screen is kept in that folder
    // as an xwd file (Xvfb_screen0).
    explicit XvfbDisplay(const QString& screen, const QString& fbDir = {});

    bool isRunning() const { return !name_.isEmpty(); }
    QString error() const { return error_; }
    QString name() const { return name_; }

    // Xvfb's path, or empty when it is not installed.
    static QString program();

private:
    ServerProcess process_;
    QString name_;
    QString error_;
};

} // namespace tolvine::test
