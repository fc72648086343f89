// Fault injection at osglue's seam: the tests that link this are linked with
// --wrap=os_get_module_dir_name, so the library's call comes here first.
#include "doubles.h"
#include "osglue.h"

namespace doubles {

os_faults &osglue_faults() {
    static os_faults faults;
    return faults;
}

}  // namespace doubles

extern "C" {

char *SVC_CALL __real_os_get_module_dir_name(const void *address, char *out, size_t size);

char *SVC_CALL __wrap_os_get_module_dir_name(const void *address, char *out, size_t size) {
    ++doubles::osglue_faults().module_dir_calls;
    if (doubles::osglue_faults().module_dir_unknown) {
        if (out && size >= 1) out[0] = '\0';
        return nullptr;
    }
    return __real_os_get_module_dir_name(address, out, size);
}

}  // extern "C"
