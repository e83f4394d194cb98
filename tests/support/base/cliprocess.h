#pragma once

// Runs the real tolvineposter executable the way a script would: no display, no platform
// plugin, its folders (TOLVINE_HOME, TOLVINE_DRIVE_C, TOLVINE_DATA_DIR) in a fresh temporary
// folder, and a bounded wait that keeps the test's event loop running so loopback servers
// living in the test answer meanwhile.

#include "support/base/files.h"
#include "support/base/ftpserver.h"
#include "support/base/ports.h"

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tolvine::test {

struct CliResult
{
    bool finished = false; // false: it was still running at the deadline and was killed
    int exitCode = -1;
    QString out;
    QString err;

    // Everything it printed, for "appears nowhere" checks.
    QString all() const { return out + err; }
    QString describe() const;
};

class CliRunner
{
public:
    CliRunner();

    // The clock the program's page stamp and state use (TOLVINE_FIXED_TIME).
    QDateTime fixedTime = QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9));

    // The executable: the windowed program, which hands commands to tolvineposter-cli, or that
    // one itself in a build without windows.
    QString program = QStringLiteral(TOLVINE_BINARY_DIR "/%1")
                          .arg(TOLVINE_WITH_GUI ? QStringLiteral("tolvineposter")
                                                : QStringLiteral("tolvineposter-cli"));

    // A command the program runs under, such as unshare with a mount of its own; empty: none.
    QStringList wrapper;

    QProcessEnvironment environment() const;
    // Runs it to its end, feeding stdinData, for at most timeoutMs.
    CliResult run(const QStringList& args, const QByteArray& stdinData = {},
                  const QProcessEnvironment& extra = {}, int timeoutMs = 60000) const;
    // Starts it and leaves it running (for signals, or to run a second one beside it).
    std::unique_ptr<QProcess> start(const QStringList& args,
                                    const QProcessEnvironment& extra = {}) const;

    QString root() const { return temp_.path(); }
    QString driveC() const;
    QString dataDir() const;
    QString pagePath() const; // the default page: TOLVINE_DRIVE_C/tolvine.htm
    // Every file under the program's folders, with its content.
    QList<QPair<QString, QByteArray>> writtenFiles() const;

private:
    QTemporaryDir temp_;
};

// Waits for a running process to end, letting events run; false at the deadline.
bool waitForEnd(QProcess& process, int timeoutMs);
// Waits until the process has printed text on standard output.
bool waitForOutput(QProcess& process, QByteArray* seen, const QByteArray& text, int timeoutMs);

// A port on 127.0.0.1 that nothing listens on.
using tolvine::test::closedPort;

// --host, --user and --password-env TP: a login with the password in the environment.
QStringList
loginArgs(const QString& host,
          const QString& user = QString::fromLatin1(::tolvine::test::FtpServer::kWriter));
// An environment of one variable, for run() and start().
QProcessEnvironment envWith(const QString& name, const QString& value);

// publish, or watch once an hour, of a page with htmlFile inserted (address 203.0.113.7), to
// dir on host as the FTP server's writer: a command left running for a test to stop.
std::unique_ptr<QProcess> startSending(const CliRunner& runner, const QString& command,
                                       const QString& host, const QString& dir,
                                       const QString& htmlFile);

using tolvine::test::readFile;
using tolvine::test::writeFile;

} // namespace tolvine::test
