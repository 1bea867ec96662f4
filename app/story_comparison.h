// The comparison of the source novel and its adaptation: a plot summary of
// each and at most eight character pairs (a source character beside the
// character that stands for it in the adaptation). Keeps no state, touches
// no file and reaches the model only through the call it is given.
#pragma once

#include "app/json_type.h"

#include <functional>
#include <string>
#include <string_view>

namespace vantoro::story_comparison {

// The one name of the comparison file for every reader and writer.
inline constexpr const char* ARTIFACT = "01_story_comparison.json";
inline constexpr const char* SCHEMA =
    "{original_plot,adapted_plot,characters:[{original:{name,occupation,plot}|null,adapted:{name,occupation,plot}|null}]}";
inline constexpr const char* PROMPT_FILE = "story_comparison.txt";
inline constexpr int TOKENS = 4200;
inline constexpr const char* ELISION = "\n\n〔中间节选省略〕\n\n";
inline constexpr std::size_t SOURCE_EXCERPT = 30000;
inline constexpr std::size_t ADAPTED_EXCERPT = 18000;
inline constexpr std::size_t TIMELINE_EXCERPT = 6000;

// (prompt file, payload, schema hint, token limit) -> the model's parsed reply.
using CallFunction = std::function<Json(const std::string&, const Json&, const std::string&, int)>;

// `text` when it has at most `limit` code points; else six evenly spread
// pieces of limit/6 code points, the first at the start and the last at the
// end, joined by ELISION.
std::string _excerpt(std::string_view text, std::size_t limit);

// A text value trimmed; anything else gives "".
std::string _text(const Json& value);

// The object elements of an array, in order; anything else gives none.
Json _dicts(const Json& value);

// The comparison (original_plot, adapted_plot, characters). Raises
// std::invalid_argument with the user-facing message when the inputs are
// missing, the reply is incomplete, or the plots still name amounts that
// their novel does not contain after the second request. Whatever `call`
// raises passes through.
Json generate(const CallFunction& call, std::string_view original, std::string_view adapted, const Json& bible,
              const Json& rename_plan);

}  // namespace vantoro::story_comparison
