// The locale identifier the application sends when it signs in.
#pragma once

#include <QLocale>
#include <QString>

namespace velmora::api {

// The locale's language ("en" when it has none), then "-" and its region when the region is two
// to four ASCII letters: "pt-PT" for pt_PT, "es" for es_419.
QString deviceLocaleIdentifier(const QLocale &locale);

}  // namespace velmora::api
