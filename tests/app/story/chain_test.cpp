// The step-2 chain at each tier, on a pipeline driven by canned model replies.
#include "app/pipeline/adaptation_chain.h"
#include "app/storage.h"
#include "tests/app/story/story_fixture.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::story_testing;
using namespace vantoro::pipeline;

namespace {

// The tidy tests compare against this text too, so config() must give the same source text at
// strength 0 as at 50.
const std::string ORIGINAL = StoryTest::config(50).source_text;
// The source once only the rename plan is applied: people and city are new, while the trade, both
// amounts and the tea house still wait for the setting plan.
const std::string RENAMED = "苏晚在云城的小贷公司做会计，欠下300万元。她的表哥顾言借给她50万，两人约在城南茶馆见面。";
const std::string ADAPTED = "苏晚在云城拍卖行当鉴定师，欠下80万元，顾言出手相助。";

// Returns names in iteration order. The lists below put title before source, so they hold only
// while Json keeps insertion order instead of sorting.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Lists direct children whose names start with the prefix; rfind at position 0 is a starts-with
// test. The directory must exist, or the iterator throws. The order is unspecified, so callers
// check the size before using an element.
std::vector<fs::path> archives(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace

// Runs the chain twice over one folder. The first run pins each request and each file written, and
// the second must rebuild the derived files from the stored replies alone.
TEST_F(StoryTest, DeepTierRunsEveryStageOnceAndResumesWithoutRequests) {
    model->on("character_rename.txt", rename_reply());
    model->on("setting_rewrite.txt", setting_reply());
    model->on("novel_rewrite.txt", rewrite_reply());
    model->on("story_bible.txt", bible_reply());
    model->on("story_comparison.txt", comparison_reply());
    auto p = make(config(50));
    auto [plan, bible] = _run_adaptation_and_bible(*p);

    EXPECT_EQ(plan, rename_reply());
    EXPECT_EQ(bible, bible_reply());
    // The setting and rewrite stages share step number 2. The second 剧情发展 report belongs to the
    // comparison and is missing when a stored comparison is reused, as the archive test below
    // shows.
    EXPECT_EQ(reports(), (std::vector<Report>{{"命名统一", 1}, {"设定重构", 2}, {"小说自动重写", 2}, {"剧情发展", 4},
                                              {"剧情发展", 4}}));
    auto requests = model->requests();
    // Must be an ASSERT: the loop below indexes two five-entry tables by request number, so a
    // sixth request would read past their ends.
    ASSERT_EQ(model->prompts(), (std::vector<std::string>{"character_rename.txt", "setting_rewrite.txt",
                                                          "novel_rewrite.txt", "story_bible.txt",
                                                          "story_comparison.txt"}));
    // Token limits in the same order as the prompts above; the two tables and that list have to
    // change together.
    const std::vector<int> tokens = {20000, 16000, 40000, 20000, 4200};
    const std::vector<std::vector<std::string>> payload_keys = {
        {"title", "source"},
        {"title", "source", "rename_map", "retry_instruction"},
        {"title", "genre", "character_rename_map", "setting_map", "source"},
        {"title", "genre", "character_rename_map", "source"},
        {"original_source", "adapted_source", "adapted_bible", "rename_map"}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].tokens, tokens[i]) << requests[i].prompt;
        EXPECT_TRUE(requests[i].long_output) << requests[i].prompt;
        EXPECT_EQ(keys(requests[i].payload), payload_keys[i]) << requests[i].prompt;
    }
    EXPECT_EQ(requests[0].payload["source"], ORIGINAL);
    EXPECT_EQ(requests[1].payload["source"], RENAMED);
    // On a first attempt the key is sent but empty, so the payload has the same shape whether or
    // not there is something to correct.
    EXPECT_EQ(requests[1].payload["retry_instruction"], "");
    EXPECT_EQ(requests[2].payload["source"], RENAMED) << "the rewrite gets the renamed text, not source.txt";
    EXPECT_EQ(requests[2].payload["setting_map"], file("00_setting_map.json"));
    EXPECT_EQ(requests[3].payload["title"], "逆风翻盘") << "the bible is asked under the adapted title";
    EXPECT_EQ(requests[3].payload["source"], ADAPTED);
    // The map runs backwards, from new name to original name, because the comparison looks up whom
    // an adapted character stands for.
    EXPECT_EQ(requests[4].payload["rename_map"], (Json{{"苏晚", "林晓"}, {"顾言", "陈峰"}}));

