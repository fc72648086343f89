/*
 * Keeps the service's counters in maps under one mutex and writes them out as Prometheus text. The
 * recording methods each take the lock for a short update, and render holds it for the whole text,
 * so a scrape shows one consistent moment. Map entries appear on first use, which means a label
 * set is listed only once it has been registered or recorded.
 */
#include "metrics.h"

#include <algorithm>
#include <charconv>

namespace rowpipe_serve {

std::string label_value(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Starting last_seen one before first_row makes rows left equal to rows. Registering the same pair
// again resets these three fields but keeps handed_out.
void Metrics::add_parameter(const std::string &script, const std::string &parameter, std::int64_t first_row,
                            std::int64_t rows) {
    std::lock_guard lock(mutex_);
    Rows &r = rows_[{script, parameter}];
    r.first_row = first_row;
    r.rows = rows;
    r.last_seen = first_row - 1;
}

void Metrics::rows_handed_out(const std::string &script, const std::string &parameter, std::int64_t first,
                              std::int64_t last) {
    // Both ends are inclusive: 5 to 9 counts 5 rows. An empty block must leave before the lookup,
    // which would create an entry.
    if (last < first) return;
    std::lock_guard lock(mutex_);
    // A pair that was never registered gets the default rows of -1, so its counter is shown but no
    // gauge.
    Rows &r = rows_[{script, parameter}];
    r.handed_out += last - first + 1;
    // Threads may report blocks out of order; a lower block must not pull the highest row back.
    r.last_seen = std::max(r.last_seen, last);
}

void Metrics::rewind() {
    std::lock_guard lock(mutex_);
    for (auto &[key, r] : rows_) r.last_seen = r.first_row - 1;
}

void Metrics::request(const std::string &endpoint, int status, const std::string &result,
                      std::chrono::nanoseconds took) {
    double seconds = std::chrono::duration<double>(took).count();
    std::lock_guard lock(mutex_);
    ++requests_[{endpoint, status, result}];
    Histogram &h = durations_[endpoint];
    // The buckets are cumulative, as the format wants: 0.003 s raises the bucket for 0.005 and
    // each larger one. A request of 3 s fits none and shows only in count, which render writes as
    // +Inf.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++h.counts[i];
    ++h.count;
    h.sum += seconds;
}

void Metrics::store_error() {
    std::lock_guard lock(mutex_);
    ++store_errors_;
}

namespace {

// The shortest text that reads back as value: 0.00025, not 0.00025000000000000001.
std::string number(double value) {
    // The shortest form of a double needs fewer than 32 characters, and to_chars ignores the
    // locale, so the decimal point stays a point.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

std::string script_labels(const std::string &script, const std::string &parameter) {
    return "{script=\"" + label_value(script) + "\",parameter=\"" + label_value(parameter) + "\"}";
}

}  // namespace

std::string Metrics::render() const {
    std::lock_guard lock(mutex_);
    std::string out;
    out += "# HELP rowpipe_rows_handed_out_total Rows handed out by this instance.\n";
    out += "# TYPE rowpipe_rows_handed_out_total counter\n";
    for (const auto &[key, r] : rows_)
        out += "rowpipe_rows_handed_out_total" + script_labels(key.first, key.second) + " " +
               std::to_string(r.handed_out) + "\n";
    out += "# HELP rowpipe_rows_left Rows of the data past the highest row this instance handed out.\n";
    out += "# TYPE rowpipe_rows_left gauge\n";
    for (const auto &[key, r] : rows_) {
        if (r.rows < 0) continue;
        // With first_row 2, rows 10 and last_seen 4, the last row is 11 and 7 are left. The floor
        // of 0 covers blocks handed out past the end of the data.
        std::int64_t left = std::max<std::int64_t>(0, r.first_row + r.rows - 1 - r.last_seen);
        out += "rowpipe_rows_left" + script_labels(key.first, key.second) + " " + std::to_string(left) + "\n";
    }
    out += "# HELP rowpipe_requests_total Requests answered, by endpoint, HTTP status and result.\n";
    out += "# TYPE rowpipe_requests_total counter\n";
    for (const auto &[key, n] : requests_) {
        const auto &[endpoint, status, result] = key;
        out += "rowpipe_requests_total{endpoint=\"" + label_value(endpoint) + "\",status=\"" + std::to_string(status) +
               "\",result=\"" + label_value(result) + "\"} " + std::to_string(n) + "\n";
    }
    out += "# HELP rowpipe_store_errors_total Requests that failed because the cursor store did not answer.\n";
    out += "# TYPE rowpipe_store_errors_total counter\n";
    out += "rowpipe_store_errors_total " + std::to_string(store_errors_) + "\n";
    out += "# HELP rowpipe_request_duration_seconds Time from a request's headers to its answer.\n";
    out += "# TYPE rowpipe_request_duration_seconds histogram\n";
    for (const auto &[endpoint, h] : durations_) {
        std::string base = "rowpipe_request_duration_seconds";
        std::string label = "endpoint=\"" + label_value(endpoint) + "\"";
        // The counts were summed up when recorded, so they are written as they stand.
        for (std::size_t i = 0; i < kBuckets.size(); ++i)
            out += base + "_bucket{" + label + ",le=\"" + number(kBuckets[i]) + "\"} " + std::to_string(h.counts[i]) +
                   "\n";
        out += base + "_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
        out += base + "_sum{" + label + "} " + number(h.sum) + "\n";
        out += base + "_count{" + label + "} " + std::to_string(h.count) + "\n";
    }
    return out;
}

}  // namespace rowpipe_serve
