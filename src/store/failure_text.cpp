/*
 * Finds the text for a captured exception by rethrowing it and matching its type against the
 * handlers in turn. An exception that is none of these classes, nor derived from one, ends in the
 * catch-all and gets the generic text.
 */
#include "store/failure_text.h"

#include "api/models/api_error.h"
#include "api/models/url_error.h"
#include "audio/audio_failure.h"
#include "push/push_registration_error.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/telephony_error.h"

namespace velmora::store {

QString failureText(const std::exception_ptr &failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so the empty case has to leave
    // before the try.
    if (!failure)
        return QString::fromUtf8(genericFailureText);
    try {
        std::rethrow_exception(failure);
    } catch (const api::APIError &e) {
        return e.localizedDescription();
    } catch (const api::URLError &e) {
        return e.localizedDescription();
    } catch (const storage::VelmoraKeychainError &e) {
        return e.localizedDescription();
    } catch (const push::VelmoraPushRegistrationError &e) {
        return e.localizedDescription();
    } catch (const BaresipEngineError &e) {
        return e.localizedDescription();
    } catch (const VelmoraTelephonyError &e) {
        return e.localizedDescription();
    } catch (const audio::MacAudioFailure &e) {
        return e.localizedDescription();
    } catch (...) {
    }
    return QString::fromUtf8(genericFailureText);
}

}  // namespace velmora::store
