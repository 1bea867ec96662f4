// Source fingerprints: the money amounts and occupation words of the imported
// novel, which an adapted drama must not carry over. Leftover source amounts
// are replaced in code by deterministic new amounts (no model call, no
// regeneration); occupations are only reported.
//
// All functions are pure apart from the caller-owned `used` set of
// `_next_amount`; the compiled patterns are shared read-only.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"
#include "app/text.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::adaptation {

using dialogue::IssueList;

// A set of texts; iteration order is ascending by code point (UTF-8 byte order).
using TermSet = std::set<std::string>;
// Normalised amount -> the text that replaces every amount of that form.
using MoneyMap = std::map<std::string, std::string>;

// One money amount: digits (Unicode decimal digits of any script), optional
// thousands groups and fraction, optional white space, then a unit; never
// starting inside a number and never followed by a digit.
extern const text::Regex MONEY_RE;

// The 33 occupation words looked for in a source, in their fixed order.
extern const std::vector<std::string> OCCUPATIONS;

struct SourceFingerprint {
    TermSet amounts;      // normalised money amounts of the source
    TermSet occupations;  // words of OCCUPATIONS found in the source
};

// Empty values (null, false, 0, "", [], {}) give ""; a text is trimmed; a
// number gives its decimal text; anything else its one-line JSON text, trimmed.
std::string _text(const Json& value);

// The normalised form of one matched amount: white space and ',' removed, one
// final "整" dropped, a final "元" after "万"/"亿" dropped (50 万元 -> 50万).
std::string _norm_money(std::string_view amount);

// The normalised amounts that MONEY_RE finds, left to right, in `_text(value)`.
TermSet money_terms(const Json& value);
TermSet money_terms(std::string_view text);

// The OCCUPATIONS words that occur anywhere in `_text(value)`.
TermSet occupation_terms(const Json& value);
TermSet occupation_terms(std::string_view text);

SourceFingerprint source_fingerprint(const Json& source_text);
SourceFingerprint source_fingerprint(std::string_view source_text);

// One pass of MONEY_RE over `text`: each match whose normalised form is a key
// of `replacements` is replaced whole by the mapped text; nothing is scanned twice.
std::string replace_money(std::string_view text, const MoneyMap& replacements);

// A new amount for the first amount in `original` (trimmed): its number
// times 2.7 plus 13, cut to a whole number, in plain ASCII digits, followed
// by the original unit; the number plus 7 when that text is already in
// `used`. The result is added to `used`. Without an amount in `original`,
// or with a number beyond the range of a double, the trimmed text comes back
// and `used` is left alone.
std::string _next_amount(std::string_view original, TermSet& used);

// `text` with every amount that is also a source amount replaced by a new
// amount (each call hands out its own new amounts, in code-point order).
std::string sanitize_fingerprints(std::string_view text, const SourceFingerprint& fingerprint);

// A copy of `value` with every text in it sanitised; keys stay as they are.
Json sanitize_fingerprints_value(const Json& value, const SourceFingerprint& fingerprint);

// At most two issues: source amounts and source occupations reused in
// `_text(value)`, each listing at most six, with `label` before the text.
// An empty body gives the one issue "<label>为空，无法检查改编指纹".
IssueList output_issues(const SourceFingerprint& fingerprint, const Json& value, const std::string& label);

// The issues of every (label, value) stage in order (texts as they are, other
// values as their json_dumps text); at most the first ten.
IssueList check_stages(const SourceFingerprint& fingerprint, const std::vector<std::pair<std::string, Json>>& stages);

// One-line JSON text with non-ASCII as is; a value that cannot be written as
// JSON gives its plain text form.
std::string json_dumps(const Json& value);

}  // namespace vantoro::adaptation
