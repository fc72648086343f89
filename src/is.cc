/*
 * Deals out rows of data files to unique parameters in consecutive blocks and writes each block as
 * a command-line fragment. For each item of a request, get_row_cursor finds or creates the cursor
 * in state.cursor_table, take_block decides on the block without touching the cursor, and
 * hand_out_block writes the text and moves the cursor on. Cursors outlive a request, so the next
 * one continues where the last stopped, until a reset or close. open_cursor_table has to succeed
 * before in-process requests; with a shared store open, they go to append_shared_range_fragments
 * instead.
 */
#include "is.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#include "is_pipe_internal.h"
#include "osglue.h"
#include "shared_cursors.h"

namespace rowpipe {
namespace {

constexpr int cursor_table_size = 2048;
constexpr char initial_auto_text[] = "aaa";
// Ends the decimal numbers of a cursor key; no decimal number holds it.
constexpr char kKeySeparator = ':';

// 4 + 4 + 20 + 4 bytes; the first operand lets targets with other pointer sizes pass.
static_assert(sizeof(void *) != 4 || sizeof(row_cursor) == 32, "row_cursor is 32 bytes on 32-bit targets");

// Stops at size when a fixed field is full and has no terminator. The result points into text, so
// it is valid only as long as that field.
std::string_view bounded(const char *text, std::size_t size) { return {text, strnlen(text, size)}; }

void append_number(output_text &output, int value) {
    char scratch[256];
    output.append(os_itoa(value, scratch, 10));
}

}  // namespace

void output_text::clear() {
    length = 0;
    data[0] = '\0';
}

// No capacity is tracked: the caller's buffer must have room for the text and its terminator.
void output_text::append(std::string_view text) {
    std::memcpy(data + length, text.data(), text.size());
    length += text.size();
    data[length] = '\0';
}

int join_key(std::string_view first, std::string_view second, std::string &out) {
    // The spare room lets a caller append vuser_count_suffix without another allocation.
    out.reserve(first.size() + second.size() + vuser_count_suffix.size());
    out.assign(first);
    out.append(second);
    return 1;
}

// Scope "ab" with file "c.dat" and first row 1 gives "1:2:abc.dat", while scope "a" with "bc.dat"
// gives "1:1:abc.dat": the length keeps them apart.
int make_cursor_key(std::string_view scope, std::string_view data_file, int first_row, std::string &key) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, first_row).ptr;
    key.assign(digits, end);
    key.push_back(kKeySeparator);
    end = std::to_chars(digits, digits + sizeof digits, scope.size()).ptr;
    key.append(digits, end);
    key.push_back(kKeySeparator);
    key.append(scope);
    key.append(data_file);
    return 1;
}

int open_cursor_table(int flags) {
    if (state.cursor_table) return IS_PIPE_ALREADY_OPEN;
    state.init_flags = flags;
    // With free_row_cursor as its destructor the table owns the cursors stored in it.
    state.cursor_table = ht_open_ext(cursor_table_size, free_row_cursor);
    return state.cursor_table ? IS_PIPE_OK : IS_PIPE_OPEN_FAILED;
}

int close_cursor_table() {
    if (!state.cursor_table) return IS_PIPE_NOT_OPEN;
    ht_close(state.cursor_table);
    // Lets a second close answer IS_PIPE_NOT_OPEN and a later open start afresh.
    state.cursor_table = nullptr;
    return IS_PIPE_OK;
}

int reset_all_cursors() {
    if (state.cursor_table) ht_activate_func_on_all(state.cursor_table, reset_row_cursor);
    return IS_PIPE_OK;
}

void SVC_CALL reset_row_cursor(void *value) {
    auto *cursor = static_cast<row_cursor *>(value);
    if (!cursor) return;
    // Reads through the descriptor, which the cursor does not own, so it must live as long as the
    // cursor.
    cursor->next_row = cursor->descriptor->first_row;
    std::memcpy(cursor->auto_text, initial_auto_text, sizeof initial_auto_text);
}

void SVC_CALL free_row_cursor(void *value) { delete static_cast<row_cursor *>(value); }

int new_row_cursor(const param_item *item, row_cursor **cursor) {
    if (!cursor || !item || !item->descriptor) return IS_PIPE_BAD_ARGUMENT;
    auto *created = new (std::nothrow) row_cursor{};
    if (!created) return IS_PIPE_NO_MEMORY;
    created->descriptor = item->descriptor;
    created->next_row = item->descriptor->first_row;
    std::memcpy(created->auto_text, initial_auto_text, sizeof initial_auto_text);
    *cursor = created;
    return IS_PIPE_OK;
}

// Items with equal scope, first row and data file share one cursor, governed by the descriptor of
// the item that created it.
int get_row_cursor(std::string_view scope, const param_item *item, std::string &key_buffer, row_cursor **cursor) {
    if (!item || !item->descriptor) return IS_PIPE_BAD_ARGUMENT;
    const param_descriptor &d = *item->descriptor;
    make_cursor_key(scope, bounded(d.data_file, sizeof d.data_file), d.first_row, key_buffer);
    if (auto *found = static_cast<row_cursor *>(ht_get(state.cursor_table, key_buffer.c_str()))) {
        *cursor = found;
        return IS_PIPE_OK;
    }
    row_cursor *created = nullptr;
    if (int code = new_row_cursor(item, &created); code != IS_PIPE_OK) return code;
    // A cursor the table does not keep would start again at the first row on
    // the next request and hand the same rows out twice: refuse it instead.
    if (ht_add(state.cursor_table, key_buffer.c_str(), created) != 0) {
        // The table did not take the cursor, so it is still ours to release.
        free_row_cursor(created);
        return IS_PIPE_NO_MEMORY;
    }
    *cursor = created;
    return IS_PIPE_OK;
}

