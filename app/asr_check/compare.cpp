/*
 * Checks whether expected lines can be heard in the recognised text of a recording. audit joins
 * the segment texts into one transcript and passes each expected line with it to line_review. That
 * function strips punctuation and case from both, lets _best_window find the most similar stretch,
 * and decides by containment or by the similarity ratio. The ratio comes from Matcher, which adds
 * up common blocks; a failed line is also looked up in the homophone table.
 */
#include "app/asr_check/compare.h"

#include "app/dialogue/tables.h"
#include "app/text.h"
#include "app/values.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace vantoro::asr_check {

namespace {

const text::Regex& punct() {
    // The ideograph range is listed beside \w, so those characters are kept whatever \w covers.
    // The underscore belongs to \w and stays as well.
    static const text::Regex pattern(R"([^\w\x{4e00}-\x{9fff}]+)");
    return pattern;
}

std::string full_lower(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    // The root locale makes the result independent of the machine's language; under Turkish rules,
    // for example, "I" would not become "i".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A run of equal characters: it starts at i in the first text and at j in the second.
struct Block {
    std::size_t i, j, size;
};

// Adds up the lengths of common blocks of two texts, taking the longest first and then searching
// what lies left and right of it. It keeps only views, so the caller's texts must outlive it.
class Matcher {
public:
    Matcher(std::u32string_view a, std::u32string_view b) : a_(a), b_(b) {
        // Positions are added in rising order, and longest() depends on that when it skips and
        // stops by range.
        for (std::size_t j = 0; j < b.size(); ++j) b2j_[b[j]].push_back(j);
        const std::size_t n = b.size();
        if (n >= 200) {
            // In a long second text, very frequent characters are dropped from the index to limit
            // the work. With 200 characters the limit is 3, so one occurring four times goes.
            const std::size_t limit = n / 100 + 1;
            for (auto it = b2j_.begin(); it != b2j_.end();) {
                if (it->second.size() > limit)
                    it = b2j_.erase(it);
                else
                    ++it;
            }
        }
        // One slot more than the text, because a run ending at j is stored at j + 1. Slot 0 is
        // never written and serves as the zero before the first character.
        prev_.assign(n + 1, 0);
        cur_.assign(n + 1, 0);
    }

    std::size_t matched_total() {
        std::size_t total = 0;
        // A list of open ranges instead of recursion. Their order does not matter, as only the sum
        // is kept.
        std::vector<std::array<std::size_t, 4>> queue{{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            const Block m = longest(alo, ahi, blo, bhi);
            if (m.size == 0) continue;
            total += m.size;
            // Left pairs only with left and right with right, so matched blocks keep the same
            // order in both texts. For "abcd" and "abxcd", "ab" is found first, then "cd" on the
            // right, a total of 4.
            if (alo < m.i && blo < m.j) queue.push_back({alo, m.i, blo, m.j});
            if (m.i + m.size < ahi && m.j + m.size < bhi) queue.push_back({m.i + m.size, ahi, m.j + m.size, bhi});
        }
        return total;
    }

private:
    // Longest common block; earliest in a, then earliest in b, among equals.
    Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        std::size_t besti = alo, bestj = blo, bestsize = 0;
        // Slots written in each row. Clearing only these spares a pass over the full rows for
        // every character.
        std::vector<std::size_t> touched_prev, touched_cur;
        for (std::size_t i = alo; i < ahi; ++i) {
            auto found = b2j_.find(a_[i]);
            if (found != b2j_.end()) {
                for (std::size_t j : found->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    const std::size_t k = prev_[j] + 1;  // prev_[j] holds the run ending at j-1
                    cur_[j + 1] = k;
                    touched_cur.push_back(j + 1);
                    // Strictly greater, so of equally long blocks the first one found stays.
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            // The old row is zeroed before the swap, so the row written next starts empty.
            for (std::size_t t : touched_prev) prev_[t] = 0;
            touched_prev.clear();
            std::swap(prev_, cur_);
            std::swap(touched_prev, touched_cur);
        }
        // Both rows must be all zero on return, since the next call uses them again.
        for (std::size_t t : touched_prev) prev_[t] = 0;
        // Frequent characters dropped from the index cannot take part in a run above, so the block
        // is grown over equal neighbours on both sides. If no run was found, the second loop still
        // tries the start of both ranges.
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
            ++bestsize;
        return {besti, bestj, bestsize};
    }

    std::u32string_view a_, b_;
    std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
    std::vector<std::size_t> prev_, cur_;
};

// A missing or empty time counts as 0. Unreadable text or another type throws, and audit does not
// catch it, so one such segment ends the whole audit.
double segment_time(const Json& segment, const char* key) {
    auto it = segment.find(key);
    if (it == segment.end() || values::is_empty(*it)) return 0.0;
    const Json& v = *it;
    double seconds = 0.0;
    if (v.is_number() || v.is_boolean()) {
        seconds = *values::to_float(v);
    } else if (v.is_string()) {
        auto parsed = values::parse_float(v.get<std::string>());
        if (!parsed) throw std::invalid_argument("could not convert string to float: '" + v.get<std::string>() + "'");
        seconds = *parsed;
    } else {
        throw std::invalid_argument(std::string("float() argument must be a string or a real number: ") + key);
    }
    return values::round_half_even(seconds, 2);
}

// Returns a reference to one of its arguments, so the empty list passed in must live as long as
// the result; audit keeps a static one.
const Json& as_list(const Json& value, const Json& empty, const char* what) {
    if (values::is_empty(value)) return empty;
    if (!value.is_array()) throw std::invalid_argument(std::string(what) + " must be a list");
    return value;
}

}  // namespace

std::string compact_text(std::string_view value) {
    return full_lower(punct().sub("", value));
}

std::string compact(const Json& value) {
    if (values::is_empty(value)) return "";
    return compact_text(values::to_text(value));
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t length = a.size() + b.size();
    if (length == 0) return 1.0;
    Matcher matcher(a, b);
    // Twice the matched length over both lengths: "abcd" against "abxcd" gives 8 / 9, about 0.889.
    // Equal texts reach 1, and the test above avoids dividing by zero.
    return 2.0 * static_cast<double>(matcher.matched_total()) / static_cast<double>(length);
}

std::string homophone_class(std::string_view expected, std::string_view heard) {
    for (const auto& [right, wrong] : dialogue::HOMOPHONE_CONFUSIONS) {
        // An empty text would be found in anything, and an equal pair is no confusion.
        if (right.empty() || wrong.empty() || right == wrong) continue;
        // The first fitting pair in table order wins. The two positions are not compared, only
        // that each text holds its side of the pair.
        if (text::contains(expected, right) && text::contains(heard, wrong))
            return std::string(right) + "/" + std::string(wrong);
    }
    return "";
}

std::pair<std::string, double> _best_window(std::string_view expected, std::string_view heard) {
    if (expected.empty() || heard.empty()) return {std::string(heard), 0.0};
    const std::u32string a = text::to_u32(expected);
    const std::u32string b = text::to_u32(heard);
    // With no room to slide, the whole heard text is compared.
    if (b.size() <= a.size()) return {std::string(heard), similarity_ratio(a, b)};
    const std::size_t n = a.size();
    std::size_t best_start = 0;
    double best = 0.0;
    // Each stretch as long as the expected line is tried: 4 expected and 6 heard characters give
    // three starts. Counting in code points keeps a window from cutting a character in two.
    for (std::size_t s = 0; s + n <= b.size(); ++s) {
        const double r = similarity_ratio(a, std::u32string_view(b).substr(s, n));
        // Of equal windows the earliest stays. If nothing matches at all, the window is the start
        // of the heard text with ratio 0.
        if (r > best) {
            best = r;
            best_start = s;
        }
    }
    return {text::from_u32(std::u32string_view(b).substr(best_start, n)), best};
}

Json line_review(const Json& expected, const Json& heard, double threshold) {
    const std::string wanted = compact(expected);
    const std::string actual = compact(heard);
    auto [window, ratio] = _best_window(wanted, actual);
    // An empty expected line never passes. The ratio is compared unrounded: at a threshold of 0.8,
    // 0.7996 fails although the report shows 0.8.
    const bool passed = !wanted.empty() && (text::contains(actual, wanted) || ratio >= threshold);
    const std::string expected_text = values::text_or_empty(expected);
    Json check = Json::object();
    check["expected"] = expected_text;
    check["heard_window"] = window;
    check["similarity"] = values::round_half_even(ratio, 3);
    check["passed"] = passed;
    // Only failed lines are looked up, with the line as written against the compacted window.
    check["homophone"] = passed ? std::string() : homophone_class(expected_text, window);
    return check;
}

Json audit(const Json& expected_lines, const Json& heard_segments) {
    static const Json empty = Json::array();
    Json segments = Json::array();
    std::string transcript;
    for (const Json& element : as_list(heard_segments, empty, "heard_segments")) {
        if (!element.is_object()) continue;
        Json segment = Json::object();
        segment["start"] = segment_time(element, "start");
        segment["end"] = segment_time(element, "end");
        auto t = element.find("text");
        segment["text"] = text::trim(t == element.end() ? std::string() : values::text_or_empty(*t));
        // Joined without a separator, so a line split over two segments can still be found whole.
        transcript += segment["text"].get<std::string>();
        segments.push_back(std::move(segment));
    }
    Json checks = Json::array();
    Json issues = Json::array();
    const Json heard = transcript;
    int number = 0;
    for (const Json& element : as_list(expected_lines, empty, "expected_lines")) {
        // Counts every element before it is looked at, so the number in an issue is the position
        // in the given list, from one.
        ++number;
        Json line = element;
        if (element.is_object()) {
            auto l = element.find("line");
            // A record without "line" becomes null, which compacts to an empty text and so fails.
            line = l == element.end() ? Json(nullptr) : *l;
        }
        Json check = line_review(line, heard);
        if (!check["passed"].get<bool>()) {
            Json issue = Json::object();
            issue["line"] = number;
            issue["expected"] = check["expected"];
            issue["heard"] = check["heard_window"];
            issue["similarity"] = check["similarity"];
            issue["homophone"] = check["homophone"];
            issues.push_back(std::move(issue));
        }
        checks.push_back(std::move(check));
    }
    Json report = Json::object();
    // Must be read before issues is moved into the report below. An empty list of expected lines
    // gives no issues and therefore passes.
    report["passed"] = issues.empty();
    report["heard"] = std::move(segments);
    report["lines"] = std::move(checks);
    report["issues"] = std::move(issues);
    return report;
}

}  // namespace vantoro::asr_check
