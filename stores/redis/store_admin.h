// What the store's controller side and its administration share: reading a
// configuration and a password, and the texts that name a store.
#ifndef ROWPIPE_STORE_ADMIN_H
#define ROWPIPE_STORE_ADMIN_H

#include <string>

#include "store_config.h"

namespace rowpipe::store {

// The configuration text read and checked (rediss:// refused). False with
// the reason, which never holds the address's user part, in error.
bool read_config(const char *text, StoreConfig &config, std::string &error, bool need_namespace);

// The password named by a file or a variable (at most one given; neither
// leaves password empty). False with the reason in error.
bool read_password(const std::string &password_file, const std::string &password_env, std::string &password,
                   std::string &error);

// "host:port", the host in brackets when it is an IPv6 address.
std::string where_of(const StoreConfig &config);

// "redis://user@host:port/db namespace NS", without password.
std::string description_of(const StoreConfig &config);

// A new namespace's identity: 32 random hexadecimal digits (its token), ' ',
// the time of its creation in Unix seconds.
std::string new_namespace_token();

}  // namespace rowpipe::store

#endif
