// The asset library's payload reducers, the pilot scope, episode numbers and
// the still prompts.
#include "app/asset_images/prompts.h"
#include "app/asset_refs/identity.h"
#include "app/pipeline/asset_library.h"
#include "app/pipeline/script_loading.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

using pipeline::AssetScope;
using pipeline::IdSet;

// Fractions are cut, so 3.9 gives 3, and text yields its digits, full-width and Arabic-Indic ones
// included: "第１２集" gives 12. Chinese numerals are not read, so "第三集" gives 0, as do empty text,
// null, booleans and an empty object. An array holding "e7" gives 7.
TEST(EpisodeNumber, Table) {
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {3, 3},          {3.9, 3},      {-3, -3},        {"第3集", 3},     {"ep3", 3},     {"ep12", 12},
        {"第１２集", 12}, {"第三集", 0},  {"", 0},          {nullptr, 0},     {true, 0},      {false, 0},
        {"٣", 3},        {Json::array({"e7"}), 7}, {Json::object(), 0},
    };
    for (const auto& [value, n] : cases) EXPECT_EQ(pipeline::_episode_number(value), n) << value.dump();
}

TEST(AssetLibraryPayload, DigestAndOutlineHint) {
    const std::string long_summary(500 * 3, 'x');
    Json scripts = Json::array();
    // Contains what the digest has to cut or drop: a summary of 500 characters, a dialogue, an
    // action inside a scene, and the number 5 where a scene should be.
    scripts.push_back({{"episode", 1}, {"summary", std::string(500, 's')}, {"dialogue", "不应出现"},
                       {"scenes", Json::array({Json{{"place", "码头"}, {"characters", {"甲"}}, {"action", "跑"}},
                                               Json{{"props", {"刀"}}}, 5})}});
    // An entry that is not an object is skipped, so three scripts give a digest of two.
    scripts.push_back("not a script");
    scripts.push_back({{"summary", false}});
    const Json digest = pipeline::_asset_digest(scripts);
    ASSERT_EQ(digest.size(), 2u);
    // Long summaries are cut to 220 characters, so 500 become 220.
    EXPECT_EQ(digest[0]["summary"].get<std::string>().size(), 220u);
    // Each scene is reduced to place, characters and props. Missing parts are filled in, a place
    // with null and the lists with empty arrays, so the scenes share one shape.
    EXPECT_EQ(digest[0]["scenes"], Json::parse(R"([{"place": "码头", "characters": ["甲"], "props": []},
                                                   {"place": null, "characters": [], "props": ["刀"]}])"));
    // A summary of false turns into an empty string, and a missing episode stays null instead of
    // becoming 0.
    EXPECT_EQ(digest[1], Json::parse(R"({"episode": null, "summary": "", "asset_refs": [], "scenes": []})"));
    EXPECT_FALSE(digest[0].contains("dialogue"));

    Json outline = Json::array();
    outline.push_back({{"episode", 1}, {"title", "开端"}, {"continuity_in", {"甲", "乙"}}, {"opening_hook", "钩"}});
    outline.push_back({{"episode", 2}, {"premise", std::string(1300, 'p')}});
    for (int i = 3; i <= 60; ++i) outline.push_back({{"episode", i}});
    const Json hint = pipeline::_outline_asset_hint(outline);
    ASSERT_EQ(hint.size(), 60u);
    // The blanks around the two values are part of the expected text, and a list is written in
    // brackets with single quotes. Trimming the result would therefore break this check.
    EXPECT_EQ(hint[0]["text"], "  ['甲', '乙']  钩  ");
    // The limit applies to the joined text, so a premise of 1300 characters ends at 1200 in total.
    EXPECT_EQ(hint[1]["text"].get<std::string>().size(), 1200u);
    EXPECT_EQ(hint[1]["title"], "");
}

