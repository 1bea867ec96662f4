// Name resolution against a small asset resolver_library.
#include "app/asset_refs/resolver.h"

#include <gtest/gtest.h>

namespace vantoro::asset_refs {
namespace {

Json resolver_library() {
    return Json::parse(R"({
      "characters": [
        {"id": "zhangsan", "name": "张三", "aliases": ["三哥"]},
        {"id": "lisi", "name": "李四", "aliases": ["老李", "三哥"]},
        {"id": "noname", "aliases": ["无名氏"]},
        {"id": "jade_c", "name": "玉佩"},
        "not an entry"
      ],
      "locations": [
        {"id": "L1", "name": "老宅"},
        {"id": "L2", "name": "老宅客厅"},
        {"id": "L3", "name": "客厅"},
        {"id": "L4", "name": "仓库东侧"},
        {"id": "L5", "name": "仓库", "aliases": "旧仓"}
      ],
      "props": [
        {"id": "jade", "name": "玉佩", "aliases": ["佩"]},
        {"id": 7, "name": "  账本  "}
      ]
    })");
}

TEST(CanonicalAssetName, ResolvesEverySpellingToOneName) {
    const Json lib = resolver_library();
    struct Case {
        Json mention;
        Json kind;
        std::string expected;
    };
    const Case cases[] = {
        {"张三", nullptr, "张三"},
        {"@张三", nullptr, "张三"},
        {"@@张三", nullptr, "张三"},
        {" @ 张三\u3000", nullptr, "张三"},
        {"张三@", nullptr, "张三"},          // trailing at sign stays: partial match
        {"\uFF20张三", nullptr, "张三"},     // full-width at sign stays: partial match
        {"zhangsan", nullptr, "张三"},       // id gives the name, never the id
        {"老李", nullptr, "李四"},
        {"三哥", nullptr, ""},               // alias of two assets: ambiguous exact match
        {"张", nullptr, ""},                 // one character: exact only
        {"佩", "props", "玉佩"},
        {"佩", "characters", ""},
        {"老宅", "locations", "老宅"},       // exact beats the partial 老宅客厅
        {"老宅客厅", "locations", "老宅客厅"},  // its own exact match, partial ones play no part
        {"仓库东", "locations", ""},         // 仓库 and 仓库东侧 partial: ambiguous
        {"旧仓", "locations", "仓库"},       // a text under aliases is one alias
        {"玉佩", nullptr, "玉佩"},           // character and prop share one name
        {"玉佩", "", ""},
        {"玉佩", "weapons", ""},
        {"noname", nullptr, ""},             // nameless entry is never returned
        {"无名氏", nullptr, ""},
        {7, nullptr, "账本"},                // integer id
        {"", nullptr, ""},
        {nullptr, nullptr, ""},
        {"@", nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_asset_name(c.mention, lib, c.kind), c.expected) << c.mention.dump() << " " << c.kind.dump();
    }
}

TEST(CanonicalAssetName, PartialMatchesAreNotRanked) {
    const Json two = Json::parse(R"({"locations": [{"name": "老宅"}, {"name": "客厅"}]})");
    EXPECT_EQ(canonical_asset_name("老宅客厅", two), "");
    const Json longer = Json::parse(R"({"locations": [{"name": "老宅"}, {"name": "老宅客厅东侧"}]})");
    EXPECT_EQ(canonical_asset_name("老宅客厅", longer), "");
    const Json one = Json::parse(R"({"locations": [{"name": "老宅", "aliases": ["宅"]}]})");
    EXPECT_EQ(canonical_asset_name("老宅客厅", one), "老宅");
    EXPECT_EQ(canonical_asset_name("张三", Json("not a library")), "");
    EXPECT_EQ(canonical_asset_name("张三", Json::parse(R"({"characters": {"name": "张三"}})")), "");
}

TEST(AssetByName, NameOrIdFirstInLibraryOrder) {
    const Json lib = resolver_library();
    EXPECT_EQ(asset_by_name("@玉佩", lib), &lib["characters"][3]);
    EXPECT_EQ(asset_by_name("玉佩", lib, "props"), &lib["props"][0]);
    EXPECT_EQ(asset_by_name("jade", lib, ""), &lib["props"][0]);
    EXPECT_EQ(asset_by_name("账本", lib), &lib["props"][1]);
    EXPECT_EQ(asset_by_name("7", lib), &lib["props"][1]);
    EXPECT_EQ(asset_by_name("老李", lib), nullptr);  // aliases are not consulted
    EXPECT_EQ(asset_by_name("玉", lib), nullptr);
    EXPECT_EQ(asset_by_name("张三", lib, "props"), nullptr);
    // An empty name finds the first entry whose name or id is empty.
    const Json gaps = Json::parse(R"({"props": [{"id": "a", "name": "甲"}, {"id": "b"}]})");
    EXPECT_EQ(asset_by_name("", gaps), &gaps["props"][1]);
    EXPECT_EQ(asset_by_name("", lib), &lib["characters"][2]);
    EXPECT_EQ(asset_by_name("", Json::parse(R"({"props": [{"id": "a", "name": "甲"}]})")), nullptr);
}

TEST(MatchAsset, HighestScoreEarlierOnTies) {
    const Json items = Json::parse(R"([
      {"id": "a", "name": "老宅院"}, 42, {"id": "b", "name": "宅院东厢"},
      {"id": "c", "aliases": ["宅子"]}, {"id": "d", "name": "宅子"}])");
    EXPECT_EQ(match_asset("宅院", items), &items[2]);       // 4 against 3
    EXPECT_EQ(match_asset("宅子", items), &items[3]);       // two exact spellings: the earlier element
    EXPECT_EQ(match_asset("c", items), &items[3]);          // nameless entry by id
    EXPECT_EQ(match_asset("无关", items), nullptr);
    EXPECT_EQ(match_asset("", items), nullptr);
    const Json old = Json::parse(R"([{"name": "老宅"}, {"name": "新宅"}])");
    EXPECT_EQ(match_asset("@老宅", old), &old[0]);          // "@" kept: partial, score 2
    const Json ties = Json::parse(R"([{"name": "东院"}, {"name": "西院"}])");
    EXPECT_EQ(match_asset("东院西院", ties), &ties[0]);
}

TEST(IsInternalId, NoIdeographMeansId) {
    const std::pair<Json, bool> cases[] = {
        {"zhangsan", true}, {"@Lin Wei", true}, {"12345", true}, {12, true}, {"张三", false},
        {"@张三", false},   {"A区仓库", false}, {"@", false},    {"", false}, {nullptr, false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(is_internal_id(value), expected) << value.dump();
}

}  // namespace
}  // namespace vantoro::asset_refs
