// Small pieces the call flows share: the transient engine failures and the text values of the
// executor's termination result and of an execution lease's finish reason.
#pragma once

#include "telephony/coordinator/execution_lease.h"
#include "telephony/sip_command_executor.h"

#include <QString>

#include <exception>
#include <optional>

namespace velmora::telephony {

// True for the engine's operationFailed with a network number that a retry may get past
// (32, 35, 50, 51, 53, 54, 57, 60, 65, 100 of the engine's numbers); false for anything else.
bool isTransientEngineError(const std::exception_ptr &error);
bool isTransientEngineError(const std::exception &error);

// The value named by a text; none for any other text.
std::optional<VelmoraSipCommandExecutor::TerminationResult> terminationResultFromRaw(const QString &text);
std::optional<VelmoraIncomingExecutionLease::FinishReason> finishReasonFromRaw(const QString &text);

}  // namespace velmora::telephony
