/*
 * Cuts a text into stretches that are either untouched or one occurrence of an old wording; the
 * caller puts in the new wordings. An automaton first lists where each old wording occurs, in one
 * pass over the source. The wordings then claim their occurrences in the order given by the table,
 * and an ordered map of claims shows whether a place is still free. Finally the map is walked from
 * left to right to emit claims and the gaps between them.
 */
#include "app/pipeline/marked_replacement.h"

#include "app/text.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

namespace vantoro::pipeline {

void ReplacementTable::set(const std::string& old_text, const std::string& new_text, bool overwrite) {
    for (auto& [o, n] : entries_) {
        if (o != old_text) continue;
        if (overwrite) n = new_text;
        return;
    }
    entries_.emplace_back(old_text, new_text);
}

bool ReplacementTable::contains(const std::string& old_text) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == old_text; });
}

// Length counts code points, not bytes: "abc" (3) comes before "小明" (2 code points, 6 bytes). The
// stable sort keeps table order among equals, and the lengths are computed once so that
// comparisons need not recount.
std::vector<std::size_t> ReplacementTable::longest_first() const {
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> lengths;
    lengths.reserve(entries_.size());
    for (const auto& e : entries_) lengths.push_back(text::cp_length(e.first));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    return order;
}

namespace {

// Every occurrence (start offsets, overlapping ones included) of every old
// wording in one pass over the text: an Aho-Corasick automaton over bytes
// with its transitions resolved in a full table.
std::vector<std::vector<std::size_t>> all_occurrences(std::string_view source,
                                                      const std::vector<std::pair<std::string, std::string>>& entries) {
    // Row 0 is the root, and -1 marks a missing child until the table is completed below. `ends`
    // grows in step with `next` and holds, for each node, the entries whose wording ends there.
    std::vector<std::array<int, 256>> next(1);
    next[0].fill(-1);
    std::vector<std::vector<int>> ends(1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& word = entries[i].first;
        // An empty wording would end at the root and so match everywhere; its list of starts stays
        // empty instead.
        if (word.empty()) continue;
        int node = 0;
        for (unsigned char c : word) {
            if (next[static_cast<std::size_t>(node)][c] < 0) {
                next[static_cast<std::size_t>(node)][c] = static_cast<int>(next.size());
                next.emplace_back().fill(-1);
                ends.emplace_back();
            }
            node = next[static_cast<std::size_t>(node)][c];
        }
        ends[static_cast<std::size_t>(node)].push_back(static_cast<int>(i));
    }
    std::vector<int> fail(next.size(), 0), queue;
    // A byte that starts no wording keeps the automaton at the root. Children of the root keep
    // their fail link of 0.
    for (int c = 0; c < 256; ++c) {
        int child = next[0][static_cast<std::size_t>(c)];
        if (child < 0) {
            next[0][static_cast<std::size_t>(c)] = 0;
        } else {
            queue.push_back(child);
        }
    }
    // Breadth-first order is required: a fail link points to a shallower node, whose row and
    // `ends` are then already complete and can be copied from.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int node = queue[head];
        const auto& tail = ends[static_cast<std::size_t>(fail[static_cast<std::size_t>(node)])];
        // Wordings that are suffixes of this one end here as well: with "she" and "he", the node
        // for "she" reports both.
        ends[static_cast<std::size_t>(node)].insert(ends[static_cast<std::size_t>(node)].end(), tail.begin(), tail.end());
        for (int c = 0; c < 256; ++c) {
            int& child = next[static_cast<std::size_t>(node)][static_cast<std::size_t>(c)];
            const int via_fail = next[static_cast<std::size_t>(fail[static_cast<std::size_t>(node)])][static_cast<std::size_t>(c)];
            if (child < 0) {
                child = via_fail;
            } else {
                fail[static_cast<std::size_t>(child)] = via_fail;
                queue.push_back(child);
            }
        }
    }
    // Starts come out ascending for each entry, which the claiming loop relies on. In "ushers",
    // byte 3 ends "she" at 3+1-3 = 1 and "he" at 3+1-2 = 2.
    std::vector<std::vector<std::size_t>> starts(entries.size());
    int node = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        node = next[static_cast<std::size_t>(node)][static_cast<unsigned char>(source[i])];
        for (int word : ends[static_cast<std::size_t>(node)])
            starts[static_cast<std::size_t>(word)].push_back(i + 1 - entries[static_cast<std::size_t>(word)].first.size());
    }
    return starts;
}

}  // namespace

// The returned views point into `source`, which must outlive them, and entry numbers are table
// positions, not ranks by length. For "abcd" with "abc" and "cd", "abc" claims 0 to 3; "cd" at 2
// reaches into it and is dropped, leaving the stretches "abc" and "d".
std::vector<Stretch> claim_replacements(std::string_view source, const ReplacementTable& table) {
    // start -> (end, entry) of every claimed occurrence.
    std::map<std::size_t, std::pair<std::size_t, int>> claims;
    const auto& entries = table.entries();
    const auto occurrences = all_occurrences(source, entries);
    for (std::size_t index : table.longest_first()) {
        const std::string& old_text = entries[index].first;
        if (old_text.empty()) continue;
        std::size_t pos = 0;
        // Occurrences are taken left to right without overlap; one reaching
        // into a claimed stretch is none, and the search goes on after that stretch.
        for (const std::size_t p : occurrences[index]) {
            if (p < pos) continue;
            const std::size_t q = p + old_text.size();
            // Claims never overlap, so two neighbours decide: the first claim starting at or after
            // p, and the one before it, which may extend past p.
            auto after = claims.lower_bound(p);
            if (after != claims.end() && after->first < q) {
                pos = std::max(p + 1, after->second.first);
                continue;
            }
            if (after != claims.begin()) {
                auto before = std::prev(after);
                if (before->second.first > p) {
                    pos = before->second.first;
                    continue;
                }
            }
            claims.emplace_hint(after, p, std::make_pair(q, static_cast<int>(index)));
            // Moving past the claim keeps a wording from overlapping itself: "aa" in "aaa" occurs
            // at 0 and 1, but only 0 is taken.
            pos = q;
        }
    }

    std::vector<Stretch> out;
    out.reserve(claims.size() * 2 + 1);
    std::size_t at = 0;
    for (const auto& [start, claim] : claims) {
        if (start > at) out.push_back({source.substr(at, start - at), -1});
        out.push_back({source.substr(start, claim.first - start), claim.second});
        at = claim.first;
    }
    // An empty source still yields one empty, untouched stretch, so the result is never empty.
    if (at < source.size() || out.empty()) out.push_back({source.substr(at), -1});
    return out;
}

}  // namespace vantoro::pipeline