    // The repaired plan registers the forgotten 50万; source.txt carries places, industries and amounts.
    EXPECT_EQ(file("00_setting_map.json")["amounts"],
              (Json{{{"original", "300万元"}, {"new", "80万元"}}, {{"original", "50万"}, {"new", "148万"}}}));
    // Traced from RENAMED: 小贷公司 becomes 拍卖行, 300万元 becomes 80万元, 50万 becomes 148万 and 城南茶馆 becomes
    // 江边书店. The occupation 会计 stays, as occupations are not replaced here.
    EXPECT_EQ(text("source.txt"), "苏晚在云城的拍卖行做会计，欠下80万元。她的表哥顾言借给她148万，两人约在江边书店见面。");
    Json record = file("00_adapted_novel.json");
    EXPECT_EQ(record["adapted_novel"], ADAPTED) << "trimmed and written back";
    EXPECT_EQ(record["extra"], 1) << "the reply is stored with its own members";
    EXPECT_EQ(text("00_adapted_novel.txt"), ADAPTED);
    Json saved = file("config.json");
    // The new title comes from the rewrite reply and is saved to the project, while the old one is
    // kept beside it as original_title.
    EXPECT_EQ(saved["title"], "逆风翻盘");
    EXPECT_EQ(saved["original_title"], "山河旧梦");
    EXPECT_EQ(file("01_story_comparison.json"),
              (Json{{"original_plot", "林晓欠下300万元后向表哥陈峰求助。"},
                    {"adapted_plot", "苏晚欠下80万元后顾言出手相助。"},
                    {"characters", comparison_reply()["characters"]}}));

    // A resumed run asks for nothing and still writes the files of every run.
    for (const char* name : {"source.txt", "00_adapted_novel.txt", "config.json"}) fs::remove(dir / name);
    put("00_character_rename_map.json", Json(rename_reply()));
    auto again = make(config(50));
    auto [plan2, bible2] = _run_adaptation_and_bible(*again);
    // The same model serves both runs and its log keeps growing, so a total of five means that the
    // second run sent nothing.
    EXPECT_EQ(model->requests().size(), 5u);
    EXPECT_EQ(plan2, rename_reply());
    EXPECT_EQ(bible2, bible_reply());
    EXPECT_EQ(text("source.txt"), "苏晚在云城的拍卖行做会计，欠下80万元。她的表哥顾言借给她148万，两人约在江边书店见面。");
    EXPECT_EQ(text("00_adapted_novel.txt"), ADAPTED);
    // config.json was deleted and config(50) is the same as at the start, so this title can only
    // come from the stored novel record.
    EXPECT_EQ(file("config.json")["title"], "逆风翻盘");
    EXPECT_EQ(file("00_character_rename_map.json"), rename_reply());
}

// Each stage is skipped on the strength of its own file: two plans are in place, so the requests
// start at the rewrite.
TEST_F(StoryTest, AResumedRunAsksOnlyForTheMissingStages) {
    put("00_character_rename_map.json", rename_reply());
    put("00_setting_map.json", setting_reply());
    model->on("novel_rewrite.txt", rewrite_reply());
    model->on("story_bible.txt", bible_reply());
    model->on("story_comparison.txt", comparison_reply());
    auto p = make(config(50));
    _run_adaptation_and_bible(*p);
    EXPECT_EQ(model->prompts(),
              (std::vector<std::string>{"novel_rewrite.txt", "story_bible.txt", "story_comparison.txt"}));
    // The repair that adds the 50万 entry to a fresh reply in the first test is not applied to a
    // plan read from disk. Edits made to that file by hand therefore survive.
    EXPECT_EQ(file("00_setting_map.json"), setting_reply()) << "a stored plan is used as it stands";
}

