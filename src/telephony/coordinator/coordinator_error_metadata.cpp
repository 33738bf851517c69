/*
 * Turns a caught failure into a domain and code by rethrowing it and matching its type, then
 * follows each failure to its cause to build one line for diagnostics. errorIdentity supplies
 * every step of that walk, and the metadata constructor replaces domains outside the known list
 * before keeping them. An error of a type with no handler of its own still gets a generic
 * identity, so the walk has an entry to write for it.
 */
#include "telephony/coordinator/coordinator_error_metadata.h"

#include "api/models/json.h"
#include "api/models/url_error.h"
#include "callsystem/call_system_error.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/sip_command_executor.h"
#include "telephony/telephony_error.h"

#include <QStringList>

#include <system_error>
#include <vector>

namespace velmora::telephony {

namespace {

constexpr int kMaximumChainEntries = 8;

// The cast works across unrelated bases: it succeeds when the thrown object also derives from
// std::nested_exception, as those made by std::throw_with_nested do. The result may still be null.
std::exception_ptr nestedOf(const std::exception &error)
{
    if (const auto *nested = dynamic_cast<const std::nested_exception *>(&error))
        return nested->nested_ptr();
    return nullptr;
}

}  // namespace

VelmoraDomainError::VelmoraDomainError(QString domain, std::int64_t code, std::exception_ptr underlying)
    : domain_(std::move(domain)), code_(code), underlying_(std::move(underlying))
{
    // Built once here so that what() can return a lasting pointer without allocating, for example
    // "NSPOSIXErrorDomain:5".
    what_ = (domain_ + QLatin1Char(':') + QString::number(code_)).toStdString();
}

VelmoraErrorIdentity errorIdentity(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behavior, so it is answered before the try
    // block.
    if (!error)
        return {QStringLiteral("Error"), 0, nullptr};
    try {
        // Handlers are tried from top to bottom, so a specific type must stay above any of its
        // bases, with std::exception after them all.
        std::rethrow_exception(error);
    } catch (const VelmoraDomainError &e) {
        return {e.domain(), e.code(), e.underlying()};
    } catch (const callsystem::CallSystemError &e) {
        return {e.domain(), e.code(), nestedOf(e)};
    } catch (const api::URLError &e) {
        return {QString::fromLatin1(error_domain::url), e.errorCode(), nestedOf(e)};
    } catch (const storage::VelmoraKeychainError &e) {
        if (e.kind() == storage::VelmoraKeychainError::Kind::UnexpectedStatus)
            return {QString::fromLatin1(error_domain::osStatus), e.status(), nestedOf(e)};
        return {QStringLiteral("VelmoraKeychainError"), 1, nestedOf(e)};
    } catch (const BaresipEngineError &e) {
        // The engine's numbers are the C library's error numbers.
        if (e.kind() == BaresipEngineError::Kind::OperationFailed)
            return {QString::fromLatin1(error_domain::posix), e.code(), nestedOf(e)};
        return {QStringLiteral("BaresipEngineError"), static_cast<std::int64_t>(e.kind()), nestedOf(e)};
    } catch (const std::system_error &e) {
        // A missing-file error of the generic category becomes "NSPOSIXErrorDomain" with code 2.
        // Other categories keep their own name, such as "iostream", which the metadata then writes
        // as unrecognized.
        const std::error_category &category = e.code().category();
        if (category == std::generic_category() || category == std::system_category())
            return {QString::fromLatin1(error_domain::posix), e.code().value(), nestedOf(e)};
        return {QString::fromUtf8(category.name()), e.code().value(), nestedOf(e)};
    } catch (const VelmoraTelephonyError &e) {
        return {QStringLiteral("VelmoraTelephonyError"), static_cast<std::int64_t>(e.kind()), nestedOf(e)};
    } catch (const VelmoraSipCommandExecutorError &e) {
        return {QStringLiteral("VelmoraSipCommandExecutorError"), static_cast<std::int64_t>(e.kind()), nestedOf(e)};
    } catch (const json::DecodeError &e) {
        return {QStringLiteral("DecodingError"), 0, nestedOf(e)};
    } catch (const std::exception &e) {
        return {QStringLiteral("Error"), 0, nestedOf(e)};
    } catch (...) {
    }
    return {QStringLiteral("Error"), 0, nullptr};
}

bool isKnownErrorDomain(const QString &domain)
{
    static const QStringList known{
        QString::fromLatin1(error_domain::callSystem),
        QString::fromLatin1(VelmoraTelephonyError::requestTransactionDomain),
        QString::fromLatin1(error_domain::callSystemIncomingCall),
        QString::fromLatin1(error_domain::cocoa),
        QString::fromLatin1(error_domain::osStatus),
        QString::fromLatin1(error_domain::posix),
        QString::fromLatin1(error_domain::url),
        QString::fromLatin1(error_domain::avFoundation),
    };
    return known.contains(domain);
}

VelmoraCallKitErrorMetadata::VelmoraCallKitErrorMetadata(const std::exception_ptr &error)
{
    // Replaces just the domain; the code is kept, so an unlisted failure can still be told apart
    // by its number.
    const auto restricted = [](const QString &domain) {
        return isKnownErrorDomain(domain) ? domain : QString::fromLatin1(error_domain::unrecognized);
    };
    const VelmoraErrorIdentity first = errorIdentity(error);
    domain = restricted(first.domain);
    code = first.code;

    QStringList entries;
    std::vector<std::exception_ptr> visited;
    std::exception_ptr current = error;
    VelmoraErrorIdentity identity = first;
    // Example: a URL error with code -1 caused by a C library error 5 gives "NSURLErrorDomain:-1 >
    // NSPOSIXErrorDomain:5".
    while (true) {
        visited.push_back(current);
        entries.append(restricted(identity.domain) + QLatin1Char(':') + QString::number(identity.code));
        // The limit is tested after appending, so a chain of ten writes its first eight entries.
        if (entries.size() >= kMaximumChainEntries || !identity.underlying)
            break;
        current = identity.underlying;
        bool seen = false;
        // Equal pointers mean the same exception object, not equal contents. An error that is its
        // own cause therefore yields one entry, and two errors causing each other yield two.
        for (const std::exception_ptr &earlier : visited)
            seen = seen || earlier == current;
        if (seen)
            break;
        identity = errorIdentity(current);
    }
    causeChain = entries.join(QStringLiteral(" > "));
}

}  // namespace velmora::telephony
