// The 64-byte chunk step shared by the vector kernels of the row counter.
//
// A chunk is described by bit masks (bit i for byte i): quotes, line feeds,
// carriage returns, delimiters. Quote state follows the parity of the quotes
// seen (a prefix XOR of the quote mask), which matches the grammar as long as
// every quote that opens by parity stands at a field start or right after a
// quote (the second of ""). The first quote that does not is a quote inside
// an unquoted field, a literal; such a chunk is refused and the caller scans
// it byte by byte. A record is counted at each CR or LF outside quotes that
// does not follow a CR or LF: the LF of a CRLF, like any line end after a
// line end, ends an empty record. That test needs no quote state of the byte
// before: a byte inside quotes and the next one outside are never both CR or
// LF, since only a quote changes the state.
#ifndef ROWPIPE_SCRIPTSVC_ROW_COUNTER_KERNEL_H
#define ROWPIPE_SCRIPTSVC_ROW_COUNTER_KERNEL_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "row_counter.h"

#if defined(__GNUC__)
#define SCRIPTSVC_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SCRIPTSVC_ALWAYS_INLINE inline
#endif

namespace scriptsvc::kernel {

struct ChunkMasks {
    std::uint64_t quote;
    std::uint64_t lf;
    std::uint64_t cr;
    std::uint64_t delimiter;
};

// What a chunk needs of the bytes before it.
struct ChunkCarry {
    std::uint64_t in_quote;  // all ones inside a quoted field
    std::uint64_t open_ok;   // bit 0: a quote at byte 0 that opens is valid
    std::uint64_t break1;    // bit 0: byte -1 was a CR or LF (or there is none)
    std::uint64_t records;
};

// The finished-record count of no mark: scans never stop for one.
inline constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

// Scans whole 64-byte chunks until one is refused, or until the chunk in
// which the finished-record count reaches due (a record mark falls there):
// then *mark_end is the number of bytes from p to just past the line end
// that finished record due. Returns the chunks done and leaves state after
// them; *mark_end is 0 when no mark fell. chunks must be at least 1.
std::size_t scan_chunks_portable(const unsigned char *p, std::size_t chunks, char delimiter, CsvState &state,
                                 std::uint64_t due, std::size_t &mark_end) noexcept;
std::size_t scan_chunks_avx2(const unsigned char *p, std::size_t chunks, char delimiter, CsvState &state,
                             std::uint64_t due, std::size_t &mark_end) noexcept;

// Scans bytes one by one: the reference grammar. Stops just past the line
// end at which the finished-record count reaches due; returns the bytes
// scanned (n when it did not stop).
std::size_t scan_bytes(const unsigned char *p, std::size_t n, char delimiter, CsvState &state,
                       std::uint64_t due = kNoMark) noexcept;

// Whether the chunk kernels handle this delimiter (a quote or a line break
// as delimiter is left to scan_bytes).
constexpr bool chunk_delimiter_ok(char delimiter) { return delimiter != '"' && delimiter != '\n' && delimiter != '\r'; }

// Inlined into the AVX2 kernel, this becomes one popcnt instruction there.
SCRIPTSVC_ALWAYS_INLINE int popcount64(std::uint64_t x) {
#if defined(__GNUC__)
    return __builtin_popcountll(x);
#else
    return std::popcount(x);
#endif
}

SCRIPTSVC_ALWAYS_INLINE ChunkCarry carry_from_state(const CsvState &s) {
    ChunkCarry c;
    c.in_quote = s.mode == CsvState::Quoted ? ~std::uint64_t{0} : 0;
    c.open_ok = (s.mode == CsvState::FieldStart || s.mode == CsvState::QuoteInQuoted) ? 1 : 0;
    c.break1 = s.record == CsvState::Empty ? 1 : 0;
    c.records = s.records;
    return c;
}

// The state after a chunk that ended with byte b63, given its carry.
SCRIPTSVC_ALWAYS_INLINE CsvState state_from_carry(const ChunkCarry &c, unsigned char b63, char delimiter) {
    CsvState s;
    s.records = c.records;
    if (c.in_quote) {
        s.mode = CsvState::Quoted;
        s.record = CsvState::Content;
        return s;
    }
    const unsigned char d = static_cast<unsigned char>(delimiter);
    if (b63 == '"')
        s.mode = CsvState::QuoteInQuoted;
    else if (b63 == d || b63 == '\n' || b63 == '\r')
        s.mode = CsvState::FieldStart;
    else
        s.mode = CsvState::Unquoted;
    s.record = (b63 == '\n' || b63 == '\r') ? CsvState::Empty : CsvState::Content;
    return s;
}

// A chunk without quotes needs of its delimiters only whether its last byte
// is one: the mask with just that bit.
SCRIPTSVC_ALWAYS_INLINE std::uint64_t delimiter_at_end(const unsigned char *chunk, unsigned char d) {
    return chunk[63] == d ? std::uint64_t{1} << 63 : 0;
}

// Bit place of the n-th (from 1) set bit of x; x has at least n set bits.
inline int nth_set_bit(std::uint64_t x, std::uint64_t n) {
    for (; n > 1; --n) x &= x - 1;
    return std::countr_zero(x);
}

// One chunk. m.delimiter may hold only bit 63 when m.quote is 0.
// prefix is the prefix XOR of m.quote (bit i: parity of quotes at
// 0..i). Returns false, leaving c untouched, when the chunk is refused.
// mark_bit becomes the byte of the line end at which the finished-record
// count reaches due, when it does in this chunk (at most once: a chunk ends
// at most 32 records).
SCRIPTSVC_ALWAYS_INLINE bool step_chunk(const ChunkMasks &m, std::uint64_t prefix, ChunkCarry &c, std::uint64_t due,
                                        int &mark_bit) {
    const std::uint64_t inside = prefix ^ c.in_quote;
    const std::uint64_t breaks = m.lf | m.cr;
    const std::uint64_t opener_before = m.delimiter | breaks | m.quote;
    if (m.quote) {
        const std::uint64_t opening = m.quote & inside;
        if (opening & ~((opener_before << 1) | c.open_ok)) return false;
    }
    const std::uint64_t after_break = (breaks << 1) | c.break1;
    const std::uint64_t ends = breaks & ~inside & ~after_break;
    const auto ended = static_cast<std::uint64_t>(popcount64(ends));
    if (c.records + ended >= due) [[unlikely]]
        mark_bit = nth_set_bit(ends, due - c.records);
    c.records += ended;
    c.in_quote = std::uint64_t{0} - (inside >> 63);
    c.open_ok = opener_before >> 63;
    c.break1 = breaks >> 63;
    return true;
}

}  // namespace scriptsvc::kernel

#endif
