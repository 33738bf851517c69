// A tenant and an extension number whose telephony events the realtime feed follows.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <functional>
#include <optional>

namespace velmora::realtime {

class IncomingRealtimeScope {
public:
    // Limits of the two texts, in characters.
    static constexpr int maxTenantLength = 80;
    static constexpr int maxExtensionLength = 64;

    // The scope when the tenant (present, 1 to 80 characters) and the extension number (1 to 64
    // characters) hold only ASCII letters, digits, "_", "." and "-"; nothing otherwise. The
    // texts are kept as given.
    static std::optional<IncomingRealtimeScope> make(const std::optional<QString> &tenant,
                                                     const QString &extensionNumber);

    const QString &tenant() const { return tenant_; }
    const QString &extensionNumber() const { return extensionNumber_; }

    bool operator==(const IncomingRealtimeScope &) const = default;
    // Field by field, for ordered containers.
    std::strong_ordering operator<=>(const IncomingRealtimeScope &other) const;

private:
    IncomingRealtimeScope(QString tenant, QString extensionNumber);

    QString tenant_;
    QString extensionNumber_;
};

size_t qHash(const IncomingRealtimeScope &scope, size_t seed = 0) noexcept;

}  // namespace velmora::realtime

template<>
struct std::hash<velmora::realtime::IncomingRealtimeScope> {
    size_t operator()(const velmora::realtime::IncomingRealtimeScope &scope) const noexcept
    {
        return velmora::realtime::qHash(scope);
    }
};
