// Clip asset resolution and the pre-generation reference audit.
#include "app/asset_refs/audit.h"
#include "app/asset_refs/clip_assets.h"

#include <gtest/gtest.h>

namespace vantoro::asset_refs {
namespace {

// Runs storyboards against one small library in two ways: resolving each clip's scene and props to
// library entries, and auditing mentions, speakers and timings into an ordered list of messages.
// Resolved locations are pointers into the library passed in, so the tests keep it in a local that
// outlives them. Wrong JSON shapes throw StoryboardShapeError, while wrong content only adds
// messages.
Json library() {
    return Json::parse(R"({
      "characters": [{"id": "lin", "name": "林晚"}, {"id": "zhou", "name": "周叙", "aliases": ["老周"]}],
      "locations": [{"id": "L1", "name": "老宅客厅"}, {"id": "L2", "name": "码头"}],
      "props": [{"id": "P1", "name": "账本", "aliases": ["黑账本"]}, {"name": "玉佩"}, {"name": "钥匙"},
                {"id": "P4", "name": "铁盒"}]
    })");
}

// Flattens the result to "kind:name" in the order returned; the limit is far above the episodes
// used here, so no board is dropped.
std::vector<std::string> locations(const Json& boards, const Json& lib) {
    std::vector<std::string> out;
    for (const auto& used : used_visual_assets(boards, lib, 1000000)) {
        out.push_back(std::string(used.kind) + ":" + used.entry->value("name", ""));
    }
    return out;
}

TEST(ClipAssets, CarryWordsAndFirstUse) {
    const Json lib = library();
    const Json boards = Json::parse(R"([
      {"episode": 2, "clips": [
        {"scene": "同一地点", "props": ["铁盒"]},
        {"scene": "老宅客厅·夜", "props": ["黑账本", "账本", "不存在"]},
        {"scene": "同一房间"},
        {"scene": "原地", "props": ["玉佩", "钥匙"]},
        {"scene": "街上"},
        {"scene": "此处"}]},
      {"episode": "3", "clips": [{"scene": "此处"}, {"scene": "原地码头"}, {"scene": " 同一"}]},
      {"episode": 9, "clips": [{"scene": "码头", "props": ["铁盒"]}]},
      {"clips": [{"scene": "码头"}]}
    ])");
    // Within a clip the location comes before the props, yet 铁盒 leads because the first clip has
    // no earlier location to carry. 黑账本 and 账本 are one asset and enter once, and 不存在 is dropped.
    EXPECT_EQ(locations(boards, lib), (std::vector<std::string>{"props:铁盒", "locations:老宅客厅", "props:账本",
                                                               "props:玉佩", "locations:码头"}));
    // Clip by clip: the carry runs through the carry-word clips and stops at 街上.
    const Json& clips = boards[0]["clips"];
    const Json* previous = nullptr;
    std::vector<const Json*> seen;
    for (const auto& clip : clips) {
        // The result is fed back even when null, so after 街上 the last clip's 此处 has nothing to
        // carry.
        previous = resolve_clip_assets(clip, lib, previous).location;
        seen.push_back(previous);
    }
    const Json* hall = &lib["locations"][0];
    EXPECT_EQ(seen, (std::vector<const Json*>{nullptr, hall, hall, hall, nullptr, nullptr}));
    EXPECT_EQ(resolve_clip_assets(Json{{"scene", " 同一"}}, lib, hall).location, nullptr);  // blank before the carry word
    // A scene that names a location itself wins over the carry word it starts with.
    EXPECT_EQ(resolve_clip_assets(Json{{"scene", "原地码头"}}, lib, hall).location, &lib["locations"][1]);
    // Props without an id share one identity: only the first enters.
    EXPECT_EQ(resolve_clip_assets(clips[3], lib).props.size(), 1u);
    // The count stays at five because 码头 now comes from the board without an episode.
    EXPECT_EQ(used_visual_assets(boards, lib, 2).size(), 5u);  // episodes 3 and 9 left out; no episode counts as 0
    EXPECT_TRUE(used_visual_assets(Json::array(), lib, 5).empty());
}

