#include "api/models/json.h"

#include "platform/uuid.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <string.h>

namespace velmora::json {

DecodeError::DecodeError(const QString &path, const QString &problem)
    : std::runtime_error(((path.isEmpty() ? QStringLiteral("body") : path) + ": " + problem).toStdString()),
      path_(path),
      problem_(problem)
{
}

Reader::Reader(const QJsonObject &object, QString path) : object_(object), path_(std::move(path)) {}

QString Reader::pathOf(const char *key) const
{
    return path_.isEmpty() ? QString::fromLatin1(key) : path_ + "." + QString::fromLatin1(key);
}

std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt's parser keeps every integral number (7, 7.0, 1e2) as a 64-bit integer; others are doubles.
    QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    return std::nullopt;
}

std::optional<QUuid> uuidValue(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return uuid::parseStrict(value.toString());
}

QString Writer::upperUuidText(const QUuid &id)
{
    return uuid::upperString(id);
}

namespace {

// Bodies up to this size reuse the thread's validator (its buffers come to about ten times the
// largest body it has seen); a larger one gets a validator of its own, freed after the check.
constexpr std::size_t keptValidatorBytes = 256 * 1024;

// Wipes the unescaped strings that the validator copied out of a body of `length` bytes.
void wipeStrings(simdjson::dom::parser &parser, std::size_t length)
{
    simdjson::dom::document &doc = parser.doc;
    if (!doc.string_buf)
        return;
    // The validator sizes its string buffer from its capacity by this rule; a body of `length`
    // bytes writes at most the same rule's amount of it.
    auto stringBytes = [](std::size_t capacity) {
        return SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64);
    };
    explicit_bzero(doc.string_buf.get(), std::min(stringBytes(length), stringBytes(doc.capacity())));
}

// Checks `text` (followed by at least SIMDJSON_PADDING readable bytes) against the JSON
// grammar: escapes, surrogate pairs, control bytes, UTF-8, numbers and nesting (at most 1024
// levels); throws DecodeError.
void check(const char *text, std::size_t length)
{
    thread_local simdjson::dom::parser kept;
    std::unique_ptr<simdjson::dom::parser> own;
    simdjson::dom::parser *parser = &kept;
    if (length > keptValidatorBytes) {
        own = std::make_unique<simdjson::dom::parser>();
        parser = own.get();
    }
    const simdjson::error_code error = parser->parse(text, length, false).error();
    wipeStrings(*parser, length);
    if (error != simdjson::SUCCESS)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
}

}  // namespace

void validate(const QByteArray &body)
{
    QByteArray padded;
    padded.reserve(body.size() + static_cast<qsizetype>(simdjson::SIMDJSON_PADDING));
    padded.append(body);
    std::exception_ptr failure;
    try {
        check(padded.constData(), static_cast<std::size_t>(body.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    explicit_bzero(padded.data(), static_cast<size_t>(padded.size()));
    if (failure)
        std::rethrow_exception(failure);
}

QJsonValue parse(const QByteArray &body)
{
    // QJsonDocument takes only objects and arrays at the top; wrapping the body in a list
    // lets bare values through, and the single-element check refuses "1,2" and the like.
    // Qt's reader is lenient (it takes "\q", raw control bytes and lone surrogates), so the body
    // is checked against the strict grammar first; the padding behind the list serves that check.
    QByteArray wrapped;
    wrapped.reserve(body.size() + 2 + static_cast<qsizetype>(simdjson::SIMDJSON_PADDING));
    wrapped.append('[').append(body).append(']');
    try {
        check(wrapped.constData() + 1, static_cast<std::size_t>(body.size()));
    } catch (...) {
        explicit_bzero(wrapped.data(), static_cast<size_t>(wrapped.size()));
        throw;
    }
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // bodies can carry tokens: the copy made here is ours to wipe
    explicit_bzero(wrapped.data(), static_cast<size_t>(wrapped.size()));
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (%1)").arg(error.errorString()));
    const QJsonArray values = doc.array();
    if (values.size() != 1)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (not exactly one value)"));
    return values.at(0);
}

}  // namespace velmora::json
