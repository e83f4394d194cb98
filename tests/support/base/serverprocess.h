#pragma once

// The process side of the tests' servers: a program started, read until it says it is ready,
// and stopped (asked first, then killed) when the object dies. Every wait is bounded.
//
//   tolvine::test::ServerProcess server;
//   server.prepare().setReadChannel(QProcess::StandardError);   // before start, if needed
//   if (!server.start(program, args, kStartMs, &error_)) return;
//   const QByteArray said = server.readUntil(
//       [](const QByteArray& out) { return out.contains('\n'); }, kStartMs);

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tolvine::test {

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // A fresh process, stopping the one before, to set up (channels, files) before start().
    QProcess& prepare();
    // Starts the prepared process (or a fresh one); false with *error set when it does not
    // start within timeoutMs.
    bool start(const QString& program, const QStringList& args, int timeoutMs, QString* error);
    bool isRunning() const { return process_ && process_->state() == QProcess::Running; }
    // Reads the current read channel until ready(all read so far) holds, the process ends or
    // timeoutMs pass; returns all it read.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& ready, int timeoutMs);
    QProcess* process() const { return process_.get(); }
    // Waits until an FTP server of this process greets on the loopback port with 220, within
    // timeoutMs; false when it ends or stays silent.
    bool waitForFtpGreeting(quint16 port, int timeoutMs);
    void stop();

private:
    std::unique_ptr<QProcess> process_;
};

// Asks a process to end, then kills it if it has not ended within waitMs.
void stopProcess(QProcess& process, int waitMs = 3000);

// Runs a tool to its end within timeoutMs; false with *why set (when given) if it did not run
// or did not succeed.
bool runTool(const QString& program, const QStringList& args, int timeoutMs,
             QString* why = nullptr);

} // namespace tolvine::test
