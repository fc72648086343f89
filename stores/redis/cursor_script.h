// The server-side script of the Redis cursor store. It is the store's copy
// of the library's block rule (take_block): the equivalence test runs one
// table of cases through both.
#ifndef ROWPIPE_CURSOR_SCRIPT_H
#define ROWPIPE_CURSOR_SCRIPT_H

namespace rowpipe::store {

// KEYS[1]: the namespace's hash. Its fields: gen (the generation), seq (the
// request sequence), lost (set once it went backwards), and per cursor
// FIELD..":n" (next row), FIELD..":r" (the row count that made it) and
// FIELD..":g" (its generation). One hash per namespace, so that a request
// costs two commands inside the server however many items it has.
// ARGV[1]: "join" or "take"; ARGV[2]: the caller's generation; ARGV[3]: the
// highest request sequence the caller has seen; ARGV[4]: "1" rewind owed,
// "2" join the newest generation, "0" neither; then five per item: cursor
// field, first row, row count, block, "1" with the row limit.
// Answers {status, generation, sequence, then answer, start, block per
// item}; status 0 done, 1 the caller's generation is old (it must rewind),
// 2 the namespace went backwards (refused from now on).
inline constexpr char kCursorScript[] = R"lua(
local ns = KEYS[1]
local items = (#ARGV - 4) / 5
local fields = {'gen', 'seq', 'lost'}
for i = 0, items - 1 do
  local f = ARGV[5 + i * 5]
  fields[#fields + 1] = f .. ':n'
  fields[#fields + 1] = f .. ':r'
  fields[#fields + 1] = f .. ':g'
end
-- In parts: unpack is bounded by Lua's stack.
local function hmget(list)
  local all = {}
  for i = 1, #list, 900 do
    local part = redis.call('HMGET', ns, unpack(list, i, math.min(i + 899, #list)))
    for j = 1, #part do all[#all + 1] = part[j] end
  end
  return all
end
local function hset(list)
  for i = 1, #list, 900 do redis.call('HSET', ns, unpack(list, i, math.min(i + 899, #list))) end
end
local got = hmget(fields)
local gen = tonumber(got[1] or '0')
local seq = tonumber(got[2] or '0')
if got[3] then return {2, gen, seq} end
if seq < tonumber(ARGV[3]) then
  redis.call('HSET', ns, 'lost', '1')
  return {2, gen, seq}
end
if ARGV[1] == 'join' then return {0, gen, seq} end
seq = seq + 1
local writes = {'seq', seq}
local mine = tonumber(ARGV[2])
if ARGV[4] == '1' then
  if gen == mine then
    gen = gen + 1
    writes[#writes + 1] = 'gen'
    writes[#writes + 1] = gen
  end
  mine = gen
elseif ARGV[4] == '2' then
  mine = gen
end
if mine ~= gen then
  hset(writes)
  return {1, gen, seq}
end

local last_row = 2147483646
local function take_block(n, first, rows, b, limit)
  if b < 0 then return 2, n, 0 end
  if limit and rows >= 0 and n + b - 1 > first + rows - 1 then
    if n >= first + rows then return 1, n, 0 end
    b = first + rows - n
  end
  if n + b - 1 > last_row then return 1, n, 0 end
  return 0, n, b
end

-- Cursors as this request leaves them, so that items of one cursor draw
-- one after the other.
local cursors = {}
local out = {0, gen, seq}
for i = 0, items - 1 do
  local a = 5 + i * 5
  local f = ARGV[a]
  local first = tonumber(ARGV[a + 1])
  local rows = tonumber(ARGV[a + 2])
  local b = tonumber(ARGV[a + 3])
  local c = cursors[f]
  if not c then
    local n = got[4 + i * 3]
    if n and tonumber(got[6 + i * 3]) == gen then
      c = {tonumber(n), tonumber(got[5 + i * 3])}
    else
      c = {first, rows, fresh = true}
    end
    cursors[f] = c
  end
  local answer, start, block
  if c[2] ~= rows then
    answer, start, block = 3, c[1], 0
  else
    answer, start, block = take_block(c[1], first, rows, b, ARGV[a + 4] == '1')
  end
  if answer == 0 then
    c[1] = start + block
    c.fresh = nil
    writes[#writes + 1] = f .. ':n'
    writes[#writes + 1] = c[1]
    writes[#writes + 1] = f .. ':r'
    writes[#writes + 1] = rows
    writes[#writes + 1] = f .. ':g'
    writes[#writes + 1] = gen
  end
  out[#out + 1] = answer
  out[#out + 1] = start
  out[#out + 1] = block
end
hset(writes)
return out
)lua";

}  // namespace rowpipe::store

#endif
