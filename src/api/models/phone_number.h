// Cleaning what the user types into a dial string, and the form Portuguese numbers compare in.
#pragma once

#include <QString>

namespace velmora::api {

// The first 32 characters of the text that are one of "0123456789*#+", in order, after blanks
// at both ends are removed. Characters are whole user-perceived characters: a digit carrying a
// combining mark, or a digit of another script, is dropped.
QString sanitizedDialString(const QString &text);

// The cleaned text, with "00351" dropped from a 14-character and "+351" from a 13-character
// result (the nine-digit national number remains); anything else stays as cleaned.
QString canonicalPhoneNumber(const QString &text);

}  // namespace velmora::api
