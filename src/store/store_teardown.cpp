// AppStore: the local end of a session, and closing the transfer sheet's directory.
#include "store/app_store.h"

#include "diagnostics/mobile_diagnostics.h"
#include "phone/native_phone.h"
#include "realtime/incoming_realtime.h"

namespace velmora::store {

// Clears the published fields, the session's bookkeeping and the phone. It sets no error itself,
// so a message that signOut set just before stays.
void AppStore::tearDownSession()
{
    // UI tests skip the diagnostics and realtime steps but go through the rest.
    if (!isUITesting_) {
        diagnostics().unbind();
        realtimeFeed().reset();
    }
    cancelReconnectTask();
    reconnectAttempt_ = 0;
    pendingRenewalReason_.reset();
    closeTransferDirectory();

    setContext(std::nullopt);
    setContacts({});
    setDirectory({});
    setHistory({});
    setTags({});
    setPresence(std::nullopt);
    setDesiredPresence(std::nullopt);
    setLocallyOffline(false);
    setDesktopExtensionUnavailable(false);

    setCallNoteDrafts({});
    setSelectedCallNoteId(std::nullopt);
    callNoteScope_.reset();
    setCallNoteError(std::nullopt);
    setCallNoteNotice(std::nullopt);
    setCallContexts({});
    setCallContextErrors({});
    setSavedCallNotes({});
    setSavedCallNoteErrors({});
    setLoadingSavedCallNotes({});
    setSectionErrors({});

    syncedPush_.clear();
    serverPushTokenIdsByPurpose_.clear();
    pendingPushInvalidations_.clear();

    phone_.stop();
    // Comes last, so that whoever reacts to the phase finds the fields above already cleared.
    setPhase(Phase::signedOut);
}

// Raising the number makes a running loadTransferDirectory stale. That load then leaves the
// loading flag alone, which is why the flag is cleared here.
void AppStore::closeTransferDirectory()
{
    ++transferDirectoryGeneration_;
    setTransferLoading(false);
    setTransferDirectoryError(std::nullopt);
    phone_.updateTransferTargets(std::vector<api::DirectoryUser>(), QString());
}

}  // namespace velmora::store
