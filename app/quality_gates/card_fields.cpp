/*
 * Checks the content fields of an episode card and words each finding as a Chinese issue text,
 * where an empty text or list means the field passes. Raw JSON is first reduced by value_text to
 * trimmed text, or by story_text_key to bare letters and numbers, and the tests then run on that
 * form. Apart from the causal chain, which collects one issue per step, a check returns at its
 * first failing test, so the order of the tests decides which message appears. The only shared
 * state is constant word tables and regexes built on first use.
 */
#include "app/quality_gates/card_fields.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <map>

namespace vantoro::quality_gates {

const std::vector<std::string> REQUIRED_CARD_FIELDS = {
    "premise", "opening_hook", "conflict", "ending_hook", "continuity_in", "continuity_out"};

const std::vector<std::string> VALID_PAYOFF_LEVELS = {"major", "minor"};

// Order matters: synopsis_issue compares the labels found in a text with this whole list. Each
// entry must end in the full-width colon, because strip_colon cuts that many bytes off without
// looking.
const std::vector<std::string> SYNOPSIS_LABELS = {"时间：", "地点：", "人物：", "起因：", "经过：", "结果："};

const std::vector<std::pair<std::string, std::string>> CAUSAL_CHAIN_FIELDS = {
    {"trigger", "具体触发与此刻行动的理由"},
    {"opposition", "相撞的目标"},
    {"leverage", "筹码效力及拒绝或绕开的代价"},
    {"choice", "可见选择"},
    {"consequence", "选择造成的状态变化"},
};

namespace {

// Used twice by twist_payoff_issue: first against the whole text, then as a part of a longer text,
// where the one-character entry is left out.
const std::vector<std::string> TWIST_PLACEHOLDERS = {
    "大快人心", "情绪得到释放", "情绪释放", "反转强烈", "爽点十足", "反转与爽点", "强烈反转", "令人惊喜",
    "出人意料", "无反转",     "无爽点",   "略有反转", "有一定反转", "较为爽快", "反转与爽", "无"};

const std::vector<std::string> TWIST_SIGNALS = {
    "以为", "没想到", "却",   "反而", "结果", "原来", "实际上", "殊不知", "当场", "终于", "反将",
    "打脸", "翻盘",   "揭穿", "曝光", "戳穿", "甩出", "摊开",   "亮出",   "夺回", "撕",   "砸",
    "摔",   "逼",     "反咬", "公开", "当众", "反过来", "不再", "第一次", "识破", "拆穿", "逼停"};

// Matched anywhere in a title, while the object prefixes below count only at its start.
const std::vector<std::string> TITLE_JUNK = {
    "第1集", "第2集", "第3集", "第4集", "第5集", "第6集", "第7集", "第8集",
    "第9集", "第10集", "第01集", "第02集", "第03集", "精彩继续", "未命名", "无标题",
    "待定", "第N集", "第n集", "上集", "下集", "序章", "楔子"};

const std::vector<std::string> TITLE_OBJECT_PREFIX = {"那台", "那个", "那只", "那本", "那份", "这本", "这台",
                                                      "这件", "新的", "旧的", "一张", "一份", "一台"};

const std::vector<std::string> EMPTY_CHAIN_STEP = {"", "无", "暂无", "略", "待定", "承接上集", "同上"};
// One-character fillers such as “无” need no entry here, because synopsis_issue already rejects a
// section with fewer than two letters or numbers.
const std::vector<std::string> EMPTY_SYNOPSIS_SECTION = {"暂无", "待定", "同上", "承接上集", "略过"};

bool one_of(const std::string& s, const std::vector<std::string>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

const text::Regex& synopsis_label_re() {
    static const text::Regex re = [] {
        std::vector<std::string> parts;
        for (const auto& label : SYNOPSIS_LABELS) parts.push_back(text::regex_escape(label));
        return text::Regex(text::join(parts, "|"));
    }();
    return re;
}

std::string strip_colon(const std::string& label) {
    // Every label ends in the full-width colon (3 bytes in UTF-8).
    return label.substr(0, label.size() - std::string("：").size());
}

}  // namespace

const Json& field(const Json& record, std::string_view key) {
    // Static so that the returned reference outlives the call. A value that is found is also
    // returned by reference, so it is usable only while the record exists and that entry is not
    // removed.
    static const Json null_value;
    if (!record.is_object()) return null_value;
    auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

bool filled(const Json& value) {
    if (value.is_string()) return !text::trim(value.get_ref<const std::string&>()).empty();
    return !values::is_empty(value);
}

std::string value_text(const Json& value) {
    // Zero and false are empty values too, so they give the empty text and not their printed form.
    if (values::is_empty(value)) return {};
    return text::trim(values::to_text(value));
}

std::string letters_and_numbers(std::string_view s) {
    static const text::Regex non_word(R"([^\p{L}\p{N}]+)");
    return non_word.sub("", s);
}

std::string story_text_key(const Json& value) {
    if (!value.is_string()) return {};
    return letters_and_numbers(value.get_ref<const std::string&>());
}

// Punctuation does not help to reach the limit: “当场撕毁合同” has 6 characters and passes, “撕毁合同！！”
// keeps only 4 and fails.
bool concrete_story_text(const Json& value) { return text::cp_length(story_text_key(value)) >= 6; }

std::int64_t episode_number(const Json& value) {
    if (values::is_empty(value)) return 0;
    // Non-empty lists and objects skip the conversion, and a text that to_int cannot read falls
    // out of this block, so both end at the throw.
    if (value.is_string() || value.is_number() || value.is_boolean()) {
        if (auto n = values::to_int(value)) return *n;
    }
    throw EpisodeNumberError("集号「" + values::to_text(value) + "」不是整数");
}

std::string twist_payoff_issue(const Json& value, bool legacy_signals) {
    const std::string t = value_text(value);
    if (t.empty()) return "缺少 twist_payoff（本集反转与爽点）";
    // Runs before the length test so that a short cliché is reported as a cliché and not as a text
    // that is too short.
    if (one_of(t, TWIST_PLACEHOLDERS)) return "twist_payoff 是抽象套话“" + t + "”，等于没写";
    // Counts characters, not bytes, and includes punctuation: 11 characters fail, 12 pass.
    const auto length = text::cp_length(t);
    if (length < static_cast<std::size_t>(MIN_TWIST_CHARS))
        return "twist_payoff 仅" + std::to_string(length) + "字，请交代具体行动和可见结果";
    for (const auto& phrase : TWIST_PLACEHOLDERS) {
        // The entry “无” is skipped because it is part of ordinary words such as “无法”.
        if (text::cp_length(phrase) > 1 && text::contains(t, phrase))
            return "twist_payoff 含抽象套话，必须替换成具体动作和后果";
    }
    if (legacy_signals) {
        bool signal = std::any_of(TWIST_SIGNALS.begin(), TWIST_SIGNALS.end(),
                                  [&](const std::string& w) { return text::contains(t, w); });
        if (!signal)
            return "twist_payoff 没写出可看见的反转或兑现动作（如“以为…却…”“当场甩出”“终于” ）";
    }
    return {};
}

std::string card_payoff_issue(const Json& card) {
    // Only the presence of the key counts: a card whose causal_chain is null still goes without
    // the signal-word test.
    const bool has_chain = card.is_object() && card.contains("causal_chain");
    return twist_payoff_issue(field(card, "twist_payoff"), !has_chain);
}

IssueList causal_chain_issues(const Json& value) {
    if (!value.is_object()) return {"缺少 causal_chain（触发、对立、筹码、选择、后果）"};
    IssueList issues;
    std::vector<std::pair<std::string, std::string>> seen;  // key text -> meaning, first wins
    for (const auto& [key, meaning] : CAUSAL_CHAIN_FIELDS) {
        // Punctuation is gone before the comparison, so “待定。” is recognised as “待定”. A step that
        // is missing or not a text gives the empty key, which the filler list also contains.
        const std::string key_text = story_text_key(field(value, key));
        if (one_of(key_text, EMPTY_CHAIN_STEP)) {
            issues.push_back("因果链缺少" + meaning);
            continue;
        }
        // Steps are compared by key: with the trigger “他报警” and the choice “他，报警！” both keys are
        // “他报警”, and the choice is reported as repeating the trigger.
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == key_text; });
        if (it != seen.end()) {
            issues.push_back("因果链的" + meaning + "重复了" + it->second + "，需写出这一步单独发生的事");
            continue;
        }
        seen.emplace_back(key_text, meaning);
    }
    return issues;
}

std::string synopsis_issue(const Json& value) {
    const std::string t = value_text(value);
    if (t.empty()) return "缺少 synopsis（100–300字自解释集情）";
    const auto length = text::cp_length(t);
    if (length < static_cast<std::size_t>(MIN_SYNOPSIS_CHARS) || length > static_cast<std::size_t>(MAX_SYNOPSIS_CHARS))
        return "synopsis 为" + std::to_string(length) + "字，必须控制在100–300字并写清六要素";
    // Finds the labels anywhere in the text, so a label that occurs again inside a section is a
    // match of its own and later breaks the equality with the list.
    const auto found = synopsis_label_re().find_all(t);
    std::vector<std::string> found_labels;
    for (const auto& m : found) found_labels.push_back(m.str());
    // Looks for missing labels first, so that the general message about order and repetition is
    // left for texts that have all six.
    for (const auto& label : SYNOPSIS_LABELS) {
        if (!one_of(label, found_labels))
            return "synopsis 缺少「" + strip_colon(label) + "」要素，第3步故事主线必须交代清楚";
    }
    // Past this line there are exactly six matches in the listed order, which the section loop
    // relies on when it pairs matches with labels.
    if (found_labels != SYNOPSIS_LABELS) return "synopsis 的六要素必须依次出现一次";
    std::vector<std::pair<std::string, std::string>> story_sections;  // key -> first label
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A section runs from the end of its label to the start of the next one, the last to the
        // end of the text. The positions are byte offsets into t.
        const std::size_t begin = found[i].end();
        const std::size_t end = i + 1 < found.size() ? found[i + 1].start() : t.size();
        const std::string label = strip_colon(found_labels[i]);
        const std::string key = letters_and_numbers(std::string_view(t).substr(begin, end - begin));
        if (text::cp_length(key) < 2 || one_of(key, EMPTY_SYNOPSIS_SECTION))
            return "synopsis 的「" + label + "」没有具体内容";
        // Only these three must differ from one another; time, place and people may share their
        // wording.
        if (label == "起因" || label == "经过" || label == "结果") {
            auto it = std::find_if(story_sections.begin(), story_sections.end(),
                                   [&](const auto& p) { return p.first == key; });
            if (it != story_sections.end())
                return "synopsis 的「" + label + "」重复了「" + it->second + "」，请分别交代触发、行动和后果";
            story_sections.emplace_back(key, label);
        }
    }
    return {};
}