// At strength 0 fixed plans stand in for the rename and setting replies, and only the light edit,
// the bible and the comparison reach the model.
TEST_F(StoryTest, TidyTierKeepsNamesSettingAndTitle) {
    // Keeps 林晓, 陈峰, 300万元 and 50万, which the deep tier has to replace. This tier must accept them.
    const std::string tidy = "林晓在青州的小贷公司做会计，欠下300万元；她的表哥陈峰借给她50万——两人约在城南茶馆见面。";
    // The reply offers another title on purpose; the record and the configuration below must both
    // ignore it.
    model->on("novel_tidy.txt", Json{{"title", "别的名字"}, {"edit_needed", true}, {"adapted_novel", tidy},
                                     {"adaptation_notes", {"改了标点"}}});
    model->on("story_bible.txt", Json{{"logline", "林晓还清300万元"}});  // no resolution: no gate at this tier
    model->on("story_comparison.txt", Json{{"original_plot", "林晓欠债"}, {"adapted_plot", "林晓还债"}});
    auto p = make(config(0));
    auto [plan, bible] = _run_adaptation_and_bible(*p);

    // The naming and setting stages still report progress although they send no request, so the
    // list equals that of the deep tier.
    EXPECT_EQ(reports(), (std::vector<Report>{{"命名统一", 1}, {"设定重构", 2}, {"小说自动重写", 2}, {"剧情发展", 4},
                                              {"剧情发展", 4}}));
    EXPECT_EQ(model->prompts(),
              (std::vector<std::string>{"novel_tidy.txt", "story_bible.txt", "story_comparison.txt"}));
    EXPECT_EQ(model->requests()[0].schema, "{title,edit_needed,adapted_novel,adaptation_notes:[]}");
    // The fixed setting plan travels in the request but is never written: a 00_setting_map.json
    // left here would look like a paid deep-tier plan to a later run.
    EXPECT_EQ(model->requests()[0].payload["setting_map"], tidy_setting_plan());
    EXPECT_EQ(model->requests()[0].payload["source"], ORIGINAL);
    EXPECT_EQ(plan, tidy_rename_plan());
    EXPECT_EQ(file("00_character_rename_map.json"), tidy_rename_plan());
    EXPECT_FALSE(has("00_setting_map.json"));
    EXPECT_EQ(text("source.txt"), ORIGINAL);
    EXPECT_EQ(bible["logline"], "林晓还清300万元") << "amounts stay at this tier";
    // The stored record differs from the reply in two ways: the project title replaces the offered
    // one, and a fixed note is put ahead of the model's notes.
    EXPECT_EQ(file("00_adapted_novel.json"),
              (Json{{"title", "山河旧梦"}, {"adapted_novel", tidy}, {"edit_needed", true},
                    {"adaptation_notes", {"已在保留原文事实的前提下做轻量整理。", "改了标点"}}}));
    EXPECT_EQ(text("00_adapted_novel.txt"), tidy);
    EXPECT_EQ(p->cfg.title, "山河旧梦");
}

// Lowering the strength on a finished deep project replaces the rename plan but reuses the novel,
// bible and comparison. The old plan cost a request, so it must be moved to a backup before it is
// overwritten.
TEST_F(StoryTest, TidyTierAfterADeepRunArchivesThePaidRenameMap) {
    put("00_character_rename_map.json", rename_reply());
    put("00_setting_map.json", setting_reply());
    // The leading space tells the tiers apart: the deep tier trims the text and writes it back,
    // while this one has to leave it alone.
    put("00_adapted_novel.json", Json{{"title", "逆风翻盘"}, {"adapted_novel", " " + ADAPTED}});
    put("01_story_bible.json", bible_reply());
    // A comparison holding just one of its members still counts as stored; the chain does not ask
    // for it again.
    put("01_story_comparison.json", Json{{"original_plot", "a"}});
    auto p = make(config(0));
    auto [plan, bible] = _run_adaptation_and_bible(*p);

    EXPECT_TRUE(model->requests().empty());
    // One 剧情发展 report, not two, because the comparison already exists.
    EXPECT_EQ(reports(), (std::vector<Report>{{"命名统一", 1}, {"设定重构", 2}, {"小说自动重写", 2}, {"剧情发展", 4}}));
    EXPECT_EQ(file("00_character_rename_map.json"), tidy_rename_plan());
    auto backups = archives(dir, "_rename_map_backup_");
    // Stops the test here if no backup was made, since the next line reads the first element.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(vantoro::storage::read_json(backups[0] / "00_character_rename_map.json"), rename_reply());
    Json record = file("00_adapted_novel.json");
    // The stored record said 逆风翻盘; at this tier the original title is put back without touching
    // the text.
    EXPECT_EQ(record["title"], "山河旧梦");
    EXPECT_EQ(record["adapted_novel"], " " + ADAPTED) << "kept exactly at strength 0";
    EXPECT_EQ(text("00_adapted_novel.txt"), " " + ADAPTED);
    EXPECT_EQ(text("source.txt"), ORIGINAL);
    EXPECT_EQ(bible, bible_reply());

    // Once the fixed plan is in place, a further tidy run archives nothing.
    auto again = make(config(0));
    _run_adaptation_and_bible(*again);
    EXPECT_EQ(archives(dir, "_rename_map_backup_").size(), 1u);
}

