#include "app/pipeline/marked_replacement.h"

#include "app/text.h"

#include <algorithm>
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

std::vector<std::size_t> ReplacementTable::longest_first() const {
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> lengths;
    lengths.reserve(entries_.size());
    for (const auto& e : entries_) lengths.push_back(text::cp_length(e.first));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    return order;
}

std::vector<Stretch> claim_replacements(std::string_view source, const ReplacementTable& table) {
    // start -> (end, entry) of every claimed occurrence.
    std::map<std::size_t, std::pair<std::size_t, int>> claims;
    const auto& entries = table.entries();
    for (std::size_t index : table.longest_first()) {
        const std::string& old_text = entries[index].first;
        if (old_text.empty()) continue;
        std::size_t pos = 0;
        while (true) {
            const std::size_t p = text::find(source, old_text, pos);
            if (p == std::string_view::npos) break;
            const std::size_t q = p + old_text.size();
            auto next = claims.lower_bound(p);
            if (next != claims.end() && next->first < q) {
                pos = std::max(p + 1, next->second.first);
                continue;
            }
            if (next != claims.begin()) {
                auto before = std::prev(next);
                if (before->second.first > p) {
                    pos = before->second.first;
                    continue;
                }
            }
            claims.emplace_hint(next, p, std::make_pair(q, static_cast<int>(index)));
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
    if (at < source.size() || out.empty()) out.push_back({source.substr(at), -1});
    return out;
}

}  // namespace vantoro::pipeline
