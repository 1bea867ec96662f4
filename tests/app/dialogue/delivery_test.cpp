/*
 * Pins how a free-text delivery cue becomes an intensity from 0 to 3 plus stress, pause, ending
 * and pace details, and how homophone risks are listed for a line. The case tables hold cues as
 * Json, so null takes the same path as text, and a failing case prints its cue.
 */
#include "app/json.h"
#include "app/dialogue/delivery.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

// Several rows can match one cue and the highest level wins: 耳语，然后大声 yields 3, not 0. Level 1 is
// also the fallback, so null, blank and unlisted cues look the same as restrained ones.
TEST(DeliveryIntensity, HighestMatchingLevelAndOneWhenNothingMatches) {
    struct Case {
        Json cue;
        int level;
    };
    const Case cases[] = {
        {nullptr, 1}, {"", 1},         {"  ", 1},         {"耳语", 0},       {"气声", 0},
        {"轻声细语", 1},  // whisper row and, through 轻声, the restrained row
        {"压低声音逼问", 2}, {"冷笑", 1}, {"颤", 1},       {"喊", 3},         {"爆开", 3},
        {"愤怒", 2},     {"怒档", 2},      {"狂档", 1},       {"慌档", 1},       {"平静地说", 1},
        {"耳语，然后大声", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(delivery_intensity(c.cue), c.level) << c.cue.dump();
}

// Quote marks bound a captured word, while an unquoted capture runs on: 重音在钱字上 gives 钱字上, and the
// long spaced cue is cut after eight characters, inner space included.
TEST(DeliveryDetail, StressPauseEndingPace) {
    struct Case {
        Json cue;
        DeliveryDetail want;
    };
    const Case cases[] = {
        {nullptr, {1, "", "", false, false}},
        {" ", {1, "", "", false, false}},
        {"重音落在“账本”，停顿在“你”之后，句尾上扬，语速放慢", {1, "账本", "你", true, true}},
        {"重音，停顿", {1, "", "", false, false}},
        {"重音在，", {1, "在", "", false, false}},    // the optional 在 gives way to the capture
        {"停顿在。", {1, "", "在", false, false}},
        {"重音：钱", {1, "：钱", "", false, false}},  // the full-width colon is captured
        {" 重音 在 最后一个字上面然后停顿 ", {1, "在 最后一个字上", "", false, false}},
        {"重音「钱」", {1, "钱", "", false, false}},
        {"重音'钱'", {1, "钱", "", false, false}},
        {"重音落在 “钱” 上", {1, "钱", "", false, false}},
        {"停一下再说", {1, "", "再说", false, false}},
        {"换气落在'走'前", {1, "", "走", false, false}},
        {"重音在钱字上", {1, "钱字上", "", false, false}},
        {"一字一顿", {1, "", "", true, true}},
        {"逼问，拖长", {2, "", "", true, true}},
    };
    for (const auto& c : cases) {
        DeliveryDetail got = delivery_detail(c.cue);
        EXPECT_EQ(got.intensity, c.want.intensity) << c.cue.dump();
        EXPECT_EQ(got.stress, c.want.stress) << c.cue.dump();
        EXPECT_EQ(got.pause, c.want.pause) << c.cue.dump();
        EXPECT_EQ(got.ending, c.want.ending) << c.cue.dump();
        EXPECT_EQ(got.pace, c.want.pace) << c.cue.dump();
    }
}

TEST(DeliveryDetail, RecordKeysInOrder) {
    // The comparison is on dumped text, so key order matters as well as the values.
    Json j = delivery_detail("重音在“钱”").to_json();
    EXPECT_EQ(json::dump_line(j), R"({"intensity": 1, "stress": "钱", "pause": "", "ending": false, "pace": false})");
}

TEST(HomophoneRisks, TableOrderOncePerPair) {
    using V = std::vector<std::string>;
    // Results follow the table, not the sentence: 合同 comes first in the text but second here.
    EXPECT_EQ(homophone_risks("合同和证据都在仓库"), (V{"证据→正据", "合同→合洞", "仓库→苍库"}));
    EXPECT_EQ(homophone_risks("粮食"), (V{"粮→梁"}));
    EXPECT_EQ(homophone_risks("帐号"), V{});
    EXPECT_EQ(homophone_risks("录音录像录音"), (V{"录音→路音", "录像→路像"}));
    EXPECT_EQ(homophone_risks(nullptr), V{});
}

}  // namespace
}  // namespace vantoro::dialogue
