// Cleaners for the free texts of a storyboard clip that go into a video prompt
// as picture or sound direction. Only scripted dialogue may be spoken, so tags,
// quoted words, the words of the clip's own lines, speaking actions and
// speech-like sounds are removed or replaced. Pure; any thread.
#pragma once

#include "app/json_type.h"
#include "app/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::h3_reference {

// One quoted span: curly double quotes, corner brackets, white corner
// brackets or straight double quotes, marks included.
const text::Regex& quoted_text_pattern();
// One angle-bracket tag such as <Picture 1> or </d>.
const text::Regex& provider_tag_pattern();

// The words of a clip's dialogue lines as the cleaners delete them: each
// entry's "line" trimmed and stripped of closing 。？！.!? marks; empty results
// left out. Entries that are not objects or have no "line" carry no words.
std::vector<std::string> dialogue_words(const Json& lines);

// A visual description: white space collapsed, tags deleted, quoted spans
// replaced by "无可读文字", the dialogue words deleted, ends trimmed.
std::string visual_text(const Json& value, const Json& lines);
std::string visual_text_words(std::string_view value, const std::vector<std::string>& words);

// A visual action: speech verbs with their quoted words and speaking actions
// become "显露神情"; otherwise cleaned as visual_text.
std::string visual_action(const Json& value, const Json& lines);
std::string visual_action_words(std::string_view value, const std::vector<std::string>& words);

// The non-speech items of a clip's sound notes (a list or one note), cleaned
// and joined with "；"; "" when nothing is left.
std::string ambient_text(const Json& sound, const Json& lines);
std::string ambient_text_words(const Json& sound, const std::vector<std::string>& words);

}  // namespace vantoro::h3_reference
