/*
 * Converts a storyboard board between JSON and an editable Chinese text, and saves boards to disk.
 * `render` numbers clips and shots by position, and `apply_edits` uses those numbers to find the
 * element of the original that each edited block came from, so fields the text doesn't show
 * survive an edit. The labels `render` writes, the patterns below and the prefixes `apply_edits`
 * looks for form one format and have to change together. Both directions pass names through
 * `_canon`, so a speaker in the text compares equal to the stored one. `save_board` stands apart
 * from the text: it writes the file under the file lock and then the storage lock, and queues the
 * board for the index before releasing them.
 */
#include "app/storyboard_text/storyboard_text.h"
#include "app/file_lock.h"
#include "app/json.h"

#include "app/asset_refs/resolver.h"
#include "app/storage.h"
#include "app/storage_compare.h"
#include "app/storyboard_text/board_index.h"
#include "app/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vantoro::storyboard_text {

namespace fs = std::filesystem;

// Groups are the episode and the title: "第 3 集  归途" gives "3" and "归途". It is matched against a
// trimmed line.
const text::Regex HEADER_RE(R"(^第\s*(.+?)\s*集\s*(.*)$)");
// Groups are episode, clip number and scene. `apply_edits` reads only the last two, so the episode
// written in a clip heading has no effect. The line must begin with ###, as it is matched
// untrimmed.
const text::Regex CLIP_RE(R"(^###【第(.+?)集-(\d+)｜(.*?)】\s*$)");
const text::Regex SHOT_RE(R"(^镜头(\d+)：(.*?)秒｜(.*)$)");
// Groups are speaker, start, end and spoken text: "  @甲（1-3秒）：走" gives 甲, 1, 3 and 走. Leading
// blanks are allowed because `render` indents these lines.
const text::Regex DIALOGUE_RE(R"(^\s*@(.+?)（(.+?)-(.+?)秒）：(.*)$)");

namespace {

const text::Regex& digit_re() {
    static const text::Regex re(R"(^\d$)");
    return re;
}
const text::Regex& integer_re() {
    static const text::Regex re(R"(^-?\d+$)");
    return re;
}
const text::Regex& real_re() {
    static const text::Regex re(R"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$)");
    return re;
}
const text::Regex& name_separators() {
    static const text::Regex re("[、,，]");
    return re;
}

// ASCII is decided by range so that the regex runs only for other characters. `digit_value` relies
// on this agreeing with what \d accepts in the patterns.
bool is_digit_cp(char32_t cp) {
    if (cp < 0x80) return cp >= U'0' && cp <= U'9';
    return digit_re().match(text::from_cp(cp)).has_value();
}

// The value of one Unicode decimal digit: digit blocks are runs of ten
// starting at zero, so the position in the run gives the value.
int digit_value(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp - U'0');
    // Walks back to the start of the run: U+0663 passes three digits down to U+0660 and gives 3.
    // The remainder handles blocks that touch, such as the mathematical digits, where U+1D7D8 is
    // ten places into the run and gives 0.
    int run = 0;
    while (cp > 0 && is_digit_cp(cp - 1)) {
        --cp;
        ++run;
    }
    return run % 10;
}

// Replaces every non-ASCII decimal digit by its ASCII digit.
std::string ascii_digits(std::string_view s) {
    bool plain = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) return std::string(s);
    std::u32string out;
    for (char32_t cp : text::to_u32(s)) {
        if (cp >= 0x80 && is_digit_cp(cp)) cp = U'0' + static_cast<char32_t>(digit_value(cp));
        out.push_back(cp);
    }
    return text::from_u32(out);
}

// The printed form of a field value.
std::string shown(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return values::to_text(value);
}

// The fallback stands in only for an absent key. A key that holds null prints as empty text, not
// as the fallback.
std::string shown_or(const Json& object, const char* key, std::string_view fallback) {
    auto it = object.find(key);
    if (it == object.end()) return std::string(fallback);
    return shown(*it);
}

// The entries of a list field: empty values give none, a non-list value is one entry.
std::vector<const Json*> entries(const Json* value) {
    // The pointers refer into `value`, so they hold only while that JSON lives and is not changed.
    std::vector<const Json*> out;
    if (!value || values::is_empty(*value)) return out;
    if (value->is_array()) {
        for (const auto& item : *value) out.push_back(&item);
    } else {
        out.push_back(value);
    }
    return out;
}

