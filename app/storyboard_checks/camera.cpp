/*
 * Reads camera directions out of free text with regular expression tables. A movement note goes
 * through the move table, either for one name or for the set of names it contains, while the
 * intent table looks in a shot's other texts for a direction tied to the camera.
 * align_camera_with_action joins the two, letting a stated direction replace a generic move.
 */
#include "app/storyboard_checks/camera.h"

#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

namespace {

using Table = std::vector<std::pair<text::Regex, std::string>>;

}  // namespace

// The word boundaries around shake keep "handshake" from counting, while "orbit" and "whip" also
// match inside longer words.
const text::Regex& _CAMERA_UNSTABLE() {
    static const text::Regex re(
        R"(手持|晃动|摇晃|抖动|甩镜|甩|环绕|绕拍|绕行|handheld|hand-held|\bshake\b|shaky|orbit|whip|dutch)", text::IGNORECASE);
    return re;
}

const text::Regex& _CAMERA_EXCESS() {
    static const text::Regex re(R"(快速|剧烈|大幅|急推|急拉|急摇|fast|rapid|violent)", text::IGNORECASE);
    return re;
}

// Order decides the result of camera_move_type. "pan right" must meet Truck Right before the bare
// "pan" pattern, and 上摇 must meet Tilt Up before the single character 摇.
const Table& _CAMERA_MOVES() {
    static const Table table = [] {
        Table t;
        const auto add = [&](const char* pattern, const char* name) {
            t.emplace_back(text::Regex(pattern, text::IGNORECASE), name);
        };
        add(R"(跟拍|跟随|跟移|tracking|follow)", "Tracking");
        add(R"(推近|推镜|推进|缓推|push\s*in|dolly\s*in)", "Push In");
        add(R"(拉远|拉镜|后拉|pull\s*out|dolly\s*out)", "Pull Out");
        add(R"(向右|右移|truck\s*right|pan\s*right)", "Truck Right");
        add(R"(向左|左移|truck\s*left|pan\s*left)", "Truck Left");
        add(R"(上升|上摇|上仰|tilt\s*up|pedestal\s*up)", "Tilt Up");
        add(R"(下降|下摇|下俯|tilt\s*down|pedestal\s*down)", "Tilt Down");
        // The last two patterns are catch-alls for notes without a direction; placed higher, they
        // would swallow the specific moves.
        add(R"(摇|pan|tilt|pedestal)", "Pan");
        add(R"(横移|平移|truck|移动)", "Truck");
        return t;
    }();
    return table;
}

// The camera word must come first, with the direction close behind it and no clause punctuation
// between. So 镜头缓缓推近 gives Push In, while an actor's movement, as in 他推近椅子, gives nothing.
const Table& _CAMERA_INTENT() {
    static const Table table = [] {
        Table t;
        const auto add = [&](const char* pattern, const char* name, unsigned flags) {
            t.emplace_back(text::Regex(pattern, flags), name);
        };
        add(R"((?:镜头|机位)[^。；，,]{0,12}?(?:下摇|向下摇|下俯|俯拍))", "Tilt Down", text::NONE);
        add(R"((?:镜头|机位)[^。；，,]{0,12}?(?:上摇|向上摇|上仰|仰拍))", "Tilt Up", text::NONE);
        add(R"((?:镜头|机位)[^。；，,]{0,12}?(?:推近|推进|前推))", "Push In", text::NONE);
        add(R"((?:镜头|机位)[^。；，,]{0,12}?(?:拉远|后拉|后撤))", "Pull Out", text::NONE);
        add(R"((?:镜头|机位)[^。；，,]{0,12}?右移)", "Truck Right", text::NONE);
        add(R"((?:镜头|机位)[^。；，,]{0,12}?左移)", "Truck Left", text::NONE);
        add(R"(\b(?:camera|lens)\b[^.!?,;]{0,24}?\btilt(?:s|ing|ed)?\s+down\b)", "Tilt Down", text::IGNORECASE);
        add(R"(\b(?:camera|lens)\b[^.!?,;]{0,24}?\btilt(?:s|ing|ed)?\s+up\b)", "Tilt Up", text::IGNORECASE);
        add(R"(\b(?:camera|lens)\b[^.!?,;]{0,24}?\bpush(?:es|ing|ed)?\s+in\b)", "Push In", text::IGNORECASE);
        add(R"(\b(?:camera|lens)\b[^.!?,;]{0,24}?\bpull(?:s|ing|ed)?\s+out\b)", "Pull Out", text::IGNORECASE);
        return t;
    }();
    return table;
}

bool is_generic_move(const std::string& move) { return move == "Truck" || move == "Pan" || move == "Static"; }

// The unstable test runs before the table, so 环绕推近 becomes Static and not Push In.
std::string camera_move_type(const Json& value) {
    const std::string t = _text(value);
    if (t.empty() || _CAMERA_UNSTABLE().search(t)) return "Static";
    for (const auto& [pattern, name] : _CAMERA_MOVES()) {
        if (pattern.search(t)) return name;
    }
    return "Static";
}

std::set<std::string> distinct_camera_moves(const Json& value) {
    std::set<std::string> hits;
    const std::string t = _text(value);
    if (t.empty()) return hits;
    for (const auto& [pattern, name] : _CAMERA_MOVES()) {
        if (pattern.search(t)) hits.insert(name);
    }
    // The generic patterns also match inside specific wording: 上摇 hits both Tilt Up and Pan, and
    // "truck left" both Truck Left and Truck. Without these removals a single move would count as
    // two.
    if (hits.count("Tilt Up") || hits.count("Tilt Down")) hits.erase("Pan");
    if (hits.count("Truck Left") || hits.count("Truck Right")) hits.erase("Truck");
    return hits;
}

// Joins the texts with spaces, so words at the end of one field and the start of the next stay
// separate, and then tries every intent pattern.
std::optional<std::string> explicit_camera_intent(const Json& shot) {
    if (!shot.is_object()) return std::nullopt;
    std::string t;
    bool first = true;
    for (const char* key : {"transition", "action", "description_en", "video_prompt"}) {
        if (!first) t.push_back(' ');
        first = false;
        t += _text(field(shot, key));
    }
    std::optional<std::string> found;
    for (const auto& [pattern, name] : _CAMERA_INTENT()) {
        if (!pattern.search(t)) continue;
        // A Chinese and an English phrase naming the same move agree and pass. Tilt Up in one text
        // and Tilt Down in another cancel out, since neither can be preferred.
        if (found && *found != name) return std::nullopt;
        found = name;
    }
    return found;
}

// A specific kind is returned without reading the shot. For "Pan" and a shot saying 镜头右移 the
// result is ("Truck Right", "Pan"). The intent table holds no generic names, so a reported
// replacement is always a real change.
std::pair<std::string, std::optional<std::string>> align_camera_with_action(const std::string& kind, const Json& shot) {
    if (!is_generic_move(kind)) return {kind, std::nullopt};
    if (auto intent = explicit_camera_intent(shot)) return {*intent, kind};
    return {kind, std::nullopt};
}

}  // namespace vantoro::storyboard_checks
