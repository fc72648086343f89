/*
 * Turns integers and small records into little-endian byte strings and back. The pack functions
 * append their fields in a fixed order with no separators, so the unpack functions must read at
 * byte offsets that match it. Each unpack function tests the size before it reads, since the byte
 * reader does not. An answer's fixed 17 bytes come off first; its tail then goes to
 * unpack_item_answers or unpack_joined, depending on the request.
 */
#include "store_packing.h"

#include <charconv>
#include <chrono>
#include <cstring>

namespace rowpipe::store {
namespace {

// Shifts the unsigned form, so the bytes do not depend on the host's byte order: -2 as a 32-bit
// integer becomes FE FF FF FF.
template <typename T>
void put(std::string &out, T value) {
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

// The caller must have made sure that text holds at + sizeof(T) bytes. Going through unsigned char
// keeps a byte above 7F from spreading its sign over the higher bits.
template <typename T>
T get(std::string_view text, std::size_t at) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(static_cast<unsigned char>(text[at + i])) << (8 * i);
    return static_cast<T>(u);
}

constexpr std::size_t kAnswerSize = 1 + 8 + 8;
constexpr std::size_t kItemAnswerSize = 1 + 4 + 4;
constexpr std::size_t kMetaSize = 3 + 8 + 8 + 8;
constexpr std::size_t kEntrySize = 4 + 4 + 4 + 8;

}  // namespace

// An item takes 15 bytes: 2 + 4 + 4 + 4 + 1.
void pack_item(std::string &out, std::uint16_t group, int first_row, int row_count, int block, bool limit) {
    put<std::uint16_t>(out, group);
    put<std::int32_t>(out, first_row);
    put<std::int32_t>(out, row_count);
    put<std::int32_t>(out, block);
    put<std::uint8_t>(out, limit ? 1 : 0);
}

std::string pack_header(long long generation, long long seen, char owed, char key_mode) {
    std::string out;
    put<std::int64_t>(out, generation);
    put<std::int64_t>(out, seen);
    out += owed;
    out += key_mode;
    put<std::int64_t>(out, unix_seconds());
    return out;
}

long long unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool unpack_answer(std::string_view text, Answer &answer) {
    if (text.size() < kAnswerSize) return false;
    answer.status = get<std::uint8_t>(text, 0);
    answer.generation = get<std::int64_t>(text, 1);
    answer.sequence = get<std::int64_t>(text, 9);
    answer.tail.assign(text.substr(kAnswerSize));
    return true;
}

bool unpack_item_answers(std::string_view tail, std::size_t count, std::vector<ItemAnswer> &answers) {
    // An answer is 9 bytes, so 3 items need a tail of exactly 27; any other size is turned down
    // before answers is touched.
    if (tail.size() != count * kItemAnswerSize) return false;
    answers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kItemAnswerSize;
        answers[i] = {get<std::uint8_t>(tail, at), get<std::int32_t>(tail, at + 1), get<std::int32_t>(tail, at + 5)};
    }
    return true;
}

bool unpack_joined(std::string_view tail, Joined &joined) {
    if (tail.size() < 2) return false;
    joined.durability = get<std::uint8_t>(tail, 0);
    joined.key_mode = tail[1];
    const std::string_view identity = tail.substr(2);
    // "ab12 1700000000" splits into the token ab12 and the time 1700000000. An empty token or a
    // missing blank is turned down.
    const std::size_t blank = identity.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return false;
    joined.token.assign(identity.substr(0, blank));
    const std::string_view time = identity.substr(blank + 1);
    return std::from_chars(time.data(), time.data() + time.size(), joined.created).ec == std::errc{};
}

bool unpack_meta(std::string_view value, Meta &meta) {
    if (value.size() != kMetaSize) return false;
    meta.layout = get<std::uint8_t>(value, 0);
    meta.key_mode = value[1];
    meta.state = value[2];
    meta.generation = get<std::int64_t>(value, 3);
    meta.sequence = get<std::int64_t>(value, 11);
    meta.used = get<std::int64_t>(value, 19);
    return true;
}

std::string pack_meta(const Meta &meta) {
    std::string out;
    put<std::uint8_t>(out, static_cast<std::uint8_t>(meta.layout));
    out += meta.key_mode;
    out += meta.state;
    put<std::int64_t>(out, meta.generation);
    put<std::int64_t>(out, meta.sequence);
    put<std::int64_t>(out, meta.used);
    return out;
}

bool unpack_entries(std::string_view value, std::vector<Entry> &entries) {
    entries.clear();
    // An empty value passes and gives no entries; 40 bytes give two, at 0 and 20.
    if (value.size() % kEntrySize != 0) return false;
    for (std::size_t at = 0; at < value.size(); at += kEntrySize)
        entries.push_back({get<std::int32_t>(value, at), get<std::int32_t>(value, at + 4),
                           get<std::int32_t>(value, at + 8), get<std::int64_t>(value, at + 12)});
    return true;
}

}  // namespace rowpipe::store
