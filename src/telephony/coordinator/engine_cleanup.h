// What sign-out and termination ask of the engine for each call, and how sign-out reports a
// call's end to the call system.
#pragma once

#include "telephony/call_provider.h"
#include "telephony/call_record.h"
#include "telephony/sip_engine.h"

#include <exception>
#include <vector>

namespace velmora::telephony::engine_cleanup {

// True for an unanswered incoming call (direction "incoming", state "incoming" or "ringing",
// no answer requested): it is rejected with 486; every other call is hung up.
bool rejects(const VelmoraCallRecord &record);

// On the executor's queue: rejects or hangs up each call in order; every call is tried and the
// first failure is returned (none when all succeeded).
std::exception_ptr endCalls(SipEngine &engine, const std::vector<VelmoraCallRecord> &calls);

// Reports a call taken down by sign-out as ended ("remote ended") at `date`.
void reportSignedOut(CallProvider &provider, const VelmoraCallRecord &record, double date);

}  // namespace velmora::telephony::engine_cleanup
