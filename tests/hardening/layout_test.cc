// The records shared with the script information service and the row
// cursor have a fixed layout where pointers take 4 bytes (the 32-bit
// targets): the offsets below are checked at compile time there. Everywhere
// the fields keep their order, checked at run time from one table.
#include <gtest/gtest.h>

#include <cstddef>

#include "row_cursors.h"
#include "test_info.h"

namespace {

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_WIN32) && !defined(_WIN64)
constexpr bool kFixedLayout = true;
static_assert(sizeof(rowpipe::row_cursor) == 32, "row_cursor is 32 bytes on 32-bit targets");
static_assert(offsetof(rowpipe::row_cursor, descriptor) == 0, "row_cursor.descriptor");
static_assert(offsetof(rowpipe::row_cursor, next_row) == 4, "row_cursor.next_row");
static_assert(offsetof(rowpipe::row_cursor, auto_text) == 8, "row_cursor.auto_text");
static_assert(sizeof(param_item) == 28, "param_item ends with its type");
#else
constexpr bool kFixedLayout = false;
#endif

struct Field {
    const char *name;
    std::size_t offset;
    std::size_t fixed_offset;  // on the 32-bit targets
};

constexpr Field kItemFields[] = {
    {"descriptor", offsetof(param_item, descriptor), 0},
    {"block_size", offsetof(param_item, block_size), 4},
    {"fixed_allocation", offsetof(param_item, fixed_allocation), 8},
    {"param_type", offsetof(param_item, param_type), 24},
};

constexpr Field kDescriptorFields[] = {
    {"name", offsetof(param_descriptor, name), 260},
    {"source_kind", offsetof(param_descriptor, source_kind), 360},
    {"row_count", offsetof(param_descriptor, row_count), 368},
    {"first_row", offsetof(param_descriptor, first_row), 372},
    {"data_file", offsetof(param_descriptor, data_file), 400},
    {"only_existing_rows", offsetof(param_descriptor, only_existing_rows), 1440},
};

template <std::size_t N>
void expect_layout(const Field (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(fields[i].name);
        if (kFixedLayout) {
            EXPECT_EQ(fields[i].offset, fields[i].fixed_offset);
        }
        if (i > 0) {
            EXPECT_GT(fields[i].offset, fields[i - 1].offset) << "out of order";
        }
    }
}

TEST(RecordLayout, ParamItemFieldsInPlace) { expect_layout(kItemFields); }

TEST(RecordLayout, ParamDescriptorFieldsInPlace) { expect_layout(kDescriptorFields); }

}  // namespace
