/*
 * Copies an account's user and password into a reference-counted libre object, and gives libre
 * fresh copies of both when a challenge asks for them. Each password copy made here carries a
 * destructor that clears it, so dropping its last reference is enough to wipe it.
 */
#include "engine/ua/credentials.h"

#include "engine/engine_errno.h"
#include "engine/ua/account.h"

#include <cstring>

namespace velmora::ua {

namespace {

void credentials_destroy(void *arg)
{
    auto *c = static_cast<Credentials *>(arg);
    mem_deref(c->pass);  // wipes itself
    mem_deref(c->user);
}

// libre frees the copies its authentication handler hands it; this one wipes itself first.
void wiped_text_destroy(void *arg)
{
    auto *text = static_cast<char *>(arg);
    explicit_bzero(text, std::strlen(text));
}

int wiped_dup(char **out, const char *text)
{
    const std::size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(mem_alloc(n + 1, wiped_text_destroy));
    if (!copy)
        return VELMORA_ENOMEM;
    std::memcpy(copy, text, n + 1);
    *out = copy;
    return 0;
}

}  // namespace

int credentials_alloc(Credentials **out, const Account &acc)
{
    // Zeroed memory lets the destructor run on a half-built object: if a copy fails, the unset
    // members are null, which mem_deref accepts.
    auto *c = static_cast<Credentials *>(mem_zalloc(sizeof(Credentials), credentials_destroy));
    if (!c)
        return VELMORA_ENOMEM;
    if (str_dup(&c->user, acc.authUser().c_str()) || wiped_dup(&c->pass, acc.authPass().c_str())) {
        mem_deref(c);
        return VELMORA_ENOMEM;
    }
    *out = c;
    return 0;
}

int credentials_auth_handler(char **user, char **pass, const char *, void *arg)
{
    auto *c = static_cast<Credentials *>(arg);
    int err = str_dup(user, c->user);
    err |= wiped_dup(pass, c->pass);
    return err;
}

}  // namespace velmora::ua
