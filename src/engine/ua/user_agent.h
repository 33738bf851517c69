// A user agent: one SIP account with its registration, the header filters that keep custom
// headers of received requests, and the custom headers of the next outgoing request.
#pragma once

#include "engine/ua/account.h"
#include "engine/ua/registration.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ua {

class UserAgent {
public:
    // Creates the user agent for the address of record and adds it to the agent.
    static int alloc(UserAgent **out, const char *aor);
    // Removes the user agent from the agent and frees it (a registered one sends its
    // REGISTER with expires 0).
    static void destroy(UserAgent *ua);

    Account &account() { return *account_; }
    const Account &account() const { return *account_; }

    // Applies the account's settings: checks them and points TLS at the outbound proxy.
    int updateAccount();
    // Starts (or restarts) registration.
    int registerNow();
    // Emits UNREGISTERING and unregisters when a registration runs.
    void unregister();
    bool isRegistering() const { return registration_.active(); }
    bool isRegistered() const { return registration_.registered(); }

    // Custom headers of received requests that stay available to the call.
    int addXhdrFilter(const char *name);
    const std::vector<std::string> &xhdrFilters() const { return xhdrFilters_; }
    // Custom headers added to outgoing requests until removed.
    int addCustomHdr(const char *name, const char *value);
    int rmCustomHdr(const char *name);
    const std::vector<std::pair<std::string, std::string>> &customHdrs() const { return customHdrs_; }

private:
    UserAgent() : registration_(*this) {}
    ~UserAgent() = default;

    std::unique_ptr<Account> account_;
    Registration registration_;
    std::vector<std::string> xhdrFilters_;
    std::vector<std::pair<std::string, std::string>> customHdrs_;
};

}  // namespace velmora::ua
