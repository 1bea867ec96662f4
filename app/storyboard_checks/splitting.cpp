/*
 * Cuts overflowing clips one at a time until none is left or a limit stops the pass. Each round
 * takes the first clip that clip_capacity reports as overflowing, lets _split_candidates build the
 * possible cuts, and puts the two halves of the best one in its place. _expected_seconds prices
 * the clips against the episode's time cap. Ids and the board's duration are rewritten only after
 * the loop, and only if something was split.
 */
#include "app/storyboard_checks/splitting.h"

#include "app/storyboard_checks/budget.h"
#include "app/storyboard_checks/split_candidates.h"
#include "app/storyboard_checks/timing_plan.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>

namespace vantoro::storyboard_checks {

namespace {

// Adds at most one zero: 7 becomes "07", while 123 stays as it is.
std::string padded(std::int64_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2) digits.insert(0, "0");
    return digits;
}

// Stored length of a clip, or the floor when it is zero or no finite number.
double stored_seconds(const Json& clip, int floor_s) {
    const double stored = _number(field(clip, "duration_seconds"));
    if (!std::isfinite(stored) || stored == 0) return floor_s;
    return stored;
}

}  // namespace

double _expected_seconds(const Json& clip, const Sources& sources, double rate, const Json& clip_seconds) {
    const auto [floor_s, ceiling_s] = dialogue::clip_range(clip_seconds);
    const ClipCapacity cap = clip_capacity(clip, sources, rate, clip_seconds);
    if (!cap.issues.empty()) return stored_seconds(clip, floor_s);
    // The need is in hundredths of a second and is rounded up to whole seconds: 1200 gives 12,
    // 1201 gives 13. The clamp then keeps the result within the clip range, so a need above the
    // ceiling counts as the ceiling.
    const std::int64_t seconds = (cap.required + 99) / 100;
    return static_cast<double>(std::min<std::int64_t>(ceiling_s, std::max<std::int64_t>(floor_s, seconds)));
}

std::int64_t clip_id_episode(const Json& episode) {
    const auto n = values::to_int(episode);
    if (!n || *n < 1) return 1;
    return *n;
}

void _renumber_clips(Json& clips, const Json& episode) {
    if (!clips.is_array()) return;
    const std::string prefix = "E" + padded(clip_id_episode(episode)) + "_C";
    std::int64_t number = 0;
    for (auto& clip : clips) {
        // Entries that are not objects still use up a number, so an id always matches the list
        // position: the second clip of episode 3 is E03_C02.
        ++number;
        if (clip.is_object()) clip["clip_id"] = prefix + padded(number);
    }
}

std::vector<std::string> split_overflow_clips(const Json& script, Json& board, double rate, const Json& clip_seconds,
                                              const Json& max_clips, double max_seconds) {
    return split_overflow_clips(Sources::of_script(script), board, rate, clip_seconds, max_clips, max_seconds);
}

std::vector<std::string> split_overflow_clips(const Sources& sources, Json& board, double rate,
                                              const Json& clip_seconds, const Json& max_clips, double max_seconds) {
    std::vector<std::string> notes;
    if (!board.is_object()) return notes;
    auto clips_it = board.find("clips");
    if (clips_it == board.end() || !clips_it->is_array()) return notes;
    Json& clips = *clips_it;
    const auto [floor_s, ceiling_s] = dialogue::clip_range(clip_seconds);
    // An unreadable maximum becomes 0, which ends the loop before the first split.
    const std::int64_t limit = values::to_int(max_clips).value_or(0);
    // A second bound on the loop. Each completed round adds one clip, so the clip limit is
    // normally reached first.
    const std::int64_t rounds = 2 * std::max<std::int64_t>(1, limit);

    for (std::int64_t round = 0; round < rounds; ++round) {
        if (static_cast<std::int64_t>(clips.size()) >= limit) break;
        // clips.size() stands for "none found". Halves are measured afresh in the next round, so a
        // half that still overflows can be cut again.
        std::size_t target = clips.size();
        ClipCapacity need;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            ClipCapacity cap = clip_capacity(clips[i], sources, rate, clip_seconds);
            if (cap.overflow) {
                target = i;
                need = std::move(cap);
                break;
            }
        }
        if (target == clips.size()) break;
        std::vector<SplitCandidate> candidates = _split_candidates(clips[target], sources, rate, clip_seconds);
        if (candidates.empty()) break;
        auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [](const SplitCandidate& a, const SplitCandidate& b) { return a.key < b.key; });
        // Stop when even the best cut still overflows and its larger half needs as much as the
        // whole clip did. From a need of 1800, halves of 1500 and 700 count as progress; 1800 and
        // 300 do not.
        if (best->key[1] == 1 && best->key[2] >= need.required) break;
        double total = 0.0;
        for (const auto& clip : clips) total += _expected_seconds(clip, sources, rate, clip_seconds);
        // Only the difference counts: a 15-second clip cut into 9 and 8 adds 2 seconds, so a total
        // of 100 fits a cap of 102. The extra 0.01 absorbs floating-point error.
        const double gain = _expected_seconds(best->left, sources, rate, clip_seconds) +
                            _expected_seconds(best->right, sources, rate, clip_seconds) -
                            _expected_seconds(clips[target], sources, rate, clip_seconds);
        if (total + gain > max_seconds + 0.01) break;

        // Read before the clip is replaced below, so the note names the clip that was cut.
        std::string label = _text(field(clips[target], "clip_id"));
        if (label.empty()) label = "第" + std::to_string(target + 1) + "段";
        const std::int64_t cut = best->key[4];
        Json left = std::move(best->left);
        Json right = std::move(best->right);
        clips[target] = std::move(left);
        // The right half goes directly behind the left one, which keeps the episode's shot order.
        clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(target) + 1, std::move(right));
        notes.push_back(label + "的对白、停顿和必要镜头共需 " + centiseconds_text(need.required) + " 秒，超过单片 " +
                        std::to_string(ceiling_s) + " 秒上限：程序在第" + std::to_string(cut) +
                        "镜后拆成两段（同场同轴，台词与镜头原样保留）");
    }
    if (!notes.empty()) {
        _renumber_clips(clips, field(board, "episode"));
        double total = 0.0;
        for (const auto& clip : clips) {
            if (!clip.is_object()) continue;
            const double seconds = _number(field(clip, "duration_seconds"));
            // Adds up stored lengths, not expected ones. A length that is no finite number counts
            // as the floor, but unlike in stored_seconds a stored zero stays zero.
            total += std::isfinite(seconds) ? seconds : floor_s;
        }
        board["duration_seconds"] = values::round_half_even(total, 2);
    }
    return notes;
}

}  // namespace vantoro::storyboard_checks
