/*
 * Turns property changes into keyed loads of saved notes. The setters and componentComplete() all
 * call follow(), which builds the key and loads only if it differs from loadKey_; retry() goes to
 * the store directly. cancel_ belongs to the latest keyed load.
 */
#include "ui/saved_notes_loader.h"

#include <QJsonObject>

namespace velmora::ui {

SavedNotesLoader::SavedNotesLoader(QObject *parent) : QObject(parent) {}

SavedNotesLoader::~SavedNotesLoader()
{
    cancel_.cancel();
}

void SavedNotesLoader::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    store_ = store;
    emit storeChanged();
    follow();
}

void SavedNotesLoader::setItem(const QVariantMap &item)
{
    if (item_ == item)
        return;
    item_ = item;
    emit itemChanged();
    follow();
}

void SavedNotesLoader::setRevision(int revision)
{
    if (revision_ == revision)
        return;
    revision_ = revision;
    emit revisionChanged();
    follow();
}

void SavedNotesLoader::componentComplete()
{
    complete_ = true;
    follow();
}

api::CallHistoryItem SavedNotesLoader::historyItem() const
{
    try {
        return api::CallHistoryItem::fromJson(QJsonObject::fromVariantMap(item_));
    } catch (...) {
        // An item that fromJson() rejects still gives its id and number; an entry that is absent
        // becomes an empty string.
        api::CallHistoryItem item;
        item.id = item_.value(QStringLiteral("id")).toString();
        item.number = item_.value(QStringLiteral("number")).toString();
        return item;
    }
}

void SavedNotesLoader::follow()
{
    if (!complete_ || !store_ || item_.isEmpty())
        return;
    // With call key "c1", revision 2 gives "c1|2"; raising it to 3 gives "c1|3" and loads the same
    // call again. An item that changes but keeps its call key does not reload.
    const QString key = store::AppStore::callKey(historyItem()) + QLatin1Char('|') + QString::number(revision_);
    if (key == loadKey_)
        return;
    // Cancel before replacing: afterwards the old load's token is no longer held here.
    cancel_.cancel();
    cancel_ = CancellationToken();
    // Stored before the signal, so a handler that leads back here with the same key returns early.
    loadKey_ = key;
    emit loadKeyChanged();
    // Runs on by itself; the store keeps what it answers unless the token is cancelled.
    store_->loadSavedCallNotes(historyItem(), cancel_);
}

void SavedNotesLoader::retry()
{
    if (store_ && !item_.isEmpty())
        store_->loadSavedCallNotes(historyItem());
}

}  // namespace velmora::ui
