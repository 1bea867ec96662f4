/*
 * Walks a clip's dialogue once, in order, and writes start and end seconds into each line that
 * fits whole inside one shot, changing shot and clip durations where needed. A Placer holds the
 * shared state: pointers to the shot records, the windows derived from their durations, and a
 * cursor that keeps a line from starting before the previous one has ended. For each line, borrow
 * shifts seconds between shots, assign looks for a window, and grow_clip adds time when these fall
 * short. The windows must be rebuilt after every duration change, because the fitting steps read
 * them and not the records.
 */
#include "app/dialogue/placement.h"

#include "app/dialogue/line_style.h"
#include "app/dialogue/record_read.h"
#include "app/dialogue/tables.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vantoro::dialogue {

namespace {

// Fixed tolerances of the placement.
constexpr double CLIP_RANGE_SLACK = 0.5;  // around the accepted clip duration range
constexpr double WINDOW_SLACK = 0.05;     // around shot windows and the cursor
constexpr double NEGLIGIBLE = 0.01;       // a shortfall or distance that counts as nothing
constexpr double MIN_GROWTH = 0.1;        // the smallest growth asked for

double round2(double v) { return values::round_half_even(v, 2); }

// A stored duration: empty values count as 0; anything else must be a finite
// number or a text holding one.
double duration_value(const Json& v, const char* what) {
    if (values::is_empty(v)) return 0.0;
    // Infinity and NaN are refused like unreadable text: either would spread through the running
    // window sums and spoil the comparisons in fit.
    auto d = values::to_float(v);
    if (!d || !std::isfinite(*d))
        throw DialogueValueError(std::string(what) + "时长不是有效数字：" + values::to_text(v));
    return *d;
}

// A timing hint: a finite number, or nothing when it cannot be read.
std::optional<double> hint_value(const Json& v) {
    // An unreadable hint is dropped instead of raised, since the line can still be placed from the
    // cursor.
    auto d = values::to_float(v);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// J is Json or const Json, so the same walk serves the read-only shot_windows and the rewriting
// Placer. The pointers lead into the clip itself and hold only while its members do not move.
// Entries that are no records are left out, so shot numbers count records: in [record, text,
// record] shot 2 is the last entry.
template <class J>
std::vector<J*> shot_records(J& clip) {
    std::vector<J*> out;
    if (!clip.is_object()) return out;
    auto it = clip.find("shots");
    if (it == clip.end()) return out;
    detail::for_each_entry(*it, "shots", [&](std::size_t, J* shot) {
        if (shot && shot->is_object()) out.push_back(shot);
    });
    return out;
}

double shot_duration(const Json& shot) { return duration_value(detail::field(shot, "duration_seconds"), "镜头"); }

// Durations 4, 5 and 6 give the windows 0-4, 4-9 and 9-15. Window i belongs to shots[i], an index
// match that borrow relies on. An empty duration reads as 0 and gives a window of no length.
template <class J>
std::vector<ShotWindow> windows_of(const std::vector<J*>& shots) {
    std::vector<ShotWindow> out;
    out.reserve(shots.size());
    double position = 0.0;
    for (const J* shot : shots) {
        double d = shot_duration(*shot);
        out.push_back({position, position + d});
        position = position + d;
    }
    return out;
}

std::string one_decimal(double v) { return values::fixed(v, 1); }

// values::is_empty would not do here: it treats 0 as empty, while a start second of 0 is a real
// hint.
bool has_value(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return false;
    return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// Serves one clip for one call of run, which moves the issues out at its end. Clip and options are
// held by reference and must outlive the object.
class Placer {
public:
    Placer(Json& clip, const PlacementOptions& options)
        : clip_(clip),
          options_(options),
          ceiling_(clip_ceiling(options.clip_seconds)),
          floor_(clip_floor(options.clip_seconds)) {}

    IssueList run() {
        // A clip that grows without a stored length gains the key
        // `duration_seconds`. Room for it is made now, before any shot or
        // line record is held: inserting the key later would otherwise move
        // the clip's members and leave those records dangling.
        if (!clip_.contains("duration_seconds")) {
            auto& members = clip_.get_ref<Json::object_t&>();
            members.reserve(members.size() + 1);
        }
        const Json& stored = detail::field(clip_, "duration_seconds");
        // The fallback length is not written back; the key appears in the clip only if grow_clip
        // has to lengthen it.
        duration_ = values::is_empty(stored) ? static_cast<double>(options_.clip_seconds)
                                             : duration_value(stored, "片段");
        // A length out of range is reported, yet the lines are still placed with it.
        if (duration_ < floor_ - CLIP_RANGE_SLACK || duration_ > ceiling_ + CLIP_RANGE_SLACK) {
            issues_.push_back("片段时长" + values::g_format(duration_) + "秒不在" + std::to_string(floor_) + "-" +
                              std::to_string(ceiling_) + "秒范围内");
        }
        shots_ = shot_records(clip_);
        windows_ = windows_of(shots_);
        cursor_ = LEAD_IN_SECONDS;

        auto it = clip_.find("dialogue");
        if (it != clip_.end()) {
            detail::for_each_entry(*it, "dialogue", [&](std::size_t line_no, Json* entry) {
                if (!entry || !entry->is_object()) {
                    issues_.push_back("台词" + std::to_string(line_no) + "格式错误");
                    return;
                }
                place_line(line_no, *entry);
            });
        }
        return std::move(issues_);
    }

private:
    // ---- inner steps, working on the state of the current line ----

    std::vector<ShotWindow> window_for(double second) const {
        // With the slack, a second on a cut belongs to both neighbours: for 0-4 and 4-9, second
        // 4.0 returns both windows, the earlier one first.
        std::vector<ShotWindow> out;
        for (const auto& w : windows_)
            if (w.start - WINDOW_SLACK <= second && second <= w.end + WINDOW_SLACK) out.push_back(w);
        return out;
    }

    // The shot number is authoritative; the start second is only a hint when it is missing.
    std::vector<ShotWindow> preferred_windows() const {
        // Shot numbers start at 1. A number outside the range counts as missing and leaves the
        // choice to the anchor; with neither, the result is empty and ordered_windows falls back
        // to playing order.
        if (declared_shot_ && *declared_shot_ >= 1 && *declared_shot_ <= static_cast<std::int64_t>(windows_.size()))
            return {windows_[static_cast<std::size_t>(*declared_shot_ - 1)]};
        if (anchor_) return window_for(*anchor_);
        return {};
    }

    // Puts the preferred windows first and the rest after them in playing order: of A, B, C with B
    // preferred it makes B, A, C. Windows are compared by value, so `preferred` must come from the
    // current windows_.
    std::vector<ShotWindow> ordered_windows(const std::vector<ShotWindow>& preferred) const {
        std::vector<ShotWindow> out = preferred;
        for (const auto& w : windows_)
            if (std::find(preferred.begin(), preferred.end(), w) == preferred.end()) out.push_back(w);
        return out;
    }

    // The line may not start before the cursor and must end clear of both the shot and the clip.
    // The clip end is tested separately because the shot durations need not add up to the clip
    // length. The window's start is not tested: callers pass a candidate that already includes the
    // lead-in.
    bool fit(const ShotWindow& w, double candidate_start) const {
        double candidate_end = candidate_start + needed_;
        return candidate_start >= cursor_ - WINDOW_SLACK &&
               candidate_end <= w.end - SHOT_EDGE_SECONDS + WINDOW_SLACK &&
               candidate_end <= duration_ - SHOT_EDGE_SECONDS + WINDOW_SLACK;
    }

    // In each window the anchor is tried first and the cursor second, so a line whose hint lies
    // too late for its shot is pulled forward before another shot is tried. Both candidates are
    // raised to the shot's lead-in. When nothing fits, start_ and end_ stay untouched, so the
    // caller has to clear them beforehand.
    void assign(const std::vector<ShotWindow>& ordered) {
        for (const auto& w : ordered) {
            const double earliest = w.start + LEAD_IN_SECONDS;
            if (anchor_) {
                double candidate = std::max(*anchor_, earliest);
                if (fit(w, candidate)) {
                    start_ = candidate;
                    end_ = candidate + needed_;
                    return;
                }
            }
            double candidate = std::max(cursor_, earliest);
            if (fit(w, candidate)) {
                start_ = candidate;
                end_ = candidate + needed_;
                return;
            }
        }
    }

    // Lengthens the clip to whole seconds up to the ceiling; the extra time
    // goes to one shot so that the words stay on the same picture.
    bool grow_clip(double extra, std::ptrdiff_t target_shot) {
        if (ceiling_ - duration_ <= NEGLIGIBLE) return false;
        if (shots_.empty()) return false;
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(shots_.size());
        // An index out of range, such as the -1 that place_line passes, means the last shot.
        const std::size_t index = static_cast<std::size_t>(target_shot >= 0 && target_shot < n ? target_shot : n - 1);
        // With a ceiling of 15, a 10 second clip lacking 1.3 goes to ceil(11.3) = 12, so the shot
        // gains 2. At 14.2 the same lack gives 16, which is cut to 15, and the shot gains 0.8.
        const double wanted =
            std::min(static_cast<double>(ceiling_), std::ceil(duration_ + std::max(extra, MIN_GROWTH)));
        const double take = round2(wanted - duration_);
        if (take <= 0) return false;
        Json& shot = *shots_[index];
        shot["duration_seconds"] = round2(shot_duration(shot) + take);
        // Shot and clip gain the same amount, so growing opens no gap between the shot total and
        // the clip length. The length is then read back so that duration_ equals the rounded value
        // stored in the clip.
        clip_["duration_seconds"] = round2(duration_ + take);
        duration_ = clip_["duration_seconds"].get<double>();
        windows_ = windows_of(shots_);
        return true;
    }

    // Seconds the last shot lacks for the line when it starts as early as the
    // cursor and the shot's lead-in allow and keeps clear of both ends.
    double tail_shortfall() const {
        // For a cursor at 12 inside a last shot ending at 14, a line of 3 seconds lacks 12 + 3 -
        // 14 = 1 second plus the edge. The earlier of shot end and clip end counts, matching the
        // two limits in fit.
        if (windows_.empty()) return needed_;
        const ShotWindow& last = windows_.back();
        const double start = std::max(cursor_, last.start + LEAD_IN_SECONDS);
        return start + needed_ + SHOT_EDGE_SECONDS - std::min(last.end, duration_);
    }

    void place_line(std::size_t line_no, Json& entry) {
        const std::string prefix = "台词" + std::to_string(line_no);
        const std::string text = detail::trimmed_text(detail::line_or_text(entry));
        // An entry without text is skipped without an issue and leaves the cursor where it is. A
        // missing speaker is reported, but the line is still placed.
        if (text.empty()) return;
        const std::string speaker = detail::trimmed_text(detail::field(entry, "speaker"));
        if (speaker.empty()) issues_.push_back(prefix + "缺少说话人");

        // The spoken characters are their own spoken text, so the duration is read from them.
        const std::string spoken = detail::spoken_of(text);
        const std::size_t count = text::cp_length(spoken);
        needed_ = detail::line_duration(spoken, options_.rate);

        // The model's hints.
        has_times_ = has_value(entry, "start_second") && has_value(entry, "end_second");
        anchor_.reset();
        raw_end_.reset();
        double raw_span = 0.0;
        if (has_times_) {
            auto a = hint_value(entry["start_second"]);
            auto e = a ? hint_value(entry["end_second"]) : std::nullopt;
            if (a && e) {
                anchor_ = a;
                raw_end_ = e;
                raw_span = *e - *a;
            }
        }
        declared_shot_ = values::to_int(detail::field(entry, "shot_no"));

        // Placing.
        std::vector<ShotWindow> preferred = preferred_windows();
        double remaining = 0.0;
        std::ptrdiff_t shot_index = -1;
        // Borrowing is meant for lines with hints. It starts only if no preferred window can take
        // the line even at the earliest start the cursor and lead-in allow.
        if (has_times_ && !preferred.empty() &&
            std::none_of(preferred.begin(), preferred.end(), [&](const ShotWindow& w) {
                return fit(w, std::max(cursor_, w.start + LEAD_IN_SECONDS));
            })) {
            borrow(preferred, remaining, shot_index);
        }
        // What the later shots could not give is asked from the clip, for the same shot. Growing
        // moves the windows, so the preferred ones are looked up again.
        if (remaining > NEGLIGIBLE && grow_clip(remaining, shot_index)) preferred = preferred_windows();

        start_.reset();
        end_.reset();
        assign(ordered_windows(preferred));
        // Last attempt, open to lines without hints as well: the final shot is lengthened by what
        // it lacks, and all windows are tried again.
        if (!start_ && duration_ < ceiling_ - NEGLIGIBLE) {
            if (grow_clip(tail_shortfall(), -1)) {
                preferred = preferred_windows();
                assign(ordered_windows(preferred));
            }
        }

        if (!start_) {
            // A hinted span that crosses a cut, or cannot be read, is blamed on the timing; one
            // inside a single shot is blamed on its length. raw_span is therefore printed only
            // when both hints were read.
            bool in_one_shot = false;
            if (anchor_ && raw_end_) {
                for (const auto& w : windows_)
                    if (w.start - WINDOW_SLACK <= *anchor_ && *raw_end_ <= w.end + WINDOW_SLACK) in_one_shot = true;
            }
            if (has_times_ && !in_one_shot) {
                issues_.push_back(prefix + "没有完整落在同一个镜头的时间窗内");
            } else if (has_times_) {
                issues_.push_back(prefix + "无法在" + one_decimal(raw_span) + "秒内自然说完（片段已延长至" +
                                  values::g_format(duration_) + "秒上限）");
            } else {
                issues_.push_back(prefix + "无法在任何镜头内自然说完（片段已延长至" + values::g_format(duration_) +
                                  "秒上限）");
            }
            // The failed line keeps its old hints, gets no style checks and does not move the
            // cursor, so the next line may use that time. Durations changed on its behalf stay
            // changed.
            return;
        }
        entry["start_second"] = round2(*start_);
        entry["end_second"] = round2(*end_);

        if (options_.style_checks) style_checks(prefix, text, spoken, count, entry);
        // Uses the unrounded end, so that rounding to two decimals does not add up from line to
        // line.
        cursor_ = *end_ + LINE_GAP_SECONDS;
    }

    // Borrows the anchored shot's shortfall from the later shots, each of
    // which keeps at least LATER_SHOT_MIN_SECONDS; the clip length is unchanged.
    void borrow(std::vector<ShotWindow>& preferred, double& remaining, std::ptrdiff_t& shot_index) {
        const ShotWindow first = preferred.front();
        auto pos = std::find(windows_.begin(), windows_.end(), first);
        shot_index = pos == windows_.end() ? -1 : pos - windows_.begin();
        const double span = first.end - first.start;
        // A shot already long enough for the line with lead-in and edge borrows nothing, even when
        // the cursor stands too far into it; assign then looks elsewhere.
        const double need_extra = std::max(0.0, needed_ + LEAD_IN_SECONDS + SHOT_EDGE_SECONDS - span);
        if (shot_index < 0 || !(need_extra > 0)) return;

        remaining = need_extra;
        bool taken = false;
        for (std::size_t j = static_cast<std::size_t>(shot_index) + 1; j < shots_.size(); ++j) {
            const double d = shot_duration(*shots_[j]);
            // A shot at or below the minimum gives nothing. For a lack of 1.2 with 0.5 and 2.0 to
            // spare in the next two shots, the first gives 0.5 and the second 0.7.
            const double take = std::min(remaining, std::max(0.0, d - LATER_SHOT_MIN_SECONDS));
            if (take <= 0) continue;
            (*shots_[j])["duration_seconds"] = round2(d - take);
            remaining = remaining - take;
            taken = true;
            if (remaining <= 0) break;
        }
        Json& anchored = *shots_[static_cast<std::size_t>(shot_index)];
        bool rewritten = false;
        if (remaining <= NEGLIGIBLE) {
            anchored["duration_seconds"] = round2(span + need_extra);
            rewritten = true;
        } else if (taken) {
            // Only what was really taken is added, which keeps the shot total unchanged: with a
            // lack of 1.2 and 0.5 taken, the shot gains 0.5 and `remaining` returns 0.7 for
            // grow_clip.
            anchored["duration_seconds"] = round2(span + (need_extra - remaining));
            rewritten = true;
        }
        if (rewritten) {
            // `preferred` holds copies of the old windows; without a fresh lookup, assign would
            // test the line against the shot's former end.
            windows_ = windows_of(shots_);
            preferred = preferred_windows();
        }
    }

    // Adds one issue per fault and leaves the timing alone. Length and fragment are judged on the
    // spoken characters, action and broadcast wording on the full trimmed text.
    void style_checks(const std::string& prefix, const std::string& text, const std::string& spoken, std::size_t count,
                      const Json& entry) {
        if (static_cast<long long>(count) > static_cast<long long>(accepted_max_chars(options_.max_chars))) {
            issues_.push_back(prefix + "共" + std::to_string(count) + "字，超过" +
                              std::to_string(options_.max_chars + MAX_CHARS_TOLERANCE) +
                              "字上限；请拆成两句完整的话或改为动作+反应");
        }
        if (auto reason = detail::fragment_reason_of_spoken(spoken); !reason.empty())
            issues_.push_back(prefix + "：" + reason);
        if (auto m = word_tables().inline_action.search(text))
            issues_.push_back(prefix + "正文里写了动作“" + m->str() + "”；括号动作必须写进 action");
        if (auto reason = broadcast_issue_text(text); !reason.empty()) issues_.push_back(prefix + "：" + reason);
        if (auto reason = delivery_issue(detail::field(entry, "delivery")); !reason.empty())
            issues_.push_back(prefix + "：" + reason);
    }

    Json& clip_;
    const PlacementOptions& options_;
    const int ceiling_;
    const int floor_;
    IssueList issues_;
    double duration_ = 0.0;
    std::vector<Json*> shots_;
    std::vector<ShotWindow> windows_;
    double cursor_ = 0.0;

    // The current line.
    double needed_ = 0.0;
    bool has_times_ = false;
    std::optional<double> anchor_;
    std::optional<double> raw_end_;
    std::optional<std::int64_t> declared_shot_;
    std::optional<double> start_;
    std::optional<double> end_;
};

}  // namespace

std::vector<ShotWindow> shot_windows(const Json& clip) { return windows_of(shot_records(clip)); }

IssueList place_clip_dialogue(Json& clip, const PlacementOptions& options) {
    // Must come before run, which takes the clip's member container by reference and needs an
    // object for that.
    if (!clip.is_object()) throw DialogueValueError("片段格式错误：不是 JSON 对象");
    return Placer(clip, options).run();
}

}  // namespace vantoro::dialogue
