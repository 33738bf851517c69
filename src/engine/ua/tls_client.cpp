/*
 * Builds a client context on libre's OpenSSL context and ties it to one server at a time. The
 * context is allocated with its CA file and callbacks, then given a host, which sets both the
 * identity the certificate must match and the SNI name kept on the context. The info callback
 * reads that name back as each handshake starts, so the host has to be set before connecting.
 */
#include "engine/ua/tls_client.h"

#include "engine/engine_errno.h"
#include "engine/ua/libre.h"
#include "engine/ua/log.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::ua {

namespace {

// Index of the SNI name on an SSL_CTX (a heap string owned by the context).
int sni_index()
{
    // The static registers the index once per process. The free function runs when a context is
    // destroyed, not when its value is replaced.
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) { std::free(ptr); });
    return index;
}

void info_callback(const SSL *ssl, int where, int)
{
    // The name is set as the handshake starts, before the ClientHello is written.
    if (!(where & SSL_CB_HANDSHAKE_START) || SSL_is_server(ssl))
        return;
    auto *name = static_cast<const char *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), sni_index()));
    if (name && *name)
        SSL_set_tlsext_host_name(const_cast<SSL *>(ssl), name);
}

int verify_callback(int ok, X509_STORE_CTX *store)
{
    if (!ok) {
        const int e = X509_STORE_CTX_get_error(store);
        warning("tls: server certificate refused (depth %d): %s\n",
                X509_STORE_CTX_get_error_depth(store), X509_verify_cert_error_string(e));
    }
    // Passing ok through keeps OpenSSL's verdict; returning 1 here would accept a refused
    // certificate.
    return ok;
}

}  // namespace

int tls_client_alloc(struct tls **tlsp, const char *caFile)
{
    if (!tlsp || !caFile || !*caFile)
        return VELMORA_EINVAL;
    struct tls *tls = nullptr;
    int err = tls_alloc(&tls, TLS_METHOD_SSLV23, nullptr, nullptr);
    if (err)
        return velmora_errno_from_native(err);
    err = tls_add_ca(tls, caFile);
    if (err) {
        mem_deref(tls);
        return velmora_errno_from_native(err);
    }
    SSL_CTX *ctx = static_cast<SSL_CTX *>(tls_openssl_context(tls));
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
        mem_deref(tls);
        return VELMORA_EIO;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_callback);
    // A certificate for *.example.com can still match, one for sip*.example.com cannot.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ctx), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_CTX_set_info_callback(ctx, info_callback);
    *tlsp = tls;
    return 0;
}

int tls_client_set_host(struct tls *tls, const char *host)
{
    if (!tls || !host || !*host)
        return VELMORA_EINVAL;
    SSL_CTX *ctx = static_cast<SSL_CTX *>(tls_openssl_context(tls));
    if (!ctx)
        return VELMORA_EINVAL;
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    struct sa ip;
    // an IP literal, possibly in brackets
    std::string literal(host);
    // [2001:db8::1] becomes 2001:db8::1, the form both parsers below accept.
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    const bool isIp = 0 == sa_set_str(&ip, literal.c_str(), 0);
    int ok;
    char *sni = nullptr;
    if (isIp) {
        // The other kind of identity is cleared first: left from an earlier call, it would have to
        // match as well.
        ok = X509_VERIFY_PARAM_set1_host(param, nullptr, 0) &&
             X509_VERIFY_PARAM_set1_ip_asc(param, literal.c_str());
    } else {
        ok = X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) &&
             X509_VERIFY_PARAM_set1_host(param, host, 0);
        sni = strdup(host);
        if (!sni)
            return VELMORA_ENOMEM;
    }
    if (!ok) {
        std::free(sni);
        return VELMORA_EINVAL;
    }
    // an IP literal gets no SNI
    std::free(SSL_CTX_get_ex_data(ctx, sni_index()));
    // Setting the value does not free the old one, hence the free above. The context now owns sni.
    SSL_CTX_set_ex_data(ctx, sni_index(), sni);
    return 0;
}

}  // namespace velmora::ua
