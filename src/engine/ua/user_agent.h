// A user agent: one SIP account with its registration, the header filters that keep custom
// headers of received requests, and the custom headers of the next outgoing request.
#pragma once

#include "engine/ua/account.h"
#include "engine/ua/call.h"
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
    // Drops the binding of the flow that is gone without unregistering it (see
    // Registration::dropFlow); registerNow replaces it.
    void dropRegistrationFlow() { registration_.dropFlow(); }
    bool isRegistered() const { return registration_.registered(); }

    // Custom headers of received requests that stay available to the call.
    int addXhdrFilter(const char *name);
    const std::vector<std::string> &xhdrFilters() const { return xhdrFilters_; }
    // Custom headers added to outgoing requests until removed.
    int addCustomHdr(const char *name, const char *value);
    int rmCustomHdr(const char *name);
    const std::vector<std::pair<std::string, std::string>> &customHdrs() const { return customHdrs_; }

    // --- calls (call.h) ------------------------------------------------------------------
    // Places a call to `uri` through the outbound proxy; the INVITE carries the custom
    // headers set now. EOVERFLOW when the agent has as many calls as "call_max_calls".
    int connect(Call **out, const char *uri);
    // Answers an incoming call with 200; 0 without effect for a call not waiting for that.
    int answer(Call *call);
    // Ends the call: an incoming call not answered yet is refused with scode and reason
    // (a status below 400 or no reason: 486 "Busy Here"); the others are cancelled or hung
    // up. Raises CALL_CLOSED and frees the call before returning.
    void hangup(Call *call, uint16_t scode, const char *reason);
    // The calls of this user agent, oldest first.
    const std::vector<std::unique_ptr<Call>> &calls() const { return calls_; }
    // An INVITE outside a dialog for this account (from the agent).
    void handleIncoming(const struct sip_msg *msg);
    // A response the stack received, shown to every call before the stack acts on it.
    void responseReceived(const struct sip_msg *msg);

private:
    friend class Call;
    UserAgent() : registration_(*this) {}
    ~UserAgent();

    // The ended call: raises CALL_CLOSED, then frees it.
    void callClosed(Call *call);
    // Where a new call's media binds: the registration's flow address, else the transport's.
    int mediaAddress(struct sa *out) const;

    std::unique_ptr<Account> account_;
    Registration registration_;
    std::vector<std::string> xhdrFilters_;
    std::vector<std::pair<std::string, std::string>> customHdrs_;
    std::vector<std::unique_ptr<Call>> calls_;  // freed before the account and registration
};

}  // namespace velmora::ua
