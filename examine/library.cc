/*
 * Loads the library from a file and fills a table of function pointers from its exports by name.
 * load either returns a Library with every pointer set or an error text and nothing. The Library
 * owns the module handle, so pointers from api() must not be called once it is destroyed.
 */
#include "library.h"

#include <cstring>
#include <vector>

#include "module.h"

namespace rowpipe_examine {

void Library::Closer::operator()(void *handle) const { module_close(handle); }

std::optional<Library> Library::load(const std::filesystem::path &path, std::string &error) {
    // A bare file name would make the loader search its system folders.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;

    std::string reason;
    void *handle = module_open(absolute, reason);
    if (handle == nullptr) {
        error = "cannot load the library " + path.string() + ": " + reason;
        return std::nullopt;
    }
    Library library;
    // Ownership is taken before the exports are resolved, so the early returns below also close
    // the module.
    library.handle_.reset(handle);
    library.path_ = absolute;

    std::string missing;
    int found = 0;
    // A missing name is noted and the search goes on, so the error can list them all at once.
    auto resolve = [&](auto &slot, const char *name) {
        void *address = module_symbol(handle, name);
        if (address == nullptr) {
            missing += missing.empty() ? name : std::string(", ") + name;
            return;
        }
        // Object and function pointers share one representation on every
        // platform that can load libraries by name.
        static_assert(sizeof slot == sizeof address);
        std::memcpy(&slot, &address, sizeof slot);
        ++found;
    };
    Exports &exports = library.exports_;
#define ROWPIPE_CLI_RESOLVE(field, name) resolve(exports.field, #name);
    ROWPIPE_CLI_EXPORTS(ROWPIPE_CLI_RESOLVE)
#undef ROWPIPE_CLI_RESOLVE
    if (found == 0) {
        // No export found means a different library altogether; some found and some missing, the
        // check below, means another version of this one.
        error = path.string() + " is not the rowpipe library: it exports none of its functions";
        return std::nullopt;
    }
    if (!missing.empty()) {
        error = path.string() + " is not the rowpipe library of this version: it does not export " + missing;
        return std::nullopt;
    }
    return library;
}

std::optional<std::filesystem::path> Library::default_path() { return installed_library(); }

void *Library::dependency_symbol(const char *dependency, const char *name) const {
    return module_dependency_symbol(handle_.get(), dependency, name);
}

std::string Library::error_text(int code) const {
    std::vector<char> text(IS_PIPE_ERROR_TEXT_SIZE, '\0');
    if (exports_.get_error_string(code, text.data()) != IS_PIPE_OK) return {};
    // The last byte is forced to zero so that building the string stops inside the buffer even if
    // the export filled it completely.
    text.back() = '\0';
    return text.data();
}

}  // namespace rowpipe_examine
