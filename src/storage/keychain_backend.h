// The platform keychain as the store sees it: four item primitives that answer with a status,
// like the system keychain calls they stand for. The store builds its operations on them, so the
// Secret Service and the in-memory keychain of tests behave alike behind it.
#pragma once

#include "storage/keychain_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::storage {

// One item (service, account), or every item of the service when `account` is empty.
struct KeychainQuery {
    QString service;
    std::optional<QString> account;
};

struct KeychainReply {
    OSStatus status = keychain_status::success;
    // copy(): the item's bytes. Absent on a successful copy means the keychain gave no byte string.
    std::optional<QByteArray> data;
    // Why a call failed, for developers; never an item's value.
    QString reason;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // The value of the item: success with data, itemNotFound, or another status.
    virtual KeychainReply copy(const KeychainQuery &query) = 0;
    // Replaces the value of an existing item; itemNotFound when there is none.
    virtual KeychainReply update(const KeychainQuery &query, const QByteArray &value) = 0;
    // Creates the item; duplicateItem when it exists already.
    virtual KeychainReply add(const KeychainQuery &query, const QByteArray &value) = 0;
    // Deletes the item, or every item of the service; itemNotFound when nothing matched.
    virtual KeychainReply remove(const KeychainQuery &query) = 0;
};

}  // namespace velmora::storage