std::string title_issue(const Json& value) {
    const std::string t = value_text(value);
    if (t.empty()) return "缺少 title（专业短剧集名）";
    const auto length = text::cp_length(t);
    // Both limits are allowed values: 4 and 10 characters pass, 3 and 11 fail.
    if (length < static_cast<std::size_t>(TITLE_MIN_CHARS) || length > static_cast<std::size_t>(TITLE_MAX_CHARS))
        return "title 为" + std::to_string(length) + "字，应为4–10字";
    for (const auto& junk : TITLE_JUNK) {
        if (text::contains(t, junk)) return "title 是占位符或集号（如「第N集」「精彩继续」），必须改成具体集名";
    }
    for (const auto& prefix : TITLE_OBJECT_PREFIX) {
        if (text::starts_with(t, prefix))
            return "title 像物件名或流水账，必须点出冲突/悬念（如「逼签」「查账」「反将」）";
    }
    // Rejects titles that open with a clock time, such as “三点” or “12:30”; the same time later in
    // the title is accepted.
    static const text::Regex time_point(R"(^[\d零一二三四五六七八九十]{1,3}[点时]|^\d{1,2}[:：]\d{2})");
    if (time_point.search(t)) return "title 像流水账时间点，必须点出冲突/悬念（如「逼签前夜」「查账反被将」）";
    return {};
}

std::string payoff_level_issue(const Json& value) {
    // Case is ignored, so “Major” passes. An empty level is in no list and gets the same message
    // as an unknown one.
    if (one_of(text::ascii_lower(value_text(value)), VALID_PAYOFF_LEVELS)) return {};
    return "payoff_level 必须为 major 或 minor（大爆点用 major，普通兑现用 minor）";
}

}  // namespace vantoro::quality_gates
