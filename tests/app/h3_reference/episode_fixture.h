// A synthetic episode for load tests: twelve clips of four shots and six
// lines, three voiced characters each, over a library of six characters.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::h3_fixture {

// The ids c01 to c06 are the keys of portraits, voices and character_prompts below. The order of
// names must match the lists in clip and voice_cards, which repeat it.
inline Json library() {
    Json characters = Json::array();
    const char* names[] = {"林夏", "陈默", "周叔", "苏晴", "老赵", "阿杰"};
    for (int k = 0; k < 6; ++k)
        characters.push_back({{"id", "c0" + std::to_string(k + 1)}, {"name", names[k]}, {"aliases", {std::string("阿") + names[k]}}});
    return {{"characters", characters}};
}

inline Json portraits() {
    Json out = Json::object();
    for (int k = 1; k <= 6; ++k) out["c0" + std::to_string(k)] = "portraits/c0" + std::to_string(k) + ".png";
    return out;
}

inline Json voices() {
    Json out = Json::object();
    for (int k = 1; k <= 6; ++k) out["c0" + std::to_string(k)] = "voices/c0" + std::to_string(k) + ".wav";
    return out;
}

// Keyed by character id like the portraits and voices, unlike voice_cards, which is keyed by name.
inline Json character_prompts() {
    Json out = Json::object();
    for (int k = 1; k <= 6; ++k) out["c0" + std::to_string(k)] = "二十多岁，深色外套，第" + std::to_string(k) + "号造型";
    return out;
}

// The index counts from zero, and the three names wrap around the list: index 5 gives 阿杰, 林夏 and
// 陈默.
inline Json clip(int index) {
    const char* names[] = {"林夏", "陈默", "周叔", "苏晴", "老赵", "阿杰"};
    const std::string a = names[index % 6], b = names[(index + 1) % 6], c = names[(index + 2) % 6];
    Json shots = Json::array();
    for (int s = 0; s < 4; ++s) {
        // The four shots last 3.5, 3.75, 4.0 and 4.25 seconds, 15.5 in all. That leaves room for
        // the dialogue, whose last line starts at 11.75 and ends at 13.25.
        Json shot = {{"duration_seconds", 3.5 + 0.25 * s}, {"movement", s % 2 ? "缓慢小幅Push In，全程匀速" : "固定机位，镜头完全不动"}};
        // The first shot carries one English description and the others carry separate Chinese
        // fields, so both input forms occur in each clip.
        if (s == 0) {
            shot["description_en"] = "Wide shot to medium shot: " + a + " enters the room, the camera follows.";
        } else {
            shot["framing"] = "近景";
            shot["composition"] = a + "在左，" + b + "在右";
            shot["action"] = b + "把文件递给" + a + "，说：“拿着。”";
            shot["transition"] = "硬切到" + c;
            // The file passes from b to a, in step with the action text above. Change both
            // together.
            shot["prop_states"] = Json::array({{{"prop", "文件"},
                                                 {"start", {{"holder", b}, {"location", "手里"}}},
                                                 {"end", {{"holder", a}, {"location", "桌上"}}},
                                                 {"action", b + "递出文件"}}});
        }
        shots.push_back(shot);
    }
    Json dialogue = Json::array();
    const char* lines[] = {"你终于来了。", "合同在这，签字吧。", "我不走了！", "定金早就付了。", "你到底想怎么样？", "走吧。"};
    // The entries pair with lines by position. The empty one gives each clip a line without a
    // delivery cue.
    const char* deliveries[] = {"冷冷，重音在“终于”", "", "压低声音，句尾下沉", "逼问，急促", "试探", "耳语"};
    for (int l = 0; l < 6; ++l) {
        // Speakers are written in three ways: "@" with the name, the plain name, and the alias
        // that library() gives the character. A reader of the clip has to resolve all three to a
        // character.
        Json entry = {{"speaker", l % 3 == 0 ? "@" + a : l % 3 == 1 ? b : "阿" + c},
                      {"line", lines[l]},
                      {"start_second", 0.5 + 2.25 * l},
                      {"delivery", deliveries[l]}};
        if (l % 2) entry["end_second"] = 2.0 + 2.25 * l;
        dialogue.push_back(entry);
    }
    // Scenes cycle through S01 to S03, and transitions alternate between cut and match. Index 0 is
    // the only clip that does not continue from a previous one.
    return {{"clip_id", "E01_C0" + std::to_string(index + 1)},
            {"scene", "S0" + std::to_string(index % 3 + 1)},
            {"characters", {a, b, c}},
            {"transition_in", {{"type", index % 2 ? "match" : "cut"}, {"bridge", "接着上一镜"}}},
            {"continuity_out", a + "站在门口"},
            {"spatial_anchor", "狭长客厅，门在左侧"},
            {"sound", {"雨声", "人声嘈杂", "钟表滴答"}},
            {"camera_plan", {{"continue_from_previous", index > 0}}},
            {"shots", shots},
            {"dialogue", dialogue}};
}

// The keys are the plain names, without "@" or 阿, so speakers written in those forms must be
// resolved before a card is looked up by name.
inline Json voice_cards() {
    Json out = Json::object();
    const char* names[] = {"林夏", "陈默", "周叔", "苏晴", "老赵", "阿杰"};
    for (const char* name : names) out[name] = std::string("音色稳定，") + name + "的说话方式";
    return out;
}

}  // namespace vantoro::h3_fixture
