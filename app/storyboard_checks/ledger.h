// The locked line ledger of an episode script and the value readers that
// every storyboard check applies to model and script data.
//
// `_text` turns any value into a trimmed text, `_number` into a finite double
// or NaN (NaN fails every range test), `_signature` gives the identity of a
// spoken line. `source_lines` numbers every spoken line of a script (D0001,
// D0002, ...); `Sources` indexes those rows by id for the checks. All pure.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantoro::storyboard_checks {

using dialogue::IssueList;

// The member `key` of an object, or a null value when it is missing or `obj` is no object.
const Json& field(const Json& obj, std::string_view key);

// Empty values (null, "", 0, false, [], {}) give ""; a text itself; an
// integer its digits; true "True"; a real its shortest form ("2.0", "1e-05",
// "nan"); a non-empty list or object its one-line JSON text. Then trimmed of
// Unicode white space.
std::string _text(const Json& value);

// A finite double, or NaN. Numbers and booleans give their value; a text is
// read as a decimal literal (sign, digits, point, exponent; single
// underscores between digits; any Unicode decimal digits; white space
// around). Everything else, and every non-finite result, gives NaN.
// Never depends on the process locale.
double _number(const Json& value);
double _number_text(std::string_view text);

// (speaker, line text with every white-space character removed).
using Signature = std::pair<std::string, std::string>;
Signature _signature(const Json& line);

// The ledger id of the 1-based position n: "D" + n padded to four digits.
std::string ledger_id(std::size_t n);

// Every spoken line of the script (speaker and text not empty), in script
// order: objects with `source_line_id`, `scene_id`, `speaker`, `line`, `delivery`.
Json source_lines(const Json& script);

// The ledger indexed by id, in ledger order. Lookups are hash lookups.
class Sources {
public:
    Sources() = default;
    // From the rows of `source_lines` (an array of row objects).
    explicit Sources(Json rows);
    static Sources of_script(const Json& script) { return Sources(source_lines(script)); }

    // The row of `id`, or nullptr.
    const Json* find(std::string_view id) const;
    // 0-based ledger position of `id`, or -1.
    std::ptrdiff_t position(std::string_view id) const;
    bool contains(std::string_view id) const { return position(id) >= 0; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Json& row(std::size_t i) const { return rows_[i]; }
    const Json& rows() const { return rows_; }

private:
    Json rows_ = Json::array();
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vantoro::storyboard_checks
