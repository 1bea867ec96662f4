/*
 * Walks the storyboards clip by clip and gathers one text per broken reference. In a clip the
 * characters and props are resolved first, then the spoken lines are checked against that cast and
 * their times against valid_timing_value. Name decisions come from the resolver; a memo that lives
 * for one call holds its answers, so the list checks and the speaker checks share them. A board or
 * clip of the wrong shape ends the walk by an exception, and the issues gathered so far are lost
 * with it.
 */
#include "app/asset_refs/audit.h"
#include "app/json.h"

#include "app/asset_refs/clip_assets.h"
#include "app/asset_refs/resolver.h"
#include "app/text.h"
#include "app/values.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantoro::asset_refs {

namespace {

using json::member;

// Text form: a text unchanged, a number in its shortest form, null "None".
std::string form(const Json& value) { return value.is_string() ? value.get<std::string>() : values::to_text(value); }

// A missing or empty value gives an empty text here; form alone would turn null into "None", which
// would then pass for a name.
std::string plain(const Json* value) { return value == nullptr || values::is_empty(*value) ? std::string() : form(*value); }

// The fallback is a static array, so the returned reference stays valid and callers can loop
// without a check: a missing or mistyped list gives no turns.
const Json& list_of(const Json& clip, const char* key) {
    static const Json empty = Json::array();
    const Json* value = member(clip, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

// ICU decides beyond ASCII: a full-width ５ passes as a decimal, while 三 and ½ are merely numeric
// and fail.
bool digit_char(char32_t c) {
    if (c >= '0' && c <= '9') return true;
    if (c < 0x80) return false;
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

}  // namespace

// Works on the text, so 3.5 and "3.5" are judged alike: the dot goes, "35" is all digits and
// passes. "1.2.3" keeps its second dot and "-1" its sign, so both fail.
bool valid_timing_value(const Json* value) {
    if (value == nullptr || value->is_null() || value->is_boolean()) return false;
    if (value->is_array() || value->is_object()) return false;
    std::string text = form(*value);
    if (text.empty() || text == "?" || text == "-") return false;
    const auto dot = text.find('.');
    if (dot != std::string::npos) text.erase(dot, 1);
    // A lone "." is empty by now, and all_of would accept an empty run.
    if (text.empty()) return false;
    const std::u32string cps = text::to_u32(text);
    return std::all_of(cps.begin(), cps.end(), digit_char);
}

dialogue::IssueList validate_storyboards(const Json& storyboards, const Json& assets, const StillMap* stills,
                                         bool require_stills) {
    dialogue::IssueList issues;
    if (!storyboards.is_array()) return issues;
    static const StillMap no_stills;
    const StillMap& still_map = stills != nullptr ? *stills : no_stills;
    // Names repeat across clips and boards: each (mention, kind) is resolved once per call.
    std::unordered_map<std::string, std::string> memo;
    // The kind is part of the key because one mention may lead to different names as a character
    // and as a prop. An empty answer is kept too, so a failed lookup is not repeated. The returned
    // reference survives later insertions, as unordered_map does not move its elements.
    const auto resolve = [&](const std::string& mention, const char* kind) -> const std::string& {
        std::string key = std::string(kind) + '\x1f' + mention;
        auto it = memo.find(key);
        if (it == memo.end()) it = memo.emplace(std::move(key), canonical_asset_name(Json(mention), assets, kind)).first;
        return it->second;
    };
    std::size_t board_no = 0;
    for (const auto& board : storyboards) {
        ++board_no;
        if (!board.is_object()) throw StoryboardShapeError("第" + std::to_string(board_no) + "个分镜不是对象");
        const Json* episode = member(board, "episode");
        const std::string episode_label = episode == nullptr ? "?" : form(*episode);
        std::size_t clip_no = 0;
        for (const auto& clip : list_of(board, "clips")) {
            ++clip_no;
            if (!clip.is_object()) {
                throw StoryboardShapeError("第" + std::to_string(board_no) + "个分镜的第" + std::to_string(clip_no) +
                                           "个片段不是对象");
            }
            const Json* clip_id = member(clip, "clip_id");
            // Prefix of the clip's issues: episode 2 with clip_id "c1" gives "第2集 c1".
            const std::string tag = "第" + episode_label + "集 " + (clip_id == nullptr ? std::string() : form(*clip_id));
            for (const char* field : {"characters", "props"}) {
                const Json kind = field;
                std::vector<std::string> names;
                for (const auto& mention : list_of(clip, field)) {
                    const std::string clean = normalize_mention_text(plain(&mention));
                    if (clean.empty()) continue;
                    // The mention goes on after this issue: an id is one of the spellings the
                    // resolver compares, so it may still resolve and needs the remaining checks.
                    if (is_internal_id(Json(clean))) {
                        issues.push_back(tag + ": " + field + " 出现内部英文ID「" + clean + "」，应改用 canonical 中文规范名");
                    }
                    const std::string canonical = resolve(clean, field);
                    // Empty stands both for no match and for a match that several names share.
                    if (canonical.empty()) {
                        issues.push_back(tag + ": " + field + "「" + clean + "」无法解析到唯一资产");
                        continue;
                    }
                    names.push_back(canonical);
                    if (require_stills) {
                        // Stills are keyed by id, not by name, so the entry has to be found first.
                        // Without a map from the caller, no_stills makes every entry found here
                        // count as lacking its still.
                        if (const Json* entry = asset_by_name(Json(canonical), assets, kind)) {
                            const Json* id = member(*entry, "id");
                            const auto it = still_map.find({field, id == nullptr ? std::string() : plain(id)});
                            if (it == still_map.end() || it->second.empty()) {
                                issues.push_back(tag + ": 上镜资产「" + canonical + "」缺少已完成的参考图（" + field +
                                                 "），请先补图或标记为未锁定风险");
                            }
                        }
                    }
                }
                // Compares canonical names, so a name and its alias count as one asset: both
                // mentioned give 2 names but 1 distinct. Unresolved mentions were left out above.
                std::unordered_set<std::string> distinct(names.begin(), names.end());
                if (distinct.size() != names.size()) issues.push_back(tag + ": " + field + " 归一化后存在重复资产");
            }
            std::unordered_set<std::string> cast;
            for (const auto& mention : list_of(clip, "characters")) {
                // An unresolved mention adds the empty name, so the set is empty only when the
                // clip lists no characters; the cast check below is skipped just then.
                cast.insert(resolve(normalize_mention(mention), "characters"));
            }
            std::size_t idx = 0;
            for (const auto& entry : list_of(clip, "dialogue")) {
                // Counted before the skips, so the number in an issue is the entry's place in the
                // dialogue list.
                ++idx;
                if (!entry.is_object()) continue;
                if (text::trim(plain(member(entry, "line"))).empty()) continue;
                const std::string speaker = normalize_mention_text(plain(member(entry, "speaker")));
                const std::string canonical = resolve(speaker, "characters");
                const std::string line_tag = tag + ": 台词" + std::to_string(idx);
                if (is_internal_id(Json(speaker))) {
                    issues.push_back(line_tag + " 说话人「" + speaker + "」是内部ID，应改用中文规范名");
                }
                // An empty speaker ends up here too: it resolves to nothing, and is_internal_id is
                // false for it.
                if (canonical.empty()) {
                    issues.push_back(line_tag + " 说话人「" + speaker + "」无法解析到角色资产");
                } else if (!cast.empty() && cast.count(canonical) == 0) {
                    issues.push_back(line_tag + " 说话人「" + canonical + "」未出现在本段 characters 中，台词与画面人物不一致");
                }
                for (const char* key : {"start_second", "end_second"}) {
                    if (!valid_timing_value(member(entry, key))) {
                        issues.push_back(line_tag + " 缺少有效的 " + key + "（禁止问号/空值）");
                    }
                }
            }
        }
    }
    return issues;
}

}  // namespace vantoro::asset_refs
