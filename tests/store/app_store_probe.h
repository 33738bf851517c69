// Writes published fields of a store directly (tests and the screens' fixtures).
#pragma once

#include "store/app_store.h"

namespace velmora::store {

// Writes published fields of a store directly.
class AppStoreProbe {
public:
    // PreparationRig::makeStore calls this with signedIn only after setContext, so the context is
    // already in place when the phase changes. The phase is written alone; no sign-in runs on the
    // store.
    static void setPhase(AppStore &s, AppStore::Phase v) { s.setPhase(v); }
    // Taken by value and then moved, so a caller passing a named object keeps its own copy;
    // std::nullopt stands for no context.
    static void setContext(AppStore &s, std::optional<api::MobileContext> v) { s.setContext(std::move(v)); }
    static void setContacts(AppStore &s, std::vector<api::PersonalContact> v) { s.setContacts(std::move(v)); }
    static void setDirectory(AppStore &s, std::vector<api::DirectoryUser> v) { s.setDirectory(std::move(v)); }
    static void setHistory(AppStore &s, std::vector<api::CallHistoryItem> v) { s.setHistory(std::move(v)); }
    static void setTags(AppStore &s, std::vector<api::ContactTag> v) { s.setTags(std::move(v)); }
    static void setPresence(AppStore &s, std::optional<api::AgentPresence> v) { s.setPresence(std::move(v)); }
    // Separate from setPresence and of another type (a plain string, not an AgentPresence), so a
    // test can make the two disagree.
    static void setDesiredPresence(AppStore &s, std::optional<QString> v) { s.setDesiredPresence(std::move(v)); }
    static void setRefreshing(AppStore &s, bool v) { s.setRefreshing(v); }
    static void setSectionErrors(AppStore &s, QMap<QString, QString> v) { s.setSectionErrors(std::move(v)); }
    static void setTransferLoading(AppStore &s, bool v) { s.setTransferLoading(v); }
    static void setTransferDirectoryError(AppStore &s, std::optional<QString> v) { s.setTransferDirectoryError(std::move(v)); }
    static void setWorking(AppStore &s, bool v) { s.setWorking(v); }
    static void setOnline(AppStore &s, bool v) { s.setOnline(v); }
    static void setNotificationStatus(AppStore &s, QString v) { s.setNotificationStatus(std::move(v)); }
    // An empty QString is still a value here: setError(s, QString()) passes an engaged optional,
    // while std::nullopt passes none.
    static void setError(AppStore &s, std::optional<QString> v) { s.setError(std::move(v)); }
    static void setCallNoteDrafts(AppStore &s, std::vector<api::CallNoteDraft> v) { s.setCallNoteDrafts(std::move(v)); }
    // The id isn't checked here against the drafts given to setCallNoteDrafts, so a fixture has to
    // keep the two in step.
    static void setSelectedCallNoteId(AppStore &s, std::optional<QUuid> v) { s.setSelectedCallNoteId(std::move(v)); }
    static void setSavingCallNote(AppStore &s, bool v) { s.setSavingCallNote(v); }
    static void setCallNoteError(AppStore &s, std::optional<QString> v) { s.setCallNoteError(std::move(v)); }
    static void setCallNoteNotice(AppStore &s, std::optional<QString> v) { s.setCallNoteNotice(std::move(v)); }
    static void setCallContexts(AppStore &s, std::map<QString, api::NumberCallContext> v) { s.setCallContexts(std::move(v)); }
    static void setCallContextErrors(AppStore &s, QMap<QString, QString> v) { s.setCallContextErrors(std::move(v)); }
    // Notes, their errors and the loading set go through three separate calls; a fixture that
    // needs a consistent picture makes each of them.
    static void setSavedCallNotes(AppStore &s, std::map<QString, std::vector<api::NumberCallContext::Note>> v) { s.setSavedCallNotes(std::move(v)); }
    static void setSavedCallNoteErrors(AppStore &s, QMap<QString, QString> v) { s.setSavedCallNoteErrors(std::move(v)); }
    static void setLoadingSavedCallNotes(AppStore &s, QSet<QString> v) { s.setLoadingSavedCallNotes(std::move(v)); }
    static void setCallNoteRevision(AppStore &s, int v) { s.setCallNoteRevision(v); }
    static void setLocallyOffline(AppStore &s, bool v) { s.setLocallyOffline(v); }
    static void setDesktopExtensionUnavailable(AppStore &s, bool v) { s.setDesktopExtensionUnavailable(v); }
    // From here down the member itself is assigned instead of going through a setter, so no store
    // method runs on the write and a test must trigger any reaction itself.
    static void setGeneration(AppStore &s, qint64 v) { s.generation_ = v; }
    static void setCallNoteScope(AppStore &s, std::optional<QString> v) { s.callNoteScope_ = std::move(v); }
    static void setReconnectAttempt(AppStore &s, int v) { s.reconnectAttempt_ = v; }
    // Replaces the whole map: after {"a": {"t1"}} and then {"b": {"t2"}}, only "b" is left.
    static void setServerPushTokenIds(AppStore &s, std::map<QString, std::set<QString>> v) { s.serverPushTokenIdsByPurpose_ = std::move(v); }
    static void setSyncedPush(AppStore &s, QSet<QString> v) { s.syncedPush_ = std::move(v); }
    // Changes the stored flag alone, without running a foreground transition.
    static void setForegroundFlag(AppStore &s, bool v) { s.foreground_ = v; }
    static void setChangingPresence(AppStore &s, bool v) { s.changingPresence_ = v; }
    // Relative, unlike the other writes: a test needn't know the current value, and two calls take
    // 3 to 5.
    static void bumpPresenceRevision(AppStore &s) { ++s.presenceRevision_; }
};

}  // namespace velmora::store