using json::member;

// Two digits are a minimum, not a limit: 3 gives "03" and 120 gives "120".
std::string padded(std::int64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(number));
    return buf;
}

// Missing, null, "" and "?" all print as 待配时, which `_timing` recognises on the way back as "no
// time given" instead of storing it as text.
std::string seconds_text(const Json* value) {
    if (!value || value->is_null()) return "待配时";
    if (value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        if (s.empty() || s == "?") return "待配时";
    }
    return shown(*value);
}

std::string mention_list(const Json* value, const Json& assets, std::string_view kind) {
    std::vector<std::string> parts;
    for (const Json* item : entries(value)) parts.push_back("@" + _canon(*item, assets, kind));
    return text::join(parts, "、");
}

std::string text_form(const Json& value) { return values::is_empty(value) ? std::string() : shown(value); }

}  // namespace

// Breaks at \n, \r and \r\n, and a final break adds no empty line: "a\r\nb\n" gives "a" and "b",
// while "a\n\n" gives "a" and "". Blank lines inside the text are kept.
std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines;
    if (s.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            lines.emplace_back(s.substr(start, i - start));
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < s.size()) lines.emplace_back(s.substr(start));
    return lines;
}

// Returns an integer, a double or, when the text is no number, the trimmed text itself, so a
// caller must check the type. "12" gives 12, "2.5" gives 2.5 and "约3" stays "约3".
Json _number(const Json& value) {
    std::string t = text::trim(value.is_string() ? value.get<std::string>() : shown(value));
    if (integer_re().match(t)) {
        std::string digits = ascii_digits(t);
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Digits that don't fit 64 bits come back as text, so no value is cut short or rounded.
        if (ec == std::errc() && p == digits.data() + digits.size()) return n;
        return t;
    }
    if (real_re().match(t)) {
        std::string digits = ascii_digits(t);
        const char* b = digits.data();
        // `from_chars` accepts no leading plus. The integer pattern doesn't either, so "+5"
        // arrives here and becomes the double 5.0.
        if (*b == '+') ++b;
        double d = 0;
        auto [p, ec] = std::from_chars(b, digits.data() + digits.size(), d);
        if (ec == std::errc() && p == digits.data() + digits.size()) return d;
    }
    return t;
}

// A blank, "?" or 待配时 means the text says nothing about the time: the stored value is kept, or "?"
// is used when there is none. With 4.5 stored, 待配时 gives 4.5 and "6" gives 6.
Json _timing(const Json& value, const Json& fallback) {
    std::string t = text::trim(text_form(value));
    if (t.empty() || t == "?" || t == "待配时") {
        if (fallback.is_null() || (fallback.is_string() && fallback.get_ref<const std::string&>().empty()))
            return "?";
        return fallback;
    }
    return _number(Json(t));
}

// Normalises the mention first, then looks it up in the asset library. A name the library has no
// answer for stays in its normalised form, so unknown characters and props are kept. Empty text
// and 无 skip the lookup.
std::string _canon(const Json& value, const Json& assets, std::string_view kind) {
    std::string t = asset_refs::normalize_mention_text(text_form(value));
    if (t.empty() || t == "无") return t;
    if (assets.is_object() && !assets.empty()) {
        std::string answer = asset_refs::canonical_asset_name(Json(t), assets, Json(std::string(kind)));
        if (!answer.empty()) return answer;
    }
    return t;
}

// An array is taken item by item, while text is split at 、 and at both commas. Empty pieces are
// dropped, so "甲、，乙" gives two names.
Json _names(const Json& value, const Json& assets, std::string_view kind) {
    Json out = Json::array();
    auto add = [&](const Json& piece) {
        std::string name = _canon(piece, assets, kind);
        if (!name.empty()) out.push_back(std::move(name));
    };
    if (value.is_array()) {
        for (const auto& item : value) add(item);
    } else {
        std::string t = text_form(value);
        if (t.empty()) return out;
        for (auto& piece : name_separators().split(t)) add(Json(piece));
    }
    return out;
}

// No value means the line is missing, and an empty string means it is there with nothing after the
// label. `apply_edits` depends on the difference: for most fields a missing line keeps the stored
// value and an empty one clears it.
std::optional<std::string> _first(const std::vector<std::string>& lines, std::string_view prefix) {
    for (const auto& line : lines) {
        if (text::starts_with(line, prefix)) return text::trim(std::string_view(line).substr(prefix.size()));
    }
    return std::nullopt;
}