TEST(ClipAssets, UnreadableShapesRaiseWithPositions) {
    const Json lib = library();
    // Positions count from 1, and valid items before the bad one are counted too. An episode given
    // as text is fine when it reads as an integer, as "3" does above, but "2.5" is not.
    const std::pair<Json, std::string> cases[] = {
        {Json::parse(R"([{"clips": []}, "board"])"), "第2个分镜不是对象"},
        {Json::parse(R"([{"clips": [{"scene": "码头"}, 7]}])"), "第1个分镜的第2个片段不是对象"},
        {Json::parse(R"([{"episode": "2.5", "clips": []}])"), "第1个分镜的集号无法读取为整数：2.5"},
    };
    for (const auto& [boards, message] : cases) {
        try {
            used_visual_assets(boards, lib, 10);
            ADD_FAILURE() << "no error for " << boards.dump();
        } catch (const StoryboardShapeError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The audit throws on a clip that is not an object instead of reporting it as a message.
    EXPECT_THROW(validate_storyboards(Json::parse(R"([{"clips": [[]]}])"), lib), StoryboardShapeError);
}

TEST(ReferenceAudit, EveryTextInOrder) {
    const Json lib = library();
    const Json boards = Json::parse(R"([{"episode": 3, "clips": [
      {"clip_id": "E03_C02",
       "characters": ["@林晚", "lin", " 林晚 ", "ghost", ""],
       "props": ["P1", "无名箱"],
       "dialogue": [
         {"speaker": "zhou", "line": "走", "start_second": 0.35, "end_second": "?"},
         {"speaker": "老周", "line": "   "},
         {"speaker": "x9", "line": "嗯", "start_second": "1.2.3"},
         "not an entry",
         {"speaker": "@@ 林晚", "line": "好", "start_second": "\uFF13", "end_second": 3}]}]},
      {"clips": [{"characters": [], "dialogue": [{"line": "谁"}]}]}])");
    // Kept to show at the end that the audit leaves its input unchanged.
    const std::string before = boards.dump();
    const std::string tag = "第3集 E03_C02: ";
    // Three spellings of 林晚 give one duplicate message, placed after the single mentions. zhou
    // resolves to 周叙, so he is also checked against characters; x9 does not resolve and skips that
    // check. The blank line of 老周 is not audited but keeps its number, hence 台词3 follows 台词1. The
    // last entry passes: its speaker resolves and the full-width 3 is a valid time.
    const std::vector<std::string> expected = {
        tag + "characters 出现内部英文ID「lin」，应改用 canonical 中文规范名",
        tag + "characters 出现内部英文ID「ghost」，应改用 canonical 中文规范名",
        tag + "characters「ghost」无法解析到唯一资产",
        tag + "characters 归一化后存在重复资产",
        tag + "props 出现内部英文ID「P1」，应改用 canonical 中文规范名",
        tag + "props「无名箱」无法解析到唯一资产",
        tag + "台词1 说话人「zhou」是内部ID，应改用中文规范名",
        tag + "台词1 说话人「周叙」未出现在本段 characters 中，台词与画面人物不一致",
        tag + "台词1 缺少有效的 end_second（禁止问号/空值）",
        tag + "台词3 说话人「x9」是内部ID，应改用中文规范名",
        tag + "台词3 说话人「x9」无法解析到角色资产",
        tag + "台词3 缺少有效的 start_second（禁止问号/空值）",
        tag + "台词3 缺少有效的 end_second（禁止问号/空值）",
        "第?集 : 台词1 说话人「」无法解析到角色资产",
        "第?集 : 台词1 缺少有效的 start_second（禁止问号/空值）",
        "第?集 : 台词1 缺少有效的 end_second（禁止问号/空值）",
    };
    EXPECT_EQ(validate_storyboards(boards, lib), expected);

    // With stills required: the same list plus a text 3 right after each mention without a still.
    const StillMap stills = {{{"characters", "lin"}, "lin.png"}, {{"props", "P1"}, ""}};
    // Stills are keyed by kind and id, and an empty path counts as no still: lin passes, P1 is
    // reported.
    const auto with_stills = validate_storyboards(boards, lib, &stills, true);
    std::vector<std::string> plain;
    std::vector<std::string> missing;
    for (const auto& text : with_stills) {
        (text.find(MISSING_STILL_FRAGMENT) == std::string::npos ? plain : missing).push_back(text);
    }
    EXPECT_EQ(plain, expected);
    EXPECT_EQ(missing, std::vector<std::string>{tag + "上镜资产「账本」缺少已完成的参考图（props），请先补图或标记为未锁定风险"});
    // Five messages come before it: four about characters, then the one calling P1 an internal ID.
    EXPECT_EQ(with_stills[5], missing[0]);  // right after the mention of 账本
    // Without a map each resolved mention is reported, repeats included: three for 林晚 and one for
    // P1. The unresolved ghost and 无名箱 add none.
    EXPECT_EQ(validate_storyboards(boards, lib, nullptr, true).size(), expected.size() + 4);
    EXPECT_EQ(boards.dump(), before);

    EXPECT_TRUE(validate_storyboards(Json::array(), lib).empty());
    // Absent clips, characters, props and dialogue count as empty, not as errors.
    EXPECT_TRUE(validate_storyboards(Json::parse(R"([{"episode": 1}, {"clips": [{}]}])"), lib).empty());
}

TEST(ReferenceAudit, TimingValues) {
    // Text must be digits with at most one dot and at least one digit, so ".5" and "2." pass but
    // "." does not. Signs, exponents and blanks fail, and booleans are not taken as numbers.
    const std::pair<Json, bool> cases[] = {
        {0, true},       {3, true},      {1.25, true},    {"3", true},    {"1.25", true}, {".5", true},
        {"2.", true},    {"\uFF13", true}, {"\u00B2", true}, {nullptr, false}, {"", false}, {"?", false},
        {"-", false},    {"-1", false},  {-1, false},     {"1.2.3", false}, {"1e3", false}, {" 3", false},
        {true, false},   {false, false}, {Json::array({1}), false}, {".", false},
    };
    for (const auto& [value, valid] : cases) EXPECT_EQ(valid_timing_value(&value), valid) << value.dump();
    // A null pointer is rejected just like the JSON null in the table.
    EXPECT_FALSE(valid_timing_value(nullptr));
}

}  // namespace
}  // namespace vantoro::asset_refs
