// Client TLS contexts of the user agent: the server's chain is verified against the CA file
// and its name (or IP literal), SNI is sent for names, TLS 1.2 or newer. libre itself does not
// verify the server of a SIP connection, so this is done on its OpenSSL context.
#pragma once

struct tls;

namespace velmora::ua {

// Allocates a TLS context trusting only `caFile`; engine error numbers.
int tls_client_alloc(struct tls **tlsp, const char *caFile);
// Sets the name (or IP literal) the server's certificate must carry, for connections made
// from now on. EINVAL for an empty host.
int tls_client_set_host(struct tls *tls, const char *host);

}  // namespace velmora::ua
