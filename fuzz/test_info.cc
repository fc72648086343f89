// The test-info loader: an arbitrary parameter file, and the data files it
// may name, turned into a list of records and freed. The list must be
// well-formed whatever the files hold: every record with a descriptor, its
// texts terminated inside their fields, its kinds among the known ones.
//
// Input: the parameter file, then up to four data files (data0.csv ...
// data3.csv), each after a separator (0x1E). The script file names the
// parameter file.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "kvtab.h"
#include "scriptsvc.h"
#include "test_info.h"

namespace {

constexpr std::size_t kMaxDataFiles = 4;

bool terminated(const char *field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void check_item(const param_item *item) {
    FUZZ_CHECK(item != nullptr);
    FUZZ_CHECK(item->descriptor != nullptr);
    FUZZ_CHECK(item->block_size == 1);
    FUZZ_CHECK(item->param_type == PARAM_TYPE_SEQUENTIAL || item->param_type == PARAM_TYPE_RANDOM ||
               item->param_type == PARAM_TYPE_UNIQUE);
    const param_descriptor *d = item->descriptor;
    FUZZ_CHECK(terminated(d->name, sizeof d->name));
    FUZZ_CHECK(terminated(d->data_file, sizeof d->data_file));
    FUZZ_CHECK(d->source_kind == PARAM_SOURCE_FILE || d->source_kind == PARAM_SOURCE_AUTO);
    FUZZ_CHECK(d->only_existing_rows == 0 || d->only_existing_rows == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string_view> parts = fuzz::split_parts(data, size, kMaxDataFiles + 1);
    const std::string script = fuzz::write_scratch_file("script.usr", "[General]\nParameterFile=params.prm\n");
    fuzz::write_scratch_file("params.prm", parts[0]);
    for (std::size_t i = 0; i < kMaxDataFiles; ++i) {
        const std::string name = "data" + std::to_string(i) + ".csv";
        if (i + 1 < parts.size())
            fuzz::write_scratch_file(name, parts[i + 1]);
        else
            fuzz::remove_scratch_file(name);  // a named data file may be missing
    }

    FUZZ_CHECK(tsvc_init(0) == 0);
    ll_list *list = reinterpret_cast<ll_list *>(&list);  // a value the call must replace
    const int result = tsvc_get_test_info(script.c_str(), "config.cfg", &list);
    if (result == 0 || result == TSVC_WARNING_1 || result == TSVC_WARNING_2) {
        FUZZ_CHECK(list != nullptr);
        std::size_t walked = 0;
        for (void *item = ll_get_first_item(list); item != nullptr; item = ll_get_next_item(list)) {
            check_item(static_cast<const param_item *>(item));
            ++walked;
        }
        FUZZ_CHECK(walked == ll_count(list));
        FUZZ_CHECK(tsvc_free_test_info(list) == 0);
    } else {
        // Only the failures the header names, and then no list.
        FUZZ_CHECK(result == TSVC_ERR_PARAMETER_FILE || result == TSVC_ERR_NO_MEMORY);
        FUZZ_CHECK(list == nullptr);
    }
    FUZZ_CHECK(tsvc_close() == 0);
    return 0;
}
