// Fault injection at the table library's seam: the test is linked with
// --wrap for these functions, so the library's calls come here first.
#include "doubles.h"

namespace doubles {

table_faults &kvtab_faults() {
    static table_faults faults;
    return faults;
}

void reset() {
    tsvc() = script_service{};
    msgcat() = message_catalog{};
    kvtab_faults() = table_faults{};
    osglue_faults() = os_faults{};
}

}  // namespace doubles

using doubles::kvtab_faults;

extern "C" {

ht_table *__real_ht_open(int size);
ht_table *__real_ht_open_ext(int size, ht_value_func destructor);
int __real_ht_add(ht_table *table, const char *key, void *value);

ht_table *__wrap_ht_open(int size) {
    if (++kvtab_faults().open_calls == kvtab_faults().fail_open_at) return nullptr;
    return __real_ht_open(size);
}

ht_table *__wrap_ht_open_ext(int size, ht_value_func destructor) {
    if (++kvtab_faults().open_calls == kvtab_faults().fail_open_at) return nullptr;
    return __real_ht_open_ext(size, destructor);
}

int __wrap_ht_add(ht_table *table, const char *key, void *value) {
    if (++kvtab_faults().add_calls == kvtab_faults().fail_add_at) return -2;
    return __real_ht_add(table, key, value);
}

}  // extern "C"
