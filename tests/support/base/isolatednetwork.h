#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

namespace tolvine::test {

// True in the re-run of a test inside a network namespace of its own.
bool inIsolatedNetwork();

struct IsolatedRun
{
    bool skipped = false; // no network namespace can be made here
    bool passed = false;
    QByteArray output;
};

enum class Isolation
{
    Network,      // a network namespace of its own
    OwnProcesses, // and a process namespace, so every process it starts ends with it
};

// Runs one test function (and data tag) of this executable again in a new network namespace,
// where a name lookup fails on this machine instead of reaching a name server.
IsolatedRun rerunInIsolatedNetwork(const QString& testFunctionAndTag,
                                   Isolation isolation = Isolation::Network);

QString currentTestWithTag();

} // namespace tolvine::test

// Put first in a test (or data row) that must not reach a name server.
#define TOLVINE_ISOLATE_NETWORK()                                                                  \
    do {                                                                                           \
        if (!::tolvine::test::inIsolatedNetwork()) {                                               \
            const auto run =                                                                       \
                ::tolvine::test::rerunInIsolatedNetwork(::tolvine::test::currentTestWithTag());    \
            if (run.skipped)                                                                       \
                QSKIP("no network namespace for an isolated lookup here");                         \
            QVERIFY2(run.passed, run.output.constData());                                          \
            return;                                                                                \
        }                                                                                          \
    } while (false)
