// The server-side script of the Redis cursor store. It is the store's copy
// of the library's block rule (take_block): the equivalence test runs one
// table of cases through both.
#ifndef ROWPIPE_CURSOR_SCRIPT_H
#define ROWPIPE_CURSOR_SCRIPT_H

namespace rowpipe::store {

// KEYS[1]: the namespace record (hash: gen, seq, lost); KEYS[2..]: one
// cursor hash per item (n: next row, r: the row count that made it, g: its
// generation).
// ARGV[1]: "join" or "take"; ARGV[2]: the caller's generation; ARGV[3]: the
// highest request sequence the caller has seen; ARGV[4]: "1" rewind owed,
// "2" join the newest generation, "0" neither; then four per item: first
// row, row count, block, "1" with the row limit.
// Answers {status, generation, sequence, then answer, start, block per
// item}; status 0 done, 1 the caller's generation is old (it must rewind),
// 2 the namespace went backwards (refused from now on).
inline constexpr char kCursorScript[] = R"lua(
local meta = KEYS[1]
local state = redis.call('HMGET', meta, 'gen', 'seq', 'lost')
local gen = tonumber(state[1] or '0')
local seq = tonumber(state[2] or '0')
if state[3] then return {2, gen, seq} end
if seq < tonumber(ARGV[3]) then
  redis.call('HSET', meta, 'lost', '1')
  return {2, gen, seq}
end
if ARGV[1] == 'join' then return {0, gen, seq} end
seq = redis.call('HINCRBY', meta, 'seq', 1)
local mine = tonumber(ARGV[2])
if ARGV[4] == '1' then
  if gen == mine then gen = redis.call('HINCRBY', meta, 'gen', 1) end
  mine = gen
elseif ARGV[4] == '2' then
  mine = gen
end
if mine ~= gen then return {1, gen, seq} end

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

local out = {0, gen, seq}
for i = 2, #KEYS do
  local a = 5 + (i - 2) * 4
  local first = tonumber(ARGV[a])
  local rows = tonumber(ARGV[a + 1])
  local b = tonumber(ARGV[a + 2])
  local cursor = redis.call('HMGET', KEYS[i], 'n', 'r', 'g')
  local n, made_with = first, rows
  if cursor[1] and tonumber(cursor[3]) == gen then
    n = tonumber(cursor[1])
    made_with = tonumber(cursor[2])
  end
  local answer, start, block
  if made_with ~= rows then
    answer, start, block = 3, n, 0
  else
    answer, start, block = take_block(n, first, rows, b, ARGV[a + 3] == '1')
  end
  if answer == 0 then
    redis.call('HSET', KEYS[i], 'n', start + block, 'r', rows, 'g', gen)
  end
  out[#out + 1] = answer
  out[#out + 1] = start
  out[#out + 1] = block
end
return out
)lua";

}  // namespace rowpipe::store

#endif