// The text must depend on nothing but the board and the assets, since `apply_edits` renders again
// to find out whether anything was edited. Elements that are not objects throw, except in the
// dialogue, where they are skipped.
std::string render(const Json& board, const Json& assets_in) {
    if (!board.is_object()) throw std::invalid_argument("分镜不是 JSON 对象，无法显示为文本");
    const Json empty = Json::object();
    const Json& assets = assets_in.is_object() ? assets_in : empty;
    std::vector<std::string> lines;
    const std::string episode = shown_or(board, "episode", "?");
    lines.push_back("第 " + episode + " 集  " + shown_or(board, "title", ""));
    std::size_t position = 0;
    for (const Json* clip : entries(member(board, "clips"))) {
        ++position;
        if (!clip->is_object())
            throw std::invalid_argument("分镜第 " + std::to_string(position) + " 个片段不是 JSON 对象，无法显示为文本");
        lines.emplace_back();
        // The number is the clip's place in the list, not its `clip_id`. `pair_by_number` later
        // turns it back into an index, so each clip has to be counted, starting from 1.
        lines.push_back("###【第" + episode + "集-" + padded(static_cast<std::int64_t>(position)) + "｜" +
                        shown_or(*clip, "scene", "镜头") + "】");
        lines.push_back("时长：" + shown_or(*clip, "duration_seconds", "12") + "秒");
        lines.push_back("场景：" + shown_or(*clip, "scene", ""));
        lines.push_back("人物：" + mention_list(member(*clip, "characters"), assets, "characters"));
        std::string props = mention_list(member(*clip, "props"), assets, "props");
        // An empty list is written as 无, which `apply_edits` turns back into an empty array for
        // props.
        lines.push_back("物品：" + (props.empty() ? std::string("无") : props));
        lines.push_back("空间：" + shown_or(*clip, "spatial_anchor", ""));
        lines.push_back("情绪与目的：" + shown_or(*clip, "dramatic_purpose", ""));
        std::size_t shot_no = 0;
        for (const Json* shot : entries(member(*clip, "shots"))) {
            ++shot_no;
            if (!shot->is_object())
                throw std::invalid_argument("分镜第 " + std::to_string(position) + " 个片段的第 " +
                                            std::to_string(shot_no) + " 个镜头不是 JSON 对象，无法显示为文本");
            lines.push_back("镜头" + std::to_string(shot_no) + "：" + shown_or(*shot, "duration_seconds", "约3") +
                            "秒｜" + shown_or(*shot, "framing", ""));
            lines.push_back("画面内容：" + shown_or(*shot, "composition", ""));
            lines.push_back("动作：" + shown_or(*shot, "action", ""));
            lines.push_back("运镜：" + shown_or(*shot, "movement", ""));
            lines.push_back("转场：" + shown_or(*shot, "transition", ""));
        }
        auto dialogue = entries(member(*clip, "dialogue"));
        if (dialogue.empty()) {
            lines.push_back("台词：无");
        } else {
            lines.push_back("台词：");
            for (const Json* entry : dialogue) {
                if (!entry->is_object()) continue;
                const Json* speaker = member(*entry, "speaker");
                lines.push_back("  @" + _canon(speaker ? *speaker : Json("人物"), assets, "characters") + "（" +
                                seconds_text(member(*entry, "start_second")) + "-" +
                                seconds_text(member(*entry, "end_second")) + "秒）：" +
                                shown_or(*entry, "line", ""));
            }
        }
        const Json* sound = member(*clip, "sound");
        std::string sound_text;
        if (sound && !values::is_empty(*sound)) {
            if (sound->is_array()) {
                std::vector<std::string> parts;
                for (const auto& item : *sound) parts.push_back(shown(item));
                sound_text = text::join(parts, "、");
            } else {
                sound_text = shown(*sound);
            }
        }
        lines.push_back("音效：" + sound_text);
    }
    return text::join(lines, "\n");
}

