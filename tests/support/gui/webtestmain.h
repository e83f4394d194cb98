#pragma once

// QTEST_MAIN for tests that show pages. The application starts as the program's does, with no
// shared graphics context: the browser makes one itself when it first loads the engine.

#include <QApplication>
#include <QTest>

#define TOLVINE_WEB_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
