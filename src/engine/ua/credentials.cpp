#include "engine/ua/credentials.h"

#include "engine/engine_errno.h"
#include "engine/ua/account.h"

#include <cstring>

namespace velmora::ua {

namespace {

void credentials_destroy(void *arg)
{
    auto *c = static_cast<Credentials *>(arg);
    if (c->pass)
        explicit_bzero(c->pass, std::strlen(c->pass));
    mem_deref(c->pass);
    mem_deref(c->user);
}

}  // namespace

int credentials_alloc(Credentials **out, const Account &acc)
{
    auto *c = static_cast<Credentials *>(mem_zalloc(sizeof(Credentials), credentials_destroy));
    if (!c)
        return VELMORA_ENOMEM;
    if (str_dup(&c->user, acc.authUser().c_str()) || str_dup(&c->pass, acc.authPass().c_str())) {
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
    err |= str_dup(pass, c->pass);
    return err;
}

}  // namespace velmora::ua