// Each failure (no file, unreadable, invalid UTF-8, bad JSON, not an object) gives an empty
// library. Names then go through `_canon` without a lookup, and text can still be shown and
// edited.
Json load_assets(const fs::path& project_root) {
    const fs::path candidate = project_root / "04_assets.json";
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return Json::object();
    std::ifstream in(candidate, std::ios::binary);
    if (!in) return Json::object();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !text::is_valid_utf8(bytes)) return Json::object();
    try {
        Json value = json::parse(bytes);
        return value.is_object() ? value : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// ---- merge ---------------------------------------------------------------

namespace {

// One shot of the edited text. `number` is empty when the written digits don't fit, and the shot
// then counts as new.
struct ShotBlock {
    std::optional<std::size_t> number;
    std::string duration;
    std::string framing;
    std::vector<std::string> lines;
};

struct ClipBlock {
    std::optional<std::size_t> number;
    std::string scene;
    std::vector<std::string> lines;
};

// Whole number written with (Unicode) digits, or nothing when it does not fit.
std::optional<std::size_t> position_number(const std::string& digits) {
    std::string ascii = ascii_digits(digits);
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), n);
    if (ec != std::errc() || p != ascii.data() + ascii.size()) return std::nullopt;
    return n;
}

// Pairs each block's written number with the n-th shown element when that
// exists and no earlier block took it; nullptr means a new element.
template <typename Block>
std::vector<const Json*> pair_by_number(const std::vector<Block>& blocks, const Json* list) {
    // Blocks numbered 2, 1, 2 over a list of two give the second element, the first and nullptr:
    // moved blocks keep their data, and a pasted copy becomes a new element instead of sharing
    // one. Number 0 and numbers past the end are new as well.
    std::vector<const Json*> paired(blocks.size(), nullptr);
    if (!list || !list->is_array()) return paired;
    std::vector<bool> used(list->size(), false);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        auto n = blocks[k].number;
        if (!n || *n < 1 || *n > list->size() || used[*n - 1]) continue;
        used[*n - 1] = true;
        paired[k] = &(*list)[*n - 1];
    }
    return paired;
}

// Edits start from a full copy of the stored element, which is what carries along the fields the
// text doesn't show.
Json copy_object(const Json* source) {
    if (source && source->is_object()) return *source;
    return Json::object();
}

// Supplies the episode part of new clip ids. An empty episode counts as 1 and the text "3" gives
// 3, while text that is no number, such as "番外", throws.
std::int64_t episode_number(const Json& episode) {
    if (values::is_empty(episode)) return 1;
    if (episode.is_number_integer()) return episode.get<std::int64_t>();
    if (episode.is_number_float()) {
        if (auto n = values::to_int(episode)) return *n;
    }
    if (episode.is_boolean()) return 1;
    if (episode.is_string()) {
        Json n = _number(episode);
        if (n.is_number_integer()) return n.get<std::int64_t>();
        if (n.is_number_float()) {
            if (auto i = values::to_int(n)) return *i;
        }
    }
    throw std::invalid_argument("分镜的集数“" + shown(episode) + "”不是数字，无法为新片段编号");
}

bool is_number(const Json& v) { return v.is_number(); }

}  // namespace

