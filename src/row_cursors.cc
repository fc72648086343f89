#include "row_cursors.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#include "osglue.h"
#include "saturating.h"

namespace rowpipe {
namespace {

constexpr int kCursorTableSize = 2048;
constexpr char kInitialAutoText[] = "aaa";
// Ends the decimal numbers of a cursor key; no decimal number holds it.
constexpr char kKeySeparator = ':';

static_assert(sizeof(void *) != 4 || sizeof(row_cursor) == 32, "row_cursor is 32 bytes on 32-bit targets");

// The cursor key: first_row in decimal, ':', the scope's length in decimal,
// ':', the scope, then data_file. The two numbers end at the separators and
// the length says where the scope ends, so two keys are equal exactly when
// first row, scope and data file all are. The key grows as needed, so two
// different keys are never cut to one.
void make_cursor_key(std::string_view scope, std::string_view data_file, int first_row, std::string &key) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, first_row).ptr;
    key.assign(digits, end);
    key.push_back(kKeySeparator);
    end = std::to_chars(digits, digits + sizeof digits, scope.size()).ptr;
    key.append(digits, end);
    key.push_back(kKeySeparator);
    key.append(scope);
    key.append(data_file);
}

// A cursor at the descriptor's first row; null when memory runs short.
row_cursor *new_row_cursor(param_descriptor &descriptor) {
    auto *created = new (std::nothrow) row_cursor{};
    if (!created) return nullptr;
    created->descriptor = &descriptor;
    created->next_row = descriptor.first_row;
    std::memcpy(created->auto_text, kInitialAutoText, sizeof kInitialAutoText);
    return created;
}

void append_number(OutputText &output, int value) {
    char scratch[256];
    output.append(os_itoa(value, scratch, 10));
}

}  // namespace

void OutputText::clear() {
    length = 0;
    data[0] = '\0';
}

void OutputText::append(std::string_view text) {
    std::memcpy(data + length, text.data(), text.size());
    length += text.size();
    data[length] = '\0';
}

int open_cursor_table(CursorContext &context, int flags) {
    if (context.cursor_table) return IS_PIPE_ALREADY_OPEN;
    context.init_flags = flags;
    context.cursor_table = ht_open_ext(kCursorTableSize, free_row_cursor);
    return context.cursor_table ? IS_PIPE_OK : IS_PIPE_OPEN_FAILED;
}

int close_cursor_table(CursorContext &context) {
    if (!context.cursor_table) return IS_PIPE_NOT_OPEN;
    ht_close(context.cursor_table);
    context.cursor_table = nullptr;
    return IS_PIPE_OK;
}

int reset_all_cursors(CursorContext &context) {
    if (context.cursor_table) ht_activate_func_on_all(context.cursor_table, reset_row_cursor);
    return IS_PIPE_OK;
}

void SVC_CALL reset_row_cursor(void *value) {
    auto *cursor = static_cast<row_cursor *>(value);
    if (!cursor) return;
    cursor->next_row = cursor->descriptor->first_row;
    std::memcpy(cursor->auto_text, kInitialAutoText, sizeof kInitialAutoText);
}

void SVC_CALL free_row_cursor(void *value) { delete static_cast<row_cursor *>(value); }

int get_row_cursor(CursorContext &context, std::string_view scope, const param_item *item, std::string &key_buffer,
                   row_cursor **cursor) {
    if (!item || !item->descriptor) return IS_PIPE_BAD_ARGUMENT;
    const param_descriptor &d = *item->descriptor;
    make_cursor_key(scope, bounded(d.data_file, sizeof d.data_file), d.first_row, key_buffer);
    if (auto *found = static_cast<row_cursor *>(ht_get(context.cursor_table, key_buffer.c_str()))) {
        *cursor = found;
        return IS_PIPE_OK;
    }
    row_cursor *created = new_row_cursor(*item->descriptor);
    if (!created) return IS_PIPE_NO_MEMORY;
    // A cursor the table does not keep would start again at the first row on
    // the next request and hand the same rows out twice: refuse it instead.
    if (ht_add(context.cursor_table, key_buffer.c_str(), created) != 0) {
        free_row_cursor(created);
        return IS_PIPE_NO_MEMORY;
    }
    *cursor = created;
    return IS_PIPE_OK;
}