// With first row 1, 10 rows, the limit on, the cursor at 8 and a block of 5, end is 11 and 13
// exceeds it, so the block is clipped to 3 rows, 8 to 10. The cursor then stands at 11, and the
// next non-empty block is out of rows.
BlockAnswer take_block(const BlockRequest &request) {
    // Computed in 64 bits so that the sums below cannot overflow near the top of the int range.
    const std::int64_t n = request.next_row;
    std::int64_t b = request.block_size;
    if (b < 0) return {BlockOutcome::kNegativeBlock, request.next_row, request.block_size};
    BlockOutcome outcome = BlockOutcome::kTaken;
    const std::int64_t end = std::int64_t{request.first_row} + request.row_count;  // one past the last row
    // A negative row count means an unknown length, so no limit applies even when asked for.
    if (request.limit_to_rows && request.row_count >= 0 && n + b > end) {
        if (n >= end) return {BlockOutcome::kOutOfRows, request.next_row, request.block_size};
        b = end - n;
        outcome = BlockOutcome::kClipped;
    }
    // A cursor moved past the last row number could only saturate and hand
    // the same row to every later vuser.
    if (n + b - 1 > kLastRowNumber) return {BlockOutcome::kOutOfRows, request.next_row, request.block_size};
    // The cast loses nothing: b began as an int and clipping only lowers it.
    return {outcome, request.next_row, static_cast<int>(b)};
}

int append_range_fragment(row_cursor *cursor, param_item *item, output_text &output) {
    if (!cursor || !item || !item->descriptor || !output.data) return IS_PIPE_BAD_ARGUMENT;
    // First row, row count and source kind come from the cursor's descriptor, the printed name
    // from the item's own.
    const param_descriptor &d = *cursor->descriptor;

    if (d.source_kind == PARAM_SOURCE_AUTO) {
        output.append(" \"-Auto");
        output.append(bounded(cursor->auto_text, sizeof cursor->auto_text));
        output.append("\"");
        return IS_PIPE_OK;
    }
    // Only rows and generated text have a fragment; anything else would leave
    // a dangling ` "-` in the command line.
    if (d.source_kind != PARAM_SOURCE_FILE) return IS_PIPE_BAD_ARGUMENT;

    const BlockAnswer answer = take_block({cursor->next_row, item->block_size, d.first_row, d.row_count,
                                           (state.init_flags & IS_PIPE_FLAG_LIMIT_TO_ROWS) != 0});
    return hand_out_block(answer, cursor, item, output);
}

int hand_out_block(const BlockAnswer &answer, row_cursor *cursor, param_item *item, output_text &output) {
    const std::string_view name = bounded(item->descriptor->name, sizeof item->descriptor->name);
    switch (answer.outcome) {
        case BlockOutcome::kNegativeBlock:
            return IS_PIPE_BAD_ARGUMENT;
        case BlockOutcome::kOutOfRows:
            // Drops everything in the buffer, including fragments of earlier items and text the
            // caller put there.
            output.clear();
            // The name is copied without its terminator; the zero fill supplies it and removes the
            // rest of a longer earlier name.
            std::memset(state.exhausted_param_name, 0, sizeof state.exhausted_param_name);
            std::memcpy(state.exhausted_param_name, name.data(), name.size());
            return IS_PIPE_OUT_OF_ROWS;
        case BlockOutcome::kClipped:
            item->block_size = answer.block_size;
            break;
        case BlockOutcome::kTaken:
            break;
    }
    // Name "P", first row 8 and 3 rows give ` "-P" 8-10` and leave the cursor at 11. A block of 0
    // rows prints an end one below its start, as in 8-7.
    output.append(" \"-");
    output.append(name);
    output.append("\" ");
    append_number(output, answer.first_row);
    output.append("-");
    // Cannot overflow for blocks from take_block, which refuses those ending past kLastRowNumber.
    cursor->next_row = answer.first_row + answer.block_size;
    append_number(output, cursor->next_row - 1);
    return IS_PIPE_OK;
}

unique_items collect_unique_items(ll_list *list) {
    // Holds pointers to the list's own items, so the result must not be used after the list is
    // gone.
    unique_items items;
    for (void *p = ll_get_first_item(list); p; p = ll_get_next_item(list)) {
        auto *item = static_cast<param_item *>(p);
        if (item->param_type == PARAM_TYPE_UNIQUE) items.push_back(item);
    }
    return items;
}

int append_range_fragments(const char *scope, ll_list *list, char *output) {
    if (!list) return IS_PIPE_BAD_ARGUMENT;
    const unique_items items = collect_unique_items(list);
    return append_range_fragments(scope, &items, output);
}

int append_range_fragments(const char *scope, const unique_items *items, char *output) {
    if (!items || !scope || !output) return IS_PIPE_BAD_ARGUMENT;
    // Fragments go after the text already in output, which must therefore arrive terminated.
    output_text out{output, std::strlen(output)};
    if (shared_store_open()) return append_shared_range_fragments(scope, *items, out);
    std::string key;  // one key buffer per request, grown as needed
    int result = IS_PIPE_OK;
    for (param_item *item : *items) {
        row_cursor *cursor = nullptr;
        int code = get_row_cursor(scope, item, key, &cursor);
        if (code == IS_PIPE_OK) code = append_range_fragment(cursor, item, out);
        // A later success does not clear an earlier failure. If the second of three items runs out
        // of rows, the answer is IS_PIPE_OUT_OF_ROWS and output holds only the third item's
        // fragment.
        if (code != IS_PIPE_OK) result = code;
    }
    return result;
}

}  // namespace rowpipe
