// The storyboard text form: rendering, the reading helpers and the library loader.
#include "app/storyboard_text/storyboard_text.h"

#include "app/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantoro::storyboard_text {
namespace {

namespace fs = std::filesystem;

// The gaps are deliberate: shot 2 has no duration, the second line has "?" as its start and no
// end, `props` is empty and one name already has its @. `video_prompt`, `line_id` and `delivery`
// must not appear in the text.
Json example_board() {
    return Json::parse(R"({
      "episode": 3, "title": "雨夜归人", "plan_format": 2,
      "clips": [{
        "clip_id": "E03_C01", "scene": "老宅客厅", "duration_seconds": 15,
        "characters": ["甲", "@乙"], "props": [],
        "spatial_anchor": "门在画面左侧，窗在右侧", "dramatic_purpose": "甲逼问乙，旧事浮出",
        "video_prompt": "hidden",
        "shots": [
          {"shot_no": 1, "duration_seconds": 4.5, "framing": "中景", "composition": "甲站在窗前，乙坐在沙发上",
           "action": "甲转身走向乙", "movement": "固定机位，镜头完全不动", "transition": "切"},
          {"shot_no": 2, "framing": "近景", "composition": "乙低头", "action": "乙攥紧衣角",
           "movement": "固定机位，镜头完全不动", "transition": "切"}],
        "dialogue": [
          {"line_id": "L1", "speaker": "甲", "start_second": 0.35, "end_second": 2.6, "line": "你到底瞒了我什么？", "delivery": "压低"},
          {"line_id": "L2", "speaker": "乙", "start_second": "?", "line": "我不能说。", "delivery": "颤抖"}],
        "sound": ["雨声", "雷声"]
      }]
    })");
}

// The missing values show as 约3秒, 待配时 and 无, and 乙 gets a single @. The text ends without a
// newline, which matters because a merge takes an added newline for an edit.
const char* EXAMPLE_TEXT =
    "第 3 集  雨夜归人\n"
    "\n"
    "###【第3集-01｜老宅客厅】\n"
    "时长：15秒\n"
    "场景：老宅客厅\n"
    "人物：@甲、@乙\n"
    "物品：无\n"
    "空间：门在画面左侧，窗在右侧\n"
    "情绪与目的：甲逼问乙，旧事浮出\n"
    "镜头1：4.5秒｜中景\n"
    "画面内容：甲站在窗前，乙坐在沙发上\n"
    "动作：甲转身走向乙\n"
    "运镜：固定机位，镜头完全不动\n"
    "转场：切\n"
    "镜头2：约3秒｜近景\n"
    "画面内容：乙低头\n"
    "动作：乙攥紧衣角\n"
    "运镜：固定机位，镜头完全不动\n"
    "转场：切\n"
    "台词：\n"
    "  @甲（0.35-2.6秒）：你到底瞒了我什么？\n"
    "  @乙（待配时-待配时秒）：我不能说。\n"
    "音效：雨声、雷声";

TEST(StoryboardRender, ExampleIsByteExact) { EXPECT_EQ(render(example_board()), EXAMPLE_TEXT); }

// Renders a one-clip board and returns the lines of that clip (header line and
// the empty line dropped).
std::vector<std::string> clip_lines(const Json& clip, const Json& assets = nullptr) {
    // The fixed episode 2 is why the expected headers below begin with 第2集.
    Json board = {{"episode", 2}, {"clips", Json::array({clip})}};
    auto lines = split_lines(render(board, assets));
    // Index 0 is therefore the block header, and the fields up to 情绪与目的 take 1 to 6. Shots or the
    // dialogue heading start at 7, as long as no field contains a line break.
    return {lines.begin() + 2, lines.end()};
}

