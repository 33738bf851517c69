/*
 * Text rules for the views, kept free of state: each helper works from its arguments alone. Search
 * folds text and query the same way before comparing them. The row and detail dates first turn a
 * QVariant into an optional instant and then format it, so input that is no date ends as empty
 * text. Dial questions go on to the api and store code.
 */
#include "ui/texts.h"

#include "api/models/display_dates.h"
#include "api/models/phone_number.h"
#include "api/models/server_date.h"
#include "store/app_store.h"

#include <QTextBoundaryFinder>

namespace velmora::ui {

namespace {

QString firstGrapheme(const QString &text)
{
    // On empty text the finder has no next boundary and returns -1, so the empty text itself comes
    // back.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end <= 0 ? text : text.left(end);
}

std::optional<QDateTime> instantOf(const QVariant &when)
{
    // The type must match exactly: a null variant, a number or a plain QDate falls through to
    // nullopt.
    if (when.typeId() == QMetaType::QDateTime) {
        const QDateTime instant = when.toDateTime();
        return instant.isValid() ? std::optional<QDateTime>(instant) : std::nullopt;
    }
    if (when.typeId() == QMetaType::QString)
        return api::parseServerDate(when.toString());
    return std::nullopt;
}

}  // namespace

QString Texts::searchForm(const QString &text)
{
    // "É" folds to "é", splits into "e" and a combining acute, and the loop below drops the acute,
    // leaving "e".
    const QString decomposed = text.toCaseFolded().normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    // Folding again is needed because the compatibility decomposition can bring in capitals: "℡"
    // becomes "TEL" only after the first fold.
    return out.toCaseFolded();
}

bool Texts::contains(const QString &text, const QString &query)
{
    // QString finds an empty string in every text, so without this check an empty query would
    // match everything.
    if (query.isEmpty())
        return false;
    return searchForm(text).contains(searchForm(query));
}

int Texts::graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool Texts::canonicallyEqual(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString Texts::sanitizedDialString(const QString &text)
{
    return api::sanitizedDialString(text);
}

bool Texts::isDialable(const QString &text)
{
    return store::AppStore::isCallNumber(api::sanitizedDialString(text));
}

bool Texts::isCallNumber(const QString &text)
{
    return store::AppStore::isCallNumber(text);
}

QDateTime Texts::parseServerDate(const QString &text)
{
    return api::parseServerDate(text).value_or(QDateTime());
}

QString Texts::historyRowDate(const QVariant &when)
{
    const std::optional<QDateTime> instant = instantOf(when);
    return instant ? api::compactDateTimeStyle().format(*instant) : QString();
}

QString Texts::detailDate(const QVariant &when)
{
    const std::optional<QDateTime> instant = instantOf(when);
    return instant ? api::mediumDateTimeStyle().format(*instant) : QString();
}

QString Texts::initials(const QString &name)
{
    QString out;
    int words = 0;
    for (const QString &word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The third word stops the loop before it adds anything: "Ana Maria Lima" gives "AM".
        if (words++ == 2)
            break;
        out += firstGrapheme(word);
    }
    return out.toUpper().normalized(QString::NormalizationForm_C);
}

}  // namespace velmora::ui
