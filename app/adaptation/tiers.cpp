/*
 * Turns a strength value of any JSON type into one of four tiers and returns the texts that belong
 * to it. Each public query goes through tier_of, which calls normalize_strength and compares the
 * result with the header's limits. Labels, level names and contracts therefore agree for the same
 * value, and a changed limit moves them all together.
 */
#include "app/adaptation/tiers.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>

namespace vantoro::adaptation {

namespace {

constexpr const char* TIDY_LABEL = "0% · 仅理顺：人名剧情数字全不变，只整理文字";
constexpr const char* LIGHT_LABEL = "轻度改编：换人名地名金额，情节顺序基本保留";
constexpr const char* DEEP_LABEL = "深度改编（默认）：骨干保留，指纹全换新";
constexpr const char* RECREATE_LABEL = "100% · 完全重写：原作仅作参考，全新创作";

// The wording overrides the prompt text above it, so it has to come after that text. It names the
// reply fields edit_needed and adapted_novel, which select_tidy_draft reads; a renamed field must
// change in both places.
constexpr const char* TIDY_CONTRACT =
    "【改编幅度 0% · 仅理顺】【最高优先级·覆盖上文】无论上文提示词如何要求全面改编、换指纹或另起标题，本次一律以本节为准：本次不是改编，而是整理。\n"
    "严格保留原文的人物姓名、称呼、地点、时间、金额、数字、道具、事件顺序与因果，并保留原作的对白语气与结局。先判断原文是否已经通顺，能直接用就保留；只有明显的断句、误识别、重复或指代问题才做最小修订。后续分集与台词只能呈现原作已有的推进与兑现。禁止改名、禁止换金额、禁止重构情节、禁止新增原作没有的场景或反转、禁止另起新标题（沿用原标题）。仅在整理底稿任务里填写 edit_needed；无须整理时 adapted_novel 留空。";

constexpr const char* LIGHT_CONTRACT =
    "【改编幅度偏低 · 轻度改编】【覆盖默认深度改编】以原作为主，只替换表层指纹：人物新名、地点新名、金额与职业换成新设定并保持自洽；事件的先后顺序、因果结构、关键道具和爽点方向尽量沿用原作，不新增大段原作没有的剧情。改写要完整自然，但不必大改骨架。";

// The middle tier describes the default behaviour, while the light and recreate contracts state
// that they override it.
constexpr const char* DEEP_CONTRACT =
    "【改编幅度 50% · 深度改编（默认）】保留原作的骨干与爽点方向，但人物、地点、事件、金额、数字、职业、行业、关键道具与反转呈现要全面换新，原作的具体金额与职业指纹零残留；冲突顺序可重排，结局呈现可重新组织，确保是一个可独立成立的新故事（即现有的深度改编规范）。";

constexpr const char* RECREATE_CONTRACT =
    "【改编幅度 100% · 完全重写】【覆盖默认的骨干保留要求】原小说仅作灵感参考，不是必须忠实的底稿。\n"
    "在保留宽泛题材类型与核心情绪（如逆境反击、绝境翻盘）的前提下，彻底重新创作：人物身份、关系与处境、世界背景与行业、地点、关键道具、对手手法、证据链、冲突顺序、反转设计、高潮与结局全部推倒重来。原作的具体事件、场景、桥段与冲突顺序都不要照搬；允许新增大量原作没有的可拍场景。人物新名与设定表只作为命名种子，可在此之上进一步重新塑造。输出一个能独立成立、与原作只有题材气质相似的全新故事。";

enum class Tier { Tidy, Light, Deep, Recreate };

// Limits are tested in ascending order and each is inclusive: 49 is Light, 50 and 99 are Deep, and
// only 100 passes all three. An unreadable value becomes 50 and so lands in Deep.
Tier tier_of(const Json& value) {
    int n = normalize_strength(value);
    if (n <= STRENGTH_TIDY_MAX) return Tier::Tidy;
    if (n <= STRENGTH_LIGHT_MAX) return Tier::Light;
    if (n <= STRENGTH_DEEP_MAX) return Tier::Deep;
    return Tier::Recreate;
}

}  // namespace

int normalize_strength(const Json& value) {
    // A double, so that values far outside the range of int can be held until the clamp.
    double n;
    if (value.is_number_float()) {
        double d = value.get<double>();
        // NaN and the infinities hold no whole number: they count as unreadable.
        n = std::isfinite(d) ? std::trunc(d) : STRENGTH_DEFAULT;
    } else if (auto v = values::to_int(value)) {
        n = static_cast<double>(*v);
    } else if (value.is_number_unsigned()) {
        n = 100;  // beyond the 64-bit signed range: only ever clamps to the top
    } else if (value.is_string()) {
        // A numeral too long for 64 bits is still a whole number; only its sign matters after the clamp.
        static const text::Regex long_int{R"(\s*([+-]?)[0-9]+\s*)"};
        // Reached only when to_int gave no value. "99999999999999999999" becomes 100, the same
        // with a minus sign becomes 0, and "abc" becomes the default.
        auto m = long_int.fullmatch(value.get_ref<const std::string&>());
        n = m ? (m->str(1) == "-" ? 0.0 : 100.0) : STRENGTH_DEFAULT;
    } else {
        n = STRENGTH_DEFAULT;
    }
    // The clamp must come before the cast, as converting a double that does not fit into int is
    // undefined. A real 1e300 ends as 100, and 0.9, already cut to 0, means Tidy.
    return static_cast<int>(std::max(0.0, std::min(100.0, n)));
}

std::string strength_level(const Json& value) {
    switch (tier_of(value)) {
        case Tier::Tidy: return "tidy";
        case Tier::Light: return "light";
        case Tier::Deep: return "deep";
        case Tier::Recreate: return "recreate";
    }
    // Reached only if no case matches. A new tier needs its own case in each of these switches, or
    // it would be reported as deep.
    return "deep";
}

std::string strength_label(const Json& value) {
    switch (tier_of(value)) {
        case Tier::Tidy: return TIDY_LABEL;
        case Tier::Light: return LIGHT_LABEL;
        case Tier::Deep: return DEEP_LABEL;
        case Tier::Recreate: return RECREATE_LABEL;
    }
    return DEEP_LABEL;
}

std::string strength_tier_label(const Json& value) {
    switch (tier_of(value)) {
        case Tier::Tidy: return "仅理顺";
        case Tier::Light: return "轻度改编";
        case Tier::Deep: return "深度改编";
        case Tier::Recreate: return "完全重写";
    }
    return "深度改编";
}

bool is_tidy(const Json& value) { return tier_of(value) == Tier::Tidy; }

bool needs_fingerprint_rewrite(const Json& value) { return !is_tidy(value); }

std::string strength_contract(const Json& value) {
    switch (tier_of(value)) {
        case Tier::Tidy: return TIDY_CONTRACT;
        case Tier::Light: return LIGHT_CONTRACT;
        case Tier::Recreate: return RECREATE_CONTRACT;
        // Deep has no case of its own and is served here, as would be any tier added without one.
        default: return DEEP_CONTRACT;
    }
}

}  // namespace vantoro::adaptation