TEST(StoryboardRender, Edges) {
    // A missing episode becomes "?", and the two blanks before the title stay even when there is
    // no title.
    EXPECT_EQ(render(Json::object()), "第 ? 集  ");
    EXPECT_EQ(render({{"episode", 4}, {"title", "t"}, {"clips", nullptr}}), "第 4 集  t");

    // A clip without any fields gets 镜头 in its header and 12 seconds, but its 场景 line stays empty.
    // A scene that is present but empty leaves the header empty too, as the first case below
    // shows.
    auto bare = clip_lines(Json::object());
    const std::vector<std::string> bare_expected = {
        "###【第2集-01｜镜头】", "时长：12秒", "场景：", "人物：", "物品：无", "空间：", "情绪与目的：", "台词：无", "音效："};
    EXPECT_EQ(bare, bare_expected);

    struct Case {
        Json clip;
        std::size_t line;  // index into the clip's lines
        std::string expected;
    };
    // Floats keep their decimal form (15.0), and a small one is written with a two-digit exponent
    // (1e-05). An empty name still gives a bare @. Dialogue entries that are not objects are
    // skipped, yet the heading stays 台词： and does not turn into 台词：无. A line break inside a field
    // pushes the following lines down by one.
    const Case cases[] = {
        {{{"scene", ""}}, 0, "###【第2集-01｜】"},
        {{{"duration_seconds", 15.0}}, 1, "时长：15.0秒"},
        {{{"duration_seconds", 12.35}}, 1, "时长：12.35秒"},
        {{{"duration_seconds", 1e-5}}, 1, "时长：1e-05秒"},
        {{{"props", {"无"}}}, 4, "物品：@无"},
        {{{"characters", {" @@ 甲 ", ""}}}, 3, "人物：@甲、@"},
        {{{"shots", {Json::object()}}}, 7, "镜头1：约3秒｜"},
        {{{"dialogue", {{{"start_second", 1.5}}}}}, 8, "  @人物（1.5-待配时秒）："},
        {{{"dialogue", {1, "x"}}}, 7, "台词："},
        {{{"dialogue", {1, "x"}}}, 8, "音效："},
        {{{"sound", Json::array()}}, 8, "音效："},
        {{{"sound", "雨声"}}, 8, "音效：雨声"},
        {{{"spatial_anchor", "上\n下"}}, 5, "空间：上"},
        {{{"spatial_anchor", "上\n下"}}, 6, "下"},
    };
    for (const auto& c : cases) {
        auto lines = clip_lines(c.clip);
        // Stops the test before an index past the end of the lines is used.
        ASSERT_LT(c.line, lines.size()) << c.clip.dump();
        EXPECT_EQ(lines[c.line], c.expected) << c.clip.dump();
    }

    // positions: clips 01..99 then 100, shots without padding
    Json many = {{"episode", 1}, {"clips", Json::array()}};
    for (int i = 0; i < 100; ++i) many["clips"].push_back({{"scene", "s"}});
    many["clips"][0]["shots"] = Json::array();
    for (int i = 0; i < 10; ++i) many["clips"][0]["shots"].push_back(Json::object());
    const std::string text = render(many);
    EXPECT_NE(text.find("###【第1集-01｜s】"), std::string::npos);
    EXPECT_NE(text.find("###【第1集-99｜s】"), std::string::npos);
    EXPECT_NE(text.find("###【第1集-100｜s】"), std::string::npos);
    EXPECT_NE(text.find("\n镜头10：约3秒｜\n"), std::string::npos);
}

TEST(StoryboardRender, CanonicalNamesFromTheLibrary) {
    const Json assets = Json::parse(R"({
      "characters": [{"id": "c1", "name": "林晚", "aliases": ["晚晚"]},
                     {"id": "c2", "name": "双", "aliases": []}, {"id": "c3", "name": "双", "aliases": []}],
      "props": [{"id": "p1", "name": "玉佩", "aliases": ["那块玉"]}]})");
    // 晚晚 is an alias and becomes 林晚, with or without its @. 路人 is not in the library and stays as
    // written, and so does 双, a name that two characters share.
    Json clip = {{"characters", {"@晚晚", "路人", "双"}},
                 {"props", {"那块玉"}},
                 {"dialogue", {{{"speaker", "晚晚"}, {"line", "走"}}}}};
    auto lines = clip_lines(clip, assets);
    EXPECT_EQ(lines[3], "人物：@林晚、@路人、@双");
    EXPECT_EQ(lines[4], "物品：@玉佩");
    EXPECT_EQ(lines[8], "  @林晚（待配时-待配时秒）：走");
    EXPECT_EQ(clip_lines(clip)[3], "人物：@晚晚、@路人、@双");
}

TEST(StoryboardRender, RefusesNonObjects) {
    // A clip or shot that is not an object is refused, unlike a dialogue entry, which is skipped.
    EXPECT_THROW(render(Json::array()), std::invalid_argument);
    EXPECT_THROW(render({{"clips", {1}}}), std::invalid_argument);
    EXPECT_THROW(render({{"clips", {{{"shots", {"x"}}}}}}), std::invalid_argument);
}

TEST(StoryboardHelpers, NumberAndTiming) {
    struct Case {
        Json in;
        Json out;
    };
    // Whole numbers become integers, also from full-width or Arabic digits, while a sign "+", a
    // point or an exponent gives a float: "+5" becomes 5.0. Text that is not a finite plain number
    // stays text, as does a whole number too large for 64 bits.
    const Case numbers[] = {
        {"12", 12},        {"-3", -3},         {"12.0", 12.0},  {"+5", 5.0},     {"１２", 12},
        {" 7 ", 7},        {"007", 7},         {".5", 0.5},     {"1e3", 1000.0}, {"约3", "约3"},
        {"", ""},          {"inf", "inf"},     {"nan", "nan"},  {"1_000", "1_000"},
        {"99999999999999999999", "99999999999999999999"},        {"12.35", 12.35}, {"٣", 3},
    };
    for (const auto& c : numbers) {
        Json got = _number(c.in);
        EXPECT_EQ(got, c.out) << c.in.dump();
        // The type is checked separately because 12 and 12.0 compare equal as JSON values.
        EXPECT_EQ(got.type(), c.out.type()) << c.in.dump();
    }
    // The first argument comes from the text, the second from the stored entry. A placeholder or
    // blank falls back to the stored value, and to "?" if that is null or empty; a readable number
    // wins, so "2.40" beats 9.
    EXPECT_EQ(_timing("待配时", 1.5), 1.5);
    EXPECT_EQ(_timing("?", nullptr), "?");
    EXPECT_EQ(_timing("", ""), "?");
    EXPECT_EQ(_timing(" ", 2), 2);
    EXPECT_EQ(_timing(nullptr, 2), 2);
    Json t = _timing("2.40", 9);
    EXPECT_TRUE(t.is_number_float());
    EXPECT_EQ(t, 2.4);
}

