/*
 * Builds the Lua source that Redis loads as the function library rowpipe. constants() turns the
 * C++ values into Lua locals and kBody, which uses them, follows, so both sides of the wire share
 * one definition of the statuses and states. In the Lua, request() reads the namespace's meta and
 * the groups named in the call, refuses a version, layout, identity or state that does not fit,
 * then moves the cursors in memory and writes them back at the end of a take. An item refused for
 * its first row or row count leaves every stored cursor where it was, though the sequence still
 * advances.
 */
#include "cursor_library.h"

#include "cursor_store.h"

namespace rowpipe::store {
namespace {

// The names of the header, so that the Lua below reads as the C++ does.
std::string constants(int durability) {
    // Gives one whole Lua statement with its own line end, so the results can be joined with
    // nothing between them: ("kStatusAbsent", 3) becomes "local kStatusAbsent = 3". The value
    // lands as a Lua number, as struct.pack and the comparisons with unpacked meta bytes need it.
    const auto line = [](const char *name, long long value) {
        return "local " + std::string(name) + " = " + std::to_string(value) + "\n";
    };
    // For values that the Lua handles as one-character strings. The owed step arrives through the
    // format c1, and Lua holds '1' and 1 to be different, so written as a number kOwedRewind would
    // match no request and the rewind would be passed over. The character goes between the quotes
    // unescaped: a quote or a backslash here would break the source.
    const auto text = [](const char *name, char value) {
        return "local " + std::string(name) + " = '" + std::string(1, value) + "'\n";
    };
    // A constant that kBody names must be listed here. kOwedNothing needs no entry, since a step
    // that is neither of the two listed falls through both branches and leaves the caller's
    // generation as sent. The item answers use the CSTORE_ values, so take_block speaks the C++
    // rule's codes: with first row 2, 10 rows, next row 9, a block of 5 and the row limit, 9 + 5 -
    // 1 = 13 lies past row 11, the block shrinks to 2 + 10 - 9 = 3, and the item gets kTaken from
    // row 9.
    return line("kLibraryVersion", kLibraryVersion) + line("kLayoutVersion", kLayoutVersion) +
           line("kStatusDone", kStatusDone) + line("kStatusStaleGeneration", kStatusStaleGeneration) +
           line("kStatusWentBack", kStatusWentBack) + line("kStatusAbsent", kStatusAbsent) +
           line("kStatusVersion", kStatusVersion) + line("kStatusRecreated", kStatusRecreated) +
           line("kStatusRestarted", kStatusRestarted) + line("kStatusOldLayout", kStatusOldLayout) +
           line("kStatusKeyMode", kStatusKeyMode) + line("kStatusCorrupt", kStatusCorrupt) +
           text("kOwedRewind", kOwedRewind) + text("kOwedJoinNewest", kOwedJoinNewest) +
           text("kStateOpen", kStateOpen) + text("kStateWentBack", kStateWentBack) + line("kTaken", CSTORE_TAKEN) +
           line("kOutOfRows", CSTORE_OUT_OF_ROWS) + line("kNegative", CSTORE_NEGATIVE) +
           line("kRowCount", CSTORE_ROW_COUNT) + line("kFirstRow", CSTORE_FIRST_ROW) +
           line("kNotTaken", kAnswerNotTaken) + line("kDurability", durability) +
           line("kDurabilityAlways", kDurabilityAlways);
}

// The Lua of the library. Numbers travel packed (struct.pack), so that a
// request converts no decimal text; every stored value is checked for its
// shape before it is used.
constexpr char kBody[] = R"lua(
local kLastRow = 2147483646
local kMeta = '<BBBi8i8i8'
local kEntry = '<i4i4i4i8'
local kEntrySize = 20
local kItem = '<I2i4i4i4B'
local kItemSize = 15
local kAnswer = '<Bi8i8'

local function answer(status, gen, seq, tail)
  return struct.pack(kAnswer, status, gen, seq) .. (tail or '')
end

local function take_block(n, first, rows, b, limit)
  if b < 0 then return kNegative, n, 0 end
  if limit and rows >= 0 and n + b - 1 > first + rows - 1 then
    if n >= first + rows then return kOutOfRows, n, 0 end
    b = first + rows - n
  end
  if n + b - 1 > kLastRow then return kOutOfRows, n, 0 end
  return kTaken, n, b
end

-- In parts: unpack is bounded by Lua's stack.
local function hmget(ns, list)
  if #list <= 900 then return redis.call('HMGET', ns, unpack(list)) end
  local all = {}
  for i = 1, #list, 900 do
    local part = redis.call('HMGET', ns, unpack(list, i, math.min(i + 899, #list)))
    for j = 1, #part do all[#all + 1] = part[j] end
  end
  return all
end
local function hset(ns, list)
  for i = 1, #list, 900 do redis.call('HSET', ns, unpack(list, i, math.min(i + 899, #list))) end
end

local function request(keys, args)
  local ns = keys[1]
  if tonumber(args[1]) ~= kLibraryVersion then
    return answer(kStatusVersion, 0, 0, tostring(kLibraryVersion))
  end
  local op, token, run_id = args[2], args[3], args[5]
  local gen_mine, seen, owed, key_mode, now = struct.unpack('<i8i8c1c1i8', args[4])
  local groups = #args - 6
  -- The earlier layout's own fields come along, so that a namespace of it
  -- is told from an absent one without a command of its own.
  local fields = {'m', 'id', 'rid', 'seq', 'gen'}
  for g = 1, groups do fields[5 + g] = args[6 + g] end
  local got = hmget(ns, fields)
  local meta = got[1]
  if not meta then
    if got[4] or got[5] then return answer(kStatusOldLayout, 0, 0) end
    if op ~= 'create' then return answer(kStatusAbsent, 0, 0) end
    -- TOKEN of a create is "TOKEN TIME", as the identity is kept.
    meta = struct.pack(kMeta, kLayoutVersion, string.byte(key_mode), string.byte(kStateOpen), 0, 0, now)
    got[2] = token
    got[3] = run_id
    redis.call('HSET', ns, 'm', meta, 'id', token, 'rid', run_id)
  end
  if #meta ~= 27 then return answer(kStatusCorrupt, 0, 0, 'the meta field') end
  local layout, mode, state, gen, seq, used = struct.unpack(kMeta, meta)
  if layout ~= kLayoutVersion then return answer(kStatusOldLayout, 0, 0, tostring(layout)) end
  local identity = got[2] or ''
  if op ~= 'take' then
    if string.char(mode) ~= key_mode then return answer(kStatusKeyMode, gen, seq, string.char(mode)) end
    if state == string.byte(kStateWentBack) then return answer(kStatusWentBack, gen, seq) end
    if got[3] ~= run_id and kDurability ~= kDurabilityAlways then return answer(kStatusRestarted, gen, seq) end
    return answer(kStatusDone, gen, seq, struct.pack('<BB', kDurability, mode) .. identity)
  end
  if string.sub(identity, 1, #token) ~= token or string.sub(identity, #token + 1, #token + 1) ~= ' ' then
    return answer(kStatusRecreated, gen, seq)
  end
  if string.char(mode) ~= key_mode then return answer(kStatusKeyMode, gen, seq, string.char(mode)) end
  if state == string.byte(kStateWentBack) then return answer(kStatusWentBack, gen, seq) end
  if seq < seen then
    redis.call('HSET', ns, 'm', struct.pack(kMeta, layout, mode, string.byte(kStateWentBack), gen, seq, used))
    return answer(kStatusWentBack, gen, seq)
  end
  local restarted = got[3] ~= run_id
  if restarted and kDurability ~= kDurabilityAlways then return answer(kStatusRestarted, gen, seq) end
  seq = seq + 1
  if owed == kOwedRewind then
    if gen == gen_mine then gen = gen + 1 end
    gen_mine = gen
  elseif owed == kOwedJoinNewest then
    gen_mine = gen
  end
  local writes = {'m', ''}
  if restarted then
    writes[3] = 'rid'
    writes[4] = run_id
  end
  if gen_mine ~= gen then
    writes[2] = struct.pack(kMeta, layout, mode, state, gen, seq, now)
    hset(ns, writes)
    return answer(kStatusStaleGeneration, gen, seq)
  end

  -- Each group's entries of this generation, by first row; a group with
  -- none is new, and this request fixes its first rows.
  local entries, fresh, dirty = {}, {}, {}
  for g = 1, groups do
    local value = got[5 + g]
    local list = {}
    if value then
      if #value % kEntrySize ~= 0 then return answer(kStatusCorrupt, gen, seq, args[6 + g]) end
      for at = 1, #value, kEntrySize do
        local first, n, rows, egen = struct.unpack(kEntry, value, at)
        if egen == gen then
          if n < first or n > kLastRow + 1 or rows < -1 then
            return answer(kStatusCorrupt, gen, seq, args[6 + g])
          end
          list[first] = {n, rows}
        end
      end
    end
    entries[g] = list
    fresh[g] = next(list) == nil
  end

  local items = #args[6] / kItemSize
  local out, refused = {}, false
  for i = 0, items - 1 do
    local g, first, rows, b, limit = struct.unpack(kItem, args[6], 1 + i * kItemSize)
    g = g + 1
    local c = entries[g][first]
    local a, start, block
    if not c then
      if not fresh[g] then
        a, start, block = kFirstRow, first, 0
      else
        c = {first, rows}
        entries[g][first] = c
        dirty[g] = true
      end
    end
    if c then
      if c[2] ~= rows then
        a, start, block = kRowCount, c[1], 0
      else
        a, start, block = take_block(c[1], first, rows, b, limit == 1)
        if a == kTaken and block > 0 then
          c[1] = start + block
          dirty[g] = true
        end
      end
    end
    if a == kRowCount or a == kFirstRow then refused = true end
    out[i + 1] = {a, start, block}
  end

  writes[2] = struct.pack(kMeta, layout, mode, state, gen, seq, now)
  local parts = {answer(kStatusDone, gen, seq)}
  for i = 1, items do
    local o = out[i]
    if refused and o[1] == kTaken then o = {kNotTaken, o[2], 0} end
    parts[i + 1] = struct.pack('<Bi4i4', o[1], o[2], o[3])
  end
  if not refused then
    for g = 1, groups do
      if dirty[g] then
      local packed = {}
      for first, c in pairs(entries[g]) do packed[#packed + 1] = struct.pack(kEntry, first, c[1], c[2], gen) end
      writes[#writes + 1] = args[6 + g]
      writes[#writes + 1] = table.concat(packed)
      end
    end
  end
  hset(ns, writes)
  return table.concat(parts)
end

redis.register_function('rowpipe_take', request)
redis.register_function{
  function_name = 'rowpipe_version',
  callback = function() return {kLibraryVersion, kDurability} end,
  flags = {'no-writes'}
}
)lua";

}  // namespace

// The order is fixed: Redis reads the engine and the library's name from the first line, and a Lua
// local is visible only below its declaration, so the constants must precede kBody. The durability
// becomes part of the loaded text. request() compares it when the run_id has changed, refusing
// with kStatusRestarted unless it is kDurabilityAlways, and rowpipe_version reports it. A server
// whose persistence settings change therefore keeps the old value until the library is loaded
// again.
std::string cursor_library_source(int durability) { return "#!lua name=rowpipe\n" + constants(durability) + kBody; }

}  // namespace rowpipe::store
