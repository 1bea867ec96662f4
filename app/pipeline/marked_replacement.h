// The replacement of a table of old wordings in one text such that no
// replaced stretch is touched again: old wordings are taken longest first
// (equal lengths in table order), each claims its occurrences left to right
// without overlap, and an occurrence that would reach into a stretch already
// claimed is not one. This is what putting a marker in place of every old
// wording before any new wording enters the text achieves, with the markers
// kept out of reach of later old wordings (names such as "00" or "TT" cannot
// damage them).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::pipeline {

// An insertion-ordered table of old -> new wordings.
class ReplacementTable {
public:
    // Adds a pair; an old wording already present keeps its first position
    // and takes the new wording only when `overwrite` is set.
    void set(const std::string& old_text, const std::string& new_text, bool overwrite);
    bool contains(const std::string& old_text) const;
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // Indexes into entries(), longest old wording first (code points), stable.
    std::vector<std::size_t> longest_first() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// One stretch of the source: untouched text (`entry` < 0) or an occurrence
// of the old wording of table entry `entry`.
struct Stretch {
    std::string_view text;
    int entry = -1;
};

// The source cut into stretches, in order.
std::vector<Stretch> claim_replacements(std::string_view source, const ReplacementTable& table);

}  // namespace vantoro::pipeline
