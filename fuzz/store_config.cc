// The cursor store's configuration parser: any text. An accepted
// configuration keeps every rule (a safe namespace, a port, a timeout in
// range, no password in the address, a user only with a password source),
// and no failure text ever repeats what stood before an '@' in the address,
// where a password could be.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "store_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    rowpipe::store::StoreConfig config;
    std::string error;
    if (rowpipe::store::parse_store_config(text, config, error)) {
        FUZZ_CHECK(rowpipe::store::is_safe_namespace(config.name_space));
        FUZZ_CHECK(config.port >= 1 && config.port <= 65535);
        FUZZ_CHECK(config.timeout_ms >= 1 && config.timeout_ms <= rowpipe::store::kMaxTimeoutMs);
        FUZZ_CHECK(!config.host.empty());
        FUZZ_CHECK(config.user.find(':') == std::string::npos);
        FUZZ_CHECK(config.user.empty() || !config.password_file.empty() || !config.password_env.empty());
        FUZZ_CHECK(config.password_file.empty() || config.password_env.empty());
        // The namespace's key is one that an ACL pattern "rowpipe:NS:*"
        // covers, and cursor fields never clash with its own fields.
        FUZZ_CHECK(rowpipe::store::namespace_key(config) == "rowpipe:" + config.name_space + ":cursors");
        {
            const std::string field = rowpipe::store::cursor_group_field(config, text, text);
            std::string scope, file;
            FUZZ_CHECK(rowpipe::store::read_group_field(field, scope, file) && scope == text);
        }
    } else {
        FUZZ_CHECK(!error.empty());
        // The user part of the address, which may hold a password, is never
        // echoed. No text of the parser holds a '#', so a password with one
        // that shows up in the text was copied there.
        const std::size_t scheme = text.find("://");
        if (scheme != std::string_view::npos) {
            const std::string_view rest = text.substr(scheme + 3);
            const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
            const std::size_t at = authority.rfind('@');
            const std::size_t colon = authority.find(':');
            if (at != std::string_view::npos && colon < at) {
                const std::string_view secret = authority.substr(colon + 1, at - colon - 1);
                if (secret.find('#') != std::string_view::npos) FUZZ_CHECK(error.find(secret) == std::string::npos);
            }
        }
    }
    return 0;
}
