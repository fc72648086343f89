/*
 * Turns the store's configuration text into a checked StoreConfig and builds or splits the names
 * under which cursor state is kept. parse_store_config rejects unwanted bytes, then cuts the text
 * into scheme, authority, database and options, hands the authority and options to helpers, and
 * finally checks rules that span several options. Helpers write straight into the caller's config
 * and stop at the first failure, so a failed parse leaves it partly filled. The key functions then
 * rely on the parsed namespace and key mode.
 */
#include "store_config.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace rowpipe::store {
namespace {

// Spelled out as ASCII ranges, so the answer depends on no locale and negative char values are
// harmless, unlike with std::isalnum.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for an empty text, so callers that need at least one character test for that themselves.
bool all_of(std::string_view text, bool (*ok)(char)) {
    for (char c : text)
        if (!ok(c)) return false;
    return true;
}

bool user_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }
bool host_char(char c) { return is_alnum(c) || c == '-' || c == '.'; }
bool ipv6_char(char c) { return is_alnum(c) || c == ':' || c == '.' || c == '%'; }
bool env_char(char c) { return is_alnum(c) || c == '_'; }

// Decimal digits only, within [low, high].
bool read_bounded(std::string_view text, int low, int high, int &value) {
    // Ten digits at most, so the number always fits the 64-bit integer below and from_chars cannot
    // overflow. Leading zeros count as digits: "0000000080" is read as 80, "00000000080" is
    // refused. On failure value keeps what it held.
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// Always answers false, so a caller can set the reason and leave in one return statement.
bool fail(std::string &error, std::string text) {
    error = std::move(text);
    return false;
}

bool read_authority(std::string_view authority, StoreConfig &config, std::string &error) {
    // Split at the last '@', so an earlier one falls into the user part, where user_char refuses
    // it. In "a@b@host" the user part is "a@b".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // The user part is never echoed: it may hold a password.
        if (user.find(':') != std::string_view::npos)
            return fail(error, "a password in the address is refused: name it with password_file or password_env");
        if (user.empty() || user.size() > 64 || !all_of(user, user_char))
            return fail(error, "the user name must be 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.'");
        config.user.assign(user);
        authority.remove_prefix(at + 1);
    }
    // Stays empty when the address gives no port, and config.port then keeps its default. A ':'
    // with nothing after it is refused in both branches, so an empty port below can only mean an
    // absent one.
    std::string_view port;
    // Brackets keep the address's own colons apart from the port's: "[::1]:6380" gives host "::1"
    // and port 6380. The characters are checked here, not the address's structure.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail(error, "an IPv6 address lacks its closing ']'");
        const std::string_view address = authority.substr(1, close - 1);
        if (address.empty() || !all_of(address, ipv6_char)) return fail(error, "the IPv6 address is not one");
        config.host.assign(address);
        authority.remove_prefix(close + 1);
        if (!authority.empty()) {
            if (authority.front() != ':') return fail(error, "text after the IPv6 address is not a port");
            port = authority.substr(1);
            if (port.empty()) return fail(error, "the port is empty");
        }
    } else {
        // The first ':' ends the host. An IPv6 address without brackets therefore fails: "fe80::1"
        // gives host "fe80" and port ":1", which is no number.
        const std::size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (host.empty()) return fail(error, "the address names no host");
        if (host.size() > 253 || !all_of(host, host_char))
            return fail(error, "the host must be a name or an address of A-Z, a-z, 0-9, '-', '.'");
        config.host.assign(host);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return fail(error, "the port is empty");
        }
    }
    if (!port.empty() && !read_bounded(port, 1, 65535, config.port))
        return fail(error, "the port must be a number from 1 to 65535");
    return true;
}

// Checks one option and stores it at once. Duplicates are not noticed here; read_options looks for
// them after this returns.
bool read_option(std::string_view name, std::string_view value, StoreConfig &config, std::string &error) {
    const std::string named = "option " + std::string(name) + ": ";
    if (name == "namespace") {
        if (!is_safe_namespace(value))
            return fail(error, named + "must be 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.'");
        config.name_space.assign(value);
    } else if (name == "timeout_ms") {
        if (!read_bounded(value, 1, kMaxTimeoutMs, config.timeout_ms))
            return fail(error, named + "must be a number of milliseconds from 1 to 60000");
    } else if (name == "key") {
        if (value == "name") {
            config.key_by = KeyBy::kFileName;
        } else if (value == "path") {
            config.key_by = KeyBy::kWholePath;
        } else {
            return fail(error, named + "must be name or path");
        }
    } else if (name == "create") {
        if (value == "yes") {
            config.create = true;
        } else if (value == "no") {
            config.create = false;
        } else {
            return fail(error, named + "must be yes or no");
        }
    } else if (name == "replicas") {
        if (!read_bounded(value, 0, kMaxReplicas, config.replicas))
            return fail(error, named + "must be a number of replicas from 0 to 16");
    } else if (name == "accept_no_persistence") {
        if (value == "yes") {
            config.accept_no_persistence = true;
        } else if (value == "no") {
            config.accept_no_persistence = false;
        } else {
            return fail(error, named + "must be yes or no");
        }
    } else if (name == "password_file") {
        if (value.empty()) return fail(error, named + "names no file");
        config.password_file.assign(value);
    } else if (name == "password_env") {
        // The emptiness test must come first, as value[0] is read at the end of the condition.
        if (value.empty() || value.size() > 128 || !all_of(value, env_char) || (value[0] >= '0' && value[0] <= '9'))
            return fail(error, named + "must be a variable name of A-Z, a-z, 0-9, '_'");
        config.password_env.assign(value);
    } else {
        // Only the option's name: its value may be a password put in the
        // wrong place.
        if (name.size() > 40 || !all_of(name, env_char)) return fail(error, "an option's name is not one");
        return fail(error, "unknown option " + std::string(name));
    }
    return true;
}

