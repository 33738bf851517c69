/*
 * Turns one history item, together with the store's names, into a display name and a list of
 * label-value rows. Both setters and the store's directory, contacts and tags signals end in
 * rebuild(), which computes everything afresh from the held store and item. It publishes the
 * result only when it differs, so name and rows share one change signal.
 */
#include "ui/call_facts.h"

#include "ui/history_model.h"
#include "ui/texts.h"

#include <cmath>

namespace velmora::ui {

namespace {

// The item's text field, or none when it is absent.
std::optional<QString> textOf(const QVariantMap &item, const char *key)
{
    const QVariant value = item.value(QLatin1String(key));
    // A key that is present but holds null counts as absent, so callers need only one test.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<double> secondsOf(const QVariantMap &item, const char *key)
{
    const QVariant value = item.value(QLatin1String(key));
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!value.isValid() || !ok)
        return std::nullopt;
    return seconds;
}

void append(QVariantList &facts, const QString &label, const std::optional<QString> &value)
{
    // Drops both a missing and an empty value, so callers can pass a lookup's result unchecked.
    if (value && !value->isEmpty())
        facts.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), *value}});
}

}  // namespace

CallFacts::CallFacts(QObject *parent) : QObject(parent) {}

QString CallFacts::durationText(double seconds)
{
    // Zero, a negative number and NaN all fail the comparison and give "0:00"; 3725.9 becomes 3725
    // and then "62:05".
    const qint64 whole = seconds > 0 ? qint64(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void CallFacts::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    // Without this the previous store would go on triggering rebuilds here.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        // The three signals have the same signature, which lets one loop variable hold each in
        // turn.
        for (auto names : {&store::AppStore::directoryChanged, &store::AppStore::contactsChanged, &store::AppStore::tagsChanged})
            connect(store_, names, this, &CallFacts::rebuild);
    }
    // A handler of this signal still reads the old name and facts; factsChanged follows if the
    // rebuild alters them.
    emit storeChanged();
    rebuild();
}

void CallFacts::setItem(const QVariantMap &item)
{
    if (item_ == item)
        return;
    item_ = item;
    emit itemChanged();
    rebuild();
}

void CallFacts::rebuild()
{
    QString name;
    QVariantList facts;
    // Without a store or an item both results stay empty, which clears what an earlier item
    // showed.
    if (store_ && !item_.isEmpty()) {
        const QString number = item_.value(QStringLiteral("number")).toString();
        name = HistoryModel::naming(*store_, number).name;

        // The user name recorded in the item wins; otherwise the party's number is looked up in
        // the store's directory names. With neither, append() leaves the row out.
        const auto userOf = [&](const char *userKey, const std::optional<QString> &party) -> std::optional<QString> {
            if (const std::optional<QString> user = textOf(item_, userKey))
                return user;
            if (party)
                return store_->displayName(*party);
            return std::nullopt;
        };
        const std::optional<QString> from = textOf(item_, "from");
        const std::optional<QString> to = textOf(item_, "to");
        const std::optional<QString> local = textOf(item_, "localOutcome");
        // A billable time of 0 is a value and is shown as "0:00"; the total duration is used only
        // when the billable one is absent or not a number.
        std::optional<double> seconds = secondsOf(item_, "billableSec");
        if (!seconds)
            seconds = secondsOf(item_, "durationSec");

        append(facts, QStringLiteral("Data"), Texts::detailDate(item_.value(QStringLiteral("date"))));
        append(facts, QStringLiteral("Resultado global"), textOf(item_, "outcomeLabel"));
        // Only the code "no_answer" is put into words; another outcome is shown as recorded.
        if (local)
            append(facts, QStringLiteral("Resultado local"),
                   *local == QLatin1String("no_answer") ? QStringLiteral("Não atendida") : *local);
        append(facts, QStringLiteral("Origem"), from);
        append(facts, QStringLiteral("Utilizador na origem"), userOf("fromExtensionUserName", from));
        append(facts, QStringLiteral("Destino"), to);
        append(facts, QStringLiteral("Utilizador no destino"), userOf("toExtensionUserName", to));
        if (seconds)
            append(facts, QStringLiteral("Duração"), durationText(*seconds));
    }
    // Store signals also arrive for changes that don't touch this call, and those must not make
    // the views refresh.
    if (name == name_ && facts == facts_)
        return;
    name_ = std::move(name);
    facts_ = std::move(facts);
    emit factsChanged();
}

}  // namespace velmora::ui
