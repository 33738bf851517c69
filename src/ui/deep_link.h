// The application's deep links: "velmora-mac://app/PATH[?QUERY]" with PATH "/dial",
// "/chamadas", "/pessoas" or "/perfil". Scheme and host compare exactly (case-sensitive), so
// the text is split here rather than by QUrl, which lower-cases both. QML: `DeepLinks.parse()`.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

struct DeepLink {
    int tab = 0;                    // 0 dial, 1 calls, 2 people, 3 profile
    std::optional<QString> number;  // "/dial": the first valued "number", as a dial string
    std::optional<QString> callId;  // "/dial": the first valued "callId"

    bool operator==(const DeepLink &) const = default;

    // The link the text names, or none when it is malformed or not the application's.
    static std::optional<DeepLink> parse(const QString &text);
};

class DeepLinks final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DeepLinks(QObject *parent = nullptr) : QObject(parent) {}

    // {tab, number?, callId?}, or an empty map for a link to ignore (a map held as a plain
    // QVariant, so that qmllint lets views read its keys).
    Q_INVOKABLE static QVariant parse(const QString &url);
};

}  // namespace velmora::ui
