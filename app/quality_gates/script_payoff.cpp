/*
 * Checks that the payoff promised by a card is staged in its script. audit_script_payoff tests the
 * form of the payoff beats and their link to the card; script_delivery_issues runs it first and
 * then requires the payoff, and for the last episode the ending, to sit in a scene with concrete
 * action. Scenes are linked by the text form of their ids, collected by scene_id_set.
 */
#include "app/quality_gates/script_payoff.h"

#include "app/text.h"
#include "app/values.h"

#include <set>

namespace vantoro::quality_gates {

namespace {

bool is_cjk(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }

// Scene ids of the record scenes of a script, optionally only those whose action is concrete.
std::set<std::string> scene_id_set(const Json& script, bool playable_only) {
    std::set<std::string> ids;
    const Json& scenes = field(script, "scenes");
    if (!scenes.is_array()) return ids;
    for (const auto& scene : scenes) {
        if (!scene.is_object()) continue;
        // A scene without at least 6 letters or numbers of action does not count as playable.
        if (playable_only && !concrete_story_text(field(scene, "action"))) continue;
        // The text form makes the number 3 and the text “3” the same id; lookups must convert with
        // value_text too.
        std::string id = value_text(field(scene, "scene_id"));
        if (!id.empty()) ids.insert(std::move(id));
    }
    return ids;
}

}  // namespace

// Cuts the Chinese characters of a text into overlapping pairs: “当场揭穿” gives “当场”, “场揭” and “揭穿”.
// Other characters are dropped first, so a pair may bridge a comma, and fewer than two Chinese
// characters give no pairs.
std::vector<std::string> shared_tokens(const std::string& text) {
    std::u32string chinese;
    for (char32_t cp : text::to_u32(text))
        if (is_cjk(cp)) chinese.push_back(cp);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i + 1 < chinese.size(); ++i) tokens.push_back(text::from_u32(chinese.substr(i, 2)));
    return tokens;
}

IssueList audit_script_payoff(const Json& script, const Json& card) {
    if (!script.is_object()) return {"剧本不是对象，无法确认爽点落地"};
    const Json& beats = field(script, "payoff_beats");
    if (!beats.is_array() || beats.empty())
        return {"剧本缺少 payoff_beats：必须写明反转铺垫、反转发生、爽点兑现分别落在哪一场、由什么动作完成"};

    IssueList issues;
    // Cards with a causal_chain key have their scene references checked; card objects without it
    // get the looser word comparison further down.
    const bool modern = card.is_object() && card.contains("causal_chain");
    const std::set<std::string> scene_ids = scene_id_set(script, false);

    std::size_t index = 0;
    for (const auto& beat : beats) {
        ++index;
        const std::string where = "payoff_beats[" + std::to_string(index) + "]";
        if (!beat.is_object()) {
            issues.push_back(where + "格式错误");
            continue;
        }
        for (const char* name : {"setup", "twist", "payoff", "scene_id"}) {
            if (!filled(field(beat, name))) issues.push_back(where + "缺少" + name);
        }
        const Json& scene_id = field(beat, "scene_id");
        // An empty scene_id was already reported as missing by the loop above, so it is not
        // reported again as unknown.
        if (modern && filled(scene_id) && !scene_ids.count(value_text(scene_id)))
            issues.push_back(where + "引用了不存在的场次 " + values::to_text(scene_id));
    }
    if (!card.is_object() || modern) return issues;

    const std::string card_payoff = value_text(field(card, "twist_payoff"));
    std::string staged;
    bool first = true;
    for (const auto& beat : beats) {
        if (!beat.is_object()) continue;
        // The space keeps a pair from forming across two beats; the twist and payoff of one beat
        // are joined directly.
        if (!first) staged += " ";
        first = false;
        staged += value_text(field(beat, "twist")) + value_text(field(beat, "payoff"));
    }
    if (!card_payoff.empty() && !staged.empty()) {
        bool echoed = false;
        // A single shared pair is enough. The card text “当场揭穿” is echoed by a beat that contains
        // “揭穿”.
        for (const auto& token : shared_tokens(card_payoff)) {
            if (text::contains(staged, token)) {
                echoed = true;
                break;
            }
        }
        if (!echoed) issues.push_back("剧本 payoff_beats 与集卡 twist_payoff 不对应：本集爽点没有演出来");
    }
    return issues;
}

IssueList script_delivery_issues(const Json& script, const Json& card, bool final) {
    IssueList result = audit_script_payoff(script, card);
    // Without a script object there are no scenes to test, and the audit has already reported
    // that.
    if (!script.is_object()) return result;
    const std::set<std::string> playable = scene_id_set(script, true);

    const Json& beats = field(script, "payoff_beats");
    bool staged = false;
    if (beats.is_array()) {
        for (const auto& beat : beats) {
            // One beat that has both a playable scene and a concrete payoff is enough. An empty
            // scene_id never matches, because the set holds no empty ids.
            if (beat.is_object() && playable.count(value_text(field(beat, "scene_id"))) &&
                concrete_story_text(field(beat, "payoff"))) {
                staged = true;
                break;
            }
        }
    }
    if (!staged) result.push_back("本集兑现没有落在可拍场次");

    if (final) {
        const Json& resolution = field(script, "final_resolution");
        // The ending must be playable and concrete before it is compared with the card, so at most
        // one of the two issues appears. The comparison ignores punctuation and is skipped when
        // the card is no object.
        if (!resolution.is_object() || !playable.count(value_text(field(resolution, "scene_id"))) ||
            !concrete_story_text(field(resolution, "outcome"))) {
            result.push_back("末集结局没有落在可拍场次");
        } else if (card.is_object() &&
                   story_text_key(field(resolution, "outcome")) != story_text_key(field(card, "final_outcome"))) {
            result.push_back("末集剧本结果与集卡结局不一致");
        }
    }
    return result;
}

}  // namespace vantoro::quality_gates
