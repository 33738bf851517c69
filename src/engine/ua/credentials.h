// The account credentials that requests answer digest challenges with: a libre object that a
// registration, a call or a subscription references, so that a request sent on the way out
// (REGISTER with expires 0, a BYE) still finds them after its owner is gone. The password is
// wiped when the last reference goes.
#pragma once

#include "engine/ua/libre.h"

namespace velmora::ua {

class Account;

struct Credentials {
    char *user;
    char *pass;
};

// Copies the account's authentication user and password (one reference for the caller).
int credentials_alloc(Credentials **out, const Account &acc);
// The libre authentication handler over a Credentials argument; the password copy it hands
// out wipes itself when libre frees it.
int credentials_auth_handler(char **user, char **pass, const char *realm, void *arg);

}  // namespace velmora::ua
