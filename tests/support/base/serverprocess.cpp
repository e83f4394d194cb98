/*
 * Runs the servers and tools that tests need as child processes, with time limits on the waits.
 * ServerProcess owns one process at a time: prepare() replaces it, start() launches it,
 * readUntil() or waitForFtpGreeting() watches it come up, and stop() ends and frees it. runTool()
 * is for programs that end by themselves.
 */
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace tolvine::test {

namespace {

constexpr int kStopMs = 3000;

} // namespace

QProcess& ServerProcess::prepare()
{
    stop();
    process_ = std::make_unique<QProcess>();
    return *process_;
}

bool ServerProcess::start(const QString& program, const QStringList& args, int timeoutMs,
                          QString* error)
{
    // A process from prepare() is used as it is, so the channels set on it hold.
    if (!process_)
        prepare();
    process_->start(program, args);
    if (!process_->waitForStarted(timeoutMs)) {
        *error = QStringLiteral("cannot start ") + program + QStringLiteral(": ") +
                 process_->errorString();
        process_.reset();
        return false;
    }
    return true;
}

QByteArray ServerProcess::readUntil(const std::function<bool(const QByteArray&)>& ready,
                                    int timeoutMs)
{
    QByteArray out;
    if (!process_)
        return out;
    QElapsedTimer clock;
    clock.start();
    // ready is asked first with no output at all, so a condition that holds for empty text returns
    // without waiting.
    while (!ready(out) && clock.elapsed() < timeoutMs && isRunning()) {
        process_->waitForReadyRead(int(timeoutMs - clock.elapsed()));
        out += process_->readAll();
    }
    return out;
}

void ServerProcess::stop()
{
    if (!process_)
        return;
    stopProcess(*process_);
    process_.reset();
}

void stopProcess(QProcess& process, int waitMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(waitMs);
    }
}

bool runTool(const QString& program, const QStringList& args, int timeoutMs, QString* why)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        // Taken before the kill, which would put its own error in place of the real one. A program
        // that could not be started ends up here as well.
        const QString error = p.errorString();
        p.kill();
        p.waitForFinished(kStopMs);
        if (why)
            *why = program + QStringLiteral(" did not run: ") + error;
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why =
                program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAll().right(500));
        return false;
    }
    return true;
}

bool ServerProcess::waitForFtpGreeting(quint16 port, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && isRunning()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(1000) && probe.waitForReadyRead(2000) &&
            probe.readLine().startsWith("220")) {
            probe.write("QUIT\r\n");
            probe.waitForBytesWritten(1000);
            return true;
        }
        // This is the pause between attempts, and also what lets Qt notice that the server has
        // ended, so isRunning() can stop the loop.
        process_->waitForFinished(50);
    }
    if (process_)
        process_->waitForFinished(200);
    return false;
}

} // namespace tolvine::test