// The recreate tier writes a new story instead of mapping the old one, so it needs neither a
// rename request nor a setting request.
TEST_F(StoryTest, RecreateTierLeavesSourceTextAndAsksForATitle) {
    // Stands for a working copy edited by hand. The other tiers write source.txt in their runs, so
    // this one must be seen to skip that.
    vantoro::testing::write_file(dir / "source.txt", "用户改过的工作稿");
    model->on("recreation_seed.txt", Json{{"genre", "都市逆袭"}, {"emotion", "翻盘"}, {"audience_payoff", "打脸"}});
    // The empty title is what triggers the separate novel_title request; the end-to-end test
    // supplies a title here and has no such request.
    model->on("novel_recreate.txt", Json{{"title", ""}, {"adapted_novel", "全新故事。"}});
    // All four verdicts are true, so the first draft passes and novel_recreate is asked only once.
    model->on("recreation_review.txt", Json{{"opening_distinct", true}, {"conflict_distinct", true},
                                            {"resolution_distinct", true}, {"complete", true}});
    model->on("novel_title.txt", Json{{"title", " 云端之上 "}});
    model->on("story_bible.txt", bible_reply());
    model->on("story_comparison.txt", Json{{"original_plot", "林晓欠债"}, {"adapted_plot", "全新故事"}});
    auto p = make(config(100));
    auto [plan, bible] = _run_adaptation_and_bible(*p);

    // Neither the naming nor the setting stage reports here, unlike the tidy tier, which reports
    // both without asking.
    EXPECT_EQ(reports(), (std::vector<Report>{{"小说自动重写", 2}, {"剧情发展", 4}, {"剧情发展", 4}}));
    EXPECT_EQ(model->prompts(),
              (std::vector<std::string>{"recreation_seed.txt", "novel_recreate.txt", "recreation_review.txt",
                                        "novel_title.txt", "story_bible.txt", "story_comparison.txt"}));
    // Index 3 is novel_title in the prompt list just checked. It is sent the original title, so
    // that the model can avoid it, and the new text.
    const auto title_request = model->requests()[3];
    EXPECT_EQ(title_request.payload, (Json{{"original_title", "山河旧梦"}, {"adapted_novel", "全新故事。"}}));
    EXPECT_EQ(title_request.tokens, 1000);
    EXPECT_EQ(text("source.txt"), "用户改过的工作稿");
    EXPECT_EQ(plan, empty_rename_plan());
    // An empty plan is stored although no naming stage ran, and the same plan is returned to the
    // caller.
    EXPECT_EQ(file("00_character_rename_map.json"), empty_rename_plan());
    EXPECT_EQ(file("00_adapted_novel.json")["title"], "云端之上");
    EXPECT_EQ(p->cfg.title, "云端之上");
}

