/*
 * Builds the text key of a metric report from its two times and the digest of its call stack, so
 * that equal reports give equal keys.
 */
#include "diagnostics/metric_signature.h"

#include <QCryptographicHash>

#include <array>
#include <charconv>

namespace velmora::diagnostics {

QString signatureSeconds(const QDateTime &date)
{
    // 1772366400250 ms becomes 1772366400.25, so milliseconds survive as the fraction.
    const double seconds = static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
    // The longest fixed form of a double has a few hundred digits; dates need far fewer.
    std::array<char, 400> buffer{};
    const std::to_chars_result result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
    // A whole number is written without a point, so 1772366400 gets ".0" here and keeps the form
    // of the others.
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

QString callStackDigest(const QByteArray &json)
{
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

QString metricSignature(const QString &prefix, const QDateTime &begin, const QDateTime &end, const QString &digest)
{
    return prefix + signatureSeconds(begin) + QLatin1Char(':') + signatureSeconds(end) + QLatin1Char(':') + digest;
}

}  // namespace velmora::diagnostics
