// The user agents' shared SIP stack: TLS transports on the local addresses, the session and
// event sockets, the filter for incoming requests, and the list of user agents. One agent per
// SIP thread; every function runs on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cleanup/cleanup_request_layer.h"
#include "engine/ua/flow_guard.h"
#include "engine/ua/libre.h"

namespace velmora::ua {

class UserAgent;

class Agent {
public:
    ~Agent();

    struct sip *sip() const { return sip_; }
    struct tls *tls() const { return tls_; }
    struct sipsess_sock *sessionSocket() const { return sessionSocket_; }
    struct sipevent_sock *eventSocket() const { return eventSocket_; }
    const std::string &software() const { return software_; }
    const std::string &caFile() const { return caFile_; }

    // The TLS server the flow goes to: its certificate must carry `host`. A new host drops
    // every connection made for the previous one.
    int setServerHost(const std::string &host);
    const std::string &serverHost() const { return serverHost_; }

    // The source of the flow's responses to registration. Requests from anywhere else, or not
    // over TLS, are not acted on: an INVITE is refused with 403, the rest is dropped.
    void setFlowPeer(const struct sa *peer);
    // The request came over TLS from the flow's peer.
    bool overFlow(const struct sip_msg *msg) const;
    // Guards the connection of the flow's response `msg` against data that libre cannot frame
    // (flow_guard.h).
    void guardFlow(const struct sip_msg *msg) { flowGuard_.watch(msg, sip_); }

    // Local addresses the transports use.
    const std::vector<struct sa> &localAddresses() const { return localAddresses_; }
    // Adds usable addresses not yet known and removes known ones no longer usable; true when
    // either happened.
    bool syncLocalAddresses();
    bool hasDnsServers() const { return dnsServerCount_ > 0; }
    void refreshDns();

    // Rebuilds the transports after a network change: EAGAIN while a call must not be
    // disturbed (callsBusy); then this stack's connections and transports are replaced, and
    // with `reg` every registered user agent registers again. The cleanup BYEs travel on
    // stacks of their own (cleanupRequests), so their connections are not touched.
    int resetTransports(bool reg, bool reinvite);
    // Some call of a user agent is unsettled (call_unsettled in call.h).
    bool callsUnsettled() const;

    struct dnsc *dnsClient() const { return dnsc_; }

    std::vector<UserAgent *> &userAgents() { return userAgents_; }

    // Extension points for the call layer.
    // True while a transport rebuild would disturb a call; callsUnsettled() by default.
    std::function<bool()> callsBusy;
    // After the transports were rebuilt with `reinvite`: refresh the calls' media paths.
    std::function<void()> transportsReset;
    // Sends the BYEs that end the retained dialogs of calls cut off by a network change: a
    // FreshByeLayer (fresh_bye.h) from the start. Without one, retaining a dialog fails with
    // EINVAL.
    std::shared_ptr<engine::CleanupRequestLayer> cleanupRequests;
    // Every response the stack receives, before it acts on it (after the calls saw it).
    std::function<void(const struct sip_msg *msg)> responseReceived;

private:
    friend int uag_init(const char *, bool, bool, bool);
    Agent() = default;
    int init(const char *software);
    int addTransports();
    static bool filterRequest(const struct sip_msg *msg, void *arg);
    static void connectHandler(const struct sip_msg *msg, void *arg);

    std::string software_;
    std::string caFile_;
    std::string serverHost_;
    struct dnsc *dnsc_ = nullptr;
    unsigned dnsServerCount_ = 0;
    struct tls *tls_ = nullptr;
    struct sip *sip_ = nullptr;
    struct sip_lsnr *filter_ = nullptr;
    struct sipsess_sock *sessionSocket_ = nullptr;
    struct sipevent_sock *eventSocket_ = nullptr;
    struct sa flowPeer_{};
    bool hasFlowPeer_ = false;
    FlowGuard flowGuard_;
    struct sa serverAddress_{};  // the server host as an address, when it is an IP literal
    bool hasServerAddress_ = false;
    std::vector<struct sa> localAddresses_;
    std::vector<UserAgent *> userAgents_;
};

// Creates the agent (User-Agent text `software`; only TLS is supported).
int uag_init(const char *software, bool udp, bool tcp, bool tls);
// Destroys the agent; every user agent must be gone.
void uag_close();
// The agent, or nullptr.
Agent *uag();

// Hands the stack's messages to the test hooks' SIP trace when one is installed.
void sip_trace_attach(struct sip *sip);

// Usable local addresses: every address of an interface that is up, IPv6 link-local ones
// excluded, loopback ones last.
std::vector<struct sa> local_addresses();

}  // namespace velmora::ua
