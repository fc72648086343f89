// Writes a delimited data file of about the given size for the row-counting
// benchmark, with a header record, and prints the number of data rows.
// Shapes:
//   lf, crlf, cr  the bench file: records of four fields, one in twenty with
//                 a quoted field that holds a line break; records (and the
//                 quoted line break) end with LF, CRLF or a lone CR
//   short         records of about 12 bytes
//   long          records of about 600 bytes
//   quoted        every field quoted, most holding line breaks and ""
//   literal       a quote inside an unquoted field in every record (ab"c)
//
//   make_rows FILE BYTES [SHAPE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint32_t seed = 12345;
std::uint32_t next() { return seed = seed * 1664525u + 1013904223u; }

void bench_record(std::string &block, std::uint64_t row, const char *eol) {
    const std::uint32_t r = next();
    block += std::to_string(row);
    block += ",user";
    block += std::to_string(r % 100000);
    if ((r >> 8) % 20 == 0)
        block += std::string(",\"first line") + eol + "second \"\"quoted\"\" line\",";
    else
        block += ",plain comment text number " + std::to_string((r >> 12) % 1000) + ",";
    block += std::to_string((r >> 4) % 10000);
    block += ".50";
    block += eol;
}

void short_record(std::string &block, std::uint64_t row) {
    block += std::to_string(row);
    block += ",u";
    block += std::to_string(next() % 1000);
    block += '\n';
}

void long_record(std::string &block, std::uint64_t row) {
    const std::uint32_t r = next();
    block += std::to_string(row);
    for (int field = 0; field < 12; ++field) {
        block += ",field text of some length, number ";
        block += std::to_string((r >> field) % 100000);
        block.append(8 + (r >> (field + 3)) % 8, 'x');
    }
    block += '\n';
}

void quoted_record(std::string &block, std::uint64_t row) {
    const std::uint32_t r = next();
    block += "\"" + std::to_string(row) + "\",\"line one\nline two \"\"";
    block += std::to_string(r % 1000);
    block += "\"\"\",\"a\r\nb\",\"";
    block += (r >> 10) % 2 ? "no break" : "one\nbreak";
    block += "\"\n";
}

void literal_record(std::string &block, std::uint64_t row) {
    block += std::to_string(row);
    block += ",ab\"c";
    block += std::to_string(next() % 1000);
    block += ",plain text,7.50\n";
}

}  // namespace

int main(int argc, char **argv) {
    const char *shape = argc == 4 ? argv[3] : "lf";
    const char *eol = std::strcmp(shape, "crlf") == 0 ? "\r\n" : std::strcmp(shape, "cr") == 0 ? "\r" : "\n";
    const char *const shapes[] = {"lf", "crlf", "cr", "short", "long", "quoted", "literal"};
    bool known = false;
    for (const char *s : shapes) known = known || std::strcmp(s, shape) == 0;
    if ((argc != 3 && argc != 4) || !known) {
        std::fprintf(stderr, "usage: make_rows FILE BYTES [lf|crlf|cr|short|long|quoted|literal]\n");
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
    while (written + block.size() < target) {
        const std::uint64_t row = rows + 1;
        if (std::strcmp(shape, "short") == 0)
            short_record(block, row);
        else if (std::strcmp(shape, "long") == 0)
            long_record(block, row);
        else if (std::strcmp(shape, "quoted") == 0)
            quoted_record(block, row);
        else if (std::strcmp(shape, "literal") == 0)
            literal_record(block, row);
        else
            bench_record(block, row, eol);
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
