/*
 * Turns the script index and the per-episode files of a project into one gap-free list starting at
 * episode 1. Index entries are keyed by their own `episode` member and files by the number in
 * their name; both go through _episode_number, and files are laid over the index. The merged map
 * is then read upward from 1 until a number is missing. Loading can also write: the index is
 * brought up to date when the list covers each known episode.
 */
#include "app/pipeline/script_loading.h"
#include "app/json.h"

#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace vantoro::pipeline {

namespace {

const text::Regex& digit_class() {
    static const text::Regex re(R"(\d)");
    return re;
}

// The value is left to digit_value; this only tells whether a code point belongs to the regex
// digit class, which is what lets digit_value find the start of a run.
bool is_decimal_digit(char32_t cp) { return digit_class().fullmatch(text::from_cp(cp)).has_value(); }

// Unicode decimal digits come in runs of whole sets of ten, zero first; the
// value of a digit is its distance from the start of its run, modulo ten.
int digit_value(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
    // Walking back finds the run's first zero. Full-width seven, U+FF17, starts at U+FF10 and
    // gives 7; U+1D7D9 lies 11 past U+1D7CE, in the second set of its run, and the modulo makes
    // that 1.
    char32_t start = cp;
    while (start > 0 && is_decimal_digit(start - 1)) --start;
    return static_cast<int>((cp - start) % 10);
}

}  // namespace

std::int64_t _episode_number(const Json& value) {
    if (value.is_boolean()) return 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // An unsigned value above the signed range is held at the maximum, as a plain cast
            // would turn it negative.
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        const double t = std::trunc(d);
        // Casting a double outside the 64-bit range is undefined, so both ends are cut off
        // slightly inside 2^63, about 9.223e18.
        if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    std::string t;
    if (value.is_string()) t = value.get<std::string>();
    else if (!values::is_empty(value)) t = json::dump_line(value);
    // A sign is not part of the run: "第12集" gives 12 and the string "-5" gives 5, though the
    // number -5 stays negative above.
    static const text::Regex run(R"(\d+)");
    auto m = run.search(t);
    if (!m) return 0;
    std::int64_t n = 0;
    for (char32_t cp : text::to_u32(m->str())) {
        const int d = digit_value(cp);
        // Tested before multiplying, so n * 10 + d cannot overflow; a longer number stays at the
        // maximum.
        if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::numeric_limits<std::int64_t>::max();
        n = n * 10 + d;
    }
    return n;
}

Json _load_scripts(const std::filesystem::path& project_dir, std::optional<std::size_t> limit) {
    namespace fs = std::filesystem;
    Json stored = storage::read_json(project_dir / SCRIPTS_INDEX_FILE, Json::array());
    if (values::is_empty(stored)) stored = Json::array();
    std::map<std::int64_t, Json> indexed;
    if (stored.is_array()) {
        for (const auto& entry : stored) {
            if (!entry.is_object()) continue;
            auto ep = entry.find("episode");
            const std::int64_t n = ep == entry.end() ? 0 : _episode_number(*ep);
            // For duplicate numbers the later entry wins; entries with no positive number are
            // dropped.
            if (n > 0) indexed[n] = entry;
        }
    }
    // A separate copy, because the test for files without scenes must consult the original index
    // entries while by_episode is being overwritten.
    std::map<std::int64_t, Json> by_episode = indexed;
    const fs::path folder = project_dir / SCRIPTS_FOLDER;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        static const text::Regex name_re(R"(episode_(\d+)\.json$)");
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(folder, ec)) {
            std::error_code fec;
            if (item.is_regular_file(fec)) files.push_back(item.path());
        }
        // Directory order is unspecified. Sorting settles which file wins when two names give one
        // number: "episode_001.json" comes before "episode_1.json", so the latter is applied last.
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const std::string name = path.filename().string();
            auto m = name_re.match(name);
            if (!m) continue;
            const std::int64_t n = _episode_number(Json(m->str(1)));
            Json content = storage::read_json(path, nullptr);
            if (!content.is_object()) continue;
            auto scenes = content.find("scenes");
            if (scenes == content.end() || !scenes->is_array()) {
                auto known = indexed.find(n);
                if (known != indexed.end() && !values::is_empty(known->second)) continue;
            }
            by_episode[n] = std::move(content);
        }
    }
    Json prefix = Json::array();
    for (std::int64_t n = 1;; ++n) {
        auto it = by_episode.find(n);
        if (it == by_episode.end()) break;
        prefix.push_back(it->second);
    }
    // With episodes 1, 2 and 4 known, the prefix has 2 entries against 3 in the map, so the index
    // is left alone and keeps whatever it holds of episode 4.
    if (!prefix.empty() && prefix != stored && prefix.size() == by_episode.size())
        storage::write_json(project_dir / SCRIPTS_INDEX_FILE, prefix);
    // Cutting comes after the write, so a short outline does not shorten the stored index.
    if (limit && prefix.size() > *limit) prefix.erase(prefix.begin() + static_cast<std::ptrdiff_t>(*limit), prefix.end());
    return prefix;
}

}  // namespace vantoro::pipeline
