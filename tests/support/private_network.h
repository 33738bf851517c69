// A network namespace of the test's own, in which only loopback exists: nothing a test binds
// there can collide with another test or with the machine's services.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTest>

#include <cstdio>

namespace velmora::test {

// Moves this process into a network namespace of its own and brings loopback up. Call it first in
// main(), before any thread is started. Needs CAP_SYS_ADMIN (tests run as root); false and the
// reason otherwise.
bool enterPrivateNetwork(QString *reason);

}  // namespace velmora::test

// A QtTest main() that first enters a private network namespace and fails the program clearly
// when that is not permitted (for tests that must bind fixed ports such as 443).
#define VELMORA_PRIVATE_NETWORK_TEST_MAIN(TestObject)                                                   \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        QString reason;                                                                                 \
        if (!velmora::test::enterPrivateNetwork(&reason)) {                                             \
            std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n",                \
                         qPrintable(reason));                                                           \
            return 1;                                                                                   \
        }                                                                                               \
        QCoreApplication app(argc, argv);                                                               \
        TestObject tc;                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&tc, argc, argv);                                                           \
    }

// A QtTest main() that prefers a private network namespace (so parallel tests' ports never meet)
// and runs in the machine's own namespace when it may not make one.
#define VELMORA_ISOLATED_NETWORK_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        QString reason;                                                                                 \
        if (!velmora::test::enterPrivateNetwork(&reason))                                               \
            std::fprintf(stderr, "note: shared network namespace: %s\n", qPrintable(reason));           \
        QCoreApplication app(argc, argv);                                                               \
        TestObject tc;                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&tc, argc, argv);                                                           \
    }
