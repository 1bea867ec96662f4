/*
 * Fills gaps in a stored board in one forward pass over its clips. Each clip first settles a scene
 * name and a purpose, and the texts written for the clip and its shots are built from those two.
 * The pass must run front to back, because an opening state is taken from the closing state of the
 * clip before. Entries of the wrong shape are passed over, not replaced.
 */
#include "app/continuity/storyboard_style.h"

#include "app/continuity/common.h"
#include "app/quality_gates/card_fields.h"
#include "app/values.h"

#include <string>

namespace vantoro::continuity {

namespace {

bool present(const Json& record, const char* key) { return !values::is_empty(quality_gates::field(record, key)); }

bool has_filled(const Json& record, const char* key) { return filled(quality_gates::field(record, key)); }

// Text of a stored value as it goes into a fallback text: texts untrimmed, numbers in decimal.
std::string text_of(const Json& value) { return values::to_text(value); }

}  // namespace

Json& repair_storyboard_style(Json& board, std::int64_t episode) {
    if (!board.is_object()) return board;
    auto clips_it = board.find("clips");
    if (clips_it == board.end() || !clips_it->is_array()) return board;
    Json& clips = *clips_it;

    for (std::size_t i = 0; i < clips.size(); ++i) {
        Json& clip = clips[i];
        if (!clip.is_object()) continue;
        // The fallback name is used for building texts and is not stored as the scene; the third
        // clip of episode 2 is called 第2集场景3.
        const std::string scene = has_filled(clip, "scene")
                                      ? text_of(clip["scene"])
                                      : "第" + std::to_string(episode) + "集场景" + std::to_string(i + 1);
        const std::string purpose = present(clip, "dramatic_purpose") ? text_of(clip["dramatic_purpose"]) : "";

        if (!has_filled(clip, "spatial_anchor")) clip["spatial_anchor"] = scene + "内的人物站位与物件方位";
        if (!has_filled(clip, "video_prompt"))
            clip["video_prompt"] = scene + "：" + (purpose.empty() ? "人物按因果推进当前动作" : purpose);
        if (!has_filled(clip, "continuity_in")) {
            if (i == 0 || !clips[i - 1].is_object()) {
                clip["continuity_in"] = "本集开端";
            } else {
                // The previous clip has been repaired already, so its closing state is filled.
                const Json& previous_out = clips[i - 1]["continuity_out"];
                // Texts and integers become text; a closing state of another shape, such as an
                // object, is copied with its structure intact.
                if (previous_out.is_string() || previous_out.is_number_integer())
                    clip["continuity_in"] = text_of(previous_out);
                else
                    clip["continuity_in"] = previous_out;
            }
        }
        if (!has_filled(clip, "continuity_out")) {
            std::string next_scene = "本集收束";
            // The next clip has not been repaired yet, so a missing scene there gives the neutral
            // 下一段.
            if (i + 1 < clips.size() && clips[i + 1].is_object())
                next_scene = present(clips[i + 1], "scene") ? text_of(clips[i + 1]["scene"]) : "下一段";
            clip["continuity_out"] = scene + "的动作结果，可衔接" + next_scene;
        }

        // Searched only after the writes above, since adding keys to the clip could invalidate an
        // iterator taken earlier. A clip without a shot list still keeps the texts it was given.
        auto shots_it = clip.find("shots");
        if (shots_it == clip.end() || !shots_it->is_array()) continue;
        for (auto& shot : *shots_it) {
            if (!shot.is_object()) continue;
            if (!has_filled(shot, "action"))
                shot["action"] = scene + "中人物围绕“" + (purpose.empty() ? scene : purpose) + "”完成可见动作";
            if (!has_filled(shot, "composition")) shot["composition"] = "人物居中，主体清晰，保留关键道具与视线方向";
        }
    }
    return board;
}

}  // namespace vantoro::continuity
