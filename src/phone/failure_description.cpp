// Descriptions of the failures the driver and the coordinator pass on.
#include "phone/failure_description.h"

#include "api/models/api_error.h"
#include "api/models/url_error.h"
#include "callsystem/call_system_error.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/sip_command_executor.h"
#include "telephony/telephony_error.h"

namespace velmora::phone {

// Rethrowing is what recovers the concrete type from the pointer. `failure` must hold an
// exception, as rethrow_exception requires one. Handlers are tried from top to bottom, so an error
// type derived from another one listed has to come before its base.
QString failureDescription(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const api::APIError &error) {
        return error.localizedDescription();
    } catch (const VelmoraTelephonyError &error) {
        return error.localizedDescription();
    } catch (const callsystem::CallSystemError &error) {
        return error.description();
    } catch (const telephony::VelmoraSipCommandExecutorError &) {
        // The error's own content is not used here; each error of this type gives the same text.
        return QString::fromUtf8("O telefone não está pronto para esta ação. Tenta novamente.");
    } catch (const BaresipEngineError &error) {
        return error.localizedDescription();
    } catch (const storage::VelmoraKeychainError &error) {
        return error.localizedDescription();
    } catch (const api::URLError &error) {
        return error.localizedDescription();
    } catch (...) {
    }
    // Reached only through the catch-all, so no exception leaves this function from an unlisted
    // type.
    return QString::fromUtf8("Não foi possível concluir esta ação na chamada. Tenta novamente.");
}

}  // namespace velmora::phone