Json apply_edits(const Json& original, std::string_view edited, const Json& assets_in) {
    const Json empty_library = Json::object();
    const Json& assets = assets_in.is_object() ? assets_in : empty_library;
    Json board = original;
    // Unchanged text returns the board as it was, without setting `user_edited`. The original is
    // rendered with the same assets the names are resolved with, or a difference in names would
    // look like an edit.
    if (edited == render(original, assets)) return board;
    if (!board.is_object()) board = Json::object();

    std::vector<std::string> header;
    std::vector<ClipBlock> blocks;
    // A clip heading opens a block and the lines after it belong to that block until the next
    // heading. Whatever comes before the first heading is searched only for the episode and title.
    for (auto& line : split_lines(edited)) {
        if (auto m = CLIP_RE.match(line)) {
            blocks.push_back({position_number(m->str(2)), text::trim(m->str(3)), {}});
        } else if (blocks.empty()) {
            header.push_back(std::move(line));
        } else {
            blocks.back().lines.push_back(std::move(line));
        }
    }
    for (const auto& line : header) {
        const std::string stripped = text::trim(line);
        if (auto m = HEADER_RE.match(stripped)) {
            board["episode"] = _number(Json(m->str(1)));
            board["title"] = text::trim(m->str(2));
            break;
        }
    }

    // Pairing uses `original`, not `board`, so the pointers stay valid while the new clips are
    // built and `board` is changed.
    const Json* shown_clips = member(original, "clips");
    auto clip_pairs = pair_by_number(blocks, shown_clips);
    Json clips = Json::array();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const ClipBlock& block = blocks[k];
        Json clip = copy_object(clip_pairs[k]);
        const auto& lines = block.lines;

        auto scene = _first(lines, "场景：");
        // The 场景 line wins over the scene in the heading, which is used only when that line is
        // missing or empty.
        clip["scene"] = (scene && !scene->empty()) ? *scene : block.scene;
        if (auto v = _first(lines, "时长："); v && !v->empty()) {
            // Drops the unit before reading the number: "12秒" becomes 12. An empty duration leaves
            // the stored one in place.
            std::string t = *v;
            while (text::ends_with(t, "秒")) t.resize(t.size() - std::string_view("秒").size());
            clip["duration_seconds"] = _number(Json(text::trim(t)));
        }
        if (auto v = _first(lines, "人物：")) clip["characters"] = _names(Json(*v), assets, "characters");
        if (auto v = _first(lines, "物品：")) clip["props"] = *v == "无" ? Json::array() : _names(Json(*v), assets, "props");
        if (auto v = _first(lines, "空间：")) clip["spatial_anchor"] = *v;
        if (auto v = _first(lines, "情绪与目的：")) clip["dramatic_purpose"] = *v;
        // Sounds are stored as an array whatever form they had before. 无 and an empty line both
        // give an empty array, while a missing line keeps the stored value.
        if (auto v = _first(lines, "音效：")) {
            Json sounds = Json::array();
            if (*v != "无") {
                for (auto& piece : name_separators().split(*v)) {
                    std::string s = text::trim(piece);
                    if (!s.empty()) sounds.push_back(std::move(s));
                }
            }
            clip["sound"] = std::move(sounds);
        }

        // Collects the lines under each shot heading. Lines before the first heading belong to no
        // shot, and the 台词 and 音效 lines are left out because they belong to the clip. Dialogue
        // lines may land in the last shot, where no label picks them up.
        std::vector<ShotBlock> shot_blocks;
        for (const auto& line : lines) {
            const std::string stripped = text::trim(line);
            if (auto m = SHOT_RE.match(stripped)) {
                shot_blocks.push_back({position_number(m->str(1)), text::trim(m->str(2)), text::trim(m->str(3)), {}});
            } else if (!shot_blocks.empty() && !text::starts_with(line, "台词：") && !text::starts_with(line, "音效：")) {
                shot_blocks.back().lines.push_back(line);
            }
        }
        // Without a shot heading in the block, the copied clip keeps its stored shots.
        if (!shot_blocks.empty()) {
            const Json* source_shots = clip_pairs[k] ? member(*clip_pairs[k], "shots") : nullptr;
            auto shot_pairs = pair_by_number(shot_blocks, source_shots);
            Json shots = Json::array();
            for (std::size_t j = 0; j < shot_blocks.size(); ++j) {
                const ShotBlock& sb = shot_blocks[j];
                Json shot = copy_object(shot_pairs[j]);
                // A shot stored without a duration is shown as 约3, so after an edit it holds that
                // text, not a number.
                shot["duration_seconds"] = _number(Json(sb.duration));
                shot["framing"] = sb.framing;
                if (auto v = _first(sb.lines, "画面内容：")) shot["composition"] = *v;
                if (auto v = _first(sb.lines, "动作：")) shot["action"] = *v;
                if (auto v = _first(sb.lines, "运镜：")) shot["movement"] = *v;
                if (auto v = _first(sb.lines, "转场：")) shot["transition"] = *v;
                // Only an empty number is filled in, from the place in the text. Shots that were
                // moved keep their stored `shot_no`.
                if (values::is_empty(member(shot, "shot_no"))) shot["shot_no"] = static_cast<std::int64_t>(j + 1);
                shots.push_back(std::move(shot));
            }
            clip["shots"] = std::move(shots);
        }

        // Dialogue: a line keeps the stored entry with its own speaker and
        // text; the remaining lines take the remaining entries in stored order.
        struct Line {
            std::string speaker, start, end, text;
        };
        std::vector<Line> said;
        // Scans the whole block, so a dialogue line counts wherever it stands in the clip.
        for (const auto& line : lines) {
            if (auto m = DIALOGUE_RE.match(line))
                said.push_back({_canon(Json(m->str(1)), assets, "characters"), m->str(2), m->str(3), text::trim(m->str(4))});
        }
        std::vector<const Json*> stored;
        if (clip_pairs[k]) {
            for (const Json* e : entries(member(*clip_pairs[k], "dialogue")))
                if (e->is_object()) stored.push_back(e);
        }
        std::vector<const Json*> line_pairs(said.size(), nullptr);
        std::vector<bool> taken(stored.size(), false);
        // First pass: exact matches on speaker and text, with `taken` letting each stored entry be
        // used once, so repeated lines pair off in order. With A and B stored and the text now B,
        // A2, this pass gives B its own entry, and the next gives A2 the entry of A with its times
        // and delivery.
        for (std::size_t n = 0; n < said.size(); ++n) {
            for (std::size_t e = 0; e < stored.size(); ++e) {
                if (taken[e]) continue;
                const Json* sp = member(*stored[e], "speaker");
                const Json* ln = member(*stored[e], "line");
                if (_canon(sp ? *sp : Json("人物"), assets, "characters") == said[n].speaker &&
                    text::trim(ln ? shown(*ln) : std::string()) == said[n].text) {
                    taken[e] = true;
                    line_pairs[n] = stored[e];
                    break;
                }
            }
        }
        // The position only moves forward, since a taken entry is never released. When the stored
        // entries run out, the remaining lines keep nullptr and become new entries.
        std::size_t next_free = 0;
        for (std::size_t n = 0; n < said.size(); ++n) {
            if (line_pairs[n]) continue;
            while (next_free < stored.size() && taken[next_free]) ++next_free;
            if (next_free == stored.size()) break;
            taken[next_free] = true;
            line_pairs[n] = stored[next_free];
        }
        Json dialogue = Json::array();
        for (std::size_t n = 0; n < said.size(); ++n) {
            Json entry = copy_object(line_pairs[n]);
            const Json* start = member(entry, "start_second");
            const Json* end = member(entry, "end_second");
            // Both times are worked out before `entry` is written to, because `start` and `end`
            // point into it and hold the stored values that serve as fallback.
            Json start_v = _timing(Json(said[n].start), start ? *start : Json());
            Json end_v = _timing(Json(said[n].end), end ? *end : Json());
            entry["speaker"] = said[n].speaker;
            entry["start_second"] = std::move(start_v);
            entry["end_second"] = std::move(end_v);
            entry["line"] = said[n].text;
            if (!entry.contains("delivery")) entry["delivery"] = "";
            dialogue.push_back(std::move(entry));
        }
        // Replaces the dialogue even when no line was found, so deleting all the lines empties it,
        // unlike the shots above.
        clip["dialogue"] = std::move(dialogue);
        clips.push_back(std::move(clip));
    }

    if (!blocks.empty()) {
        const std::int64_t ep = episode_number(board.contains("episode") ? board["episode"] : Json());
        // Existing ids are collected before new ones are made, so a new clip can't take an id that
        // a later clip holds. With E01_C01 and E01_C02 stored and a clip inserted between them,
        // the new one tries E01_C02, finds it in use and becomes E01_C03.
        std::set<std::string> ids;
        for (const auto& clip : clips)
            if (!values::is_empty(member(clip, "clip_id"))) ids.insert(shown(clip["clip_id"]));
        for (std::size_t k = 0; k < clips.size(); ++k) {
            if (!values::is_empty(member(clips[k], "clip_id"))) continue;
            std::int64_t n = static_cast<std::int64_t>(k) + 1;
            std::string id = "E" + padded(ep) + "_C" + padded(n);
            while (ids.count(id)) id = "E" + padded(ep) + "_C" + padded(++n);
            ids.insert(id);
            clips[k]["clip_id"] = id;
        }
    }

    // Copied, not moved, because the total below still reads `clips`. Text without a clip heading
    // leaves the board with an empty list.
    board["clips"] = clips;
    board["user_edited"] = true;
    // The total is replaced only when there are clips and each duration is a number. One text such
    // as "约12" leaves the board's previous total as it was.
    if (!clips.empty() && std::all_of(clips.begin(), clips.end(), [](const Json& c) {
            const Json* d = member(c, "duration_seconds");
            return d && is_number(*d);
        })) {
        bool all_int = true;
        std::int64_t isum = 0;
        double fsum = 0;
        for (const auto& c : clips) {
            const Json& d = c["duration_seconds"];
            if (all_int && d.is_number_integer()) {
                isum += d.get<std::int64_t>();
            } else {
                // Carries the integer sum over once, at the first fractional duration: 4, 2.5, 3
                // goes 4, then 6.5, then 9.5. Boards with whole durations only keep an integer
                // total.
                if (all_int) fsum = static_cast<double>(isum);
                all_int = false;
                fsum += d.get<double>();
            }
        }
        board["duration_seconds"] = all_int ? Json(isum) : Json(fsum);
    }
    return board;
}

