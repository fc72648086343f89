// The 64-byte chunk step shared by the vector kernels of the row counter.
//
// A chunk is described by bit masks (bit i for byte i): quotes, line ends
// (CR or LF: the counting never needs to tell them apart) and delimiters.
// Quote state follows the parity of the quotes seen (a prefix XOR of the
// quote mask). That matches the grammar as long as every quote that opens by
// parity stands at a field start or right after a kept quote (the second of
// ""); a quote that opens by parity anywhere else is a literal, data of an
// unquoted field: it is dropped from the quote mask, the first such quote at
// a time, and the parity of every byte from it on flips. So no chunk needs
// the byte-by-byte scanner.
//
// A record is counted at each line end outside quotes that does not follow
// a line end: the LF of a CRLF, like any line end after a line end, ends an
// empty record. That test needs no quote state of the byte before: a byte
// inside quotes and the next one outside are never both line ends, since
// only a quote changes the state.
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

// What a chunk needs of the bytes before it.
struct ChunkCarry {
    std::uint64_t in_quote;  // all ones inside a quoted field
    std::uint64_t open_ok;   // bit 0: a quote at byte 0 that opens is valid
    std::uint64_t break1;    // bit 0: byte -1 was a CR or LF (or there is none)
    std::uint64_t records;
};

// The finished-record count of no mark: scans never stop for one.
inline constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

// Scans whole 64-byte chunks, or up to the chunk in which the
// finished-record count reaches due (a record mark falls there): then
// *mark_end is the number of bytes from p to just past the line end that
// finished record due. Returns the chunks done and leaves state after them;
// mark_end is 0 when no mark fell. chunks must be at least 1.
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

// A SWAR population count, for the portable kernel: built for any x86-64
// (or other) processor, __builtin_popcountll is a call into the compiler's
// library there, slower than this.
SCRIPTSVC_ALWAYS_INLINE int popcount_swar(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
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
    if (b63 == '"')  // a kept quote outside quotes closed a field; a dropped one is data
        s.mode = c.open_ok ? CsvState::QuoteInQuoted : CsvState::Unquoted;
    else if (b63 == d || b63 == '\n' || b63 == '\r')
        s.mode = CsvState::FieldStart;
    else
        s.mode = CsvState::Unquoted;
    s.record = (b63 == '\n' || b63 == '\r') ? CsvState::Empty : CsvState::Content;
    return s;
}

// Bit place of the n-th (from 1) set bit of x; x has at least n set bits.
inline int nth_set_bit(std::uint64_t x, std::uint64_t n) {
    for (; n > 1; --n) x &= x - 1;
    return std::countr_zero(x);
}

// The bit operations of a kernel: Bits::popcount(x) and Bits::prefix_xor(x)
// (bit i: the parity of the set bits of x at 0..i), as one instruction each
// in the AVX2 kernel and as shifts and masks in the portable one.

// Counts the records that end in a chunk whose quote state is known: inside
// is the mask of bytes inside quotes. mark_bit becomes the byte of the line
// end at which the finished-record count reaches due, when it does here (at
// most once: a chunk ends at most 32 records).
template <typename Bits>
SCRIPTSVC_ALWAYS_INLINE void count_ends(std::uint64_t breaks, std::uint64_t inside, ChunkCarry &c, std::uint64_t due,
                                        int &mark_bit) {
    const std::uint64_t ends = breaks & ~inside & ~((breaks << 1) | c.break1);
    const auto ended = static_cast<std::uint64_t>(Bits::popcount(ends));
    if (c.records + ended >= due) [[unlikely]]
        mark_bit = nth_set_bit(ends, due - c.records);
    c.records += ended;
    c.break1 = breaks >> 63;
}

// A chunk without quotes: the state inside it is the state before it.
// delimiter63 is 1 when its last byte is the delimiter; it matters only when
// the next chunk may start with a quote.
template <typename Bits>
SCRIPTSVC_ALWAYS_INLINE void step_plain_chunk(std::uint64_t breaks, std::uint64_t delimiter63, ChunkCarry &c,
                                              std::uint64_t due, int &mark_bit) {
    count_ends<Bits>(breaks, c.in_quote, c, due, mark_bit);
    c.open_ok = (breaks >> 63) | delimiter63;
}

// A chunk with quotes. Dropping a literal flips the parity of every byte
// from it on, which needs no new prefix XOR.
template <typename Bits>
SCRIPTSVC_ALWAYS_INLINE void step_quoted_chunk(std::uint64_t quote, std::uint64_t breaks, std::uint64_t delimiter,
                                               ChunkCarry &c, std::uint64_t due, int &mark_bit) {
    const std::uint64_t openers = delimiter | breaks;  // after these a quote opens a field
    std::uint64_t inside = Bits::prefix_xor(quote) ^ c.in_quote;
    for (;;) {
        const std::uint64_t literal = quote & inside & ~(((openers | quote) << 1) | c.open_ok);
        if (literal == 0) break;
        const std::uint64_t first = literal & (std::uint64_t{0} - literal);
        quote ^= first;
        inside ^= std::uint64_t{0} - first;
    }
    count_ends<Bits>(breaks, inside, c, due, mark_bit);
    c.in_quote = std::uint64_t{0} - (inside >> 63);
    c.open_ok = (openers | quote) >> 63;
}

}  // namespace scriptsvc::kernel

#endif
