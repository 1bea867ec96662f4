/*
 * Reads, filters and checks outline cards before they are stored or passed on. _normalize_outline
 * reduces a loose reply to cards that carry an episode, without checking their numbers or order.
 * The delivery check then reads each number through card_episode, and both number readers share
 * episode_integer, so they agree on what counts as an integer.
 */
#include "app/pipeline/outline_helpers.h"

#include "app/quality_gates/outline_checks.h"
#include "app/values.h"

#include <optional>
#include <stdexcept>

namespace vantoro::pipeline {

namespace {

// A boolean is refused here before values::to_int sees it, so true can never pass for episode 1.
std::optional<std::int64_t> episode_integer(const Json& value) {
    if (value.is_boolean()) return std::nullopt;
    return values::to_int(value);
}

}  // namespace

std::int64_t card_episode(const Json& card) {
    if (!card.is_object()) throw std::invalid_argument("大纲集卡不是对象");
    auto it = card.find("episode");
    if (it == card.end()) throw std::invalid_argument("大纲集卡缺少集号（episode）");
    auto n = episode_integer(*it);
    if (!n) throw std::invalid_argument("大纲集号不是整数：" + values::to_text(*it));
    return *n;
}

void _check_outline_delivery(const Json& cards, std::int64_t total, const std::string& outcome,
                             const Json& previous) {
    if (!cards.is_array()) throw std::invalid_argument("大纲不是数组");
    Json before = previous;
    for (const auto& card : cards) {
        const std::int64_t n = card_episode(card);
        quality_gates::DeliveryOptions options;
        options.final = n == total;
        options.outcome = outcome;
        auto issues = quality_gates::outline_delivery_issues(card, options);
        // The first card of a series has no predecessor, so the comparison is skipped while
        // `before` is empty.
        if (!values::is_empty(before) && quality_gates::repeated_causal_beat(before, card))
            issues.push_back("重复前一集的因果和结果");
        if (!issues.empty()) {
            std::string message = "第" + std::to_string(n) + "集大纲未达到剧情交付要求：";
            for (std::size_t i = 0; i < issues.size() && i < 3; ++i) message += (i ? "；" : "") + issues[i];
            throw std::invalid_argument(message);
        }
        before = card;
    }
}

std::string _progress_desc(std::int64_t start, std::int64_t end, std::int64_t total) {
    const double d = static_cast<double>(total);
    // For episodes 13-24 of 48, p1 is 12/48 = 25 and p2 is 24/48 = 50, which gives the development
    // phase. Only p2, the end of the batch, chooses the phase.
    const std::int64_t p1 = values::round_to_int(static_cast<double>(start - 1) / d * 100.0);
    const std::int64_t p2 = values::round_to_int(static_cast<double>(end) / d * 100.0);
    const std::string span = "（全剧约 " + std::to_string(p1) + "-" + std::to_string(p2) + "%），";
    if (p2 <= 25) return "开篇" + span + "重在钩子抛出与世界观铺陈";
    if (p2 <= 60) return "发展期" + span + "重在冲突升级与人物关系变化";
    if (p2 <= 85) return "高潮期" + span + "重在主线对决与伏笔回收";
    return "收尾期" + span + "重在终极悬念与结局收束";
}

Json _normalize_outline(const Json& value) {
    const Json* source = &value;
    if (value.is_object()) {
        for (const char* key : {"episode_cards", "episodes", "outline", "cards", "items"}) {
            auto it = value.find(key);
            // A key whose value is not an array is passed over and the next one tried. If none
            // fits, source still points at the object and the result is [].
            if (it != value.end() && it->is_array()) {
                source = &*it;
                break;
            }
        }
    }
    Json out = Json::array();
    if (!source->is_array()) return out;
    for (const auto& item : *source) {
        if (!item.is_object()) continue;
        auto ep = item.find("episode");
        if (ep != item.end() && !ep->is_null()) out.push_back(item);
    }
    return out;
}

// Unlike card_episode, this gives 0 for a card without a number, so such cards sort ahead of
// episode 1 instead of raising.
std::int64_t outline_sort_key(const Json& card) {
    if (!card.is_object()) return 0;
    auto it = card.find("episode");
    if (it == card.end() || values::is_empty(*it)) return 0;
    auto n = episode_integer(*it);
    if (!n) throw std::invalid_argument("大纲集号不是整数：" + values::to_text(*it));
    return *n;
}

}  // namespace vantoro::pipeline