// ---- save ------------------------------------------------------------------

std::int64_t index_order(const Json& element) {
    // Gives 0 for an element without a usable episode instead of throwing, so one odd element
    // can't stop work on the others.
    if (!element.is_object()) return 0;
    auto it = element.find("episode");
    if (it == element.end() || values::is_empty(*it)) return 0;
    const Json& e = *it;
    if (e.is_boolean()) return 1;
    if (e.is_number()) return values::to_int(e).value_or(0);
    if (e.is_string()) return values::parse_int(e.get_ref<const std::string&>()).value_or(0);
    return 0;
}

namespace {

// The episode number a file named episode_<digits>.json stands for.
std::optional<std::int64_t> file_episode(const fs::path& path) {
    static const text::Regex name_re(R"(^episode_([0-9]+)\.json$)");
    const std::string name = path.filename().string();
    auto m = name_re.fullmatch(name);
    if (!m) return std::nullopt;
    return values::parse_int(m->str(1));
}

// Stricter than `episode_number`: nothing defaults to 1, and booleans and fractions have no
// number. 3.0 counts as 3, and 2.5 gives nothing.
std::optional<std::int64_t> whole_episode(const Json* episode) {
    if (!episode) return std::nullopt;
    if (episode->is_number_integer()) return episode->get<std::int64_t>();
    if (episode->is_number_float()) {
        double d = episode->get<double>();
        if (std::isfinite(d) && d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (episode->is_string()) return values::parse_int(episode->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

// Returns false, with nothing written or queued, when `expected` is given and the file's version
// differs from it. A null `expected` overwrites without comparing.
bool save_board(const fs::path& project_root, const fs::path& path, const Json& board,
                const std::optional<std::string>* expected) {
    const Json* episode = member(board, "episode");
    // Checked before a lock is taken or a byte written: a board of episode 4 sent to
    // episode_03.json throws instead of replacing another episode. Paths with other names are not
    // checked.
    if (auto named = file_episode(path)) {
        auto own = whole_episode(episode);
        if (!own || *own != *named) {
            throw std::invalid_argument("分镜文件 " + path.filename().string() + " 属于第 " + std::to_string(*named) +
                                        " 集，但分镜的集数是“" + (episode ? shown(*episode) : std::string("无")) +
                                        "”，未保存");
        }
    }
    // Dumped once, so the file and the queued index element come from the same text, and before
    // the locks, so they aren't held for it.
    const std::string text = json::dump(board);
    // The board's cross-process lock, as a run that may replace the board holds it to compare
    // and replace (storage::replace_if_unchanged): no save lands between its comparison and
    // its rename. The file lock before the storage lock. Where no lock can be had at all (a
    // share without locks) the save goes on as before: a run cannot replace the board there
    // either, as it refuses a write it cannot lock.
    storage::FileLock file_lock;
    try {
        file_lock = storage::lock_for_update(path);
    } catch (const storage::LockBusy&) {
        // A busy lock ends the save with nothing written. This handler has to stand before the
        // next one, which would otherwise swallow the exception if it also counts as
        // LockUnavailable.
        throw;
    } catch (const storage::LockUnavailable&) {
    }
    std::lock_guard<std::recursive_mutex> guard(storage::lock());
    // Compared while the locks are held, so no writer that takes the same locks can change the
    // file between this check and the write.
    if (expected != nullptr && storage::read_version(path) != *expected) return false;
    // If the write throws, the queueing below is not reached, so the index is not handed a board
    // whose write failed.
    storage::write_text(path, text);
    // Queued under the same lock as the board write, so queued updates follow the order
    // of the board files.
    queue_index_update(project_root, path, board, text);
    return true;
}

}  // namespace vantoro::storyboard_text
