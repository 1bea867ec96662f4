// The text passes of step 2: renaming, setting replacement and the naming
// enforcement on the outline.
#include "app/pipeline/naming_enforcement.h"
#include "tests/app/story/error_of.h"
#include "app/pipeline/renaming.h"
#include "app/pipeline/setting_replacement.h"

#include <gtest/gtest.h>

#include <stdexcept>

using vantoro::Json;
using namespace vantoro::pipeline;

namespace {

// Both names are Json rather than text so that a case can pass a number, as person(2024, "新年")
// does. A null aliases leaves the member out, while any other value is stored as given, even a
// plain text where a list belongs.
Json person(const Json& old_name, const Json& new_name, const Json& aliases = nullptr) {
    Json e = {{"original_name", old_name}, {"new_name", new_name}};
    if (!aliases.is_null()) e["aliases"] = aliases;
    return e;
}

// Same shape as person() under the keys of the locations table; the character keys would not be
// interchangeable with these.
Json place(const Json& old_name, const Json& new_name, const Json& aliases = nullptr) {
    Json e = {{"original_place", old_name}, {"new_place", new_name}};
    if (!aliases.is_null()) e["aliases"] = aliases;
    return e;
}

Json characters(std::initializer_list<Json> list) { return {{"characters", Json(list)}}; }

using vantoro::story_testing::error_of;

// Builds one table per call under the given key. Cases that need two tables assign the second one
// to the result afterwards.
Json setting(const char* key, std::initializer_list<std::pair<Json, Json>> entries) {
    Json list = Json::array();
    for (const auto& [o, n] : entries) list.push_back({{"original", o}, {"new", n}});
    return {{key, list}};
}

}  // namespace

// The text is replaced in a single pass: what a replacement puts in is not searched again. That is
// why 张三→李四 and 李四→张三 can swap two people, and why 李四→王五 does not catch the 李四 just written for
// 张三.
TEST(RenameCharacters, ReplacesEveryOccurrenceOnce) {
    struct Case {
        Json plan;
        const char* source;
        const char* expected;
    };
    // Longer old names win at the same spot: 张三丰 becomes 周文 before 张三 can match its start. For 甲乙丙
    // the names 甲乙 and 乙丙 overlap with equal length, so the earlier plan entry takes 甲乙 and 丙 is
    // left over. Names and aliases are trimmed at the ends but not inside, so 王 五 does not match
    // 王五. One-character aliases such as 王 are ignored, and list entries that are not objects are
    // skipped.
    const Case cases[] = {
        {characters({person("张三", "李四"), person("李四", "张三")}), "张三见李四", "李四见张三"},  // swap
        {characters({person("张三", "李四"), person("李四", "王五")}), "张三和李四", "李四和王五"},  // chain
        {characters({person("张三", "周文山"), person("张三丰", "周文")}), "张三丰找张三", "周文找周文山"},
        {characters({person("甲乙", "子"), person("乙丙", "丑")}), "甲乙丙", "子丙"},  // equal lengths: plan order
        {characters({person("小明", "林小明")}), "小明说", "林小明说"},              // new contains old
        {characters({person("王大锤", "赵铁柱", {"大锤", "王", " 锤哥 "})}), "王总叫大锤，锤哥应了", "王总叫赵铁柱，赵铁柱应了"},
        {characters({person("王大锤", "赵铁柱", {"李雷"}), person("李雷", "韩梅")}), "李雷", "赵铁柱"},  // first claim keeps
        {characters({person(" 张三 ", "李四"), person("王 五", "赵六")}), "张三和王五和王 五", "李四和王五和赵六"},
        {characters({person("张三", "李四", "张老三")}), "张老三", "张老三"},  // aliases as a text add none
        {characters({person("张三", "张三", {"老张"}), person("王五", "赵六")}), "老张与王五", "老张与赵六"},
        {characters({person("TT", "杰克"), person("00", "零零")}), "TT说00，TT00", "杰克说零零，杰克零零"},
        {characters({person("张三", "李四")}), "无人", "无人"},
        {Json{{"characters", {1, "x", person(2024, "新年")}}}, "2024年", "新年年"},
    };
    for (const auto& c : cases) EXPECT_EQ(_rename_characters(c.source, c.plan), c.expected) << c.plan.dump();
}

TEST(RenameCharacters, FailsOnDuplicateNewNamesAndEmptyTables) {
    EXPECT_EQ(error_of([] { _rename_characters("x", characters({person("张三", "李四"), person("王五", "李四")})); }),
              "人物改名存在重复新名：李四");
    // An entry whose names are all one character long renames nothing but still reserves its new name.
    EXPECT_EQ(error_of([] { _rename_characters("x", characters({person("张", "李四", {"三"}), person("王五", "李四")})); }),
              "人物改名存在重复新名：李四");
    // A plan that yields no usable pair is an error here, whether the table is missing, has the
    // wrong type, or holds just one-character or empty names. A usable table that matches nothing
    // in the text is fine, as the 无人 case above shows.
    for (const Json& plan : {Json(nullptr), Json::array(), Json{{"locations", {place("青州", "云城")}}},
                             characters({person("张", "李")}), characters({person("张三", "")}),
                             Json{{"characters", 5}}}) {
        EXPECT_EQ(error_of([&] { _rename_characters("张三", plan); }), "没有识别到可执行的人物改名映射") << plan.dump();
    }
}

