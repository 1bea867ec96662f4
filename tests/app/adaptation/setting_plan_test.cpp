// Repair and check of the setting plan.
#include "app/adaptation.h"

#include <gtest/gtest.h>

using vantoro::Json;
namespace adaptation = vantoro::adaptation;

namespace {

// Holds 5000 twice, once as 5,000元 and once bare, so amounts have to be compared after the comma
// is dropped. 汴京 appears nowhere in it, so entries naming that place cannot be kept.
const std::string SOURCE = "青州城南的小贷公司借给他5,000元，月薪5000元，后来欠下200块和3万元。";

Json entry(const Json& original, const Json& renewed) { return {{"original", original}, {"new", renewed}}; }

}  // namespace

TEST(RepairMapping, KeepsValidEntriesAndMendsTheRest) {
    Json plan = {
        {"title_hint", "留着"},
        {"locations",
         {entry("青州", "云城"), entry("汴京", "临安"), entry("城南", "城南"), entry("城南", "城南新区"), "坏",
          entry(" 青州 ", nullptr)}},
        {"amounts",
         {entry("月薪5000元", "月薪5000元起"), entry("5000元", "5000元"), entry("200块", "六百块"), entry("3万元", "")}},
        {"industries", {entry("小贷", "融资担保"), entry("小贷公司", nullptr)}},
        {"plot_changes",
         {{{"original_beat", "借钱"}, {"new_beat", " 赌约 "}, {"reason", 7}, {"extra", 1}}, {{"original_beat", "无"}}, 3}},
    };
    Json repaired = adaptation::repair_mapping(plan, SOURCE);

    // The echo 城南→城南 is dropped without claiming its original, so the later 城南→城南新区 still gets in.
    // The string, the null new and the absent 汴京 go too.
    EXPECT_EQ(repaired["locations"], (Json{entry("青州", "云城"), entry("城南", "城南新区")}));
    // 5000元 of the first entry shares the amount: the bare fresh amount replaces the whole new wording;
    // the echo gets the second candidate; the Chinese-numeral amount stays; an empty new gets a fresh one.
    EXPECT_EQ(repaired["amounts"],
              (Json{entry("月薪5000元", "13513元"), entry("5000元", "13520元"), entry("200块", "六百块"),
                    entry("3万元", "21万元")}));
    // A null new drops an industry entry, whereas an amount with an empty new is kept and given a
    // number, as 3万元 is above.
    EXPECT_EQ(repaired["industries"], Json{entry("小贷", "融资担保")});
    EXPECT_EQ(repaired["plot_changes"], (Json{{{"original_beat", "借钱"}, {"new_beat", "赌约"}, {"reason", "7"}}}));
    EXPECT_EQ(repaired["title_hint"], "留着");
    EXPECT_FALSE(repaired.contains("notes")) << "notes are the chain's concern";
    // Json keeps insertion order; a sorted object would begin with amounts.
    EXPECT_EQ(repaired.begin().key(), "title_hint") << "the given object is repaired in place";
}

TEST(RepairMapping, RegistersEverySourceAmount) {
    // Written 5000元 while the source says 5,000元: dropped, then added back normalised.
    Json repaired = adaptation::repair_mapping(Json{{"amounts", {entry("5000元", "8000元")}}}, "他借了5,000元");
    // Replacement numbers are repeatable: 5000 gives 13513 here as in the test above. The next
    // candidate is 7 higher, 13520 there and 560 after 553 below.
    EXPECT_EQ(repaired["amounts"], Json{entry("5000元", "13513元")});

    struct Case {
        Json amounts;
    };
    // A value of the wrong type counts as an empty list, so both source amounts are still
    // registered.
    for (const Json& amounts : {Json::array(), Json::object(), Json{{"a", 1}}, Json("文本"), Json(7), Json(true)}) {
        Json r = adaptation::repair_mapping(Json{{"amounts", amounts}}, "付200块，欠3万元");
        EXPECT_EQ(r["amounts"], (Json{entry("200块", "553块"), entry("3万", "21万")})) << amounts.dump();
        EXPECT_EQ(r["locations"], Json::array());
        EXPECT_EQ(r["plot_changes"], Json::array());
    }

    // The place's new wording 553块 is handed out already: the forgotten amount takes the second candidate.
    Json collide = adaptation::repair_mapping(Json{{"locations", {entry("桥", "553块")}}}, "桥边付200块");
    EXPECT_EQ(collide["amounts"], Json{entry("200块", "560块")});

    // Without an object to repair, the result is a new one holding the four lists, all empty
    // because the text has no amount.
    Json not_object = adaptation::repair_mapping(Json::array({1}), "无金额");
    EXPECT_EQ(not_object, (Json{{"locations", Json::array()}, {"amounts", Json::array()},
                                {"industries", Json::array()}, {"plot_changes", Json::array()}}));
}

TEST(MappingIssues, ListsDefectsInOrderUpToEight) {
    EXPECT_EQ(adaptation::mapping_issues(Json::array(), SOURCE), adaptation::IssueList{"设定改写表不是对象"});
    Json plan = {{"locations", {entry("青州", "云城"), 5, entry("青州", ""), entry("汴京", "临安")}},
                 {"amounts", {entry("月薪5000元", "5000元"), entry("5000元", "5000元")}},
                 {"industries", "小贷"}};
    // Positions count from 1 and include bad entries, so the number 5 is locations[2]. Amounts are
    // compared by value: 月薪5000元→5000元 changes the wording but not the number, so it is still an
    // issue.
    EXPECT_EQ(adaptation::mapping_issues(plan, SOURCE),
              (adaptation::IssueList{"locations[2] 不是对象", "locations[3] 缺少 original 或 new",
                                     "locations[4] 的 original「汴京」不在原文中",
                                     "amounts[1] 金额「月薪5000元→5000元」数值未变，必须换数字",
                                     "amounts[2] 的 new 原样回显 original「5000元」，等于没改写",
                                     "industries 不是数组"}));
    Json many = {{"locations", Json::array()}};
    // Each of the 12 entries has an original missing from the source, so only the cap brings the
    // list down to 8.
    for (int i = 0; i < 12; ++i) many["locations"].push_back(entry("无此地", "新地"));
    EXPECT_EQ(adaptation::mapping_issues(many, SOURCE).size(), 8u);
    // A new wording may contain the original, and absent sections are no issue.
    EXPECT_TRUE(adaptation::mapping_issues(Json{{"locations", {entry("青州", "青州新城")}}}, SOURCE).empty());
}
