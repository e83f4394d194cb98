/*
 * Reads, writes and deletes one password through QKeychain's asynchronous jobs, presented as calls
 * that return an answer. They share runJob(), which waits in a nested event loop, so other events
 * of the program can run before a call returns and callers must be ready for that.
 */
#include "gui/tray/keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tolvine::keyring {

namespace {

const QString kService = QStringLiteral("TolvinePoster IP Linker");

// Runs the job in a local event loop, bounded: a keyring that never answers is no keyring.
template <typename JobType, typename Prepare> Answer runJob(const QString& entry, Prepare prepare)
{
    auto* job = new JobType(kService);
    job->setAutoDelete(false);
    // Without a keyring the job has to fail instead of storing the password unencrypted.
    job->setInsecureFallback(false);
    job->setKey(entry);
    prepare(*job);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kAnswerWithin, &loop, &QEventLoop::quit);
    job->start();
    // A job that finished inside start() has already called quit(), which has no effect on a loop
    // not yet running; exec() would then wait out the full 10 s.
    if (!finished)
        loop.exec();
    Answer answer;
    if (!finished) {
        answer.error = QStringLiteral("the keyring did not answer within %1 s")
                           .arg(qint64(kAnswerWithin.count()));
        // It may still answer later; it must not find a loop gone.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return answer;
    }
    answer.ok = job->error() == QKeychain::NoError;
    if (!answer.ok)
        answer.error = job->errorString();
    if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>) {
        if (answer.ok)
            answer.password = job->textData();
    }
    delete job;
    return answer;
}

} // namespace

// An empty user and the literal name "anonymous" share one entry: both give "anonymous@host".
QString entryName(const QString& user, const QString& host)
{
    return (user.isEmpty() ? QStringLiteral("anonymous") : user) + QLatin1Char('@') + host;
}

Answer read(const QString& entry)
{
    return runJob<QKeychain::ReadPasswordJob>(entry, [](QKeychain::ReadPasswordJob&) {});
}

Answer write(const QString& entry, const QString& password)
{
    return runJob<QKeychain::WritePasswordJob>(
        entry, [&password](QKeychain::WritePasswordJob& job) { job.setTextData(password); });
}

Answer remove(const QString& entry)
{
    return runJob<QKeychain::DeletePasswordJob>(entry, [](QKeychain::DeletePasswordJob&) {});
}

} // namespace tolvine::keyring
