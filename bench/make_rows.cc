// Writes a delimited data file of about the given size for the row-counting
// benchmark: a header and records of four fields, one record in twenty with
// a quoted field that holds a line break. Records end with LF, CRLF or a
// lone CR (ENDS: lf, the default, crlf or cr); the quoted line break is the
// same. Prints the number of data rows.
//
//   make_rows FILE BYTES [ENDS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    const char *ends = argc == 4 ? argv[3] : "lf";
    const char *eol = std::strcmp(ends, "lf") == 0     ? "\n"
                      : std::strcmp(ends, "crlf") == 0 ? "\r\n"
                      : std::strcmp(ends, "cr") == 0   ? "\r"
                                                       : nullptr;
    if ((argc != 3 && argc != 4) || eol == nullptr) {
        std::fprintf(stderr, "usage: make_rows FILE BYTES [lf|crlf|cr]\n");
        return 2;
    }
    const unsigned long long target = std::strtoull(argv[2], nullptr, 10);
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string block = std::string("id,name,comment,amount") + eol;
    unsigned long long written = 0;
    std::uint64_t rows = 0;
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    while (written + block.size() < target) {
        const std::uint32_t r = next();
        block += std::to_string(rows + 1);
        block += ",user";
        block += std::to_string(r % 100000);
        if ((r >> 8) % 20 == 0)
            block += std::string(",\"first line") + eol + "second \"\"quoted\"\" line\",";
        else
            block += ",plain comment text number " + std::to_string((r >> 12) % 1000) + ",";
        block += std::to_string((r >> 4) % 10000);
        block += ".50";
        block += eol;
        ++rows;
        if (block.size() >= (1u << 20)) {
            written += std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    written += std::fwrite(block.data(), 1, block.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(rows));
    return 0;
}
