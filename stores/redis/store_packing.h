// The packed values that travel between the Redis store and its function
// library, and that a namespace holds (cursor_library.h gives the layout):
// little-endian integers, so that no request converts decimal text.
#ifndef ROWPIPE_STORE_PACKING_H
#define ROWPIPE_STORE_PACKING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rowpipe::store {

// Appends one item: group index, first row, row count, block, row limit.
void pack_item(std::string &out, std::uint16_t group, int first_row, int row_count, int block, bool limit);

// A request's header: generation, highest sequence seen, owed step, key
// mode, and the time now (Unix seconds).
std::string pack_header(long long generation, long long seen, char owed, char key_mode);

// The time now in Unix seconds.
long long unix_seconds();

struct Answer {
    int status = 0;
    long long generation = 0, sequence = 0;
    std::string tail;  // what follows the fixed part
};
bool unpack_answer(std::string_view text, Answer &answer);

struct ItemAnswer {
    int answer, start, block;
};
// The items' answers of a take's tail: exactly count of them.
bool unpack_item_answers(std::string_view tail, std::size_t count, std::vector<ItemAnswer> &answers);

struct Joined {
    int durability = 0;
    char key_mode = 0;
    std::string token;
    long long created = 0;  // Unix seconds
};
// The tail of a join or create: durability, key mode, "TOKEN TIME".
bool unpack_joined(std::string_view tail, Joined &joined);

// A namespace's meta field.
struct Meta {
    int layout = 0;
    char key_mode = 0, state = 0;
    long long generation = 0, sequence = 0;
    long long used = 0;  // the last request's time, Unix seconds
};
bool unpack_meta(std::string_view value, Meta &meta);
std::string pack_meta(const Meta &meta);

// One cursor of a group field.
struct Entry {
    int first_row, next_row, row_count;
    long long generation;
};
bool unpack_entries(std::string_view value, std::vector<Entry> &entries);

}  // namespace rowpipe::store

#endif
