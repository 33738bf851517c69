// A keychain kept in memory, for tests of the store and of its callers. It answers like the
// platform keychain (itemNotFound, duplicateItem) and can be told to fail chosen calls.
#pragma once

#include "storage/keychain_backend.h"

#include <QStringList>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::storage {

class MemoryKeychainBackend : public KeychainBackend {
public:
    enum class Operation { Copy, Update, Add, Remove, RemoveAll };

    MemoryKeychainBackend() = default;
    ~MemoryKeychainBackend() override;

    KeychainReply copy(const KeychainQuery &query) override;
    KeychainReply update(const KeychainQuery &query, const QByteArray &value) override;
    KeychainReply add(const KeychainQuery &query, const QByteArray &value) override;
    KeychainReply remove(const KeychainQuery &query) override;

    // From now on `operation` on `account` (any account when empty) answers `status` and
    // changes nothing, until clearFailures().
    void failWith(Operation operation, OSStatus status, const QString &account = QString());
    // Makes a copy of `account` succeed without a byte string (a malformed keychain answer).
    void answerWithoutData(const QString &account);
    void clearFailures();

    // The calls made so far, one line each: "copy a", "update a", "add a", "remove a",
    // "remove-all" (failed calls included).
    QStringList calls() const;
    void clearCalls();

    // Direct access to the contents, bypassing failures and the call log.
    std::optional<QByteArray> value(const QString &service, const QString &account) const;
    QStringList accounts(const QString &service) const;
    void put(const QString &service, const QString &account, const QByteArray &value);

private:
    struct Failure {
        Operation operation;
        OSStatus status;
        QString account;
    };
    using Key = std::pair<QString, QString>;

    const Failure *failureFor(Operation operation, const QString &account) const;

    mutable std::mutex mutex_;
    std::map<Key, QByteArray> items_;
    std::vector<Failure> failures_;
    QStringList noData_;
    QStringList calls_;
};

}  // namespace velmora::storage
