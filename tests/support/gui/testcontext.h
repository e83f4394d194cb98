#pragma once

#include "gui/app/programcontext.h"
#include "support/base/files.h"
#include "support/gui/recordingprograms.h"
#include "support/gui/scripteddialogs.h"

#include <QDateTime>
#include <QSize>
#include <QTemporaryDir>
#include <memory>

namespace tolvine::test {

// The screen size tests centre against: 800 x 600 pixels.
inline const QSize kTestScreenTwips(12000, 9000);

// A fresh program context per test: scripted boxes, recorded programs, a fixed screen and clock,
// and TOLVINE_HOME / TOLVINE_DRIVE_C / TOLVINE_DATA_DIR pointing into a temporary folder.
class TestContext
{
public:
    TestContext();
    ~TestContext();

    ProgramContext& ctx() { return *context_; }
    ScriptedDialogs& dialogs() { return *dialogs_; }
    RecordingPrograms& programs() { return *programs_; }

    QString homeDir() const; // the program's directory (sites.txt, tolvine.hlp)
    QString driveC() const;  // where the page is written
    QString dataDir() const;

    // The clock every generation reads; tests may move it.
    QDateTime now = QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9));
    // The address the sockets control reports; empty means the real local address.
    QString localAddress = QStringLiteral("192.0.2.44");
    // The remembered address source of the setup window (true: the router); the router itself
    // is the real one, asked through its module.
    bool addressFromRouter = false;

private:
    QTemporaryDir temp_;
    ScriptedDialogs* dialogs_ = nullptr;
    RecordingPrograms* programs_ = nullptr;
    std::unique_ptr<ProgramContext> context_;
};

} // namespace tolvine::test
