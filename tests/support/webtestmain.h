#pragma once

// QTEST_MAIN for tests that show pages: the web engine wants contexts shared before the
// application exists, as the program itself sets up.

#include <QApplication>
#include <QTest>

#define TOLVINE_WEB_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char** argv)                                                        \
    {                                                                                      \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                        \
        QApplication app(argc, argv);                                                      \
        TestObject test;                                                                   \
        return QTest::qExec(&test, argc, argv);                                            \
    }
