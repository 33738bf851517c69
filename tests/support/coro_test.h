// QtTest assertions usable inside coroutines (the stock macros expand to `return;`).
#pragma once

#include <QTest>

// A failed check is already recorded by qVerify; co_return then leaves just this coroutine, so a
// caller awaiting it carries on. The enclosing coroutine must return no value.
#define CO_VERIFY(cond)                                                                        \
    do {                                                                                       \
        if (!QTest::qVerify(static_cast<bool>(cond), #cond, "", __FILE__, __LINE__))           \
            co_return;                                                                         \
    } while (0)

// As with CO_VERIFY, do/while (0) makes the expansion one statement, so it fits an unbraced
// if/else.
#define CO_COMPARE(actual, expected)                                                           \
    do {                                                                                       \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))        \
            co_return;                                                                         \
    } while (0)
