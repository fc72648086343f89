// Finding where a script's data runs short, by comparing each vuser's
// planned blocks (served without the row limit) with the blocks served
// under the limit.
#ifndef ROWPIPE_EXAMINE_SHORTAGE_H
#define ROWPIPE_EXAMINE_SHORTAGE_H

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fragments.h"

namespace rowpipe_examine {

struct Shortage {
    enum class How { clipped, refused };
    std::size_t position = 0;  // the parameter's place among the fragments
    std::string parameter;
    int first_vuser = 0;
    How how = How::clipped;
    Fragment wanted;
    std::optional<Fragment> got;  // nothing when refused
};

// A parameter whose block could not be seen: when one parameter is refused,
// the library drops the fragments of the parameters before it.
struct Hidden {
    std::size_t position = 0;
    std::string parameter;
    int from_vuser = 0;
};

class ShortageFinder {
public:
    // Takes one vuser: wanted as served without the limit, got and
    // got_code as served with it. Returns false when the two cannot be
    // matched (a code that is neither a success nor IS_PIPE_OUT_OF_ROWS, or
    // fragments that do not line up).
    bool add(int vuser, const std::vector<Fragment> &wanted, int got_code, const std::vector<Fragment> &got);

    bool lasts() const { return shortages_.empty(); }
    std::optional<int> first_vuser() const;
    // In the order found; one entry per parameter, its first shortage.
    const std::vector<Shortage> &shortages() const { return shortages_; }
    // Parameters hidden at some vuser that were never found short.
    std::vector<Hidden> hidden() const;

private:
    bool known_short(std::size_t position) const;
    void note_short(std::size_t position, int vuser, Shortage::How how, const Fragment &wanted,
                    std::optional<Fragment> got);

    std::vector<Shortage> shortages_;
    std::vector<Hidden> hidden_;
    std::set<std::size_t> short_positions_;   // of shortages_
    std::set<std::size_t> hidden_positions_;  // of hidden_
};

}  // namespace rowpipe_examine

#endif
