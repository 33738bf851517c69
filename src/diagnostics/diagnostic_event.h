// One diagnostic event: five mandatory texts and optional fields, kept in the journal and
// uploaded as a JSON object with snake-case keys (absent fields have no key).
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velmora {

struct MobileDiagnosticEvent {
    QString id;
    QString occurred_at;
    QString category;
    QString code;
    QString severity;
    std::optional<QString> run_id;
    std::optional<QString> call_id;
    std::optional<QString> central_call_id;
    std::optional<QString> app_version;
    std::optional<QString> app_build;
    std::optional<QString> os_version;
    std::optional<QString> device_model;
    std::optional<QString> network;
    std::optional<QString> state;
    std::optional<QString> previous_state;
    std::optional<QString> error_type;
    std::optional<qint64> sip_status;
    std::optional<qint64> duration_ms;
    std::optional<qint64> signal;
    std::optional<QString> exception_code;
    std::optional<QString> crash_signature;
    std::optional<qint64> dropped_count;

    bool operator==(const MobileDiagnosticEvent &) const = default;

    // Throws json::DecodeError for a missing mandatory key or any mistyped key.
    static MobileDiagnosticEvent fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // "info" events outside the categories "call" and "app" are the low-value ones that the
    // "errors" mode, the default admission and the shorter age limit leave out.
    bool isMinorInfo() const;
};

namespace diagnostics {

// The closed vocabularies events must belong to.
const QStringList &categories();
const QStringList &severities();
const QStringList &callStates();
const QStringList &networkKinds();
bool isTerminalCallState(const QString &state);

// Byte limits of the identifier fields.
inline constexpr int codeLimit = 80;
inline constexpr int callIdLimit = 160;
inline constexpr int stateLimit = 64;
inline constexpr int errorTypeLimit = 128;
inline constexpr int exceptionCodeLimit = 64;

inline constexpr qint64 maxDurationMs = 86'400'000;

// ISO 8601 in UTC with whole seconds and "Z" (2026-01-31T08:05:09Z).
QString formatEventDate(const QDateTime &date);

}  // namespace diagnostics

}  // namespace velmora
