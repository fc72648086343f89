// The test-information cache: a script's parameters, fetched from the script
// service once per script key and open period.
#ifndef ROWPIPE_TEST_INFO_CACHE_H
#define ROWPIPE_TEST_INFO_CACHE_H

#include <string>

#include "kvtab.h"
#include "svc_export.h"
#include "unique_items.h"

namespace rowpipe {

// Test information, as test_info_cache keeps it per script key: the list
// the service delivered and its unique items.
struct CachedTestInfo {
    ll_list *list;
    UniqueItems unique;
};

// Writes the script key of a script and config file: the script file's
// length in decimal, ':', the script file, then the config file. The length
// says where the script file ends, so two pairs share a key (and so their
// test information and vuser count) exactly when both paths are equal.
// Throws std::bad_alloc.
void make_script_key(const char *script_file, const char *config_file, std::string &key);

// Fetches or reuses the test information cached under script_key (made by
// make_script_key). Returns true with it
// and the service code (0 when it came from the cache), false when the
// library is closed, the service refused, or it could not be cached (the
// list is then given back). Throws std::bad_alloc only from the second form,
// when the key cannot be built.
bool get_cached_test_info(const char *script_file, const char *config_file, const std::string &script_key,
                          const CachedTestInfo **info, int *service_code);
bool get_cached_test_info(const char *script_file, const char *config_file, const CachedTestInfo **info,
                          int *service_code);

// Value destructor of test_info_cache: gives the list back to the service.
void SVC_CALL free_cached_test_info(void *info);

}  // namespace rowpipe

#endif
