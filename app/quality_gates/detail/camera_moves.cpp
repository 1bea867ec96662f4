/*
 * Maps free Chinese or English movement text to one fixed move name. Unstable movement is ruled
 * out first, then an ordered pattern table is searched and its first match wins.
 */
#include "app/quality_gates/detail/camera_moves.h"

#include "app/text.h"
#include "app/values.h"

#include <utility>
#include <vector>

namespace vantoro::quality_gates::detail {

namespace {

// Takes priority over the move table: “手持跟拍” would match Tracking but is returned as Static.
const text::Regex& camera_unstable() {
    static const text::Regex re(R"(手持|晃动|摇晃|抖动|甩镜|甩|环绕|绕拍|绕行|handheld|hand-held|\bshake\b|shaky|orbit|whip|dutch)",
                                text::IGNORECASE);
    return re;
}

// The order is part of the result. Specific patterns must stay above general ones: “上摇” also
// contains “摇”, and “pan left” also contains “pan”, so with Pan placed higher neither would reach
// Tilt Up or Truck Left. A text that names several moves gets the one listed first, not the one
// written first.
const std::vector<std::pair<text::Regex, std::string>>& camera_moves() {
    static const std::vector<std::pair<text::Regex, std::string>> moves = [] {
        std::vector<std::pair<text::Regex, std::string>> v;
        auto add = [&](const char* pattern, const char* name) {
            v.emplace_back(text::Regex(pattern, text::IGNORECASE), name);
        };
        add(R"(跟拍|跟随|跟移|tracking|follow)", "Tracking");
        add(R"(推近|推镜|推进|缓推|push\s*in|dolly\s*in)", "Push In");
        add(R"(拉远|拉镜|后拉|pull\s*out|dolly\s*out)", "Pull Out");
        add(R"(向右|右移|truck\s*right|pan\s*right)", "Truck Right");
        add(R"(向左|左移|truck\s*left|pan\s*left)", "Truck Left");
        add(R"(上升|上摇|上仰|tilt\s*up|pedestal\s*up)", "Tilt Up");
        add(R"(下降|下摇|下俯|tilt\s*down|pedestal\s*down)", "Tilt Down");
        add(R"(摇|pan|tilt|pedestal)", "Pan");
        add(R"(横移|平移|truck|移动)", "Truck");
        return v;
    }();
    return moves;
}

}  // namespace

std::string camera_move_type(const Json& value) {
    const std::string t = values::is_empty(value) ? std::string() : text::trim(values::to_text(value));
    if (t.empty() || camera_unstable().search(t)) return "Static";
    for (const auto& [pattern, name] : camera_moves())
        if (pattern.search(t)) return name;
    return "Static";
}

}  // namespace vantoro::quality_gates::detail
