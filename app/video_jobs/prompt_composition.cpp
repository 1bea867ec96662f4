/*
 * Turns one storyboard clip into a prompt, an ordered list of reference images and the parts of a
 * fingerprint. compose_clip first matches characters, location and props against the lookups and
 * picks their stills, then takes one of two paths: a Chinese prompt put together here, or an H3
 * prompt from the reference compiler with stills added in free slots. Both paths meet again for
 * the fingerprint, which covers the prompt and the image contents. The H3 render comes last and
 * adds its own text to that fingerprint. The helpers hold no changing state, so each clip is
 * composed on its own.
 */
#include "app/video_jobs/prompt_composition.h"

#include "app/asset_images/index.h"
#include "app/asset_refs/resolver.h"
#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/direction.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/prop_directions.h"
#include "app/text.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/planning_rules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vantoro::video_jobs {

// Part of the prompt and therefore of the fingerprint: any edit here changes the fingerprint of
// every clip outside the H3 family.
const char* const CHINESE_CLIP_INSTRUCTION =
    "同一剧集必须使用参考图中的同一演员面孔、年龄、发型、服装；道具形状、位置和场景方向严格连续。"
    "不得凭空换人、换装、添加角色或改变事件因果。 "
    "为剧本对白烧录简体中文字幕：只在对应台词时间窗内显示，逐字匹配实际说话内容，底部安全区单行呈现；"
    "不要添加标题、标签、水印或说明文字。按指定秒数说话，其他时间保留动作、反应和环境声，禁止赶台词或乱配音。";

namespace {

// Begins with a full stop because it is appended directly after the location's name.
constexpr const char* LOCATION_STILL_TAIL =
    ". If it contains multiple panels, they show the same space from different fixed cameras. Preserve its entry "
    "or main path, boundaries and landmarks, depth, material palette, light direction and actor blocking in every "
    "shot and angle. Reproduce whatever doors, windows or furniture actually appear in the reference, and never add "
    "them when the reference is an outdoor space without them; changing the camera angle never changes, replaces or "
    "morphs the background.";
// Searched for as exact text, line breaks included, to find where the still notes go in the
// compiled H3 prompt.
constexpr const char* DETAILED_HEADER = "\n\ndetailed_description:";

bool truthy(const Json& v) { return !values::is_empty(v); }
std::string text_of(const Json& v) { return values::text_or_empty(v); }
std::string cut(const std::string& s, std::size_t n) { return text::cp_substr(s, 0, n); }

const Json& list_of(const Json& object, const char* key) {
    static const Json empty = Json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return (it == object.end() || !it->is_array()) ? empty : *it;
}

// Puts the separator between parts only: no parts give "", and one part comes back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string name_or(const Json& entry, const std::string& fallback) {
    const std::string name = text_of(entry.value("name", Json()));
    return name.empty() ? fallback : name;
}

// Falls back to the asset id, so a note still names something when the asset has no index record.
std::string asset_name(const VideoRunPreparation& prep, const StillKey& key) {
    auto it = prep.asset_names.find(key);
    return it == prep.asset_names.end() ? key.second : it->second;
}

}  // namespace

// Walks the text once with a single index. For "E12_C3" the index goes from 1 to 3 over "12", to 5
// over "_C" and to 6 over "3", which is the length, so the id passes. "E1_C2x" fails because a
// character is left over.
bool valid_clip_id(std::string_view id) {
    // Moves the index past a run of digits and reports whether there was at least one, so "E_C1"
    // is rejected.
    auto digits = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < id.size() && id[i] >= '0' && id[i] <= '9') ++i;
        return i > start;
    };
    std::size_t i = 0;
    // The empty test has to come first, since the next term reads the first character.
    if (id.empty() || id[i++] != 'E' || !digits(i)) return false;
    // The length test guards both character reads that follow it.
    if (i + 2 > id.size() || id[i] != '_' || id[i + 1] != 'C') return false;
    i += 2;
    return digits(i) && i == id.size();
}

void check_clip_id(std::int64_t episode, const Json& clip) {
    // A clip that is not an object yields a null id, so it ends in the same error message as a bad
    // id.
    const Json id = clip.is_object() ? clip.value("clip_id", Json()) : Json();
    if (!id.is_string() || !valid_clip_id(id.get<std::string>()))
        throw std::invalid_argument("第" + std::to_string(episode) + "集分镜的片段编号不合法：" +
                                    (id.is_string() ? id.get<std::string>() : values::to_text(id)));
}

