// UUID text helpers. The strict form is exactly 8-4-4-4-12 hexadecimal digits, no braces.
#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::uuid {

// A fresh random (version 4) UUID.
QUuid generate();

QString lowerString(const QUuid &id);
QString upperString(const QUuid &id);

// True for "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case; braces and other forms are refused.
bool isStrict(std::string_view text);
bool isStrict(const QString &text);

// Parses the strict form only.
std::optional<QUuid> parseStrict(const QString &text);

}  // namespace velmora::uuid
