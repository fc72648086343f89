// The configuration of the Redis cursor store: the text of
// ROWPIPE_CURSOR_STORE, read into its parts.
//
//   redis://[user@]host[:port][/db][?option=value&...]
//
// Options: namespace (required), timeout_ms, key, create, replicas,
// accept_no_persistence, password_file, password_env (docs/cursor-store.md). A password is never
// taken from the address, and no failure text repeats the address's user
// part.
#ifndef ROWPIPE_STORE_CONFIG_H
#define ROWPIPE_STORE_CONFIG_H

#include <string>
#include <string_view>

#include "cursor_store.h"

namespace rowpipe::store {

inline constexpr std::size_t kMaxConfigLength = CSTORE_MAX_CONFIG_LENGTH;
inline constexpr std::size_t kMaxNamespaceLength = 64;
inline constexpr int kDefaultPort = 6379;
inline constexpr int kDefaultTimeoutMs = 500;
inline constexpr int kMaxTimeoutMs = 60000;
inline constexpr int kMaxReplicas = 16;

enum class KeyBy { kFileName, kWholePath };

struct StoreConfig {
    bool tls = false;  // rediss://
    std::string user;  // empty: the server's default user
    std::string host;  // a name or an address; IPv6 without brackets
    int port = kDefaultPort;
    int db = 0;
    std::string name_space;
    int timeout_ms = kDefaultTimeoutMs;
    KeyBy key_by = KeyBy::kFileName;
    bool create = false;  // create the namespace when it is absent
    int replicas = 0;     // replicas that must hold a request's write before its rows are handed out
    bool accept_no_persistence = false;
    std::string password_file;
    std::string password_env;
};

// Reads text into config. Answers true, or false with the reason in error
// (config is then unspecified). With need_namespace false a configuration
// without namespace is accepted (the administration of a whole server).
bool parse_store_config(std::string_view text, StoreConfig &config, std::string &error, bool need_namespace = true);

// True for a namespace of 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.'.
bool is_safe_namespace(std::string_view name);

// The field of a group of cursors in the namespace's hash: "g:", the
// scope's length, ':', the scope and the data file (its name or whole path,
// as configured). The group holds the cursors of that file in that scope,
// one per first row. No two groups share a field: the scope's length says
// where the file begins.
std::string cursor_group_field(const StoreConfig &config, std::string_view scope, std::string_view data_file);

// The scope and file of a group field; false when field is not one.
bool read_group_field(std::string_view field, std::string &scope, std::string &file);

// The key of the namespace's hash, which holds all of its state:
// "rowpipe:NAMESPACE:cursors".
std::string namespace_key(const StoreConfig &config);

// The data file's name: what follows its last '/' or '\'.
std::string_view file_name_of(std::string_view path);

}  // namespace rowpipe::store

#endif