BlockRequest block_request(const CursorContext &context, const row_cursor &cursor, const param_item &item) {
    const param_descriptor &d = *cursor.descriptor;
    return {cursor.next_row, item.block_size, d.first_row, d.row_count, context.limit_to_rows()};
}

bool takes_rows(const PendingBlock &pending) {
    return pending.code == IS_PIPE_OK && pending.cursor->descriptor->source_kind == PARAM_SOURCE_FILE;
}

std::vector<PendingBlock> find_cursors(CursorContext &context, std::string_view scope, const UniqueItems &items) {
    std::vector<PendingBlock> pending;
    pending.reserve(items.size());
    std::string key;  // one key buffer per request, grown as needed
    for (param_item *item : items) {
        PendingBlock p{item, nullptr, IS_PIPE_OK, {BlockOutcome::kNegativeBlock, 0, 0}};
        p.code = get_row_cursor(context, scope, item, key, &p.cursor);
        if (p.code != IS_PIPE_OK) p.cursor = nullptr;
        pending.push_back(p);
    }
    return pending;
}

void take_blocks(const CursorContext &context, std::vector<PendingBlock> &pending) {
    for (PendingBlock &p : pending) {
        if (!takes_rows(p)) continue;
        p.answer = take_block(block_request(context, *p.cursor, *p.item));
        if (handed_out(p.answer)) p.cursor->next_row = p.answer.first_row + p.answer.block_size;
    }
}

int append_fragment(CursorContext &context, const PendingBlock &pending, OutputText &output) {
    if (pending.code != IS_PIPE_OK) return pending.code;
    const row_cursor &cursor = *pending.cursor;
    param_item &item = *pending.item;
    const std::string_view name = bounded(item.descriptor->name, sizeof item.descriptor->name);

    switch (cursor.descriptor->source_kind) {
        case PARAM_SOURCE_AUTO:
            output.append(" \"-Auto");
            output.append(bounded(cursor.auto_text, sizeof cursor.auto_text));
            output.append("\"");
            return IS_PIPE_OK;
        case PARAM_SOURCE_FILE:
            break;
        default:
            // Only rows and generated text have a fragment; anything else would
            // leave a dangling ` "-` in the command line.
            return IS_PIPE_BAD_ARGUMENT;
    }

    const BlockAnswer &answer = pending.answer;
    switch (answer.outcome) {
        case BlockOutcome::kNegativeBlock:
            return IS_PIPE_BAD_ARGUMENT;
        case BlockOutcome::kOutOfRows:
            output.clear();
            // Cleared whole, so that a shorter name keeps no tail of a longer one.
            std::memset(context.exhausted_param_name, 0, sizeof context.exhausted_param_name);
            std::memcpy(context.exhausted_param_name, name.data(), name.size());
            return IS_PIPE_OUT_OF_ROWS;
        case BlockOutcome::kClipped:
            item.block_size = answer.block_size;
            break;
        case BlockOutcome::kTaken:
            break;
    }
    output.append(" \"-");
    output.append(name);
    output.append("\" ");
    append_number(output, answer.first_row);
    output.append("-");
    // Wide: a block of 0 at the lowest first row ends below the 32-bit range.
    append_number(output, saturate(std::int64_t{answer.first_row} + answer.block_size - 1));
    return IS_PIPE_OK;
}

int append_range_fragments(CursorContext &context, const char *scope, const UniqueItems *items, char *output) {
    if (!items || !scope || !output) return IS_PIPE_BAD_ARGUMENT;
    OutputText out{output, std::strlen(output)};
    std::vector<PendingBlock> pending = find_cursors(context, scope, *items);
    take_blocks(context, pending);
    int result = IS_PIPE_OK;
    for (const PendingBlock &p : pending) {
        if (int code = append_fragment(context, p, out); code != IS_PIPE_OK) result = code;
    }
    return result;
}

}  // namespace rowpipe
