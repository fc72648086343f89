/*
 * Loads and searches shared libraries through the dynamic loader, and builds the paths of the
 * installed library and of plug-ins. A handle from module_open serves both lookups until
 * module_close.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <system_error>

#include "../module.h"

namespace rowpipe_examine {

void *module_open(const std::filesystem::path &path, std::string &error) {
    // RTLD_NOW: a library with unresolved symbols fails here, not mid-run.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        // A string must not be assigned a null pointer, hence the fallback text.
        error = reason != nullptr ? reason : "unknown reason";
    }
    return handle;
}

void *module_symbol(void *handle, const char *name) { return dlsym(handle, name); }

void module_close(void *handle) { dlclose(handle); }

void *module_dependency_symbol(void *handle, const char *, const char *name) {
    // A handle's lookup also searches the libraries it loaded, in load order.
    return dlsym(handle, name);
}

std::optional<std::filesystem::path> installed_library() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // A program at /opt/x/bin/rowpipe gives /opt/x/lib/librowpipe.so. Only the path is worked out;
    // whether the file exists is not checked here.
    return (self.parent_path() / ".." / "lib" / "librowpipe.so").lexically_normal();
}

std::string installed_library_help() { return "../lib/librowpipe.so from this program's folder"; }

std::filesystem::path plugin_file(const std::filesystem::path &folder, const std::string &name) {
    return folder / ("lib" + name + ".so");
}

}  // namespace rowpipe_examine
