// The people the user can reach: personal contacts, contact tags, the tenant's directory and
// the internal transfer targets built from it.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// One personal contact of the signed-in user; identity `id`.
struct PersonalContact {
    qint64 id = 0;
    QString name;
    QString number;
    std::optional<QString> canonicalNumber;  // the service's normalised form of `number`
    bool favorite = false;

    static PersonalContact fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const PersonalContact &) const = default;
};

// Body of GET "/api/personal-contacts".
struct ContactsResponse {
    std::vector<PersonalContact> contacts;

    static ContactsResponse fromJson(const QJsonObject &object);
    bool operator==(const ContactsResponse &) const = default;
};

// Body returned after a contact is created or changed.
struct ContactResponse {
    PersonalContact contact;

    static ContactResponse fromJson(const QJsonObject &object);
    bool operator==(const ContactResponse &) const = default;
};

// A named phone number of the tenant.
struct ContactTag {
    QString name;
    QString number;
    std::optional<QString> canonicalNumber;

    static ContactTag fromJson(const QJsonObject &object);
    bool operator==(const ContactTag &) const = default;
};

// Body of GET "/api/contact-tags".
struct TagsResponse {
    std::vector<ContactTag> tags;

    static TagsResponse fromJson(const QJsonObject &object);
    bool operator==(const TagsResponse &) const = default;
};

// One user of the tenant's directory; identity `id`.
struct DirectoryUser {
    struct ExtensionNumber {
        QString number;
        std::optional<QString> display_name;

        static ExtensionNumber fromJson(const QJsonObject &object);
        bool operator==(const ExtensionNumber &) const = default;
    };

    // The user's presence as the service computes it; the state string is kept unchanged.
    struct Presence {
        QString effectiveState;

        static Presence fromJson(const QJsonObject &object);
        bool operator==(const Presence &) const = default;

        // The Portuguese label of a presence state ("Offline" for any state it does not name).
        static QString label(const QString &state);
    };

    qint64 id = 0;
    QString name;
    std::vector<ExtensionNumber> extensions;
    Presence presence;

    static DirectoryUser fromJson(const QJsonObject &object);
    bool operator==(const DirectoryUser &) const = default;

    // Extension number -> trimmed user name, for numbers exactly one user id uses and whose
    // user has a non-blank name.
    static QHash<QString, QString> extensionNameMap(const std::vector<DirectoryUser> &users);
};

// Body of GET "/api/directory".
struct DirectoryResponse {
    std::vector<DirectoryUser> users;

    static DirectoryResponse fromJson(const QJsonObject &object);
    bool operator==(const DirectoryResponse &) const = default;
};

// One extension the user can consult-transfer a call to; identity `number`.
struct InternalTransferTarget {
    QString name;
    QString number;
    QString presence;  // the presence label shown beside it

    bool operator==(const InternalTransferTarget &) const = default;

    // The directory's extensions of 2 to 16 ASCII digits other than `origin`, each number once
    // (the first user in directory order keeps it), sorted by name as a file manager lists
    // names under the current locale.
    static std::vector<InternalTransferTarget> targets(const std::vector<DirectoryUser> &users, const QString &origin);
};

}  // namespace velmora::api