// Holds awkward entries: ids that are missing, a name padded with full-width spaces, a number
// among the props, an id that is the start of a longer one, and a prop with an alias but no name.
Json scope_library() {
    return Json::parse(R"({
      "characters": [{"id": "lin", "name": "林", "first_episode": "第三集"},
                     {"name": "小周", "first_episode": "第2集"},
                     {"id": "wang", "name": "　林峰　"}],
      "locations": [{"id": "Loc_A", "name": "东门"}, {"id": "loc_01", "name": "码头"},
                    {"id": "loc_far", "name": "远山", "first_episode": 1}],
      "props": [5, {"id": "p1", "aliases": ["scene"]}, {"name": "钥匙"}, {"id": "p_late", "name": "铁盒"}]
    })");
}

TEST(PilotScope, MentionsAndFirstAppearance) {
    const Json scripts = Json::parse(R"([
      {"episode": 1, "scenes": [{"place": "loc_010 的 loc_a"}], "text": "林峰出场"},
      {"text": "没有集数的剧本提到了小林"},
      {"episode": 3, "text": "铁盒 钥匙 东门"}
    ])");
    // Traced with a limit of 2: 小周 has no id, becomes character_002 by position and enters through
    // episode 2. wang matches once his name is trimmed. lin stays out, since "第三集" reads as 0 and
    // his one-character name inside 林峰 does not count. 铁盒, 钥匙 and 东门 occur just in episode 3,
    // which is past the limit.
    const AssetScope scope = pipeline::pilot_asset_scope(scope_library(), scripts, 2);
    ASSERT_EQ(scope.size(), 3u);
    EXPECT_EQ(scope.at("characters"), (IdSet{"character_002", "wang"}));
    // Ids match as plain parts of the text, so loc_01 is found inside "loc_010". Case matters, so
    // Loc_A is not found in "loc_a".
    EXPECT_EQ(scope.at("locations"), (IdSet{"loc_01", "loc_far"}));
    // The alias "scene" occurs in these scripts just inside the key "scenes", so the search runs
    // over the serialised script, keys included.
    EXPECT_EQ(scope.at("props"), (IdSet{"p1"}));

    // A limit that is null, zero, blank or negative gives an empty scope for each kind, even for
    // loc_far, which starts in episode 1.
    for (const Json& limit : {Json(nullptr), Json(0), Json(""), Json(-1)}) {
        const AssetScope none = pipeline::pilot_asset_scope(scope_library(), scripts, limit);
        for (const auto& [kind, ids] : none) EXPECT_TRUE(ids.empty()) << limit.dump();
    }
    // A library that is not an object still returns the "props" entry, so at() does not throw.
    EXPECT_TRUE(pipeline::pilot_asset_scope(Json::array(), scripts, 2).at("props").empty());
    // Text and fractions are converted first, "2" and 2.7 both to 2; text without a number throws
    // instead of passing for an empty scope.
    EXPECT_EQ(pipeline::pilot_asset_scope(scope_library(), scripts, "2"), scope);
    EXPECT_EQ(pipeline::pilot_asset_scope(scope_library(), scripts, 2.7), scope);
    EXPECT_THROW(pipeline::pilot_asset_scope(scope_library(), scripts, "两集"), std::invalid_argument);
}

// Replaces the sheet files with short marker texts, so a test can tell from the prompt which
// layout was chosen. The blanks around the first marker let the tests see that file content is
// trimmed.
class StillPrompts : public ::testing::Test {
protected:
    StillPrompts() {
        testing::write_file(root / "prompts/character_reference_sheet.txt", "  CHAR SHEET \n");
        testing::write_file(root / "prompts/location_reference_sheet.txt", "INDOOR SHEET");
        testing::write_file(root / "prompts/location_reference_sheet_outdoor.txt", "OUTDOOR SHEET");
    }
    testing::ScopedProgramRoot root;
};

