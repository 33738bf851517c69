/*
 * Turns a QLocale into the language or language-region text sent at sign-in.
 */
#include "api/models/device_locale.h"

namespace velmora::api {

namespace {

bool isAsciiLetters(const QString &text)
{
    // Compares ranges because QChar::isLetter() would also accept letters such as "é". An empty
    // text passes, so the caller checks the length itself.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')))
            return false;
    }
    return true;
}

}  // namespace

QString deviceLocaleIdentifier(const QLocale &locale)
{
    const QLocale::Language language = locale.language();
    // Neither value names a real language; languageToCode() would give "C" for QLocale::C.
    const QString code = (language == QLocale::AnyLanguage || language == QLocale::C)
                             ? QStringLiteral("en")
                             : QLocale::languageToCode(language);
    const QString region =
        locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    if (region.size() >= 2 && region.size() <= 4 && isAsciiLetters(region))
        return code + '-' + region;
    return code;
}

}  // namespace velmora::api
