// Small builders of scripts, shots and placed lines for the storyboard checks.
#pragma once

#include "app/json_type.h"
#include "app/storyboard_checks/ledger.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks::testing {

// A line of `n` spoken characters.
inline std::string words(int n, const std::string& unit = "话") {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

struct ScriptLine {
    std::string scene;
    std::string speaker;
    std::string line;
    std::string delivery = "";
};

// A script of the scenes named by the lines, in first-appearance order.
inline Json script_of(const std::vector<ScriptLine>& lines) {
    Json script = {{"scenes", Json::array()}};
    for (const auto& l : lines) {
        Json* scene = nullptr;
        for (auto& s : script["scenes"]) {
            if (s["scene_id"] == l.scene) scene = &s;
        }
        if (scene == nullptr) {
            script["scenes"].push_back({{"scene_id", l.scene}, {"dialogue", Json::array()}});
            scene = &script["scenes"].back();
        }
        Json row = {{"speaker", l.speaker}, {"line", l.line}};
        if (!l.delivery.empty()) row["delivery"] = l.delivery;
        (*scene)["dialogue"].push_back(row);
    }
    return script;
}

inline Json shot(const std::string& scene, double seconds, Json cast = Json::array(), const std::string& action = "") {
    Json s = {{"scene_id", scene}, {"duration_seconds", seconds}, {"characters", std::move(cast)}};
    if (!action.empty()) s["action"] = action;
    return s;
}

// A compiled dialogue entry: the ledger row with the carrying shot's number.
inline Json placed(const Sources& sources, const std::string& id, int shot_no) {
    Json entry = *sources.find(id);
    entry["shot_no"] = shot_no;
    return entry;
}

inline Json clip_of(const std::string& id, Json shots, Json dialogue, Json extra = Json::object()) {
    Json clip = {{"clip_id", id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) clip[it.key()] = it.value();
    // Compiled shots are numbered 1, 2, ... in list order.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        if (shots[i].is_object() && !shots[i].contains("shot_no")) shots[i]["shot_no"] = i + 1;
    }
    clip["shots"] = std::move(shots);
    clip["dialogue"] = std::move(dialogue);
    return clip;
}

}  // namespace vantoro::storyboard_checks::testing
