// A generator of strict-decoding test tables for the service's JSON records.
//
// A record's table is a valid body holding every listed key (optional ones too) and the list
// of its fields; the generator derives the rows: the valid body, unlisted and differently cased
// keys, each key missing, null and of each wrong JSON type, quoted and fractional integers,
// lists with one bad or null element, empty lists, and texts of string fields that strict JSON
// refuses (those fail the whole body, so their rows name no key). A row that decodes must give every field
// as the body holds it (optional fields absent exactly when missing or null); a record that is
// also written must write the listed keys back and read its own JSON back unchanged.
//
//     void tenant_data() { decodetable::addRows(tenantTable()); }
//     void tenant() { decodetable::checkRow(tenantTable()); }
#pragma once

#include "api/models/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

namespace velmora::decodetable {

enum class Kind { String, Integer, Number, Bool, Object, ObjectList, StringList, Uuid };
enum class Presence { Required, Optional };

// What a decoded field holds: whether it is present and, when the type has a JSON form, that form.
struct Observed {
    bool present = false;
    std::optional<QJsonValue> value;
};

template<typename V>
struct HasJsonForm
    : std::bool_constant<std::is_same_v<V, QString> || std::is_same_v<V, bool> || std::is_same_v<V, double> ||
                         std::is_integral_v<V> || std::is_same_v<V, QUuid> || json::Encodable<V>> {};
template<typename V>
struct HasJsonForm<std::vector<V>> : HasJsonForm<V> {};

template<typename V>
Observed observe(const V &value)
{
    if constexpr (HasJsonForm<V>::value)
        return Observed{true, json::Writer::toValue(value)};
    else
        return Observed{true, std::nullopt};
}

template<typename V>
Observed observe(const std::optional<V> &value)
{
    if (!value)
        return Observed{};
    return observe(*value);
}

template<typename T>
struct Field {
    const char *key;
    Kind kind;
    Presence presence;
    std::function<Observed(const T &)> observe;
};

template<typename T>
struct Table {
    QByteArray validBody;
    std::vector<Field<T>> fields;
};

// A field whose JSON key is its name.
#define DECODE_FIELD(Record, name, kind, presence)                                                   \
    ::velmora::decodetable::Field<Record>{#name, ::velmora::decodetable::Kind::kind,                  \
                                          ::velmora::decodetable::Presence::presence,                \
                                          [](const Record &r) { return ::velmora::decodetable::observe(r.name); }}

namespace detail {

inline QByteArray text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject object(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

inline void row(const QString &name, const QJsonObject &body, bool decodes, const QString &key)
{
    QTest::newRow(name.toUtf8().constData()) << text(body) << decodes << key;
}

inline QJsonObject with(QJsonObject body, const QString &key, const QJsonValue &value)
{
    body.insert(key, value);
    return body;
}

inline QJsonObject without(QJsonObject body, const QString &key)
{
    body.remove(key);
    return body;
}

inline QJsonArray appended(QJsonArray list, const QJsonValue &value)
{
    list.append(value);
    return list;
}

// Values of the wrong JSON type for a field of this kind, with a row label each.
inline std::vector<std::pair<QString, QJsonValue>> mistyped(Kind kind)
{
    switch (kind) {
    case Kind::String:
        return {{"as number", 42}, {"as Boolean", true}};
    case Kind::Integer:
        return {{"quoted integer", "7"}, {"fractional", 7.5}, {"as Boolean", true}};
    case Kind::Number:
        return {{"quoted number", "7.5"}, {"as Boolean", false}};
    case Kind::Bool:
        return {{"as number", 1}, {"as string", "true"}};
    case Kind::Object:
        return {{"as string", "x"}, {"as list", QJsonArray()}};
    case Kind::ObjectList:
    case Kind::StringList:
        return {{"as object", QJsonObject()}, {"as string", "a"}};
    case Kind::Uuid:
        return {{"as number", 42},
                {"not a UUID", "not-a-uuid"},
                {"in braces", "{6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6}"}};
    }
    return {};
}

// String texts that lenient readers take and strict JSON refuses, with a row label each.
inline std::vector<std::pair<QString, QByteArray>> malformedStrings()
{
    return {{"invalid escape", "\"a\\qb\""},
            {"hex escape", "\"\\x41\""},
            {"raw control byte", "\"a\x01b\""},
            {"raw NUL", QByteArray("\"a\0b\"", 5)},
            {"lone high surrogate", "\"\\uD800\""},
            {"lone low surrogate", "\"\\uDC00\""},
            {"reversed surrogates", "\"\\uDC00\\uD800\""}};
}

// The body with the value under `key` replaced by raw JSON text.
inline QByteArray withRaw(const QJsonObject &body, const QString &key, const QByteArray &raw)
{
    static const QByteArray marker = QByteArrayLiteral("zz-raw-value-marker");
    QByteArray bytes = text(with(body, key, QString::fromLatin1(marker)));
    bytes.replace('"' + marker + '"', raw);
    return bytes;
}

inline QString caseVariant(const QString &key)
{
    QString variant = key;
    variant[0] = variant[0].isUpper() ? variant[0].toLower() : variant[0].toUpper();
    return variant;
}

}  // namespace detail

template<typename T>
void addRows(const Table<T> &table)
{
    using namespace detail;
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("key");

    const QJsonObject valid = object(table.validBody);
    row("valid", valid, true, QString());

    QJsonObject extra = with(valid, "zz_unlisted", QJsonObject{{"nested", QJsonArray{1, QJsonValue()}}});
    for (const Field<T> &f : table.fields) {
        const QString variant = caseVariant(QString::fromLatin1(f.key));
        if (!valid.contains(variant))
            extra.insert(variant, QJsonArray{QJsonValue()});
    }
    row("unlisted and differently cased keys ignored", extra, true, QString());

    for (const Field<T> &f : table.fields) {
        const QString key = QString::fromLatin1(f.key);
        const bool required = f.presence == Presence::Required;
        row(key + (required ? " missing" : " absent"), without(valid, key), !required, key);
        row(key + " null", with(valid, key, QJsonValue()), !required, key);
        for (const auto &[label, value] : mistyped(f.kind))
            row(key + " " + label, with(valid, key, value), false, key);
        // refused by the grammar check, before any key is looked at
        if (f.kind == Kind::String) {
            for (const auto &[label, raw] : malformedStrings())
                QTest::newRow(qPrintable(key + " " + label)) << withRaw(valid, key, raw) << false << QString();
        }
        if (f.kind == Kind::ObjectList || f.kind == Kind::StringList) {
            const QJsonArray list = valid.value(key).toArray();
            const QJsonValue bad = f.kind == Kind::ObjectList ? QJsonValue(QJsonObject()) : QJsonValue(1);
            row(key + " one bad element", with(valid, key, appended(list, bad)), false, key);
            row(key + " one null element", with(valid, key, appended(list, QJsonValue())), false, key);
            row(key + " empty list", with(valid, key, QJsonArray()), true, key);
        }
    }
}

template<typename T>
void checkRow(const Table<T> &table)
{
    QFETCH(QByteArray, body);
    QFETCH(bool, decodes);
    QFETCH(QString, key);

    const QJsonObject valid = detail::object(table.validBody);
    for (const Field<T> &f : table.fields) {
        QVERIFY2(valid.contains(QLatin1String(f.key)) && !valid.value(QLatin1String(f.key)).isNull(),
                 qPrintable(QStringLiteral("the valid body lacks %1").arg(f.key)));
        if (f.kind == Kind::ObjectList || f.kind == Kind::StringList)
            QVERIFY2(!valid.value(QLatin1String(f.key)).toArray().isEmpty(),
                     qPrintable(QStringLiteral("the valid body has an empty list under %1").arg(f.key)));
    }

    std::optional<T> decoded;
    try {
        decoded = json::decode<T>(body);
    } catch (const json::DecodeError &e) {
        QVERIFY2(!decodes, e.what());
        const QString path = e.path();
        QVERIFY2(path == key || path.startsWith(key + '[') || path.startsWith(key + '.'), e.what());
        return;
    }
    QVERIFY2(decodes, "decoded a body that must fail");

    const QJsonObject source = detail::object(body);
    QJsonObject listed;
    for (const Field<T> &f : table.fields) {
        const QJsonValue expected = source.value(QLatin1String(f.key));
        const bool expectedPresent = !expected.isUndefined() && !expected.isNull();
        const Observed seen = f.observe(*decoded);
        QVERIFY2(seen.present == expectedPresent, qPrintable(QStringLiteral("presence of %1").arg(f.key)));
        if (seen.present && seen.value)
            QVERIFY2(*seen.value == expected, qPrintable(QStringLiteral("value of %1").arg(f.key)));
        if (expectedPresent)
            listed.insert(QLatin1String(f.key), expected);
    }

    if constexpr (json::Encodable<T>) {
        QVERIFY2(decoded->toJson() == listed, "written JSON differs from the listed keys read");
        const T back = json::decode<T>(json::encode(*decoded));
        QVERIFY2(back == *decoded, "the written JSON does not read back equal");
    }
}

}  // namespace velmora::decodetable
