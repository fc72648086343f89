// Writes a delimited data file of about the given size for the row-counting
// benchmark: a header and records of four fields, one record in twenty with
// a quoted field that holds a line break. Prints the number of data rows.
//
//   make_rows FILE BYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_rows FILE BYTES\n");
        return 2;
    }
    const unsigned long long target = std::strtoull(argv[2], nullptr, 10);
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string block = "id,name,comment,amount\n";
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
            block += ",\"first line\nsecond \"\"quoted\"\" line\",";
        else
            block += ",plain comment text number " + std::to_string((r >> 12) % 1000) + ",";
        block += std::to_string((r >> 4) % 10000);
        block += ".50\n";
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
