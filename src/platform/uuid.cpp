/*
 * Creates UUIDs, prints them without braces in a fixed case, and accepts text only in the strict
 * form before handing it to Qt's more lenient parser.
 */
#include "platform/uuid.h"

namespace velmora::uuid {

QUuid generate()
{
    return QUuid::createUuid();
}

QString lowerString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

QString upperString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool isStrict(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, for 36
        // characters in all.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

bool isStrict(const QString &text)
{
    if (text.size() != 36)
        return false;
    // Latin-1 gives one byte per UTF-16 unit, so the length checked above also bounds this view.
    return isStrict(std::string_view(text.toLatin1().constData(), 36));
}

std::optional<QUuid> parseStrict(const QString &text)
{
    if (!isStrict(text))
        return std::nullopt;
    QUuid id = QUuid::fromString(text);
    // `fromString` returns the null UUID for a failure too, so only the all-zero text may yield
    // it.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

}  // namespace velmora::uuid
