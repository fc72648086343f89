// The machine's limit for counting: LF bytes counted on THREADS threads,
// each reading its own part of the file with pread in 256 KiB blocks, with
// no grammar at all. Prints the count.
//
//   newline_count FILE THREADS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

// LF bytes, counted in byte counters that the compiler turns into vector
// compares (std::count stays a byte at a time here).
std::uint64_t count_lf(const unsigned char *p, std::size_t size) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size;) {
        const std::size_t end = i + 255 < size ? i + 255 : size;
        unsigned char run = 0;
        for (; i < end; ++i) run = static_cast<unsigned char>(run + (p[i] == '\n'));
        n += run;
    }
    return n;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: newline_count FILE THREADS\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const unsigned threads = std::max(1u, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    constexpr std::size_t kBlock = 256 << 10;
    std::vector<std::uint64_t> counts(threads, 0);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            // Page-aligned, as the counter's: the system copies into a buffer
            // at an odd offset several times slower.
            std::unique_ptr<char, decltype(&std::free)> block(static_cast<char *>(std::aligned_alloc(4096, kBlock)),
                                                              &std::free);
            const std::uint64_t begin = size / threads * t;
            const std::uint64_t end = t + 1 == threads ? size : size / threads * (t + 1);
            std::uint64_t n = 0;
            for (std::uint64_t at = begin; at < end;) {
                const ssize_t got =
                    ::pread(fd, block.get(), std::min<std::uint64_t>(kBlock, end - at), static_cast<off_t>(at));
                if (got <= 0) break;
                n += count_lf(reinterpret_cast<const unsigned char *>(block.get()), static_cast<std::size_t>(got));
                at += static_cast<std::uint64_t>(got);
            }
            counts[t] = n;
        });
    for (std::thread &t : running) t.join();
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) total += n;
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
