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

// Runs a command line of plain words (ip, sysctl) to its end; true when it succeeded, with what
// it printed in *output when given.
bool runCommandLine(const QString& line, QString* output = nullptr);

// In an isolated network: two links, lan0 with 10.77.1.2/24 and lan1 with 10.77.2.2/24, the
// default route via 10.77.1.1 on lan0, and IPv6 off so nothing else changes meanwhile. Empty,
// or the command that failed and why.
QString makeTwoLinks();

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
