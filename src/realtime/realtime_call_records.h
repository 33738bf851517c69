// Reading the call objects of the feed's telephony messages: character counts and the plain
// text form that identifiers are built from. The ends themselves are IncomingRealtime's
// (terminalEnds, terminalEnd, terminalCandidates).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace velmora::realtime {

// The member as text, or nothing when it is missing or of another type.
std::optional<QString> textMember(const QJsonObject &object, QLatin1String name);
// The number of characters (grapheme clusters) of the text.
qsizetype characterCount(const QString &text);
// Whether the text has from 1 to `most` characters.
bool hasCharacters(const QString &text, qsizetype most);
// A JSON value written plainly: text unchanged, an integral number in decimal (42, never
// 42.0), other numbers in their shortest form, true/false/null, an object or array as compact
// JSON; a missing member is the empty text.
QString textForm(const QJsonValue &value);

}  // namespace velmora::realtime