// Splits at '&' and then at the first '=', with no percent-decoding, so a value may hold '=' but
// never '&'. One trailing '&' is accepted, while an empty pair, as in "a=1&&b=2", is refused for
// lacking '='.
bool read_options(std::string_view query, StoreConfig &config, std::string &error) {
    std::string seen = "&";
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return fail(error, "an option is not name=value");
        const std::string_view name = pair.substr(0, eq);
        if (!read_option(name, pair.substr(eq + 1), config, error)) return false;
        // Names in seen stand between '&' signs, as in "&key&create&", so only a whole name
        // matches and not a part of a longer one.
        const std::string marker = std::string(name) + "&";
        if (seen.find("&" + marker) != std::string::npos)
            return fail(error, "option " + std::string(name) + " given twice");
        seen += marker;
    }
    return true;
}

}  // namespace

bool is_safe_namespace(std::string_view name) {
    if (name.empty() || name.size() > kMaxNamespaceLength) return false;
    return all_of(name, user_char);
}

bool parse_store_config(std::string_view text, StoreConfig &config, std::string &error, bool need_namespace) {
    // Starts from the defaults, so nothing from an earlier use of config survives in options the
    // text leaves out.
    config = StoreConfig{};
    if (text.size() > kMaxConfigLength)
        return fail(error, "the configuration is longer than " + std::to_string(kMaxConfigLength) + " characters");
    // The casts make bytes from 0x80 up compare as large values even where char is signed;
    // otherwise they would be negative.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return fail(error, "the configuration holds a blank, a control character or a non-ASCII byte");
    if (text.starts_with("redis://")) {
        text.remove_prefix(8);
    } else if (text.starts_with("rediss://")) {
        // Only recorded here; this parser does not refuse TLS itself.
        config.tls = true;
        text.remove_prefix(9);
    } else {
        return fail(error, "the address must begin with redis:// or rediss://");
    }
    // The options are cut off before the '/' is looked for, since an option's value may hold
    // slashes, as in "password_file=/run/pw".
    const std::size_t query_at = text.find('?');
    std::string_view query = query_at == std::string_view::npos ? std::string_view() : text.substr(query_at + 1);
    text = text.substr(0, query_at);
    const std::size_t slash = text.find('/');
    const std::string_view authority = text.substr(0, slash);
    if (!read_authority(authority, config, error)) return false;
    if (slash != std::string_view::npos) {
        const std::string_view db = text.substr(slash + 1);
        // A bare trailing '/' keeps database 0. A second '/' lands in db and fails as a non-digit.
        if (!db.empty() && !read_bounded(db, 0, 1 << 20, config.db))
            return fail(error, "the database must be a number from 0 on");
    }
    if (!read_options(query, config, error)) return false;
    // These checks wait until the options are all read, because they may come in any order. An
    // explicit "namespace=" has already failed in read_option, even when need_namespace is false.
    if (config.name_space.empty() && need_namespace)
        return fail(error, "option namespace is required (a run identifier)");
    if (!config.password_file.empty() && !config.password_env.empty())
        return fail(error, "password_file and password_env exclude each other");
    if (!config.user.empty() && config.password_file.empty() && config.password_env.empty())
        return fail(error, "a user needs its password through password_file or password_env");
    return true;
}

// The result is a view into path and lives no longer than it. A path ending in a separator gives
// an empty name.
std::string_view file_name_of(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// A checked namespace holds no ':', so two different ones cannot give the same key.
std::string namespace_key(const StoreConfig &config) { return "rowpipe:" + config.name_space + ":cursors"; }

// With scope "orders" and file "/in/a.csv" this gives "g:6:ordersa.csv" by name and
// "g:6:orders/in/a.csv" by whole path. By name, files of the same name in different directories
// share a group. Changing this layout means changing read_group_field with it.
std::string cursor_group_field(const StoreConfig &config, std::string_view scope, std::string_view data_file) {
    const std::string_view file = config.key_by == KeyBy::kFileName ? file_name_of(data_file) : data_file;
    std::string key = "g:";
    key += std::to_string(scope.size());
    key += ':';
    key.append(scope);
    key.append(file);
    return key;
}

// Undoes cursor_group_field: "g:6:ordersa.csv" gives scope "orders" and file "a.csv". Only the
// first ':' after the prefix is a separator, so scope and file may hold colons. Both outputs stay
// untouched on failure.
bool read_group_field(std::string_view field, std::string &scope, std::string &file) {
    if (!field.starts_with("g:")) return false;
    field.remove_prefix(2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    int length = 0;
    if (!read_bounded(field.substr(0, colon), 0, 1 << 20, length)) return false;
    field.remove_prefix(colon + 1);
    // Without this test a length past the end would make the second substr below throw. A length
    // equal to the rest is accepted and gives an empty file.
    if (static_cast<std::size_t>(length) > field.size()) return false;
    scope.assign(field.substr(0, static_cast<std::size_t>(length)));
    file.assign(field.substr(static_cast<std::size_t>(length)));
    return true;
}

}  // namespace rowpipe::store
