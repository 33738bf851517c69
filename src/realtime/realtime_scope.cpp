/*
 * Builds a scope only from two texts that pass length and character checks, and gives it an order
 * and a hash. The constructor is private, so make() is the way in for new values, and comparison
 * and hashing can work on the stored texts without checking them again.
 */
#include "realtime/realtime_scope.h"

namespace velmora::realtime {

namespace {

bool isScopeCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // Explicit ASCII ranges: a Unicode letter test would also let through characters such as "é".
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
           u == '-';
}

bool holdsOnlyScopeCharacters(const QString &text)
{
    for (QChar c : text) {
        if (!isScopeCharacter(c))
            return false;
    }
    // Empty text passes too, which is why make() refuses it beforehand.
    return true;
}

}  // namespace

IncomingRealtimeScope::IncomingRealtimeScope(QString tenant, QString extensionNumber)
    : tenant_(std::move(tenant)), extensionNumber_(std::move(extensionNumber))
{
}

std::optional<IncomingRealtimeScope> IncomingRealtimeScope::make(const std::optional<QString> &tenant,
                                                                 const QString &extensionNumber)
{
    // Lengths in UTF-16 units: any text that passes the character check is ASCII, where the
    // unit count is the character count; a longer non-ASCII text fails that check anyway.
    if (!tenant || tenant->isEmpty() || tenant->size() > maxTenantLength)
        return std::nullopt;
    if (extensionNumber.isEmpty() || extensionNumber.size() > maxExtensionLength)
        return std::nullopt;
    if (!holdsOnlyScopeCharacters(*tenant) || !holdsOnlyScopeCharacters(extensionNumber))
        return std::nullopt;
    return IncomingRealtimeScope(*tenant, extensionNumber);
}

std::strong_ordering IncomingRealtimeScope::operator<=>(const IncomingRealtimeScope &other) const
{
    // The tenant decides first, and the extension number only breaks ties. Both compare as text,
    // not as numbers: "10" comes before "9".
    if (const int t = tenant_.compare(other.tenant_); t != 0)
        return t < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    const int e = extensionNumber_.compare(other.extensionNumber_);
    if (e == 0)
        return std::strong_ordering::equal;
    return e < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

size_t qHash(const IncomingRealtimeScope &scope, size_t seed) noexcept
{
    // Hashes the same two fields that equality compares, so equal scopes get equal hashes.
    return qHashMulti(seed, scope.tenant(), scope.extensionNumber());
}

}  // namespace velmora::realtime
