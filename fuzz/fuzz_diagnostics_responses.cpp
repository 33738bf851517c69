// Fuzz target: the diagnostics service's answers (policy poll, event upload) and its events.
#include "diagnostics/diagnostic_event.h"
#include "diagnostics/diagnostics_responses.h"

#include "fuzz_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    fuzz::decodes<MobileDiagnosticsPolicyResponse, MobileDiagnosticsUploadResponse, MobileDiagnosticsPolicy,
                  MobileDiagnosticEvent>(body);
    return 0;
}
