/*
 * Checks that repair_script_style takes bracketed notes out of spoken lines and action words out
 * of delivery cues, editing the script in place. The table cases go through repaired, which wraps
 * one line in a script and reads it back after the repair. The remaining tests cover odd shapes,
 * key order and entries that must stay untouched.
 */
#include "app/json.h"
#include "app/dialogue/style_repair.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

Json script_with(Json line) {
    return Json{{"scenes", Json::array({Json{{"dialogue", Json::array({std::move(line)})}}})}};
}

// Reads the line back from script, not from the return value, so it sees the edit made in place.
Json repaired(Json line) {
    Json script = script_with(std::move(line));
    repair_script_style(script);
    return script["scenes"][0]["dialogue"][0];
}

TEST(RepairScriptStyle, BracketsLeaveSpokenLines) {
    struct Case {
        const char* line;
        const char* want;
    };
    // Named because the table keeps its c_str() pointer, which must stay valid through the loop.
    // The 61 characters between the brackets are too many to be removed as a note, so the text
    // stays whole.
    const std::string long_note = "（" + std::string(61, 'x') + "）走";
    const Case cases[] = {
        {"（叹气）我不走。", "我不走。"},
        {"你（指着门）给我出去", "你给我出去"},
        {"（沉默）", ""},
        {"  我不走  ", "我不走"},
        {"甲（乙（丙）丁）戊", "甲丁）戊"},  // nested: outer opening bracket to first closing one
        {"好(转身）的", "好的"},              // mixed bracket kinds
        {"你（走吧", "你（走吧"},
        {long_note.c_str(), long_note.c_str()},
    };
    for (const auto& c : cases) EXPECT_EQ(repaired({{"speaker", "林晚"}, {"line", c.line}})["line"], c.want) << c.line;
}

TEST(RepairScriptStyle, OlderTextField) {
    // An empty `line` takes its words from `text`; the result goes into `line` and `text` keeps
    // its brackets. Without a `line` key, `text` itself is repaired.
    Json both = repaired({{"line", ""}, {"text", "（笑）好的"}});
    EXPECT_EQ(both["line"], "好的");
    EXPECT_EQ(both["text"], "（笑）好的");
    Json only_text = repaired({{"text", "（笑）好的"}});
    EXPECT_EQ(only_text["text"], "好的");
    EXPECT_FALSE(only_text.contains("line"));
}

TEST(RepairScriptStyle, ActionWordsLeaveCues) {
    struct Case {
        Json cue;
        Json want;  // null: the key stays absent
    };
    // A cue with nothing left after the removal gets the stock cue 压低声音，语速偏慢. A rewrite also joins
    // the parts with ， and drops empty ones.
    const Case cases[] = {
        {"（转身）压低声音", "压低声音"},
        {"转身", "压低声音，语速偏慢"},
        {"（停顿）", "压低声音，语速偏慢"},
        {"压低，，走到门口；语速慢", "压低，门口，语速慢"},  // 走到 is listed before 走到门口
        {"冷笑，指着他", "冷笑，他"},
        {"平静地说", "平静地说"},              // flat only: rewritten unchanged
        {" 平静地说，", "平静地说"},
        {"、冷笑；；", "、冷笑；；"},          // no defect: not touched, separators included
        {"  冷笑  ", "  冷笑  "},              // white space kept when nothing else is wrong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repaired({{"line", "你给我出去吧"}, {"delivery", c.cue}})["delivery"], c.want) << c.cue.dump();
    }
    // The stock cue replaces a cue that the repair emptied; one that was absent or empty from the
    // start isn't filled in.
    Json no_cue = repaired({{"line", "你给我出去吧"}});
    EXPECT_FALSE(no_cue.contains("delivery"));
    Json empty_cue = repaired({{"line", "你给我出去吧"}, {"delivery", ""}});
    EXPECT_EQ(empty_cue["delivery"], "");
}

TEST(RepairScriptStyle, OddShapesComeBackUnchanged) {
    for (Json script : {Json::array({1, 2}), Json("文本"), Json(nullptr), Json::object(),
                        Json{{"scenes", Json::array({Json::object(), "场景", Json{{"dialogue", "台词"}}})}},
                        Json{{"scenes", Json{{"a", 1}}}}}) {
        // The repair edits its argument, so the comparison needs a copy taken first.
        Json before = script;
        EXPECT_EQ(repair_script_style(script), before);
    }
    // A number or boolean throws, whereas an object as scenes or a string as dialogue passes
    // through.
    Json bad = {{"scenes", 3}};
    EXPECT_THROW(repair_script_style(bad), DialogueValueError);
    Json bad_dialogue = {{"scenes", Json::array({Json{{"dialogue", true}}})}};
    EXPECT_THROW(repair_script_style(bad_dialogue), DialogueValueError);
}

TEST(RepairScriptStyle, KeepsOrderAndOtherKeys) {
    Json script = {{"episode", 1},
                   {"scenes", Json::array({Json{{"scene_id", "S1"},
                                               {"dialogue", Json::array({Json{{"speaker", "林晚"},
                                                                              {"line", "（笑）走吧"},
                                                                              {"delivery", "点头，轻声"}},
                                                                         "junk"})}}})}};
    repair_script_style(script);
    // Comparing the written text pins key order as well as values. 点头 leaves the cue, and the
    // non-object "junk" keeps its place.
    EXPECT_EQ(json::dump_line(script),
              R"({"episode": 1, "scenes": [{"scene_id": "S1", "dialogue": [{"speaker": "林晚", "line": "走吧", "delivery": "轻声"}, "junk"]}]})");
}

}  // namespace
}  // namespace vantoro::dialogue
