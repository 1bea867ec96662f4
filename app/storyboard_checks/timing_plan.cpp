/*
 * Fits a clip's locked lines and shots into a whole number of seconds. Lines are first assigned to
 * shots, which yields a minimum length per shot; the target length is then chosen between the
 * clip's limits, and shot lengths are cut or extended until they add up to it. Only after the last
 * possible issue return are lengths, line times and casts written into the clip.
 */
#include "app/storyboard_checks/timing_plan.h"

#include "app/dialogue/timing.h"
#include "app/storyboard_checks/assignment.h"
#include "app/storyboard_checks/budget.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vantoro::storyboard_checks {

std::string centiseconds_text(std::int64_t cs) {
    const bool negative = cs < 0;
    // Negating in unsigned arithmetic keeps the most negative value from overflowing.
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(cs) : static_cast<std::uint64_t>(cs);
    std::string frac = std::to_string(mag % 100);
    // Pads the fraction, so 1505 gives "15.05" and not "15.5".
    if (frac.size() < 2) frac.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(mag / 100) + "." + frac;
}

IssueList plan_clip_dialogue(Json& clip, const Sources& sources, double rate, const Json& clip_seconds) {
    const Json& shots_value = field(clip, "shots");
    if (!clip.is_object() || !shots_value.is_array() || shots_value.empty()) return {"片段缺少镜头"};

    DialogueAssignment data = _assign_dialogue(clip, sources, rate);
    if (!data.issues.empty()) return data.issues;

    const std::vector<std::int64_t> minimums = _shot_minimums(data.groups, data.original);
    const std::int64_t lead = lead_in_cs(), gap = line_gap_cs();
    const auto [floor_s, ceiling_s] = dialogue::clip_range(clip_seconds);
    const std::int64_t required = std::accumulate(minimums.begin(), minimums.end(), std::int64_t{0});
    // Needing exactly the ceiling still passes.
    if (required > static_cast<std::int64_t>(ceiling_s) * 100) {
        return {"台词、停顿及必要镜头至少需 " + centiseconds_text(required) + " 秒，片段上限 " +
                std::to_string(ceiling_s) + " 秒，请把完整台词连同原场次镜头分到相邻片段"};
    }

    double requested = _number(field(clip, "duration_seconds"));
    // Without a usable clip length, the shots' original lengths are summed instead.
    if (!std::isfinite(requested)) {
        requested = 0.0;
        for (double s : data.original) requested += s;
    }
    // Compared as doubles, so a stored length of 1e300 simply gives the ceiling.
    const double wanted = std::max({static_cast<double>(floor_s), std::ceil(requested),
                                    static_cast<double>((required + 99) / 100)});
    // The minimums are rounded up to whole seconds (1201 becomes 13), and the check above keeps
    // that within the ceiling, so the target always covers them.
    const std::int64_t target = static_cast<std::int64_t>(std::min(static_cast<double>(ceiling_s), wanted));

    const std::size_t n = minimums.size();
    std::vector<std::int64_t> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
        // No shot starts below its minimum, so every slack computed below is zero or more.
        lengths[i] = std::max(minimums[i], values::round_to_int(data.original[i] * 100));
    }
    std::int64_t excess = std::accumulate(lengths.begin(), lengths.end(), std::int64_t{0}) - target * 100;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lengths[a] - minimums[a] > lengths[b] - minimums[b];
    });
    std::vector<std::int64_t> slack(n);
    for (std::size_t i = 0; i < n; ++i) slack[i] = lengths[i] - minimums[i];
    // Shots with the most slack give way first, equal ones in shot order. With minimums 300 and
    // 400, lengths 500 and 450 and a target of 8 seconds, the excess of 150 comes wholly from the
    // first shot, leaving 350 and 450. The total slack is at least the excess, so no minimum is
    // broken.
    for (std::size_t i : order) {
        if (excess <= 0) break;
        const std::int64_t reduction = std::min(excess, slack[i]);
        lengths[i] -= reduction;
        excess -= reduction;
    }
    // The last shot absorbs any shortfall, making the lengths add up to exactly the target.
    if (excess < 0) lengths[n - 1] += -excess;

    // Every check has passed: write the plan.
    Json& shots = clip["shots"];
    std::int64_t elapsed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Json& shot = shots[i];
        const std::int64_t number = static_cast<std::int64_t>(i) + 1;
        shot["shot_no"] = number;
        shot["duration_seconds"] = static_cast<double>(lengths[i]) / 100;
        if (!data.added_speakers[i].empty()) {
            std::vector<std::string> cues;
            cues.reserve(data.added_speakers[i].size());
            for (const auto& name : data.added_speakers[i]) cues.push_back(name + "说话时面部入镜，口型清晰");
            const std::string action = _text(field(shot, "action"));
            shot["characters"] = data.shot_casts[i];
            shot["action"] = text::trim(action + " " + text::join(cues, "。") + "。");
        }
        // Times count from the start of the clip. If the lead were 30 and the gap 20, lines of 100
        // and 150 in a shot starting at 350 would run 3.80 to 4.80 and 5.00 to 6.50.
        std::int64_t cursor = elapsed + lead;
        for (const auto& placed : data.groups[i]) {
            Json& entry = const_cast<Json&>(*placed.entry);  // the clip's own entry
            entry["shot_no"] = number;
            entry["start_second"] = static_cast<double>(cursor) / 100;
            entry["end_second"] = static_cast<double>(cursor + placed.speech) / 100;
            cursor += placed.speech + gap;
        }
        elapsed += lengths[i];
    }
    clip["duration_seconds"] = target;
    if (!data.clip_cast.empty()) clip["characters"] = data.clip_cast;
    return {};
}

}  // namespace vantoro::storyboard_checks
