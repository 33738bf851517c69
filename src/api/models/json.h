// Strict JSON reading and writing for the service's records.
//
// A required key must be present, non-null and of the requested type; an optional key is
// absent when missing or null, and a wrong type still fails. Integers must be JSON integers,
// strings are taken as they are, unknown keys are ignored, and one bad element fails a whole
// list. Every body is checked against the strict JSON grammar before it is read. Every failure throws json::DecodeError naming the path of the offending value.
//
//     MobileSession s;
//     json::Reader r(object);
//     s.accessToken = r.required<QString>("accessToken");
//     s.tenant = r.optional<Tenant>("tenant");
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace velmora::json {

class DecodeError : public std::runtime_error {
public:
    DecodeError(const QString &path, const QString &problem);
    const QString &path() const { return path_; }
    const QString &problem() const { return problem_; }

private:
    QString path_;
    QString problem_;
};

// The integer a JSON number holds exactly, or nothing (fractions, out of range).
std::optional<qint64> integerValue(const QJsonValue &value);

// A record type with `static T fromJson(const QJsonObject &)`.
template<typename T>
concept Decodable = requires(const QJsonObject &o) {
    { T::fromJson(o) } -> std::same_as<T>;
};

// A type read from any JSON value: `static T fromJsonValue(const QJsonValue &)`.
template<typename T>
concept ValueDecodable = requires(const QJsonValue &v) {
    { T::fromJsonValue(v) } -> std::same_as<T>;
};

// A record type with `QJsonObject toJson() const`.
template<typename T>
concept Encodable = requires(const T &t) {
    { t.toJson() } -> std::same_as<QJsonObject>;
};

template<typename T>
struct IsVector : std::false_type {};
template<typename T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};

// Converts one JSON value to T, or throws naming `path`.
template<typename T>
T convert(const QJsonValue &value, const QString &path);

class Reader {
public:
    explicit Reader(const QJsonObject &object, QString path = QString());

    template<typename T>
    T required(const char *key) const
    {
        QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined())
            throw DecodeError(pathOf(key), QStringLiteral("missing"));
        if (v.isNull())
            throw DecodeError(pathOf(key), QStringLiteral("null"));
        return convert<T>(v, pathOf(key));
    }

    template<typename T>
    std::optional<T> optional(const char *key) const
    {
        QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return convert<T>(v, pathOf(key));
    }

    const QJsonObject &object() const { return object_; }
    const QString &path() const { return path_; }

private:
    QString pathOf(const char *key) const;
    QJsonObject object_;
    QString path_;
};

// Builds an object; absent optionals are left out, never written as null.
class Writer {
public:
    template<typename T>
    Writer &put(const char *key, const T &value)
    {
        object_.insert(QLatin1String(key), toValue(value));
        return *this;
    }

    template<typename T>
    Writer &put(const char *key, const std::optional<T> &value)
    {
        if (value)
            object_.insert(QLatin1String(key), toValue(*value));
        return *this;
    }

    QJsonObject object() const { return object_; }

    template<typename T>
    static QJsonValue toValue(const T &value)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return QJsonValue(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            return QJsonValue(value);
        } else if constexpr (std::is_same_v<T, double>) {
            return QJsonValue(value);
        } else if constexpr (std::is_integral_v<T>) {
            return QJsonValue(static_cast<qint64>(value));
        } else if constexpr (std::is_same_v<T, QUuid>) {
            return QJsonValue(upperUuidText(value));
        } else if constexpr (std::is_same_v<T, QJsonObject> || std::is_same_v<T, QJsonValue> ||
                             std::is_same_v<T, QJsonArray>) {
            return QJsonValue(value);
        } else if constexpr (IsVector<T>::value) {
            QJsonArray array;
            for (const auto &element : value)
                array.append(toValue(element));
            return array;
        } else {
            static_assert(Encodable<T>, "no JSON encoding for this type");
            return value.toJson();
        }
    }

private:
    static QString upperUuidText(const QUuid &id);
    QJsonObject object_;
};

// The UUID of a strict 8-4-4-4-12 text in either letter case, or nothing.
std::optional<QUuid> uuidValue(const QJsonValue &value);

template<typename T>
T convert(const QJsonValue &value, const QString &path)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (!value.isString())
            throw DecodeError(path, QStringLiteral("not a string"));
        return value.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            throw DecodeError(path, QStringLiteral("not a Boolean"));
        return value.toBool();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.isDouble())
            throw DecodeError(path, QStringLiteral("not a number"));
        return value.toDouble();
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, qint64>) {
        std::optional<qint64> n = integerValue(value);
        if (!n)
            throw DecodeError(path, QStringLiteral("not an integer"));
        return *n;
    } else if constexpr (std::is_same_v<T, int>) {
        std::optional<qint64> n = integerValue(value);
        if (!n || *n < INT32_MIN || *n > INT32_MAX)
            throw DecodeError(path, QStringLiteral("not a 32-bit integer"));
        return static_cast<int>(*n);
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        if (!value.isObject())
            throw DecodeError(path, QStringLiteral("not an object"));
        return value.toObject();
    } else if constexpr (std::is_same_v<T, QJsonValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, QUuid>) {
        std::optional<QUuid> id = uuidValue(value);
        if (!id)
            throw DecodeError(path, QStringLiteral("not a UUID"));
        return *id;
    } else if constexpr (ValueDecodable<T>) {
        return T::fromJsonValue(value);
    } else if constexpr (IsVector<T>::value) {
        if (!value.isArray())
            throw DecodeError(path, QStringLiteral("not a list"));
        using Element = typename IsVector<T>::Element;
        const QJsonArray array = value.toArray();
        T out;
        out.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString elementPath = path + QStringLiteral("[%1]").arg(i);
            if (array.at(i).isNull())
                throw DecodeError(elementPath, QStringLiteral("null"));
            out.push_back(convert<Element>(array.at(i), elementPath));
        }
        return out;
    } else {
        static_assert(Decodable<T>, "no JSON decoding for this type");
        if (!value.isObject())
            throw DecodeError(path, QStringLiteral("not an object"));
        try {
            return T::fromJson(value.toObject());
        } catch (const DecodeError &inner) {
            if (path.isEmpty())
                throw;
            throw DecodeError(inner.path().isEmpty() ? path : path + "." + inner.path(), inner.problem());
        }
    }
}

// Parses a body as one JSON document and decodes it as T (a record or a list of records).
template<typename T>
T decode(const QByteArray &body);

// Parses one JSON value of any kind (objects, arrays and bare values alike); throws
// DecodeError for text that is not exactly one strict JSON value (invalid escapes, lone
// surrogates, raw control bytes, invalid UTF-8 and integers beyond 64 bits are refused).
QJsonValue parse(const QByteArray &body);

// Checks that a body is exactly one strict JSON value, as parse() does, without decoding it;
// throws DecodeError.
void validate(const QByteArray &body);

template<typename T>
T decode(const QByteArray &body)
{
    return convert<T>(parse(body), QString());
}

// Compact JSON of a record (keys in the order QJsonObject keeps: sorted).
template<typename T>
QByteArray encode(const T &value)
{
    QJsonValue v = Writer::toValue(value);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

}  // namespace velmora::json
