// Controls of the call system that only tests use.
#pragma once

#include "callsystem/provider.h"

namespace velmora::callsystem::testing {

// Resets the provider as the system does when it loses track of its calls: calls removed, open
// actions completed without time-out entries, alerts stopped, audio inactive (without an entry),
// then providerDidReset queued.
void resetProvider(Provider &provider);

// While set, every transaction request fails with code 1 (not entitled).
void setTransactionsUnentitled(bool unentitled);

}  // namespace velmora::callsystem::testing
