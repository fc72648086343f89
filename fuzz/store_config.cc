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
        // The key of a cursor stays inside its namespace.
        const std::string key = rowpipe::store::shared_cursor_key(config, -5, text, text);
        FUZZ_CHECK(key.starts_with("rowpipe:" + config.name_space + ":c:"));
    } else {
        FUZZ_CHECK(!error.empty());
        // The user part of the address, which may hold a password, is never
        // echoed: a long enough one would show up whole.
        const std::size_t scheme = text.find("://");
        const std::size_t at =
            text.rfind('@', text.find_first_of("/?", scheme == std::string_view::npos ? 0 : scheme + 3));
        if (scheme != std::string_view::npos && at != std::string_view::npos && at > scheme + 3) {
            const std::string_view user = text.substr(scheme + 3, at - scheme - 3);
            const std::size_t colon = user.find(':');
            if (colon != std::string_view::npos && user.size() - colon > 8)
                FUZZ_CHECK(error.find(user.substr(colon + 1)) == std::string::npos);
        }
    }
    return 0;
}
