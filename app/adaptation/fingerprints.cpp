/*
 * Finds money amounts and occupation words in a text, compares them with those of a source, and
 * puts new amounts in place of reused ones. A source is first reduced to a SourceFingerprint of
 * two sets. The sanitising functions intersect a text's amounts with that fingerprint, get a
 * substitute for each hit from _next_amount and hand the map to replace_money; the issue functions
 * only report overlaps. Both paths depend on _norm_money: fingerprint sets, map keys and lookups
 * must all use its form, or equal amounts written differently would not meet.
 */
#include "app/adaptation/fingerprints.h"
#include "app/json.h"

#include "app/values.h"

#include <charconv>
#include <cmath>

namespace vantoro::adaptation {

// Alternatives are tried left to right, so a longer unit must stand before its own prefix: with 万
// ahead of 万元, "50万元" would match as 50万 and a replacement would leave 元 behind. The lookbehinds
// keep 345元 from matching inside "12,345元".
const text::Regex MONEY_RE{R"((?<![\d.])(?<!\d,)\d+(?:,\d{3})*(?:\.\d+)?\s*(?:亿元|万元|元整|元|万|亿|块钱|块)(?![\d]))"};

const std::vector<std::string> OCCUPATIONS = {
    "会计", "出纳",   "医生",   "律师",   "教师",   "老师",   "护士", "工程师", "建筑师", "设计师", "记者",
    "编辑", "保安",   "警察",   "法官",   "检察官", "程序员", "收银员", "服务员", "快递员", "司机",   "厨师",
    "摊主", "销售员", "客服",   "公务员", "工人",   "农民",   "画家", "歌手",   "演员",   "作家",   "摄影师"};

namespace {

const text::Regex AMOUNT_NUMBER{R"((\d+(?:\.\d+)?))"};

bool is_decimal_digit(char32_t cp) {
    static const text::Regex digit{R"(\d)"};
    return digit.fullmatch(text::from_cp(cp)).has_value();
}

// The value 0-9 of a Unicode decimal digit. Decimal digits come in runs of
// ten consecutive code points starting at a zero, so the position within the
// run of digits before it gives the value.
int digit_value(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
    if (cp >= 0xFF10 && cp <= 0xFF19) return static_cast<int>(cp - 0xFF10);
    int before = 0;
    // Digit runs of different styles can touch, as the mathematical digits from U+1D7CE do, so the
    // count may pass nine; the remainder by ten still gives the value.
    for (char32_t c = cp; c > 0 && is_decimal_digit(c - 1); --c) ++before;
    return before % 10;
}

// Adds a small non-negative number to a text of ASCII digits.
std::string add_small(std::string digits, int amount) {
    int carry = amount;
    for (std::size_t i = digits.size(); i-- > 0 && carry > 0;) {
        int d = (digits[i] - '0') + carry;
        digits[i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    while (carry > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return digits;
}

// The whole-number digits of a finite, non-negative, integral double, exactly.
std::string integral_digits(double value) {
    // The largest finite double has 309 digits before the point, so this buffer cannot run out and
    // the conversion result needs no check.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

TermSet common(const TermSet& a, const TermSet& b) {
    TermSet out;
    for (const auto& t : a)
        if (b.count(t)) out.insert(t);
    return out;
}

std::string first_joined(const TermSet& terms, std::size_t n) {
    std::string out;
    std::size_t i = 0;
    for (const auto& t : terms) {
        if (i++ == n) break;
        if (!out.empty()) out += "、";
        out += t;
    }
    return out;
}

}  // namespace

std::string _text(const Json& value) {
    if (values::is_empty(value)) return "";
    return text::trim(values::to_text(value));
}

std::string _norm_money(std::string_view amount) {
    std::string out;
    out.reserve(amount.size());
    for (char32_t cp : text::to_u32(amount)) {
        if (cp == U',' || text::is_space(cp)) continue;
        out += text::from_cp(cp);
    }
    // 整 has to go first, since it hides the ending tested next: "50万元整" becomes 50万元 and then 50万.
    // A plain 元 stays, so "1,200 元整" becomes 1200元.
    if (text::ends_with(out, "整")) out.erase(out.size() - std::string_view("整").size());
    if (text::ends_with(out, "万元") || text::ends_with(out, "亿元")) out.erase(out.size() - std::string_view("元").size());
    return out;
}

TermSet money_terms(std::string_view text) {
    TermSet out;
    // A match holds at least one digit and a unit, so its end lies past its start and the loop
    // moves forward.
    for (auto m = MONEY_RE.search(text); m; m = MONEY_RE.search(text, m->end())) out.insert(_norm_money(m->str()));
    return out;
}

TermSet money_terms(const Json& value) { return money_terms(std::string_view(_text(value))); }

// A plain substring search with no word boundaries, so a word also counts inside a longer one. The
// result is a sorted set; the order of OCCUPATIONS does not show in it.
TermSet occupation_terms(std::string_view text) {
    TermSet out;
    for (const auto& word : OCCUPATIONS)
        if (text::find(text, word) != std::string_view::npos) out.insert(word);
    return out;
}

TermSet occupation_terms(const Json& value) { return occupation_terms(std::string_view(_text(value))); }

SourceFingerprint source_fingerprint(std::string_view source_text) {
    return {money_terms(source_text), occupation_terms(source_text)};
}

SourceFingerprint source_fingerprint(const Json& source_text) {
    const std::string body = _text(source_text);
    return source_fingerprint(std::string_view(body));
}

std::string replace_money(std::string_view text, const MoneyMap& replacements) {
    if (replacements.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // End of the last replaced match. Matches without a mapping do not move it, so they are copied
    // unchanged along with the text around them by the next append.
    std::size_t copied = 0;
    for (auto m = MONEY_RE.search(text); m; m = MONEY_RE.search(text, m->end())) {
        auto it = replacements.find(_norm_money(m->str()));
        if (it == replacements.end()) continue;
        out.append(text.substr(copied, m->start() - copied));
        out += it->second;
        copied = m->end();
    }
    out.append(text.substr(copied));
    return out;
}

std::string _next_amount(std::string_view original, TermSet& used) {
    const std::string body = text::trim(original);
    auto m = MONEY_RE.search(body);
    if (!m) return body;
    std::string cleaned;
    for (char32_t cp : text::to_u32(m->str()))
        if (cp != U',' && !text::is_space(cp)) cleaned += text::from_cp(cp);
    auto n = AMOUNT_NUMBER.search(cleaned);
    if (!n) return body;
    // The unit is kept as written, without _norm_money: "100元整" keeps 元整.
    const std::string unit = cleaned.substr(n->end(1));

    std::string ascii;
    // from_chars reads only ASCII digits, while the pattern accepts those of any script, so each
    // digit is rewritten first.
    for (char32_t cp : text::to_u32(n->str(1))) ascii += cp == U'.' ? '.' : static_cast<char>('0' + digit_value(cp));
    double value = 0;
    auto parsed = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (parsed.ec != std::errc()) return body;  // beyond the range of a double: the amount stays
    // For any number from zero up, the result is larger than the number itself, so an amount
    // cannot map to itself. Example: 3万 gives 3 * 2.7 + 13 = 21.1, cut to 21万.
    const double grown = value * 2.7 + 13;
    if (!std::isfinite(grown)) return body;

    const std::string digits = integral_digits(std::trunc(grown));
    std::string candidate = digits + unit;
    // Close amounts can be cut to the same number: 1.1元 gives 15.97 and 1元 gives 15.7, both 15元.
    // Whichever comes second gets 22元, so the two stay distinct.
    if (used.count(candidate)) candidate = add_small(digits, 7) + unit;
    used.insert(candidate);
    return candidate;
}

std::string sanitize_fingerprints(std::string_view text, const SourceFingerprint& fingerprint) {
    if (fingerprint.amounts.empty()) return std::string(text);
    // Only amounts present in both sets are handled; other amounts in the text stay as they are.
    const TermSet reused = common(money_terms(text), fingerprint.amounts);
    if (reused.empty()) return std::string(text);
    TermSet used;
    MoneyMap replacements;
    // The set is walked in sorted order, so where two amounts collide, the same input gives the
    // same winner on each run.
    for (const auto& amount : reused) replacements[amount] = _next_amount(amount, used);
    return replace_money(text, replacements);
}

Json sanitize_fingerprints_value(const Json& value, const SourceFingerprint& fingerprint) {
    if (value.is_string()) return sanitize_fingerprints(value.get_ref<const std::string&>(), fingerprint);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sanitize_fingerprints_value(item, fingerprint));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = sanitize_fingerprints_value(it.value(), fingerprint);
        return out;
    }
    // Numbers, booleans and null pass through: an amount stored as a JSON number has no unit and
    // is not seen as money.
    return value;
}

IssueList output_issues(const SourceFingerprint& fingerprint, const Json& value, const std::string& label) {
    const std::string body = _text(value);
    // With no text there is nothing to compare, and that is reported as an issue so that it cannot
    // be taken for a pass.
    if (body.empty()) return {label + "为空，无法检查改编指纹"};
    IssueList issues;
    const TermSet amounts = common(money_terms(std::string_view(body)), fingerprint.amounts);
    if (!amounts.empty())
        issues.push_back(label + "仍沿用原小说金额：" + first_joined(amounts, 6) + "；必须换成不同数值");
    const TermSet jobs = common(occupation_terms(std::string_view(body)), fingerprint.occupations);
    if (!jobs.empty()) issues.push_back(label + "仍沿用原小说职业：" + first_joined(jobs, 6) + "；必须换到不同职业大类");
    return issues;
}

IssueList check_stages(const SourceFingerprint& fingerprint, const std::vector<std::pair<std::string, Json>>& stages) {
    constexpr std::size_t LIMIT = 10;
    IssueList issues;
    for (const auto& [label, value] : stages) {
        // Texts skip the JSON step, which would wrap them in quotes and escape characters in them.
        const Json body = value.is_string() ? value : Json(json_dumps(value));
        for (auto& issue : output_issues(fingerprint, body, label)) issues.push_back(std::move(issue));
        // A stage adds at most two issues, so nine before the last stage can become eleven; the
        // resize below cuts the extra one.
        if (issues.size() >= LIMIT) break;
    }
    if (issues.size() > LIMIT) issues.resize(LIMIT);
    return issues;
}

std::string json_dumps(const Json& value) {
    try {
        return json::dump_line(value);
    } catch (const std::exception&) {
        // Texts that are not UTF-8 cannot be written as JSON: fall back to the plain text form.
        if (value.is_string()) return value.get<std::string>();
        // The bad bytes sit inside a list or record here. The replace handler writes U+FFFD for
        // them, where the default handler would throw again.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace vantoro::adaptation