TEST(RenamePlaces, SharedNewNamesAndNothingToDo) {
    // Two places may share a new name, which for characters is an error. 云城 is both a new name and
    // an old one: the 云城 written for 青州 stays, while the one already in the text becomes 雾港.
    Json plan = {{"locations", {place("青州", "云城", {"青城"}), place("汴京", "云城"), place("云城", "雾港")}},
                 {"characters", {person("林", "周")}}};
    EXPECT_EQ(_rename_places("从青州经青城到汴京，再去云城", plan), "从云城经云城到云城，再去雾港");
    // Unlike the character pass, an absent or malformed locations table returns the text unchanged
    // instead of raising.
    for (const Json& p : {Json(nullptr), Json{{"locations", Json::array()}}, Json::object(), Json{{"locations", "青州"}}})
        EXPECT_EQ(_rename_places("青州", p), "青州");
}

TEST(ReplaceSettings, AppliesPlacesIndustriesAndAmounts) {
    struct Case {
        Json plan;
        const char* source;
        const char* expected;
    };
    // 青州 is also the start of 青州银行, so entries of all tables must compete by length. Otherwise the
    // bank would come out as 云城银行.
    Json both = setting("locations", {{"青州", "云城"}});
    both["industries"] = Json::array({{{"original", "青州银行"}, {"new", "云城信托"}}});
    Json nested = setting("locations", {{"城南", "城北新区"}, {"城北", "城东"}});
    // The new industry name contains 300万元, itself an old amount. The inserted text must keep it,
    // while the source's own 300万元 becomes 500万元.
    Json industry_money = setting("industries", {{"小贷", "300万元融资担保"}});
    industry_money["amounts"] = Json::array({{{"original", "300万元"}, {"new", "500万元"}}});
    // For a repeated original the last entry wins, so 青州 becomes 雾港. Character renaming keeps the
    // first claim instead.
    Json repeated = setting("locations", {{"青州", "云城"}, {"汴京", "临安"}, {"青州", "雾港"}});
    // An amount pair also matches its spellings without 元 or with a space, but not 3,000,000元.
    // Pairs written in Chinese numerals or with words before the number change nothing, nor do
    // one-character originals and empty new values.
    const Case cases[] = {
        {both, "青州银行在青州", "云城信托在云城"},
        {nested, "城南和城北", "城北新区和城东"},
        {setting("locations", {{"甲城", "乙城"}, {"乙城", "甲城"}}), "甲城到乙城", "乙城到甲城"},
        {setting("amounts", {{"300万元", "500万元"}}), "300万元、300万、300 万元、3,000,000元", "500万元、500万元、500万元、3,000,000元"},
        {setting("amounts", {{"三百万元", "五百万元"}}), "三百万元", "三百万元"},
        {setting("amounts", {{"300万元", "五百万"}}), "300万元", "300万元"},
        {setting("amounts", {{"月薪5000元", "月薪8000元"}}), "月薪5000元", "月薪5000元"},
        {industry_money, "小贷欠300万元", "300万元融资担保欠500万元"},
        {repeated, "青州与汴京", "雾港与临安"},
        {setting("locations", {{"桥", "河"}, {"青州", ""}, {"汴京", "汴京"}}), "桥边青州汴京", "桥边青州汴京"},
        {setting("locations", {{"00", "零零"}, {"TT", "替替"}}), "TT00", "替替零零"},
        {Json{{"locations", "青州"}, {"amounts", {{"original", 1}}}, {"industries", 7}}, "青州", "青州"},
        {Json::array(), "青州", "青州"},
        {setting("locations", {{"汴京", "临安"}}), "一字未改", "一字未改"},
    };
    for (const auto& c : cases) EXPECT_EQ(_replace_settings(c.source, c.plan), c.expected) << c.plan.dump();
}

TEST(EnforceNaming, ReplacesOldNamesInEveryText) {
    // Enforcement follows chains to their end, unlike the rename pass: 张三→李四→王五 turns 张三 into 王五.
    // The name 林小明, already new, must not grow into 林林小明 although 小明 is inside it.
    Json plan = {{"characters",
                  {person("张三", "李四"), person("李四", "王五"), person("小明", "林小明", {"明"}),
                   person("张三丰", "周文山"), person("老王", "老赵"), person("老王", "钱多多", {"王哥"})}},
                 {"locations", {place("老王", "王家村"), place("青州", "云城")}}};
    Json outline = Json::array({
        {{"episode", 1},
         {"title", "张三找李四"},
         {"beats", {"小明和林小明", "张三丰找张三", 3, true, nullptr, {{"老王", "王哥在青州"}}}},
         {"n", 2.5}},
        "dropped",
        7,
    });
    Json once = _enforce_naming(outline, plan);
    // Strings are replaced at any depth, while object keys (老王) and values that are not text stay.
    // Outline entries that are not objects are dropped.
    Json expected = Json::array({{{"episode", 1},
                                  {"title", "王五找王五"},
                                  {"beats", {"林小明和林小明", "周文山找王五", 3, true, nullptr, {{"老王", "钱多多在云城"}}}},
                                  {"n", 2.5}}});
    EXPECT_EQ(once, expected);
    EXPECT_EQ(_enforce_naming(once, plan), once) << "applied twice equals applied once";
    EXPECT_EQ(outline[0]["title"], "张三找李四") << "the outline itself is not changed";

    // Dropping those entries does not depend on the plan, so a plan with nothing to rename still
    // returns the first card alone, unchanged.
    for (const Json& p : {Json(nullptr), Json::array(), Json::object(), Json{{"characters", {person("张三", "张三")}}},
                          Json{{"characters", 5}, {"locations", nullptr}}})
        EXPECT_EQ(_enforce_naming(outline, p), Json::array({outline[0]})) << p.dump();
}
