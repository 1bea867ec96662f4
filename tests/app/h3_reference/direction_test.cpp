/*
 * Checks the pass that adds acting and dialogue direction to a finished prompt. It works by
 * finding known headers and sentences in the text: direction goes under detailed_description,
 * voice notes go at the end of subject_definitions, and the audio sentence is reworded when there
 * is dialogue. Each test builds its expected prompt by making the same edits on DIRECTION_PROMPT
 * by hand.
 */
#include "app/h3_reference/direction.h"

#include "app/h3_reference/phrases.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

namespace p = phrases;

const std::string DIRECTION_PROMPT =
    "subject_definitions:\n<Subject 1> is the character 林晚, shown in <Picture 1>.\n\nsummary:\nS.\n\n"
    "retention_analysis:\n<Audio 1>: reference - use only the voice timbre and delivery for <Subject 1>'s newly "
    "spoken Mandarin lines; do not copy the reference audio's words.\n\ndetailed_description:\nPLAN\nSHOTS"
    "\n\noverall_soundscape:\nRain\n\nnon_diegetic_music:\nN/A";

// Inserts the direction right after the header line. The prompt must contain that header with a
// line break before it, because the position found is used directly.
std::string with_direction(const std::string& prompt, const std::string& direction) {
    std::string out = prompt;
    const auto at = out.find("\ndetailed_description:\n") + std::string("\ndetailed_description:\n").size();
    out.insert(at, direction + "\n");
    return out;
}

// The entry paragraph, if there is one, comes before the two fixed paragraphs. Space and time
// share one text. An unknown or missing type, a transition that is a string, and an empty dialogue
// list add nothing.
TEST(DirectH3Render, NoTransitionNoDialogue) {
    const std::string base = std::string(p::SHOT_COUNT_PARAGRAPH) + std::string(p::ACTING_PARAGRAPH);
    EXPECT_EQ(direct_h3_render(DIRECTION_PROMPT, Json::object()), with_direction(DIRECTION_PROMPT, base));
    const std::pair<const char*, std::string_view> entries[] = {
        {R"({"transition_in": {"type": "match"}})", p::ENTRY_MATCH},
        {R"({"transition_in": {"type": "space"}})", p::ENTRY_SPACE_TIME},
        {R"({"transition_in": {"type": "time"}})", p::ENTRY_SPACE_TIME},
        {R"({"transition_in": {"type": "cut"}})", p::ENTRY_CUT},
        {R"({"transition_in": {"type": "jump"}})", ""},
        {R"({"transition_in": {"bridge": "x"}})", ""},
        {R"({"transition_in": "match"})", ""},
        {R"({"dialogue": []})", ""},
    };
    for (const auto& [clip, entry] : entries)
        EXPECT_EQ(direct_h3_render(DIRECTION_PROMPT, Json::parse(clip)), with_direction(DIRECTION_PROMPT, std::string(entry) + base))
            << clip;
}

// "@林晚", "林晚 " and "林晚" count as one speaker, so her voice note appears once although she has
// three lines. The bare string in the list is skipped.
TEST(DirectH3Render, DialogueWithAndWithoutCards) {
    const Json clip = Json::parse(R"({"transition_in": {"type": "cut"}, "dialogue": [
        {"speaker": "@林晚", "line": "我不走了。"}, {"speaker": "陈默", "line": "好"}, "坏",
        {"speaker": "林晚 ", "line": "走"}, {"speaker": "林晚", "line": "嗯"}]})");
    std::string reworded = DIRECTION_PROMPT;
    // The rewording depends on dialogue, not on cards, so it is expected in all three calls below.
    reworded.replace(reworded.find("use only the voice timbre and delivery for"),
                     std::string("use only the voice timbre and delivery for").size(),
                     "use only the voice identity and timbre for");
    const std::string direction = std::string(p::ENTRY_CUT) + std::string(p::SHOT_COUNT_PARAGRAPH) +
                                  std::string(p::ACTING_PARAGRAPH) + std::string(p::DIALOGUE_PARAGRAPH);
    EXPECT_EQ(direct_h3_render(DIRECTION_PROMPT, clip), with_direction(reworded, direction));
    // The only card belongs to 林夏, who has no line in this clip, so no voice note is added.
    EXPECT_EQ(direct_h3_render(DIRECTION_PROMPT, clip, Json{{"林夏", "x"}}), with_direction(reworded, direction));

    // Card text is cleaned as well: the quoted words become 无可读文字, and the spoken line is cut from
    // the second card, leaving "低沉，". The text under the key "@林晚" does not show up.
    const Json cards = {{"林晚", "声音清冷，常说“我不走了”"}, {"陈默", "低沉，我不走了"}, {"@林晚", "不用"}};
    std::string voiced = reworded;
    voiced.insert(voiced.find("\n\nretention_analysis:"),
                  "\nRecurring voice direction, audible only through the scripted lines: 林晚: 声音清冷，常说无可读文字 | "
                  "陈默: 低沉，");
    EXPECT_EQ(direct_h3_render(DIRECTION_PROMPT, clip, cards), with_direction(voiced, direction));
}

// Without the headers there is no place to insert anything, so even a clip with dialogue and a
// matching card leaves the text as it was.
TEST(DirectH3Render, MissingHeadersAddNothing) {
    const Json clip = Json::parse(R"({"dialogue": [{"speaker": "林晚", "line": "好"}]})");
    EXPECT_EQ(direct_h3_render("plain text", clip, Json{{"林晚", "清冷"}}), "plain text");
}

}  // namespace
}  // namespace vantoro::h3_reference
