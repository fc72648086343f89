// What rowpipe serve counts, in the Prometheus text format: rows handed out
// and rows left per script and parameter, requests by endpoint, status and
// result, store errors, and the request duration as a histogram. Every
// member may be called from any thread.
#ifndef ROWPIPE_SERVE_METRICS_H
#define ROWPIPE_SERVE_METRICS_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace rowpipe_serve {

class Metrics {
public:
    // A parameter whose rows are counted; rows < 0 when its data's size is
    // not known (then no rows-left gauge is shown for it).
    void add_parameter(const std::string &script, const std::string &parameter, std::int64_t first_row,
                       std::int64_t rows);
    // A block handed out by this instance.
    void rows_handed_out(const std::string &script, const std::string &parameter, std::int64_t first,
                         std::int64_t last);
    void request(const std::string &endpoint, int status, const std::string &result, std::chrono::nanoseconds took);
    void store_error();
    // The cursors were rewound: rows left count from the first rows again
    // (the rows handed out stay a counter).
    void rewind();

    std::string render() const;

    // Upper bounds of the duration buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                        0.01,   0.025,   0.05,   0.1,   0.5,    2.5};

private:
    struct Rows {
        std::int64_t first_row = 1;
        std::int64_t rows = -1;
        std::int64_t handed_out = 0;
        std::int64_t last_seen = 0;  // the highest row handed out here; first_row - 1 before any
    };
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> counts{};
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Rows> rows_;
    std::map<std::tuple<std::string, int, std::string>, std::uint64_t> requests_;
    std::map<std::string, Histogram> durations_;
    std::uint64_t store_errors_ = 0;
};

// A label value as the text format writes it: backslash, quote and newline
// escaped.
std::string label_value(const std::string &text);

}  // namespace rowpipe_serve

#endif
