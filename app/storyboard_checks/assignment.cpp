/*
 * Gives each locked line of a clip a shot on which it is spoken. Shot durations, scenes and casts
 * are read first; the dialogue is then walked in order, each entry checked against its source row
 * and placed at or after the shot of the line before it. Casts are extended in the result's own
 * copies, leaving the clip untouched. The first line that cannot be placed ends the work with a
 * failure that carries no partial placement.
 */
#include "app/storyboard_checks/assignment.h"

#include "app/dialogue/timing.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>

namespace vantoro::storyboard_checks {

namespace {

DialogueAssignment failure(std::string text) {
    DialogueAssignment out;
    out.issues.push_back(std::move(text));
    return out;
}

bool holds(const Json& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == name; });
}

}  // namespace

std::int64_t speech_centiseconds(const Json& text, double rate) {
    // Rounds up so that a line is never given less time than it needs: 1.234 seconds becomes 124
    // centiseconds.
    return static_cast<std::int64_t>(std::ceil(dialogue::line_seconds(text, rate) * 100));
}

DialogueAssignment _assign_dialogue(const Json& clip, const Sources& sources, double rate) {
    const Json& shots_value = field(clip, "shots");
    static const Json no_shots = Json::array();
    const Json& shots = shots_value.is_array() ? shots_value : no_shots;
    const std::size_t n = shots.size();

    DialogueAssignment out;
    out.original.reserve(n);
    for (const auto& shot : shots) {
        const double seconds = _number(field(shot, "duration_seconds"));
        // The negated form also refuses NaN, which would pass a plain pair of out-of-range tests.
        if (!(seconds > 0 && seconds <= 600)) return failure("镜头时长必须是有效的秒数");
        out.original.push_back(seconds);
    }
    std::vector<double> old_numbers;
    old_numbers.reserve(n);
    std::vector<std::string> scenes;
    scenes.reserve(n);
    out.shot_casts.reserve(n);
    for (const auto& shot : shots) {
        old_numbers.push_back(_number(field(shot, "shot_no")));
        scenes.push_back(_text(field(shot, "scene_id")));
        const Json& cast = field(shot, "characters");
        out.shot_casts.push_back(cast.is_array() ? cast : Json::array());
    }
    // Sized to one slot per shot before the dialogue is looked at, so a clip without lines still
    // returns lists that can be indexed by shot.
    out.groups.assign(n, {});
    out.added_speakers.assign(n, {});
    const Json& clip_cast = field(clip, "characters");
    out.clip_cast = clip_cast.is_array() ? clip_cast : Json::array();

    const Json& dialogue = field(clip, "dialogue");
    if (!dialogue.is_array()) return out;
    std::size_t last = 0;
    std::size_t index = 0;
    for (const auto& entry : dialogue) {
        ++index;
        if (!entry.is_object()) return failure("第" + std::to_string(index) + "句台词格式无效");
        const Json* row = sources.find(_text(field(entry, "source_line_id")));
        if (row == nullptr || _signature(*row) != _signature(entry)) {
            return failure("第" + std::to_string(index) + "句与锁定剧本的说话人或原文不符");
        }
        const std::string speaker = _text(field(*row, "speaker"));
        const std::string scene = _text(field(*row, "scene_id"));
        const double declared = _number(field(entry, "shot_no"));

        std::size_t same_scene_count = 0, only_same = 0;
        std::size_t indicated_count = 0, anchored = 0;
        std::ptrdiff_t eligible_first = -1;
        bool anchored_eligible = false;
        // Starts at the last used shot itself, not the one after it, so consecutive lines may
        // share a shot but none can go back to an earlier one.
        for (std::size_t p = last; p < n; ++p) {
            if (scenes[p] != scene) continue;
            if (same_scene_count++ == 0) only_same = p;
            const bool indicates = old_numbers[p] == declared;
            if (indicates) {
                ++indicated_count;
                anchored = p;
            }
            if (holds(out.shot_casts[p], speaker)) {
                if (eligible_first < 0) eligible_first = static_cast<std::ptrdiff_t>(p);
                if (indicates) anchored_eligible = true;
            }
        }
        // The entry's shot_no is only a hint, and it counts only when exactly one remaining shot
        // of the line's scene carries that number.
        const bool has_anchor = indicated_count == 1;
        std::size_t available = 0;
        if (eligible_first >= 0) {
            // Shots that already list the speaker win. With the speaker in shots 1 and 3 of one
            // scene, a line declaring 3 goes to shot 3, while one declaring 2 goes to shot 1, the
            // first that qualifies.
            available = (has_anchor && anchored_eligible) ? anchored : static_cast<std::size_t>(eligible_first);
        } else {
            if (has_anchor) {
                available = anchored;
            } else if (same_scene_count == 1) {
                // With no listed speaker and no usable hint, a sole remaining shot of the scene
                // leaves no doubt; none or several make the line fail.
                available = only_same;
            } else {
                std::vector<std::string> listed;
                listed.reserve(n);
                for (const auto& s : scenes) listed.push_back(s.empty() ? "空场次" : s);
                return failure("第" + std::to_string(index) + "句 " + values::text_or_empty(field(entry, "source_line_id")) + "（" +
                               speaker + "，原场次 " + scene + "）缺少可确认的说话镜头。本片段镜头场次为 " +
                               text::join(listed, "、") + "。请在对应场次明确安排该人物开口，或把整句和说话镜头移到相邻片段");
            }
            // The extended cast is what later lines are tested against, so the speaker's next line
            // in this scene finds this shot eligible without a hint.
            out.shot_casts[available].push_back(speaker);
            out.added_speakers[available].push_back(speaker);
        }
        last = available;
        if (!holds(out.clip_cast, speaker)) out.clip_cast.push_back(speaker);
        // Speech is timed from the locked source row, while the pointer refers to the clip's own
        // entry.
        out.groups[available].push_back({&entry, speech_centiseconds(field(*row, "line"), rate)});
    }
    return out;
}

}  // namespace vantoro::storyboard_checks