// Steps 1 to 3 collect material for both prompt kinds. The prompt and the image list must be
// complete before step 11, which copies them into the fingerprint.
ClipComposition compose_clip(const VideoRunPreparation& prep, const Json& assets, const Json& board,
                             const Json& clip, const CompositionSettings& settings) {
    ClipComposition out;
    out.is_h3 = is_h3_mode(settings.mode);
    const Json& image_by_id = prep.image_by_id;

    // 1. characters
    std::vector<std::string> refs, cast;
    // A clip may list a character by id or by name. A value that is an id with a portrait is used
    // directly, and anything else is looked up as a name or alias.
    for (const Json& value : list_of(clip, "characters")) {
        const std::string as_text = values::to_text(value);
        std::string cid;
        if (image_by_id.contains(as_text)) cid = as_text;
        else if (auto it = prep.id_by_name.find(as_text); it != prep.id_by_name.end()) cid = it->get<std::string>();
        // The portrait and the cast line are independent: a character matched by name but without
        // a portrait still gets its description into the prompt.
        if (auto it = image_by_id.find(cid); it != image_by_id.end()) refs.push_back(it->get<std::string>());
        auto entry = prep.character_by_id.find(cid);
        if (entry != prep.character_by_id.end() && truthy(*entry)) {
            const std::string name = entry->contains("name") ? values::to_text((*entry)["name"]) : cid;
            cast.push_back(name + "：" + cut(text_of(entry->value("prompt", Json())), 150));
        }
    }

    // 2. location and props
    const Json& locations = list_of(assets, "locations");
    const Json& props_list = list_of(assets, "props");
    // A null result means no location matched, which leaves the scene note empty and selects no
    // location still.
    const Json* location = asset_refs::match_asset(clip.value("scene", Json()), locations);
    // A set, so a prop listed twice in the clip still selects its still once.
    std::set<StillKey> relevant;
    std::string scene_note, lid;
    if (location) {
        lid = values::to_text(location->value("id", Json()));
        relevant.insert({"locations", lid});
        scene_note = name_or(*location, lid) + "：" + cut(text_of(location->value("prompt", Json())), 180);
    }
    std::vector<const Json*> matched_props;
    const Json clip_props = clip.value("props", Json());
    if (truthy(clip_props) && clip_props.is_array()) {
        for (const Json& value : clip_props) {
            if (const Json* prop = asset_refs::match_asset(value, props_list)) {
                relevant.insert({"props", values::to_text(prop->value("id", Json()))});
                matched_props.push_back(prop);
            }
        }
    }

    // 3. stills of the clip's assets
    std::map<StillKey, std::string> still_by_pair;
    for (const auto& [key, path] : prep.asset_stills) still_by_pair[key] = path;
    std::vector<AttachedStill> relevant_stills;
    // Goes through the stills rather than the clip's own lists, so the order follows the prepared
    // list however the clip names its assets.
    for (const auto& [key, path] : prep.asset_stills)
        if (relevant.count(key)) relevant_stills.push_back({key.first, key.second, path});
    for (const auto& s : relevant_stills) out.asset_image_refs.push_back(s.path);
    if (location) {
        if (auto it = still_by_pair.find({"locations", lid}); it != still_by_pair.end())
            scene_note += "（设定图：" + it->second + "）";
    }

    // 5. dialogue lines (every visual_action call gets them)
    Json lines = Json::array();
    // Keeps entries with spoken text only. The timeline below indexes "line" without a check and
    // depends on this filter.
    for (const Json& entry : list_of(clip, "dialogue"))
        if (entry.is_object() && truthy(entry.value("line", Json())) ) lines.push_back(entry);

    if (!out.is_h3) {
        // 4. prop notes
        std::vector<std::string> prop_notes;
        for (const Json* prop : matched_props) {
            const std::string pid = values::to_text(prop->value("id", Json()));
            std::string body = text_of(prop->value("prompt", Json()));
            // The prompt is preferred, and the description stands in when it is empty. Either one
            // is cut to 90.
            if (body.empty()) body = text_of(prop->value("description", Json()));
            std::string note = name_or(*prop, pid) + "：" + cut(body, 90);
            if (auto it = still_by_pair.find({"props", pid}); it != still_by_pair.end())
                note += "（设定图：" + it->second + "）";
            prop_notes.push_back(note);
        }
        // 6. reference images and the attached still
        std::vector<std::string> char_refs;
        // Drops repeated portraits but keeps the first position, as happens when a clip lists one
        // character by both id and alias.
        for (const auto& r : refs)
            if (std::find(char_refs.begin(), char_refs.end(), r) == char_refs.end()) char_refs.push_back(r);
        // Only mode "ark" attaches an asset still. With a cap of 0 the loop below stops at once
        // and the images are the portraits alone.
        const std::size_t asset_cap = settings.mode == "ark" ? 1 : 0;
        // Makes room for the still by limiting the portraits to two. In "ark" mode, four portraits
        // and a still give two portraits plus the still, while without a still all four are sent.
        if (asset_cap > 0 && !relevant_stills.empty())
            out.unique_refs.assign(char_refs.begin(), char_refs.begin() + std::min<std::size_t>(2, char_refs.size()));
        else
            out.unique_refs = char_refs;
        std::vector<std::string> asset_notes;
        std::size_t attached = 0;
        for (const auto& still : relevant_stills) {
            if (attached >= asset_cap) break;
            // A picture already in the list is skipped without using up the cap, so the next still
            // can take the place.
            if (std::find(out.unique_refs.begin(), out.unique_refs.end(), still.path) != out.unique_refs.end()) continue;
            out.unique_refs.push_back(still.path);
            ++attached;
            // The number is the list size after the still was added, so with two portraits before
            // it the note speaks of 附图3. It must match the order in which the images are sent.
            asset_notes.push_back("附图" + std::to_string(out.unique_refs.size()) + "是" +
                                  asset_images::kind_label(still.kind) + "「" +
                                  asset_name(prep, {still.kind, still.asset_id}) +
                                  "」的固定外观参考，必须保持场景布局或道具形制一致");
        }
        // 7. shot notes
        std::vector<std::string> shot_notes;
        std::size_t n = 0;
        for (const Json& shot : list_of(clip, "shots")) {
            ++n;
            std::string visual = shot_visual_text(shot, lines);
            // Prop states are appended to the shot's own text, so they stay within the numbered
            // shot they belong to.
            const auto states = prop_direction_texts(storyboard_checks::prop_directions(shot), lines);
            if (!states.empty()) visual += "；" + join(states, "；");
            shot_notes.push_back("镜头" + std::to_string(n) + "（" + values::to_text(shot.value("duration_seconds", Json())) +
                                 "秒）：" + visual);
        }
        // 8. dialogue timeline
        std::vector<std::string> speech_notes;
        for (const Json& entry : lines) {
            // A line from second 1 to 3 starts as "1—3秒", followed by the speaker and the text. A
            // missing speaker counts as an empty name.
            speech_notes.push_back(values::to_text(entry.value("start_second", Json())) + "—" +
                                   values::to_text(entry.value("end_second", Json())) + "秒 " +
                                   values::to_text(entry.value("speaker", Json(""))) + "自然说：" +
                                   values::to_text(entry["line"]));
        }
        // 9. the Chinese prompt
        std::string& prompt = out.prompt;
        prompt = CHINESE_CLIP_INSTRUCTION;
        // The limit is applied after visual_action has processed the text, so it counts what
        // really reaches the prompt. The same holds for the end state below.
        prompt += "\n本段起点：" + cut(h3_reference::visual_action(clip.value("continuity_in", Json()), lines), 240);
        prompt += "\n本段结束状态：" + cut(h3_reference::visual_action(clip.value("continuity_out", Json()), lines), 240);
        prompt += "\n固定角色：" + join(cast, "；");
        prompt += "\n固定场景：" + scene_note;
        prompt += "\n固定道具：" + join(prop_notes, "；");
        prompt += "\n必须按顺序拍摄的逐镜表：" + join(shot_notes, "；");
        prompt += "\n原声对白时间轴：" + join(speech_notes, "；");
        prompt += "\n画面与动作：" + h3_reference::visual_action(clip.value("video_prompt", Json()), lines);
        // The other headings are written even when they have no content; this one appears only if
        // a still was attached.
        if (!asset_notes.empty()) prompt += "\n固定视觉参考：" + join(asset_notes, "；");
    } else {
        // 10. the H3 prompt with stills in picture slots 5 to 7
        h3_reference::H3ReferenceOptions options;
        options.voice_by_id = prep.voice_by_id;
        options.character_prompts = prep.character_prompts;
        options.assets = assets;
        options.aspect_ratio = settings.aspect_ratio;
        options.resolution = settings.resolution;
        options.style_name = settings.visual_style;
        h3_reference::H3Reference compiled = h3_reference::compile_h3_reference(clip, image_by_id, options);
        out.prompt = std::move(compiled.prompt);
        out.audio_entries = std::move(compiled.audio);
        // Slots the compiler has already filled. unique_refs and ref_slots grow together from here
        // on, so entry i of one belongs to entry i of the other.
        std::set<std::int64_t> used;
        for (const auto& slot : compiled.images) {
            out.unique_refs.push_back(slot.path);
            out.ref_slots.push_back(slot.slot_index);
            used.insert(slot.slot_index);
        }
        std::vector<AttachedStill> ordered = relevant_stills;
        // A stable sort, so stills with equal keys keep the order of the prepared list and the
        // slot choice does not vary.
        std::stable_sort(ordered.begin(), ordered.end(), [](const AttachedStill& l, const AttachedStill& r) {
            return still_slot_order_key(l) < still_slot_order_key(r);
        });
        std::vector<std::string> notes;
        // Stills take the free slots among 5, 6 and 7. If the compiler has used slot 5, two stills
        // go to 6 and 7, and a third is not attached.
        std::int64_t still_slot = 5;
        for (const auto& still : ordered) {
            while (still_slot < 8 && used.count(still_slot)) ++still_slot;
            if (still_slot >= 8) break;
            out.unique_refs.push_back(still.path);
            out.ref_slots.push_back(still_slot);
            used.insert(still_slot);
            const std::string name = asset_name(prep, {still.kind, still.asset_id});
            // Slots count from 0 but the labels count from 1, so slot 5 is called "<Picture 6>".
            const std::string label = "<Picture " + std::to_string(still_slot + 1) + ">";
            if (still.kind == "locations")
                notes.push_back(label + " is the authoritative location-layout reference for " + name +
                                LOCATION_STILL_TAIL);
            else
                notes.push_back(label + " is the authoritative appearance reference for the prop " + name +
                                "; preserve its shape, material, color and scale whenever visible.");
            ++still_slot;
        }
        if (!notes.empty()) {
            // The notes go in just before the header, so they come ahead of the detailed
            // description. When the header is absent, the prompt stays as compiled.
            const auto at = out.prompt.find(DETAILED_HEADER);
            if (at != std::string::npos)
                out.prompt.replace(at, std::string_view(DETAILED_HEADER).size(),
                                   "\n" + join(notes, "\n") + DETAILED_HEADER);
        }
    }

    // 11. fingerprint parts (the resolution at RESOLUTION_PART)
    if (!clip.is_object() || !clip.contains("duration_seconds"))
        throw std::invalid_argument("分镜片段缺少时长（duration_seconds）：" +
                                    values::to_text(clip.value("clip_id", Json())));
    // The order is fixed: the resolution must stay at index 5, which RESOLUTION_PART names. New
    // parts belong after it.
    out.fingerprint_parts = {settings.mode,   settings.model,         duration_text(clip["duration_seconds"]),
                             out.prompt,      settings.aspect_ratio,  settings.resolution};
    // Adds the content digest, not the path, so a picture replaced under the same name changes the
    // fingerprint. Asking for one path at a time ties each digest to its file; a file that gives
    // no digest adds nothing.
    for (const std::string& path : out.unique_refs) {
        for (auto& digest : reference_file_digests({path})) {
            out.input_digests[path] = digest;
            out.fingerprint_parts.push_back(std::move(digest));
        }
    }

    // 12. continuation from the previous clip's tail frame
    const Json version = board.value("shot_contract_version", Json());
    // Under this contract version a clip continues from the previous tail frame only when its
    // incoming transition is of type "match". A missing transition means no continuation.
    if (version.is_number() && version == Json(storyboard_checks::VERSION)) {
        const Json transition = clip.value("transition_in", Json());
        out.use_previous_tail = transition.is_object() && transition.value("type", Json()) == Json("match");
    } else {
        // Boards with another version or none continue by default.
        out.use_previous_tail = true;
    }

    // 13. H3 rendering
    if (out.is_h3) {
        // Runs after the fingerprint has copied the compiled prompt, so that copy stays in place
        // at index 3 while the rendered text is added at the end. A change in either one changes
        // the fingerprint.
        out.prompt = h3_reference::direct_h3_render(out.prompt, clip, prep.voice_cards);
        out.fingerprint_parts.push_back("english-h3-v1");
        out.fingerprint_parts.push_back(out.prompt);
    }
    return out;
}

}  // namespace vantoro::video_jobs
