// What the service knows about a phone number: a profile text and the notes written about it,
// and the notes attached to one particular call.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// Body of GET "/api/telephony/calls/number-context".
struct NumberCallContext {
    // A generated summary of the business relationship with the number, as the service sends it.
    struct Profile {
        std::optional<QString> description;
        std::optional<QString> status;
        std::optional<QString> generatedAt;

        static Profile fromJson(const QJsonObject &object);
        bool operator==(const Profile &) const = default;
    };

    // One note written by a user of the tenant; identity `id`.
    struct Note {
        struct Author {
            qint64 id = 0;
            QString name;

            static Author fromJson(const QJsonObject &object);
            bool operator==(const Author &) const = default;
        };

        // The call a note belongs to.
        struct Call {
            QString callId;
            std::optional<QString> startedAtIso;
            std::optional<QString> direction;
            std::optional<QString> outcome;
            std::optional<QString> outcomeLabel;
            std::optional<QString> originUserName;

            static Call fromJson(const QJsonObject &object);
            bool operator==(const Call &) const = default;

            // Direction label ("Saída", "Entrada", "Interna"), originUserName and outcomeLabel,
            // those present joined by " · ".
            QString summary() const;
        };

        qint64 id = 0;
        QString note;
        std::optional<QString> createdAtIso;
        std::optional<Author> author;
        std::optional<Call> call;

        static Note fromJson(const QJsonObject &object);
        bool operator==(const Note &) const = default;
    };

    QString number;
    std::optional<Profile> profile;
    std::vector<Note> recentNotes;

    static NumberCallContext fromJson(const QJsonObject &object);
    bool operator==(const NumberCallContext &) const = default;
};

// Body of GET "/api/telephony/calls/contact-history": a number's calls with their notes.
struct CallSpecificNotesResponse {
    // One call and its notes.
    struct Entry {
        std::optional<QString> callId;
        std::optional<QString> canonicalCallId;
        std::optional<std::vector<QString>> callIds;
        std::vector<NumberCallContext::Note> notes;

        static Entry fromJson(const QJsonObject &object);
        bool operator==(const Entry &) const = default;
    };

    std::vector<Entry> calls;
    std::optional<Entry> targetCall;
    std::optional<std::vector<NumberCallContext::Note>> pendingNotes;

    static CallSpecificNotesResponse fromJson(const QJsonObject &object);
    bool operator==(const CallSpecificNotesResponse &) const = default;

    // The notes to show for a call: the target call's notes when there is a target, else those
    // of the first call matching `callId`; then the pending notes; each note id once.
    std::vector<NumberCallContext::Note> notes(const QString &callId) const;
};

}  // namespace velmora::api
