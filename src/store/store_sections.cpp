// AppStore: the five sections (contacts, directory, history, the own presence, tags), their
// loads, one refresh of all of them, and applying the service's presence.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "platform/user_defaults.h"
#include "store/failure_text.h"
#include "store/section_order.h"

#include <QPointer>

namespace velmora::store {

namespace {

// The sections are loaded side by side and published one by one, so a failed load sets an error
// text and keeps that section's former content while the others are updated. The load methods
// return plain content or throw; settled() turns both outcomes into a value that refresh() can
// inspect. Nothing is applied before all five have ended, and then only if the session is still
// the one the loads began under. Presence has a further check, because the user can change it
// while a load runs.
const QString getMethod = QStringLiteral("GET");

// What one section load ended with: its content, or what it threw.
template<typename T>
struct SectionLoad {
    // Once settled() has returned, exactly one of the two is set, so the value may be read
    // wherever the failure is null.
    std::optional<T> value;
    std::exception_ptr failure;
};

// Awaits a load and keeps its outcome; never throws, so no load ends another.
template<typename T>
QCoro::Task<SectionLoad<T>> settled(QCoro::Task<T> load)
{
    SectionLoad<T> outcome;
    try {
        outcome.value = co_await load;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

}  // namespace

// The tenant is taken by value because a coroutine keeps its parameters across the wait, while a
// reference could dangle. A failed request throws to the awaiting settled(), as in the other
// loads.
QCoro::Task<std::vector<api::PersonalContact>> AppStore::loadContacts(QString tenant)
{
    const QString path = api::MobileAPI::path(QStringLiteral("/api/personal-contacts"), {{QStringLiteral("tenant"), tenant}});
    api::ContactsResponse response = co_await api_.request<api::ContactsResponse>(path, getMethod);
    co_return std::move(response.contacts);
}

QCoro::Task<std::vector<api::DirectoryUser>> AppStore::loadDirectory(QString tenant)
{
    const QString path = api::MobileAPI::path(QStringLiteral("/api/directory"), {{QStringLiteral("tenant"), tenant}});
    api::DirectoryResponse response = co_await api_.request<api::DirectoryResponse>(path, getMethod);
    co_return std::move(response.users);
}

QCoro::Task<std::vector<api::CallHistoryItem>> AppStore::loadHistory(QString tenant)
{
    // This route names its tenant parameter "tenantId", unlike the other four, which use "tenant".
    const QString path = api::MobileAPI::path(QStringLiteral("/api/telephony/calls/history-bootstrap"),
                                              {{QStringLiteral("tenantId"), tenant}, {QStringLiteral("scope"), QStringLiteral("user")}});
    api::HistoryResponse response = co_await api_.request<api::HistoryResponse>(path, getMethod);
    co_return std::move(response.recents);
}

QCoro::Task<api::AgentPresence> AppStore::loadPresence(QString tenant)
{
    const QString path = api::MobileAPI::path(QStringLiteral("/api/presence/me"), {{QStringLiteral("tenant"), tenant}});
    api::PresenceResponse response = co_await api_.request<api::PresenceResponse>(path, getMethod);
    co_return std::move(response.presence);
}

QCoro::Task<std::vector<api::ContactTag>> AppStore::loadTags(QString tenant)
{
    const QString path = api::MobileAPI::path(QStringLiteral("/api/contact-tags"), {{QStringLiteral("tenant"), tenant}});
    api::TagsResponse response = co_await api_.request<api::TagsResponse>(path, getMethod);
    co_return std::move(response.tags);
}

// A call during a running refresh returns at once; it neither waits for that refresh nor queues
// another.
QCoro::Task<void> AppStore::refresh()
{
    const std::optional<QString> tenant = tenantSlug();
    if (phase_ != Phase::signedIn || !tenant || refreshing_)
        co_return;
    const QPointer<AppStore> guard(this);
    // Raised before the first wait, so that a second call is already turned away while the loads
    // run.
    setRefreshing(true);
    const qint64 generation = generation_;
    // Taken before the loads start, so that a presence change during them can be recognised
    // afterwards.
    const int revision = presenceRevision_;

    // All five are on their way before the first is awaited.
    QCoro::Task<SectionLoad<std::vector<api::PersonalContact>>> contactsLoad = settled(loadContacts(*tenant));
    QCoro::Task<SectionLoad<std::vector<api::DirectoryUser>>> directoryLoad = settled(loadDirectory(*tenant));
    QCoro::Task<SectionLoad<std::vector<api::CallHistoryItem>>> historyLoad = settled(loadHistory(*tenant));
    QCoro::Task<SectionLoad<api::AgentPresence>> presenceLoad = settled(loadPresence(*tenant));
    QCoro::Task<SectionLoad<std::vector<api::ContactTag>>> tagsLoad = settled(loadTags(*tenant));
    // The waits are in sequence but the loads overlap, so the total time is about that of the
    // slowest one, and a fast section is not shown before it.
    SectionLoad<std::vector<api::PersonalContact>> contacts = co_await contactsLoad;
    SectionLoad<std::vector<api::DirectoryUser>> directory = co_await directoryLoad;
    SectionLoad<std::vector<api::CallHistoryItem>> history = co_await historyLoad;
    SectionLoad<api::AgentPresence> presence = co_await presenceLoad;
    SectionLoad<std::vector<api::ContactTag>> tags = co_await tagsLoad;
    if (!guard)
        co_return;

    // After a change of session the results belong to the former user or tenant and are dropped,
    // errors included.
    if (generation_ == generation) {
        if (contacts.failure) {
            setSectionError(failureText(contacts.failure), QStringLiteral("contacts"));
        } else {
            setContacts(sortedContacts(std::move(*contacts.value)));
            setSectionError(std::nullopt, QStringLiteral("contacts"));
        }
        if (directory.failure) {
            setSectionError(failureText(directory.failure), QStringLiteral("directory"));
        } else {
            setDirectory(sortedDirectory(std::move(*directory.value)));
            setSectionError(std::nullopt, QStringLiteral("directory"));
        }
        if (history.failure) {
            setSectionError(failureText(history.failure), QStringLiteral("history"));
        } else {
            setHistory(orderedHistory(std::move(*history.value)));
            setSectionError(std::nullopt, QStringLiteral("history"));
        }
        if (presence.failure) {
            setSectionError(failureText(presence.failure), QStringLiteral("presence"));
        } else {
            // A presence changed during the load is newer than this answer: with revision 3 at the
            // start and 4 now, the answer is dropped. The error is cleared either way, because the
            // load itself succeeded.
            if (presenceRevision_ == revision && !changingPresence_)
                applyPresence(*presence.value);
            setSectionError(std::nullopt, QStringLiteral("presence"));
        }
        if (tags.failure) {
            setSectionError(failureText(tags.failure), QStringLiteral("tags"));
        } else {
            setTags(std::move(*tags.value));
            setSectionError(std::nullopt, QStringLiteral("tags"));
        }
    }
    // Outside the generation check, because a flag left raised would make every later refresh
    // return at once.
    setRefreshing(false);
}

void AppStore::applyPresence(const api::AgentPresence &presence)
{
    setPresence(presence);
    // The local offline state wins over the service: if the service reports another state, that
    // one is shown as the presence, but the desired presence stays "offline".
    const QString desired = locallyOffline_ ? QStringLiteral("offline") : presence.manualState;
    setDesiredPresence(desired);
    // Stored under the key of the current user and tenant, from which applySession() reads it
    // back. UI tests leave the stored defaults untouched.
    if (!isUITesting_)
        defaults().setValue(desiredPresenceKey(), desired);
}

}  // namespace velmora::store
