// The call history.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// One entry of the call history; identity `id`. `date` is not read from JSON: it is `whenIso`
// parsed as a service timestamp, or distantPast() when it does not parse.
struct CallHistoryItem {
    QString id;
    std::optional<QString> canonicalCallId;
    QString whenIso;
    QString direction;  // "missed" counts as missed, "out" marks an outgoing call
    QString number;
    std::optional<QString> globalOutcome;
    std::optional<QString> outcome;
    std::optional<QString> localOutcome;
    std::optional<QString> statusLabel;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> fromExtensionUserName;
    std::optional<QString> toExtensionUserName;
    std::optional<double> durationSec;
    std::optional<double> billableSec;
    QDateTime date;

    static CallHistoryItem fromJson(const QJsonObject &object);
    bool operator==(const CallHistoryItem &) const = default;

    // The Portuguese label of the call's outcome (globalOutcome, else outcome; else statusLabel).
    QString outcomeLabel() const;
    // Direction "missed", or a local outcome "no_answer".
    bool isMissed() const;

    // The date of an item whose timestamp does not parse: earlier than every real call.
    static QDateTime distantPast();
};

// Body of GET "/api/telephony/calls/history-bootstrap".
struct HistoryResponse {
    std::vector<CallHistoryItem> recents;

    static HistoryResponse fromJson(const QJsonObject &object);
    bool operator==(const HistoryResponse &) const = default;
};

}  // namespace velmora::api
