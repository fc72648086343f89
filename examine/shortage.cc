/*
 * Lines up what a vuser was planned to get with what it was served and records, for each fragment
 * position, the first shortage seen there. Positions, not names, identify a parameter, so the
 * wanted lists must keep the same order from one vuser to the next. A refusal also leaves earlier
 * positions unseen; these are filtered against the known shortages only when asked for.
 */
#include "shortage.h"

#include <algorithm>

#include "is_pipe.h"
#include "result_codes.h"

namespace rowpipe_examine {

bool ShortageFinder::known_short(std::size_t position) const { return short_positions_.count(position) != 0; }

void ShortageFinder::note_short(std::size_t position, int vuser, Shortage::How how, const Fragment &wanted,
                                std::optional<Fragment> got) {
    // A position already short keeps its first entry: a vuser refused later does not replace the
    // one that was clipped.
    if (!short_positions_.insert(position).second) return;
    shortages_.push_back({position, wanted.name, vuser, how, wanted, std::move(got)});
}

bool ShortageFinder::add(int vuser, const std::vector<Fragment> &wanted, int got_code,
                         const std::vector<Fragment> &got) {
    std::size_t skipped = 0;  // leading wanted fragments with no counterpart
    if (request_served(got_code)) {
        if (got.size() != wanted.size()) return false;
    } else if (got_code == IS_PIPE_OUT_OF_ROWS) {
        // What is left are the fragments after the last refused parameter.
        if (got.size() >= wanted.size()) return false;
        // With 4 wanted and 2 got, skipped is 2: got[0] pairs with wanted[2], wanted[1] was
        // refused and wanted[0] is unseen.
        skipped = wanted.size() - got.size();
    } else {
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Fragment &w = wanted[skipped + i];
        if (w.kind != got[i].kind || w.name != got[i].name) return false;
        if (w != got[i]) note_short(skipped + i, vuser, Shortage::How::clipped, w, got[i]);
    }
    if (skipped == 0) return true;
    const Fragment &refused = wanted[skipped - 1];
    if (refused.kind != Fragment::Kind::rows) return false;
    note_short(skipped - 1, vuser, Shortage::How::refused, refused, std::nullopt);
    for (std::size_t i = 0; i + 1 < skipped; ++i) {
        if (wanted[i].kind != Fragment::Kind::rows) continue;
        if (hidden_positions_.insert(i).second) hidden_.push_back({i, wanted[i].name, vuser});
    }
    return true;
}

std::optional<int> ShortageFinder::first_vuser() const {
    std::optional<int> first;
    // Entries are in the order of the add calls, which need not follow the vuser numbers, so all
    // are compared.
    for (const Shortage &s : shortages_)
        if (!first || s.first_vuser < *first) first = s.first_vuser;
    return first;
}

std::vector<Hidden> ShortageFinder::hidden() const {
    std::vector<Hidden> result;
    for (const Hidden &h : hidden_)
        if (!known_short(h.position)) result.push_back(h);
    return result;
}

}  // namespace rowpipe_examine
