// Call notes: the draft the user writes after a call and the service's answer to it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora::api {

// A note about one call, kept locally as JSON by the draft vaults (`id` written as upper-case
// UUID text). `submittedText` is the trimmed text fixed at the first submission attempt.
struct CallNoteDraft {
    QUuid id;
    QString callId;
    QString number;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> startedAtIso;
    QString text;
    std::optional<QString> submittedText;

    static CallNoteDraft fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CallNoteDraft &) const = default;

    // The body of POST "/api/telephony/calls/notes" for this draft (all values strings).
    QJsonObject requestBody(const QString &tenantId) const;
};

// The service's answer to a submitted note; `pending` true: kept until the call's record exists.
struct CallNoteResponse {
    bool ok = false;
    std::optional<bool> pending;

    static CallNoteResponse fromJson(const QJsonObject &object);
    bool operator==(const CallNoteResponse &) const = default;
};

}  // namespace velmora::api