TEST(StoryboardHelpers, NamesCanonAndFirst) {
    const Json assets = Json::parse(R"({"characters": [{"id": "c1", "name": "林晚", "aliases": ["晚晚"]}]})");
    EXPECT_EQ(_canon("无", assets, "characters"), "无");
    EXPECT_EQ(_canon(nullptr, assets, "characters"), "");
    EXPECT_EQ(_canon(" @@ 晚晚 ", assets, "characters"), "林晚");
    // The alias is listed under characters, so a lookup among props leaves the name alone.
    EXPECT_EQ(_canon("晚晚", assets, "props"), "晚晚");

    EXPECT_EQ(_names("甲、乙,丙，丁", Json::object(), "characters"), Json({"甲", "乙", "丙", "丁"}));
    EXPECT_EQ(_names("", Json::object(), "characters"), Json::array());
    // 无 is treated as an ordinary name here, although a merge reads the line 物品：无 as an empty
    // list. That meaning is decided outside this helper.
    EXPECT_EQ(_names("无", Json::object(), "props"), Json({"无"}));
    EXPECT_EQ(_names(Json({"@晚晚", ""}), assets, "characters"), Json({"林晚"}));
    // The empty piece between the separators is dropped, but the repeated name stays.
    EXPECT_EQ(_names("甲、、甲", Json::object(), "characters"), Json({"甲", "甲"}));

    const std::vector<std::string> lines = {" 时长：9秒", "时长： 15秒 ", "时长：12秒", "场景："};
    // The first line has a leading blank and does not count, so the second one supplies the value,
    // trimmed.
    EXPECT_EQ(_first(lines, "时长："), "15秒");
    // An empty value and a missing line give different results, so an emptied field can be told
    // from one that is absent.
    EXPECT_EQ(_first(lines, "场景："), "");
    EXPECT_EQ(_first(lines, "人物："), std::nullopt);
}

TEST(StoryboardHelpers, Patterns) {
    auto m = DIALOGUE_RE.match("  @甲（画外）（1-2秒）：嗯");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "甲");
    // The speaker ends at the first opening bracket, so the remark in brackets ends up in the
    // start time and not in the name.
    EXPECT_EQ(m->str(2), "画外）（1");
    EXPECT_FALSE(DIALOGUE_RE.match("  @（1-2秒）：嗯"));
    auto clip = CLIP_RE.match("###【第3集-１２｜客厅】客】 ");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->str(2), "１２");
    // The scene runs up to the last closing bracket, and a blank after it is allowed. The pattern
    // captures full-width digits as they are written, without converting them.
    EXPECT_EQ(clip->str(3), "客厅】客");
    auto header = HEADER_RE.match("第\u3000５ 集 标题");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->str(1), "５");
    EXPECT_EQ(header->str(2), "标题");
    auto shot = SHOT_RE.match("镜头2：约3秒｜近景");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->str(2), "约3");
    // "\r\n" counts as one break and a single "\r" as another. Empty lines in the middle are kept,
    // but a final newline adds no empty line.
    EXPECT_EQ(split_lines("a\r\nb\rc\n\nd\n"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
}

TEST(StoryboardHelpers, LoadAssets) {
    const fs::path dir = fs::temp_directory_path() / ("sb_text_assets_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto put = [&](const std::string& bytes) {
        std::ofstream(dir / "04_assets.json", std::ios::binary) << bytes;
    };
    EXPECT_EQ(load_assets(dir), Json::object());
    put(R"({"characters": []})");
    EXPECT_EQ(load_assets(dir), Json::parse(R"({"characters": []})"));
    // A list at the top level, broken JSON, invalid UTF-8 and an empty file all give an empty
    // library instead of an exception.
    for (const char* bad : {"[1]", "{", "\xff\xfe{}", ""}) {
        put(bad);
        EXPECT_EQ(load_assets(dir), Json::object()) << bad;
    }
    fs::remove(dir / "04_assets.json");
    // A folder with the file's name covers the case where the path exists but cannot be read as a
    // file.
    fs::create_directory(dir / "04_assets.json");
    EXPECT_EQ(load_assets(dir), Json::object());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantoro::storyboard_text