TEST_F(StillPrompts, InteriorRules) {
    using asset_images::location_is_interior;
    // A clear yes or no in `interior` wins over the name, after trimming and ignoring case, so a
    // 客厅 marked "否" is outdoors. The number 1 does not settle it for 山坡. Without a usable flag the
    // words decide: 城门 alone is outdoors but 城门与墙 is indoors, and the outdoor name "Country Road"
    // gives way to a prompt of 客厅. Anything that is not an object is outdoors.
    const std::vector<std::pair<Json, bool>> cases = {
        {Json{{"interior", "否"}, {"name", "客厅"}}, false},
        {Json{{"interior", " FALSE "}, {"name", "客厅"}}, false},
        {Json{{"interior", "室外"}}, false},
        {Json{{"interior", "Yes"}}, true},
        {Json{{"interior", "是"}}, true},
        {Json{{"interior", 1}, {"name", "山坡"}}, false},
        {Json{{"name", "院子里的厨房"}}, false},
        {Json{{"name", "村委会办公室"}}, false},
        {Json{{"prompt", "有门有窗"}}, true},
        {Json{{"name", "城门"}}, false},
        {Json{{"name", "城门与墙"}}, true},
        {Json{{"prompt", "country road"}}, false},
        {Json{{"prompt", "road"}}, false},
        {Json{{"name", "Country Road"}, {"prompt", "客厅"}}, true},
        {Json("客厅"), false},
    };
    for (const auto& [item, indoor] : cases) EXPECT_EQ(location_is_interior(item), indoor) << item.dump();
}

TEST_F(StillPrompts, LayoutsAndOnceOnlyBlocks) {
    using namespace asset_images;
    const std::string lock = asset_refs::lock_asset_identity("");
    EXPECT_EQ(character_reference_prompt(""), asset_refs::lock_asset_identity("CHAR SHEET"));
    const std::string sheet = character_reference_prompt("短发\n\t高个　灰衣", "真人影视级实拍");
    // Line breaks, tabs and full-width spaces each shrink to one blank, and the style block
    // follows the description directly.
    EXPECT_EQ(sheet.rfind("短发 高个 灰衣\n\n【全剧统一视觉风格（程序锁定）】", 0), 0u) << sheet;
    EXPECT_NE(sheet.find("【出图版式（程序统一追加；资产库 prompt 只写外貌与服装）】\nCHAR SHEET"), std::string::npos);
    // A text that already has a style block comes back unchanged, even when another style is
    // passed, so repeated calls do not stack blocks.
    EXPECT_EQ(with_style(sheet, "其他风格"), sheet);
    EXPECT_EQ(asset_refs::lock_asset_identity(sheet), sheet);
    // An empty text still gets the blank line before the block, while an empty style adds nothing.
    EXPECT_EQ(with_style("", "真人影视级实拍").rfind("\n\n【全剧统一视觉风格", 0), 0u);
    EXPECT_EQ(with_style("x", ""), "x");

    // The explicit false overrides the indoor word in the name, so the outdoor sheet is taken.
    const std::string exterior = prompt_for("locations", Json{{"name", "客厅"}, {"interior", false}});
    EXPECT_NE(exterior.find("OUTDOOR SHEET"), std::string::npos);
    EXPECT_EQ(exterior.find("INDOOR SHEET"), std::string::npos);
    // Props have no layout sheet, but the common style block still applies to them.
    const std::string prop = prompt_for("props", Json{{"name", "铁盒"}}, "真人影视级实拍");
    EXPECT_EQ(prop.find("出图版式"), std::string::npos);
    EXPECT_EQ(prop.find("SHEET"), std::string::npos);
    EXPECT_NE(prop.find("【全剧统一视觉风格"), std::string::npos);

    // Blank additions leave the text alone, and the separating empty line is added just when there
    // is text before it.
    EXPECT_EQ(append_prompt_text("p", "  "), "p");
    EXPECT_EQ(append_prompt_text("", " 加 "), "加");
    EXPECT_EQ(append_prompt_text("p", " 加 "), "p\n\n加");
}

}  // namespace
}  // namespace vantoro