// A deep-tier novel without a setting map predates that stage. It is archived together with
// everything built on it, and the chain continues from the rename plan.
TEST_F(StoryTest, LegacyAdaptationIsArchivedBeforeTheSettingReport) {
    // The rename plan is present and 00_setting_map.json is left out; that gap marks the novel as
    // legacy. The title test below stores both plans, and there the novel is kept.
    put("00_character_rename_map.json", rename_reply());
    put("00_adapted_novel.json", rewrite_reply());
    put("01_story_bible.json", Json{{"logline", "旧"}});
    put("01_story_comparison.json", Json{{"original_plot", "旧"}});
    put("03_scripts/episode_001.json", Json{{"episode", 1}});
    put("02_outline_batch_001_012.json", Json::array());
    bool archived_at_report = false;
    // Looks at the folder at the moment the stage is reported, because the final state could not
    // show whether the move came before or after. The lambda holds a reference to the local flag,
    // so it may only be called within this test.
    on_report = [&](const Report& r) {
        if (r.stage == "设定重构") archived_at_report = !has("00_adapted_novel.json") && has("legacy_adaptation_backup");
    };
    model->on("setting_rewrite.txt", setting_reply());
    model->on("novel_rewrite.txt", rewrite_reply());
    model->on("story_bible.txt", bible_reply());
    model->on("story_comparison.txt", comparison_reply());
    auto p = make(config(50));
    _run_adaptation_and_bible(*p);

    EXPECT_TRUE(archived_at_report);
    // No character_rename request: the paid plan is not part of the archive and is used again.
    EXPECT_EQ(model->prompts(), (std::vector<std::string>{"setting_rewrite.txt", "novel_rewrite.txt",
                                                          "story_bible.txt", "story_comparison.txt"}));
    // Each archive has its own subfolder, whose name starts with 20; one run must make exactly
    // one.
    auto stamps = archives(dir / "legacy_adaptation_backup", "20");
    ASSERT_EQ(stamps.size(), 1u);
    // Scripts and outline batches move along with the step-2 files, and a file in a subfolder
    // keeps its relative path inside the archive.
    for (const char* name : {"00_adapted_novel.json", "01_story_bible.json", "01_story_comparison.json",
                             "03_scripts/episode_001.json", "02_outline_batch_001_012.json"})
        EXPECT_TRUE(fs::exists(stamps[0] / name)) << name;
    EXPECT_EQ(file("01_story_bible.json"), bible_reply()) << "made anew";
    EXPECT_TRUE(has("00_character_rename_map.json"));
}

// A title equal to the original counts as undecided. Each run makes one attempt and then fails,
// leaving the stored rewrite in place so that only the title is asked for next time.
TEST_F(StoryTest, TitleDecisionAsksAgainUntilANewTitleComes) {
    const std::string long_text = std::string(7000, 'x');
    put("00_character_rename_map.json", rename_reply());
    put("00_setting_map.json", setting_reply());
    // Both plans are stored too, so the novel is not treated as legacy and the title is the first
    // thing left to decide.
    put("00_adapted_novel.json", Json{{"title", "山河旧梦"}, {"adapted_novel", long_text}});
    model->on("novel_title.txt", Json{{"title", "山河旧梦"}});
    auto p = make(config(50));
    try {
        _run_adaptation_and_bible(*p);
        ADD_FAILURE() << "no new title";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "改写小说没有生成新的标题");
    }
    ASSERT_EQ(model->requests().size(), 1u);
    // The title request carries at most 6000 characters of the novel: 7000 go in and 6000 are
    // sent.
    EXPECT_EQ(model->requests()[0].payload["adapted_novel"], std::string(6000, 'x'));

    // A reply of the wrong kind ends like a repeated title: the same exception type and no second
    // try within the run.
    model->on("novel_title.txt", Json::array());
    EXPECT_THROW(_run_adaptation_and_bible(*make(config(50))), std::invalid_argument);
    EXPECT_EQ(model->prompts(), (std::vector<std::string>{"novel_title.txt", "novel_title.txt"}))
        << "no new rewrite is asked for";

    // A record that is not an object fails before any request.
    put("00_adapted_novel.json", Json::array({"x"}));
    try {
        _run_adaptation_and_bible(*make(config(50)));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "00_adapted_novel.json 不是 JSON 对象，请在第 2 步重生剧情");
    }
    // Still the two requests from the runs above, so the malformed record was refused before the
    // model was asked.
    EXPECT_EQ(model->requests().size(), 2u);
}

TEST_F(StoryTest, OriginalTitleComesFromTheFolderName) {
    struct Case {
        const char* folder;
        const char* title;
    };
    // Only the part after the last underscore is cut: 旧_梦_a1b2 gives 旧_梦, keeping the inner
    // underscore. A name without one is used whole.
    for (const Case& c : {Case{"旧_梦_a1b2", "旧_梦"}, Case{"无下划线", "无下划线"}}) {
        // Points the fixture at a new project folder; the put, make and file calls that follow
        // work on it.
        dir = temp / c.folder;
        fs::create_directories(dir);
        put("00_adapted_novel.json", Json{{"adapted_novel", "正文"}});
        // Empty objects are enough to count as stored, so the run needs no canned replies.
        put("01_story_bible.json", Json::object());
        put("01_story_comparison.json", Json::object());
        auto p = make(config(0));
        _run_adaptation_and_bible(*p);
        EXPECT_EQ(p->cfg.original_title, c.title);
        EXPECT_EQ(file("00_adapted_novel.json")["title"], c.title);
    }
}

