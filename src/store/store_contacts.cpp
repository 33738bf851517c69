// AppStore: saving and deleting personal contacts, the screen-action wrapper, and the name of an
// internal extension.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "api/models/phone_number.h"
#include "store/failure_text.h"
#include "store/section_order.h"

#include <QPointer>
#include <QRegularExpression>

namespace velmora::store {

namespace {

const QString contactsPath = QStringLiteral("/api/personal-contacts");

bool isDialable(const QString &number)
{
    // An optional leading plus, then 1 to 31 digits, stars or hashes: "+351*9" passes, while "+"
    // alone or an empty string fails.
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9*#]{1,31}$"));
    return pattern.match(number).hasMatch();
}

}  // namespace

QString AppStore::contactValidationText()
{
    return QStringLiteral("Preenche o nome e um número válido.");
}

// Creates a contact when `id` is empty, else changes that one. The tenant and the input are
// checked before any request is sent, and contacts_ changes only after the reply, so an exception
// from the request leaves the list as it was.
QCoro::Task<void> AppStore::saveContact(std::optional<qint64> id, QString name, QString number, bool favorite)
{
    const std::optional<QString> tenant = tenantSlug();
    if (!tenant)
        throw api::APIError::unauthorized();
    const QString cleanNumber = api::sanitizedDialString(number);
    const QString cleanName = name.trimmed();
    // The checks run on the cleaned values, so a name of spaces only is refused.
    if (cleanName.isEmpty() || !isDialable(cleanNumber))
        throw api::APIError::message(contactValidationText());

    // Id 7 gives "/api/personal-contacts/7" with PATCH; no id gives the bare path with POST.
    const QString path = id ? contactsPath + QLatin1Char('/') + QString::number(*id) : contactsPath;
    const QString method = id ? QStringLiteral("PATCH") : QStringLiteral("POST");
    const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("tenant"), *tenant},
                                                        {QStringLiteral("name"), cleanName},
                                                        {QStringLiteral("number"), cleanNumber},
                                                        {QStringLiteral("favorite"), favorite}};
    // Both are captured before the suspension, during which the store may be destroyed or its
    // generation may move on. Afterwards the guard has to be tested first, because reading
    // generation_ needs a live object.
    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    api::ContactResponse response = co_await api_.request<api::ContactResponse>(path, method, body);
    // Saved at the service; a list of another session is left alone.
    if (!guard || generation_ != generation)
        co_return;
    // Built from contacts_ as it stands after the wait, so changes made to it during the request
    // are kept.
    std::vector<api::PersonalContact> list;
    list.reserve(contacts_.size() + 1);
    for (const api::PersonalContact &contact : contacts_) {
        // Dropping the returned id before appending serves both cases: with 3 and 5 held, a reply
        // for 5 replaces the old 5, and a reply for 8 gives 3, 5, 8 before sorting.
        if (contact.id != response.contact.id)
            list.push_back(contact);
    }
    list.push_back(std::move(response.contact));
    setContacts(sortedContacts(std::move(list)));
}

QCoro::Task<void> AppStore::removeContact(api::PersonalContact contact)
{
    const std::optional<QString> tenant = tenantSlug();
    if (!tenant)
        throw api::APIError::unauthorized();
    const QString path = api::MobileAPI::path(contactsPath + QLatin1Char('/') + QString::number(contact.id),
                                              {{QStringLiteral("tenant"), *tenant}});
    const QString method = QStringLiteral("DELETE");
    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    co_await api_.request<api::EmptyResponse>(path, method);
    // The same check as after a save: a changed generation means contacts_ must not be touched.
    if (!guard || generation_ != generation)
        co_return;
    std::vector<api::PersonalContact> list;
    list.reserve(contacts_.size());
    for (const api::PersonalContact &kept : contacts_) {
        if (kept.id != contact.id)
            list.push_back(kept);
    }
    // Leaving an entry out keeps the order of the rest, so no new sort is needed.
    setContacts(std::move(list));
}

QCoro::Task<bool> AppStore::runScreenAction(std::function<QCoro::Task<void>()> operation)
{
    const bool done = co_await runScreenAction(std::move(operation), 0);
    co_return done;
}

QCoro::Task<bool> AppStore::deleteContact(api::PersonalContact contact)
{
    // The contact is captured by copy, so the operation does not depend on this coroutine's
    // parameter.
    std::function<QCoro::Task<void>()> operation = [this, contact]() { return removeContact(contact); };
    const bool done = co_await runScreenAction(std::move(operation));
    co_return done;
}

std::optional<QString> AppStore::displayName(const QString &number) const
{
    // The match is exact apart from outer spaces: " 204 " finds the key "204".
    const auto it = extensionNames_.constFind(number.trimmed());
    if (it == extensionNames_.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace velmora::store
