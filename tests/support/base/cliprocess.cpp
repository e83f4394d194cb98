/*
 * Runs the command line program as a child process in a prepared environment and collects what it
 * prints and writes. environment() is the base for both ways of starting: run() goes on to feed
 * input, wait and gather a CliResult, while start() hands the live process to the caller, who can
 * follow it with waitForOutput() and waitForEnd(). These two wait in a local event loop, so
 * sockets and timers of the calling thread keep working. The program's folders lie under the
 * runner's temporary folder, which later runs of the same runner share.
 */
#include "support/base/cliprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

namespace tolvine::test {

QString CliResult::describe() const
{
    // The last arg() takes both texts in one call, so a "%4" that the program printed on standard
    // output stays text and isn't filled with standard error.
    return QStringLiteral("finished=%1 exit=%2\n--- stdout\n%3--- stderr\n%4")
        .arg(finished)
        .arg(exitCode)
        .arg(out, err);
}

CliRunner::CliRunner()
{
    // These are the folders that environment() names, made here so that they exist before the
    // first command runs.
    QDir root(temp_.path());
    for (const char* name : {"home", "c", "data"})
        root.mkpath(QLatin1String(name));
}

QString CliRunner::driveC() const
{
    return temp_.filePath(QStringLiteral("c"));
}
QString CliRunner::dataDir() const
{
    return temp_.filePath(QStringLiteral("data"));
}
QString CliRunner::pagePath() const
{
    return QDir(driveC()).filePath(QStringLiteral("tolvine.htm"));
}

QProcessEnvironment CliRunner::environment() const
{
    // Starts from the test's own environment, so PATH and the like still reach the child.
    // Variables that could change the outcome are taken out, then the runner's own are put in.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing to show on and no plugin chosen: the commands must not need either.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                             "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "TOLVINE_FTP_CA_BUNDLE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("TOLVINE_HOME"), temp_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("TOLVINE_DRIVE_C"), driveC());
    env.insert(QStringLiteral("TOLVINE_DATA_DIR"), dataDir());
    // An invalid fixedTime adds no variable. The default one is passed as 2026-12-22T14:05:09.
    if (fixedTime.isValid())
        env.insert(QStringLiteral("TOLVINE_FIXED_TIME"), fixedTime.toString(Qt::ISODate));
    return env;
}

CliResult CliRunner::run(const QStringList& args, const QByteArray& stdinData,
                         const QProcessEnvironment& extra, int timeoutMs) const
{
    QProcess process;
    QProcessEnvironment env = environment();
    // Laid over the base last, so a variable in extra wins over the runner's value of the same
    // name.
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    // With a wrapper of {"unshare", "--mount"} and args of {"publish"}, the child is unshare, with
    // the arguments --mount, the program's path and publish.
    if (wrapper.isEmpty())
        process.start(program, args);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + args);
    CliResult result;
    // A program that can't start leaves finished false and exitCode -1, as a killed one does; err
    // then holds QProcess's own message.
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString();
        return result;
    }
    if (!stdinData.isEmpty())
        process.write(stdinData);
    // write() only queues the bytes, and the channel closes once they are through. Without the
    // close, a command reading standard input to its end would wait until the deadline, even when
    // there is nothing to feed it.
    process.closeWriteChannel();
    result.finished = waitForEnd(process, timeoutMs);
    if (!result.finished) {
        process.kill();
        // Waits for the killed child to be gone, so that the exit status and the rest of its
        // output are there to read below.
        process.waitForFinished(5000);
    }
    // A crash or a kill has no exit code of its own, so both give -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The caller owns the process, and destroying the QProcess kills a command that still runs.
// Standard input is closed at once, so nothing can be fed to it later.
std::unique_ptr<QProcess> CliRunner::start(const QStringList& args,
                                           const QProcessEnvironment& extra) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    process->setProcessEnvironment(env);
    process->start(program, args);
    process->waitForStarted(10000);
    process->closeWriteChannel();
    return process;
}

// Paths begin with the temporary folder and come in no set order. A file that can't be read is
// listed with empty content.
QList<QPair<QString, QByteArray>> CliRunner::writtenFiles() const
{
    QList<QPair<QString, QByteArray>> files;
    QDirIterator it(temp_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << qMakePair(path, readFile(path));
    }
    return files;
}

bool waitForEnd(QProcess& process, int timeoutMs)
{
    // A process that has already ended won't emit finished again, and the loop would sit out the
    // whole deadline.
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    // Either signal may have ended the loop, so the process state decides, not the timer.
    return process.state() == QProcess::NotRunning;
}

// Output piles up in seen, so a text split over two reads is still found, and one found earlier
// returns at once. The text is looked for before the deadline and the state are checked, so output
// from the last round counts even if the process has just ended.
bool waitForOutput(QProcess& process, QByteArray* seen, const QByteArray& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen->contains(text)) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        QEventLoop loop;
        QTimer tick;
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // Each round lasts at most about 200 ms, so the deadline is checked again even when the
        // process stays silent.
        tick.start(200);
        loop.exec();
        *seen += process.readAllStandardOutput();
    }
    return true;
}

QStringList loginArgs(const QString& host, const QString& user)
{
    return {QStringLiteral("--host"),         host,
            QStringLiteral("--user"),         user,
            QStringLiteral("--password-env"), QStringLiteral("TP")};
}

QProcessEnvironment envWith(const QString& name, const QString& value)
{
    QProcessEnvironment env;
    env.insert(name, value);
    return env;
}

std::unique_ptr<QProcess> startSending(const CliRunner& runner, const QString& command,
                                       const QString& host, const QString& dir,
                                       const QString& htmlFile)
{
    // The password travels in the variable TP, which loginArgs() names with --password-env and the
    // call below sets, so it doesn't appear among the arguments.
    QStringList args = QStringList{command} + loginArgs(host) +
                       QStringList{QStringLiteral("--dir"),       dir,
                                   QStringLiteral("--address"),   QStringLiteral("203.0.113.7"),
                                   QStringLiteral("--html-file"), htmlFile};
    if (command == QLatin1String("watch"))
        args << QStringLiteral("--every") << QStringLiteral("3600");
    return runner.start(args, envWith(QStringLiteral("TP"),
                                      QString::fromLatin1(::tolvine::test::FtpServer::kPassword)));
}

} // namespace tolvine::test
