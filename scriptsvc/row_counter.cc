/*
 * Counts the records of delimited text with a small state machine and notes marks, places where a
 * record starts, along the way. RowCounter::feed drops a byte-order mark, sends full 64-byte
 * chunks to a chunk kernel and the remaining bytes to the byte scan; both carry on from the same
 * CsvState, so input may be cut anywhere. A scan ends early when the count reaches due, and the
 * counter then adds the mark and raises due by the stride before it goes on. count_file runs this
 * over a file, in one pass or split into ranges.
 */
#include "row_counter.h"

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "file_system.h"
#include "range_count.h"
#include "row_counter_kernel.h"

namespace scriptsvc {
namespace kernel {

// Returns the bytes taken: n, or fewer when a line end brings the count to due. With due = 1,
// "a\nb" gives 2, and the caller must go on at b with a higher due.
std::size_t scan_bytes(const unsigned char *p, std::size_t n, char delimiter, CsvState &state,
                       std::uint64_t due) noexcept {
    const unsigned char d = static_cast<unsigned char>(delimiter);
    CsvState::Mode mode = state.mode;
    CsvState::Record record = state.record;
    std::uint64_t records = state.records;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if ((c == '\n' || c == '\r') && mode != CsvState::Quoted) {
            // The LF of a CRLF ends an empty record: CRLF counts once.
            records += record == CsvState::Content ? 1 : 0;
            record = CsvState::Empty;
            mode = CsvState::FieldStart;
            if (records == due) [[unlikely]] {
                n = i + 1;
                break;
            }
            continue;
        }
        // Any other byte makes the record count, a lone delimiter included: ",\n" is one record,
        // "\n" none. Line ends inside quotes also come here, as data.
        record = CsvState::Content;
        switch (mode) {
            case CsvState::FieldStart:
                // The quote is tested before the delimiter, so with a quote as delimiter one at a
                // field start still opens a quoted field.
                mode = c == '"' ? CsvState::Quoted : (c == d ? CsvState::FieldStart : CsvState::Unquoted);
                break;
            case CsvState::Unquoted:
                if (c == d) mode = CsvState::FieldStart;
                break;
            case CsvState::Quoted:
                if (c == '"') mode = CsvState::QuoteInQuoted;
                break;
            case CsvState::QuoteInQuoted:
                // A second quote is the doubled "" and the field stays quoted. Any other byte
                // makes the rest unquoted, so in "ab"c"d the third quote is data and opens
                // nothing.
                mode = c == '"' ? CsvState::Quoted : (c == d ? CsvState::FieldStart : CsvState::Unquoted);
                break;
        }
    }
    state.mode = mode;
    state.record = record;
    state.records = records;
    return n;
}

namespace {

// Bit i of the result is the xor of bits 0 to i of x, each step doubling the span covered. Quotes
// at bits 1 and 5 (0x22) give 0x1E: set from the opening quote up to just before the closing one.
std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Bit 7 of each byte of word set where that byte equals the byte of ones
// times c; exact (no carries between bytes).
std::uint64_t equal_bytes(std::uint64_t word, std::uint64_t pattern) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t t = word ^ pattern;
    // An equal byte is 0 in t: 0 + 0x7F leaves bit 7 clear, and the inversion sets it. Any other
    // byte has bit 7 set by the sum or by t itself. The sum is at most 0xFE, so nothing carries
    // over.
    return ~(((t & low7) + low7) | t) & ~low7;
}

// The 8 high bits of the bytes of x, in byte order, as 8 low bits.
unsigned gather_high_bits(std::uint64_t x) {
    // The product moves the bit of byte k to bit 56 + k, and no two partial products meet, so no
    // carry disturbs the top byte. High bits set in bytes 0 and 2 give 5.
    return static_cast<unsigned>((((x >> 7) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

// The 8 words of a chunk, the byte at the lowest address lowest whatever
// the machine.
struct Words {
    std::uint64_t w[8];
};

Words load_words(const unsigned char *p) {
    Words out;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.w, p, 64);
    } else {
        for (unsigned i = 0; i < 8; ++i) {
            out.w[i] = 0;
            for (unsigned b = 0; b < 8; ++b) out.w[i] |= std::uint64_t{p[8 * i + b]} << (8 * b);
        }
    }
    return out;
}

// Bit i set where byte i of the chunk equals the byte of pattern.
std::uint64_t byte_mask(const Words &words, std::uint64_t pattern) {
    std::uint64_t m = 0;
    // Word i fills bits 8i to 8i + 7. The widening comes before the shift, which reaches 56 and
    // would be undefined on a 32-bit unsigned.
    for (unsigned i = 0; i < 8; ++i) m |= std::uint64_t{gather_high_bits(equal_bytes(words.w[i], pattern))} << (8 * i);
    return m;
}

// Whether the chunk holds the byte of pattern: one test of the or of its
// words' byte compares.
bool holds_byte(const Words &words, std::uint64_t pattern) {
    std::uint64_t any = 0;
    for (unsigned i = 0; i < 8; ++i) any |= equal_bytes(words.w[i], pattern);
    return any != 0;
}

// Bit i set where byte i of the chunk is either byte: one gather for both.
std::uint64_t byte_mask2(const Words &words, std::uint64_t pattern1, std::uint64_t pattern2) {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < 8; ++i)
        m |= std::uint64_t{gather_high_bits(equal_bytes(words.w[i], pattern1) | equal_bytes(words.w[i], pattern2))}
             << (8 * i);
    return m;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

struct PortableBits {
    static int popcount(std::uint64_t x) { return popcount_swar(x); }
    static std::uint64_t prefix_xor(std::uint64_t x) { return kernel::prefix_xor(x); }
};

}  // namespace

// Returns the chunks taken and stops after the chunk that holds a mark, not at the mark itself. A
// mark at bit 5 of the third chunk gives 3 and mark_end = 134; 0 means no mark. chunks must be at
// least 1, since the last byte taken is read at the end.
std::size_t scan_chunks_portable(const unsigned char *p, std::size_t chunks, char delimiter, CsvState &state,
                                 std::uint64_t due, std::size_t &mark_end) noexcept {
    mark_end = 0;
    int mark_bit = -1;
    ChunkCarry carry = carry_from_state(state);
    const std::uint64_t quote = kOnes * '"';
    const std::uint64_t lf = kOnes * '\n';
    const std::uint64_t cr = kOnes * '\r';
    const std::uint64_t delim = kOnes * static_cast<unsigned char>(delimiter);
    std::size_t done = 0;
    while (done < chunks) {
        const Words words = load_words(p + 64 * done);
        const std::uint64_t breaks = byte_mask2(words, lf, cr);
        if (!holds_byte(words, quote)) {
            // Without quotes in the chunk only its last byte matters as a delimiter: it decides
            // whether the next chunk begins at a field start.
            const std::uint64_t d63 = equal_bytes(words.w[7], delim) >> 63;
            step_plain_chunk<PortableBits>(breaks, d63, carry, due, mark_bit);
        } else {
            step_quoted_chunk<PortableBits>(byte_mask(words, quote), breaks, byte_mask(words, delim), carry, due,
                                            mark_bit);
        }
        ++done;
        if (mark_bit >= 0) {
            mark_end = 64 * (done - 1) + static_cast<std::size_t>(mark_bit) + 1;
            break;
        }
    }
    state = state_from_carry(carry, p[64 * done - 1], delimiter);
    return done;
}

}  // namespace kernel

namespace {

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

RowCounter::RowCounter(char delimiter, RowKernel kernel, RecordIndex *index, std::uint64_t stride) noexcept
    : RowCounter(delimiter, kernel, CsvState(), 0, index, stride, stride) {
    started_ = false;
}

// Starts in the middle of a file: offset is the place in the file of the first byte fed, and a
// byte-order mark there is data. Without an index due_ becomes kNoMark, because add_mark must not
// run with a null index_.
RowCounter::RowCounter(char delimiter, RowKernel kernel, const CsvState &start, std::uint64_t offset,
                       RecordIndex *index, std::uint64_t due, std::uint64_t stride) noexcept
    : state_(start),
      delimiter_(delimiter),
      kernel_(kernel),
      index_(index),
      stride_(stride),
      due_(index ? due : kernel::kNoMark),
      offset_(offset),
      started_(true) {
    // Settled once here, so scan can call the AVX2 kernel without asking again whether the machine
    // has it.
    if (kernel_ == RowKernel::Best || kernel_ == RowKernel::Avx2)
        kernel_ = avx2_kernel_available() ? RowKernel::Avx2 : RowKernel::Portable;
}

// end counts from the piece being scanned, so this must run before offset_ moves past that piece.
void RowCounter::add_mark(std::size_t end) {
    index_->marks.push_back(RecordMark{offset_ + end, due_});
    due_ += stride_;
}

void RowCounter::scan_scalar(const unsigned char *p, std::size_t n) {
    while (n > 0) {
        const std::size_t done = kernel::scan_bytes(p, n, delimiter_, state_, due_);
        // The bytes taken cannot tell a stop from a full scan when the line end is the last byte,
        // so the state is asked instead. add_mark raises due_, which keeps one count from giving
        // two marks.
        if (state_.records == due_ && state_.record == CsvState::Empty) add_mark(done);
        p += done;
        n -= done;
        offset_ += done;
    }
}

void RowCounter::scan(const unsigned char *p, std::size_t n) {
    if (kernel_ != RowKernel::Scalar && kernel::chunk_delimiter_ok(delimiter_)) {
        auto chunks_fn = kernel_ == RowKernel::Avx2 ? kernel::scan_chunks_avx2 : kernel::scan_chunks_portable;
        while (n >= 64) {
            std::size_t mark_end = 0;
            const std::size_t done = chunks_fn(p, n / 64, delimiter_, state_, due_, mark_end);
            if (mark_end != 0) add_mark(mark_end);
            p += 64 * done;
            n -= 64 * done;
            offset_ += 64 * done;
        }
    }
    scan_scalar(p, n);
}

void RowCounter::feed(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t n = bytes.size();
    while (!started_ && n > 0) {
        if (*p == kByteOrderMark[bom_seen_]) {
            ++p;
            --n;
            ++offset_;
            started_ = ++bom_seen_ == sizeof kByteOrderMark;
        } else {
            // Not a byte-order mark after all: what matched of it is data.
            started_ = true;
            // The matched bytes may lie in an earlier piece, so they are scanned from the
            // constant, and offset_ steps back because scan adds them again. For EF BB x it goes
            // from 2 to 0 and back to 2.
            offset_ -= bom_seen_;
            scan(kByteOrderMark, bom_seen_);
        }
    }
    scan(p, n);
}

std::uint64_t RowCounter::records() const noexcept {
    // Works on a copy, so more may be fed afterwards. Input that ends inside a byte-order mark is
    // data: a file of just EF BB has one record.
    CsvState last = state_;
    if (!started_) kernel::scan_bytes(kByteOrderMark, bom_seen_, delimiter_, last);
    return last.records + (last.record == CsvState::Content ? 1 : 0);
}

std::uint64_t count_records(std::string_view text, char delimiter, RowKernel kernel) noexcept {
    RowCounter counter(delimiter, kernel);
    counter.feed(text);
    return counter.records();
}

std::optional<FileCount> count_file(const std::string &native_path, char delimiter, const CountOptions &options) {
    std::optional<FileCount> out(std::in_place);
    SequentialFile file;
    if (!file.open(native_path, &out->stamp)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(out->stamp.size);
    // Places given in split_at force the ranges whatever the file's size; threads alone do so only
    // from split_bytes on.
    if (!options.split_at.empty() || (options.threads > 1 && size >= options.split_bytes)) {
        const std::vector<std::uint64_t> starts = range_starts(file, size, options);
        if (starts.empty() || !count_in_ranges(file, size, starts, delimiter, options, *out)) return std::nullopt;
        return out;
    }
    // Rounded up to whole chunks, 100 to 128 and 0 to 64, so a full block leaves no tail for the
    // slower byte scan.
    const std::size_t block_size = options.block_size < 64 ? 64 : (options.block_size + 63) / 64 * 64;
    const PageBlock block(block_size);
    RowCounter counter(delimiter, options.kernel, &out->index);
    for (;;) {
        const std::ptrdiff_t n = file.read(block.get(), block_size);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        counter.feed(std::string_view(block.get(), static_cast<std::size_t>(n)));
    }
    out->records = counter.records();
    out->index.marks.shrink_to_fit();
    return out;
}

std::optional<std::uint64_t> count_file_records(const std::string &native_path, char delimiter, std::size_t block_size,
                                                RowKernel kernel, RecordIndex *index) {
    CountOptions options;
    options.block_size = block_size;
    options.kernel = kernel;
    std::optional<FileCount> counted = count_file(native_path, delimiter, options);
    if (!counted) return std::nullopt;
    // Written only after a successful count; on failure the caller's index stays as it was.
    if (index) *index = std::move(counted->index);
    return counted->records;
}

int rows_from_records(std::uint64_t records, bool header) noexcept {
    // The test for 0 keeps an empty file at 0 rows, where the unsigned count would wrap around.
    if (header && records > 0) --records;
    return records > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(records);
}

}  // namespace scriptsvc