TEST_F(StoryTest, EmptyAdaptedTextFailsAfterTheTitleIsSaved) {
    put("00_character_rename_map.json", rename_reply());
    put("00_setting_map.json", setting_reply());
    // U+3000 is the ideographic space. Trimming has to treat it as blank, or this text would pass
    // as a novel.
    put("00_adapted_novel.json", Json{{"title", "新名"}, {"adapted_novel", " \u3000 "}});
    try {
        _run_adaptation_and_bible(*make(config(50)));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "小说自动重写没有返回 adapted_novel");
    }
    // The title is decided and saved before the text is checked, so it survives the failure, while
    // the text file is not written.
    EXPECT_EQ(file("config.json")["title"], "新名");
    EXPECT_FALSE(has("00_adapted_novel.txt"));
}

// The comparison is optional to the chain: its failure is recorded for a later retry and the bible
// is still returned.
TEST_F(StoryTest, AFailedComparisonBecomesOneSoftIssue) {
    put("00_adapted_novel.json", Json{{"adapted_novel", "正文"}});
    put("01_story_bible.json", bible_reply());
    model->on("story_comparison.txt", Json::array());
    auto p = make(config(0));
    auto [plan, bible] = _run_adaptation_and_bible(*p);
    EXPECT_EQ(bible, bible_reply());
    EXPECT_FALSE(has("01_story_comparison.json"));
    // The problem text wraps the message thrown by the comparison itself, so changing that message
    // changes this expectation too.
    EXPECT_EQ(file("quality_soft_issues.json"),
              (Json::array({{{"stage", "剧情发展"},
                             {"location", "原著与改编对比"},
                             {"problem", "生成失败，可在第 2 步单独重试：剧本模型未返回完整的原剧情与新剧情对照"},
                             {"count", 1}}})));
}

TEST_F(StoryTest, BadStepFilesAndRepliesStoreNothing) {
    // A stored file that is not JSON names itself and stays.
    vantoro::testing::write_file(dir / "00_setting_map.json", "{坏了");
    put("00_character_rename_map.json", rename_reply());
    try {
        _run_adaptation_and_bible(*make(config(50)));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // Only the start is compared, since more detail may follow. The type matters as well:
        // runtime_error and invalid_argument are unrelated, so the wrong one would escape this
        // handler and fail the test.
        EXPECT_EQ(std::string(e.what()).rfind("00_setting_map.json 不是有效的 JSON 文件", 0), 0u) << e.what();
    }
    EXPECT_EQ(text("00_setting_map.json"), "{坏了");

    // A reply of the wrong kind fails with its stage's message, and nothing is stored.
    fs::remove(dir / "00_setting_map.json");
    model->on("setting_rewrite.txt", setting_reply());
    model->on("novel_rewrite.txt", Json::array({"不是对象"}));
    try {
        _run_adaptation_and_bible(*make(config(50)));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "小说改写未通过深度改编质量门：模型未返回 JSON 对象");
    }
    EXPECT_FALSE(has("00_adapted_novel.json"));

    // A rename plan that cannot rename anyone is never stored; the next run asks again.
    fs::remove(dir / "00_character_rename_map.json");
    // The reply is an object but lists no characters. It has to be refused before saving, or later
    // runs would take it for a finished plan.
    model->on("character_rename.txt", Json{{"locations", Json::array()}});
    try {
        _run_adaptation_and_bible(*make(config(50)));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "没有识别到可执行的人物改名映射");
    }
    EXPECT_FALSE(has("00_character_rename_map.json"));
}

TEST_F(StoryTest, AdaptationIssuesCheckStagesAgainstTheProjectSource) {
    auto p = make(config(50));
    // The first text reuses the source's occupation and its 300万元, which is reported as 300万,
    // without the unit. The blank stage gets its own issue instead of passing for lack of matches.
    auto issues = _adaptation_issues(*p, {{"主线", Json("她还是会计，欠300万元")}, {"空", Json("")}});
    EXPECT_EQ(issues, (std::vector<std::string>{"主线仍沿用原小说金额：300万；必须换成不同数值",
                                                "主线仍沿用原小说职业：会计；必须换到不同职业大类",
                                                "空为空，无法检查改编指纹"}));
}
