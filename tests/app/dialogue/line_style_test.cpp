/*
 * Checks the wording rules for single lines and cues: fragments, broadcast phrasing, actions
 * written into the delivery, and two patterns taken straight from the shared word tables. The
 * issue functions return one reason or an empty string, so where several rules apply the cases
 * show which one wins. Pattern tests likewise use an empty string for no match.
 */
#include "app/dialogue/line_style.h"
#include "app/dialogue/tables.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

std::string length_reason(int n) {
    return "台词仅" + std::to_string(n) + "字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句";
}
const std::string NO_PREDICATE = "台词缺少谓语/语气标记，读起来像词语堆叠而非完整句子";

// Length is tested first and the marker check runs only on lines that are long enough. The default
// minimum is 9 spoken characters, while the 12 in the message is fixed text. Passing 12 as the
// minimum turns the ten-character line from a missing-predicate case into a length case.
TEST(FragmentIssue, LengthWinsOverMarkersAndPunctuationIsNotCounted) {
    struct Case {
        Json value;
        std::string want;
    };
    const Case cases[] = {
        {"别急。", length_reason(2)},
        {"", length_reason(0)},
        {"  \u3000 ", length_reason(0)},
        {nullptr, length_reason(0)},
        {"你……你说吧", length_reason(4)},                  // markers present, but too short
        {"明天上午十点南京西站", NO_PREDICATE},             // 10 characters, no marker
        {"明天上午十点，南京西站见吧", ""},
        {"我们九点钟在南京站", ""},                         // exactly 9 spoken characters passes
    };
    for (const auto& c : cases) EXPECT_EQ(fragment_issue(c.value), c.want) << c.value.dump();
    EXPECT_EQ(fragment_issue("明天上午十点南京西站", 12), length_reason(10));
}

// The line starting 根据档案 also contains the commentary phrase 事实是, yet only the earlier row's label
// is returned, so reordering the table changes results.
TEST(BroadcastIssue, FirstMatchingRowInTableOrder) {
    auto reason = [](const std::string& label) { return "台词是" + label + "，不像人说的话；请改成带目的的交锋"; };
    struct Case {
        const char* line;
        std::string want;
    };
    const Case cases[] = {
        {"根据系统记录，你已经被开除了", reason("“根据……记录”说明书句式")},
        {"这个订单在系统里已经取消了", reason("陈述系统事实的播报句式")},
        {"事实是你输了", reason("解说/通知腔")},
        {"按照相关规定，予以处理", reason("公文腔")},
        {"根据档案，事实是你输了，特此通知", reason("“根据……记录”说明书句式")},
        {"根据\n系统记录", ""},  // `.` does not cross a line feed
        {"你今天到底想怎么样", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(broadcast_issue(c.line), c.want) << c.line;
}

// Flat wording is reported only when the cue gives nothing more to play: 平静地说 fails, but adding a
// stress or pause target clears it.
TEST(DeliveryIssue, ActionWordsThenFlatWording) {
    auto action = [](const std::string& w) {
        return "表演提示里写了动作“" + w + "”；delivery 只能写音量/语速/情绪/停顿，动作必须写进 action";
    };
    const std::string flat =
        "表演提示只有“平静/平淡”，没有可听见的策略；写明重音落在哪个词、哪里停顿、气息和句尾是在逼问还是让步";
    struct Case {
        Json cue;
        std::string want;
    };
    const Case cases[] = {
        {"压低声音，转身看向门口", action("转身")},  // leftmost word, not 看向
        {"平静地说，手指敲桌", action("手指")},      // the action reason wins over the flat one
        {"盯着他说", action("盯着")},                // first written alternative wins
        {"摸了摸头", action("摸了")},
        {"平静地说", flat},
        {"平静地说，重音在“钱”", ""},
        {"语气平淡，停顿在“你”之后", ""},
        {"冷冷地", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(delivery_issue(c.cue), c.want) << c.cue.dump();
}

// Opening and closing brackets may differ in width, and a line feed is allowed inside. Up to 40
// characters may precede the action word: forty letters before 转身 match, forty-one do not. An
// unclosed bracket never matches.
TEST(InlineAction, BracketedNotesWithAnActionWord) {
    const text::Regex& re = word_tables().inline_action;
    struct Case {
        std::string line;
        std::string want;  // empty: no match
    };
    const std::string forty(40, 'a');
    const Case cases[] = {
        {"你走吧（转身离开）", "（转身离开）"},
        {"(他拍桌)你说什么", "(他拍桌)"},
        {"(他转身）", "(他转身）"},
        {"我不走（转身）你走", "（转身）"},
        {"好（他\n转身）", "（他\n转身）"},
        {"（冷冷地）你走吧", ""},
        {"你（看向门口", ""},
        {"（" + forty + "转身）", "（" + forty + "转身）"},
        {"（" + forty + "a转身）", ""},
        {"（笑）", ""},
    };
    for (const auto& c : cases) {
        auto m = re.search(c.line);
        EXPECT_EQ(m ? m->str() : std::string(), c.want) << c.line;
    }
}

// The match is tied to the start of the line; a search would find 阳林晚晚 inside the five-character
// opening. Only the shape is tested, so 你好林晚 is captured too, and a hit alone does not prove a
// name.
TEST(NameOpeningPattern, TwoToFourIdeographsThenAComma) {
    const text::Regex& re = word_tables().name_opening;
    struct Case {
        const char* line;
        const char* name;  // empty: no match
    };
    const Case cases[] = {
        {"林晚，你来了", "林晚"},   {"林晚,你来了", "林晚"}, {"欧阳林晚，走", "欧阳林晚"},
        {"林晚：你来了", ""},       {"晚，走", ""},          {"欧阳林晚晚，走", ""},
        {"你好林晚，走", "你好林晚"},
    };
    for (const auto& c : cases) {
        auto m = re.match(c.line);
        EXPECT_EQ(m ? m->str(1) : std::string(), c.name) << c.line;
    }
}

}  // namespace
}  // namespace vantoro::dialogue
