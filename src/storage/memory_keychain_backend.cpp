/*
 * Answers the four keychain primitives from a map keyed by service and account, so the store can
 * run without a Secret Service. Each primitive logs its call, then lets a planned failure answer
 * before the map is touched, and only then acts on the items. One mutex guards the items, the
 * planned failures and the log.
 */
#include "storage/memory_keychain_backend.h"

#include "storage/secure_bytes.h"

namespace velmora::storage {

namespace {

KeychainReply status(OSStatus code)
{
    KeychainReply reply;
    reply.status = code;
    if (code != keychain_status::success)
        reply.reason = QStringLiteral("memory keychain");
    return reply;
}

}  // namespace

// Takes no lock: no other thread may still be using the backend when it is destroyed.
MemoryKeychainBackend::~MemoryKeychainBackend()
{
    for (auto &[key, bytes] : items_)
        wipeBytes(bytes);
}

// Gives the first planned failure that fits, in the order they were added, so an earlier one for
// any account wins over a later one for a named account. The pointer goes into failures_ and is
// good only while the caller holds mutex_.
const MemoryKeychainBackend::Failure *MemoryKeychainBackend::failureFor(Operation operation,
                                                                        const QString &account) const
{
    for (const Failure &f : failures_) {
        if (f.operation == operation && (f.account.isEmpty() || f.account == account))
            return &f;
    }
    return nullptr;
}

KeychainReply MemoryKeychainBackend::copy(const KeychainQuery &query)
{
    std::lock_guard lock(mutex_);
    const QString account = query.account.value_or(QString());
    calls_.append(QStringLiteral("copy ") + account);
    if (const Failure *f = failureFor(Operation::Copy, account))
        return status(f->status);
    auto it = items_.find({query.service, account});
    if (it == items_.end())
        return status(keychain_status::itemNotFound);
    KeychainReply reply;
    // Reached only for an existing item; a missing one has already answered itemNotFound. The
    // reply then has status success and no bytes, which the store's read() turns into InvalidData.
    if (!noData_.contains(account))
        reply.data = it->second;
    return reply;
}

KeychainReply MemoryKeychainBackend::update(const KeychainQuery &query, const QByteArray &value)
{
    std::lock_guard lock(mutex_);
    const QString account = query.account.value_or(QString());
    calls_.append(QStringLiteral("update ") + account);
    if (const Failure *f = failureFor(Operation::Update, account))
        return status(f->status);
    auto it = items_.find({query.service, account});
    if (it == items_.end())
        return status(keychain_status::itemNotFound);
    wipeBytes(it->second);
    // Builds a separate buffer; plain assignment would share the caller's through QByteArray's
    // implicit sharing.
    it->second = QByteArray(value.constData(), value.size());
    return status(keychain_status::success);
}

KeychainReply MemoryKeychainBackend::add(const KeychainQuery &query, const QByteArray &value)
{
    std::lock_guard lock(mutex_);
    const QString account = query.account.value_or(QString());
    calls_.append(QStringLiteral("add ") + account);
    if (const Failure *f = failureFor(Operation::Add, account))
        return status(f->status);
    // try_emplace leaves an existing value untouched, so a duplicate add changes nothing.
    auto [it, inserted] = items_.try_emplace({query.service, account});
    if (!inserted)
        return status(keychain_status::duplicateItem);
    it->second = QByteArray(value.constData(), value.size());
    return status(keychain_status::success);
}

KeychainReply MemoryKeychainBackend::remove(const KeychainQuery &query)
{
    std::lock_guard lock(mutex_);
    if (!query.account) {
        calls_.append(QStringLiteral("remove-all"));
        // The lookup passes an empty account, so a RemoveAll failure planned for a named account
        // does not match here.
        if (const Failure *f = failureFor(Operation::RemoveAll, QString()))
            return status(f->status);
        bool found = false;
        // Example: with items (s, a), (s, b) and (t, a), removing service s erases the first two
        // and answers success; a second removal finds none and answers itemNotFound.
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->first.first == query.service) {
                wipeBytes(it->second);
                it = items_.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        return status(found ? keychain_status::success : keychain_status::itemNotFound);
    }
    calls_.append(QStringLiteral("remove ") + *query.account);
    if (const Failure *f = failureFor(Operation::Remove, *query.account))
        return status(f->status);
    auto it = items_.find({query.service, *query.account});
    if (it == items_.end())
        return status(keychain_status::itemNotFound);
    wipeBytes(it->second);
    items_.erase(it);
    return status(keychain_status::success);
}

void MemoryKeychainBackend::failWith(Operation operation, OSStatus code, const QString &account)
{
    std::lock_guard lock(mutex_);
    failures_.push_back({operation, code, account});
}

void MemoryKeychainBackend::answerWithoutData(const QString &account)
{
    std::lock_guard lock(mutex_);
    noData_.append(account);
}

void MemoryKeychainBackend::clearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
    noData_.clear();
}

QStringList MemoryKeychainBackend::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void MemoryKeychainBackend::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::optional<QByteArray> MemoryKeychainBackend::value(const QString &service, const QString &account) const
{
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

// Accounts come out in the map's key order, not in the order they were added.
QStringList MemoryKeychainBackend::accounts(const QString &service) const
{
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto &[key, bytes] : items_) {
        if (key.first == service)
            out.append(key.second);
    }
    return out;
}

void MemoryKeychainBackend::put(const QString &service, const QString &account, const QByteArray &value)
{
    std::lock_guard lock(mutex_);
    // operator[] creates the slot when it is missing, so this sets or overwrites and reports no
    // duplicate.
    QByteArray &slot = items_[{service, account}];
    wipeBytes(slot);
    slot = QByteArray(value.constData(), value.size());
}

}  // namespace velmora::storage
