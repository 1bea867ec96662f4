// The outline and script steps against a scripted model client.
#include "app/json.h"
#include "app/pipeline/outline_stage.h"
#include "app/pipeline/script_record.h"
#include "app/pipeline/script_step.h"
#include "app/pipeline/upstream_text.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;
namespace json = vantoro::json;

namespace {

// Runs the outline, script and upstream rebuild steps against a fake model client and checks what
// each step returns, asks and leaves on disk. A test queues replies with model->script, calls a
// step, then reads the requests back through payload() and the files through storage. Replies are
// consumed in the order they were queued, so they have to be in place before the call that uses
// them. The script pool tests pass their own maker in place of the model. The upstream tests swap
// in steps with canned answers and follow a whole run until the storyboard step throws.
Json cards(int from, int to) {
    Json a = Json::array();
    // Both ends are included: cards(1, 11) gives 11 cards and cards(13, 14) gives two.
    for (int n = from; n <= to; ++n)
        a.push_back(Json{{"episode", n}, {"title", "第" + std::to_string(n) + "张卡的标题"}, {"premise", "铺垫"},
                         {"twist_payoff", "她当众撕开合同，证明账本被改过"}});
    return a;
}

// GoogleTest builds a new fixture object for each test, so the project folder and the model start
// empty every time. Blocks inside one test share them, however: files written by an earlier block
// are still there, and request numbers keep counting across pipelines.
class TextStepsTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    // Held here as well as in the services, so a test can queue replies before a step and read the
    // requests after it.
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    void SetUp() override { root.install_prompts_and_skills(); }

    // At strength 0 the sparse cards are accepted and merely noted as soft issues. At 50, with a
    // series_resolution in the bible, the same cards are refused. Tests that need other settings,
    // such as source text or concurrency, build their Pipeline by hand.
    std::unique_ptr<Pipeline> make(int episodes, int strength = 0) {
        auto cfg = test_config(episodes, episodes, true);
        cfg.adaptation_strength = strength;
        return std::make_unique<Pipeline>(cfg, REGISTRY.create(), project.path(), "full",
                                          fake_services(std::make_shared<FakeSteps>(), model));
    }
    // Counts from the first request of the test, starting at 0. at() throws when fewer requests
    // were made, so a missing request shows up as a failure rather than as undefined behaviour.
    Json payload(std::size_t i) const { return json::parse(model->requests().at(i).user); }
    Json soft_issues() const { return storage::read_json(project / "quality_soft_issues.json", Json::array()); }
    Json status() const { return storage::read_json(project / "status.json", Json::object()); }
};

// Fourteen episodes are asked for as 12 + 2. The first batch takes two requests, because its first
// reply is one card short, and the second batch takes one, hence three in total.
TEST_F(TextStepsTest, OutlineBatchesRetryRenumberAndCache) {
    auto p = make(14);
    Json short_batch = cards(1, 11);
    Json renumbered = cards(1, 12);
    // The count is right and every number is wrong. The batch is still accepted and numbered by
    // position, which the loop over the finished outline confirms.
    for (auto& c : renumbered) c["episode"] = 99;
    model->script(FakeModelClient::answer(short_batch));
    model->script(FakeModelClient::answer(renumbered));
    // This reply wraps its array in an object under "cards", while the earlier ones are bare
    // arrays; both forms are read.
    model->script(FakeModelClient::answer(Json{{"cards", cards(13, 14)}}));
    Json outline = _generate_outline(*p, Json{{"logline", "L"}});

    ASSERT_EQ(model->requests().size(), 3u);
    EXPECT_FALSE(payload(0).contains("outline_validation_feedback"));
    EXPECT_EQ(payload(1)["outline_validation_feedback"],
              "上一份只解析出 11 张集卡。返回从第 1 集到第 12 集的完整数组，共 12 张，每集单列。");
    EXPECT_EQ(payload(0)["previous_cards"], Json::array());
    // The first batch covers episodes 1 to 12 of 14, and 12 / 14 = 0.857, shown as 86%.
    EXPECT_EQ(payload(0)["progress_desc"], "收尾期（全剧约 0-86%），重在终极悬念与结局收束");
    // Of the twelve cards before it, the second batch is shown just the last two. They carry the
    // corrected numbers 11 and 12, not the 99 of the reply, so renumbering happens before the next
    // request is built.
    Json prev = payload(2)["previous_cards"];
    ASSERT_EQ(prev.size(), 2u);
    EXPECT_EQ(prev[0]["episode"], 11);
    EXPECT_EQ(prev[1]["episode"], 12);
    EXPECT_EQ(payload(2)["start_episode"], 13);
    EXPECT_EQ(payload(2)["batch_count"], 2);

    ASSERT_EQ(outline.size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(outline[i]["episode"], i + 1);
    EXPECT_EQ(storage::read_json(project / "02_outline_plan.json"), Json({{"episode_count", 14}}));
    EXPECT_EQ(storage::read_json(project / "02_outline_batch_001_012.json").size(), 12u);
    EXPECT_EQ(storage::read_json(project / "02_outline_batch_013_014.json").size(), 2u);
    EXPECT_EQ(storage::read_json(project / "02_series_outline.json"), outline);
    EXPECT_EQ(status()["message"], "全剧 14 集大纲已生成并拼接完成");
    // New cards are audited: the sparse cards above miss required fields.
    bool audited = false;
    // One matching record is enough, so the results are joined with |= and the order of the issues
    // does not matter.
    for (const auto& r : soft_issues()) audited |= r["stage"] == "全剧大纲" && r["location"] == "第3集";
    EXPECT_TRUE(audited);
}

// Covers two levels of reuse: a cached batch saves its own request, and a complete outline saves
// all of them.
TEST_F(TextStepsTest, OutlineResumesFromCachesAndReusesACompleteOutline) {
    Json cached = cards(1, 12);
    // Stored as text on purpose, to see that cached cards are normalised just as fresh ones are.
    cached[0]["episode"] = "1";
    storage::write_json(project / "02_outline_batch_001_012.json", cached);
    auto p = make(14);
    model->script(FakeModelClient::answer(cards(13, 14)));
    Json outline = _generate_outline(*p, Json::object());
    ASSERT_EQ(model->requests().size(), 1u);
    // The card for episode 12 comes from the cache file, so a resumed run gives the model the same
    // lead-in as an unbroken one.
    EXPECT_EQ(payload(0)["previous_cards"][1]["episode"], 12);
    EXPECT_EQ(outline[0]["episode"], 1);  // text numbers become integers

    // With the plan file gone, its absence after the second call shows that the step returned the
    // stored outline before reaching any planning or batch work.
    fs::remove(project / "02_outline_plan.json");
    Json again = _generate_outline(*p, Json::object());
    EXPECT_EQ(model->requests().size(), 1u);
    EXPECT_EQ(again, outline);
    EXPECT_FALSE(fs::exists(project / "02_outline_plan.json"));
    EXPECT_EQ(status()["message"], "使用已缓存的完整大纲");
}

// The three blocks share one project folder and one model, so their order matters. FAIL() returns
// from the whole test, which means that a missing exception in one block also skips the blocks
// after it.
TEST_F(TextStepsTest, OutlineFailures) {
    {
        auto p = make(3);
        model->script(FakeModelClient::answer(cards(1, 1)));
        // An object without "cards" counts as 0 cards. The error reports this last reply, not the
        // single card of the first one.
        model->script(FakeModelClient::answer(Json{{"title", "x"}}));
        try {
            _generate_outline(*p, Json::object());
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "全剧大纲第 1-3 集生成失败：期望 3 集，模型重试后返回 0 集");
        }
        // A refused batch must not be cached, or a later run would take it for a finished one. The
        // third block also relies on this to reach its own request.
        EXPECT_FALSE(fs::exists(project / "02_outline_batch_001_003.json"));
    }
    {
        auto p = make(3, 50);
        // An unreadable outline does not count as a complete one. The error that surfaces is the
        // missing outcome in the bible, not a JSON error.
        storage::write_text(project / "02_series_outline.json", "{broken");
        try {
            _generate_outline(*p, Json{{"series_resolution", Json{{"outcome", ""}}}});
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "故事圣经缺少主线结局（series_resolution.outcome），请在第 2 步重生剧情");
        }
    }
    {
        // Clears away the broken outline, so this block differs from the previous one by a
        // filled-in outcome and a queued reply.
        fs::remove(project / "02_series_outline.json");
        auto p = make(3, 50);
        model->script(FakeModelClient::answer(cards(1, 3)));
        try {
            _generate_outline(*p, Json{{"series_resolution", Json{{"outcome", "林晚夺回公司"}}}});
            FAIL();
        } catch (const std::invalid_argument& e) {
            // Three cards for three episodes pass the count, so the refusal comes from their
            // content. Just the start of the message is compared, which leaves the list of reasons
            // free to change.
            EXPECT_EQ(std::string(e.what()).rfind("第1集大纲未达到剧情交付要求：", 0), 0u) << e.what();
        }
        EXPECT_FALSE(fs::exists(project / "02_outline_batch_001_003.json"));
    }
}

// An amount from the source text must not reappear in the outline unless the adapted novel uses it
// too. Here 30万元 is in the source alone and has to go, while 5万元 is in both and stays. The bible
// is empty, so the sparse cards pass even at strength 50.
TEST_F(TextStepsTest, OutlineReplacesSourceAmounts) {
    auto cfg = test_config(2, 2, true);
    cfg.adaptation_strength = 50;
    cfg.source_text = "他欠下30万元，又借了5万元。";
    storage::write_json(project / "00_adapted_novel.json", Json{{"adapted_novel", "他借了5万元。"}});
    Pipeline p(cfg, REGISTRY.create(), project.path(), "full", fake_services(std::make_shared<FakeSteps>(), model));
    Json reply = cards(1, 2);
    reply[0]["premise"] = "他欠下30万元";
    reply[1]["premise"] = "他借了5万元";
    model->script(FakeModelClient::answer(reply));
    Json outline = _generate_outline(p, Json::object());
    // Checks that the old amount is gone and leaves open what takes its place.
    EXPECT_EQ(outline[0]["premise"].get<std::string>().find("30万元"), std::string::npos) << outline[0]["premise"];
    EXPECT_EQ(outline[1]["premise"], "他借了5万元");
}

TEST_F(TextStepsTest, ScriptPoolOrderWorkersProgressAndIndex) {
    auto cfg = test_config(5, 5, true);
    cfg.llm_concurrency = 2;
    Pipeline p(cfg, REGISTRY.create(), project.path(), "full", fake_services(std::make_shared<FakeSteps>(), model));
    // Guards started and names, which both lanes append to; the counters are atomic and need no
    // lock.
    std::mutex m;
    std::vector<std::size_t> started;
    std::atomic<int> live{0}, peak{0};
    std::vector<std::string> names;
    std::vector<double> progress;
    auto maker = [&](const ScriptContext& ctx) -> ScriptMaker {
        EXPECT_EQ(ctx.folder, project / "03_scripts");
        return [&](std::size_t i) {
            // Linux limits a thread name to 16 bytes including the closing null, so this buffer
            // fits any name.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard<std::mutex> lock(m);
                started.push_back(i);
                names.push_back(name);
            }
            const int now = ++live;
            int seen = peak.load();
            // Keeps the highest value seen. A failed exchange reloads seen, so the loop ends as
            // soon as another lane has stored an equal or higher peak.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            // The first script holds its lane until the second lane has started one.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // The deadline turns a pool that runs a single lane into a failed peak check instead
            // of a hang. In the later calls peak is already 2, so nothing waits here.
            while (i == 0 && peak.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --live;
            return std::pair<std::size_t, Json>{i, Json{{"episode", static_cast<int>(i) + 1}}};
        };
    };
    Json outline = cards(1, 5);
    Json scripts = _scripts(p, Json::object(), outline, std::nullopt, maker);
    ASSERT_EQ(scripts.size(), 5u);
    // Lanes may finish in any order; the results are placed by the index returned with each
    // script.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scripts[i]["episode"], i + 1);
    // Indexes are taken in order. A lane records its start after taking, so with two lanes an index
    // may be recorded one place early, never more: every lower index was taken before it, and only the
    // other lane can still hold one unrecorded.
    ASSERT_TRUE(std::is_permutation(started.begin(), started.end(),
                                    std::vector<std::size_t>{0, 1, 2, 3, 4}.begin()));
    // A record of 1, 0, 2, 3, 4 passes, since 1 <= 0 + 1. One that begins with 2 fails.
    for (std::size_t k = 0; k < started.size(); ++k) EXPECT_LE(started[k], k + 1) << "place " << k;
    EXPECT_EQ(peak.load(), 2);
    for (const auto& n : names) EXPECT_EQ(n, "script");
    EXPECT_EQ(storage::read_json(project / "03_scripts_index.json"), scripts);
    EXPECT_EQ(status()["message"], "已完成 5/5 集剧本（2 路并发）");

    // limit 2.9 counts as 2; 0 writes an empty index without any report.
    EXPECT_EQ(_scripts(p, Json::object(), outline, 2.9, maker).size(), 2u);
    EXPECT_EQ(status()["message"], "已完成 2/2 集剧本（2 路并发）");
    EXPECT_EQ(_scripts(p, Json::object(), outline, 0, maker), Json::array());
    EXPECT_EQ(storage::read_json(project / "03_scripts_index.json"), Json::array());
}

// One failing script does not cancel the rest: the remaining indexes still run, and the exception
// reaches the caller afterwards.
TEST_F(TextStepsTest, ScriptFailureDrainsThePool) {
    auto cfg = test_config(3, 3, true);
    cfg.llm_concurrency = 1;
    Pipeline p(cfg, REGISTRY.create(), project.path(), "full", fake_services(std::make_shared<FakeSteps>(), model));
    std::atomic<int> ran{0};
    auto maker = [&](const ScriptContext&) -> ScriptMaker {
        return [&](std::size_t i) {
            ++ran;
            // Indexes start at 0, so this is episode 2.
            if (i == 1) throw std::invalid_argument("第2集剧本未达到剧情交付要求：x");
            return std::pair<std::size_t, Json>{i, Json{{"episode", static_cast<int>(i) + 1}}};
        };
    };
    EXPECT_THROW(_scripts(p, Json::object(), cards(1, 3), std::nullopt, maker), std::invalid_argument);
    EXPECT_EQ(ran.load(), 3);
    // Episode 3 ran as well but is not listed: the index keeps what was stored before the failure.
    EXPECT_EQ(storage::read_json(project / "03_scripts_index.json"), Json::array({Json{{"episode", 1}}}));
}

// Has a scene, which is what makes a stored script reusable, but no payoff, so it is refused once
// require_delivery is on.
Json playable_script(int n) {
    return Json{{"episode", n},
                {"title", "逆转"},
                {"scenes", Json::array({Json{{"scene_id", "S1"}, {"place", "天台"}, {"characters", {"林晚"}},
                                             {"action", "林晚推门"}, {"dialogue", Json::array()}}})}};
}

TEST_F(TextStepsTest, MakeReusesWritesCopiesAndGates) {
    auto p = make(2, 50);
    ScriptContext ctx{cards(1, 2), Json::object(), project / "03_scripts", project / "03_scripts_txt", false};
    // make_script is called directly here, without _scripts around it, so the test sets up both
    // folders itself.
    fs::create_directories(ctx.folder);
    fs::create_directories(ctx.txt_folder);

    // A stored script with scenes is reused and gets its missing copy.
    storage::write_json(ctx.folder / "episode_001.json", playable_script(1));
    auto [i, reused] = make_script(*p, ctx, 0);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(reused, playable_script(1));
    EXPECT_TRUE(model->requests().empty());
    EXPECT_EQ(storage::read_json(ctx.folder / "episode_001.json"), playable_script(1));
    EXPECT_EQ(vantoro::testing::read_file(ctx.txt_folder / "第001集.txt"), _script_to_text(playable_script(1), 1));

    // Anything else is requested anew; the new script is stored with soft issues and a fresh copy.
    storage::write_json(ctx.folder / "episode_002.json", Json::array());
    // A stale copy, to show that a new script replaces the text file, whereas the reused script
    // above had none.
    vantoro::testing::write_file(ctx.txt_folder / "第002集.txt", "旧的副本");
    model->script(FakeModelClient::answer(playable_script(2)));
    auto [j, fresh] = make_script(*p, ctx, 1);
    ASSERT_EQ(model->requests().size(), 1u);
    // Request 0, because reusing episode 1 sent nothing.
    Json req = payload(0);
    EXPECT_EQ(req["is_final_episode"], true);
    EXPECT_EQ(req["causal_ledger"][0]["summary"], "铺垫");
    // Episode 2 of 2 is the last, so no cards follow it.
    EXPECT_EQ(req["next_cards"], Json::array());
    EXPECT_EQ(storage::read_json(ctx.folder / "episode_002.json"), fresh);
    EXPECT_EQ(vantoro::testing::read_file(ctx.txt_folder / "第002集.txt"), _script_to_text(fresh, 2));
    bool noted = false;
    for (const auto& r : soft_issues()) noted |= r["stage"] == "逐集剧本" && r["location"] == "第2集";
    EXPECT_TRUE(noted);

    // With the gate on, a script that misses its payoff stops and nothing is written.
    fs::remove(ctx.folder / "episode_002.json");
    ctx.require_delivery = true;
    model->script(FakeModelClient::answer(playable_script(3)));
    try {
        make_script(*p, ctx, 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        const std::string msg = e.what();
        // The reply calls itself episode 3, yet the error names episode 2: the number comes from
        // the index that was asked for.
        EXPECT_EQ(msg.rfind("第2集剧本未达到剧情交付要求：", 0), 0u) << msg;
    }
    EXPECT_FALSE(fs::exists(ctx.folder / "episode_002.json"));
}

TEST_F(TextStepsTest, DeliveryNumberCheck) {
    const Json card = Json{{"episode", 3}};
    // 4 is a plain mismatch with card 3. "第3集" contains the right digit but is refused too, so
    // this check does not pull numbers out of text.
    for (const Json& number : {Json(4), Json("第3集")}) {
        Json script = playable_script(0);
        script["episode"] = number;
        try {
            _check_script_delivery(script, card, 3, false);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("剧本集号与集卡不对应"), std::string::npos) << e.what();
        }
    }
}

// Twelve threads add five issues each, and 12 * 5 = 60. Every issue has its own episode and text
// pair, so a lower count means that one write overwrote another, not that duplicates were merged.
TEST_F(TextStepsTest, TwelveWorkersWritingSoftIssuesLoseNone) {
    auto p = make(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&p, t] {
            for (int k = 0; k < 5; ++k)
                p->_soft_issue("逐集剧本", "第" + std::to_string(t + 1) + "集", "问题" + std::to_string(k));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(soft_issues().size(), 60u);
}

}  // namespace

namespace {

// The real steps with the outline, naming and scripts answered in place, and no storyboard step.
class UpstreamSteps : public BuiltinSteps {
public:
    // Empty until scripts() is called with a limit, which lets a test read it after the run.
    std::optional<int> script_limit;
    Json generate_outline(Pipeline&, const Json&) override { return cards(1, 3); }
    // Returns the outline unchanged, so the stored file can be compared with cards(1, 3) directly.
    Json enforce_naming(Pipeline&, const Json& outline, const Json&) override { return outline; }
    Json scripts(Pipeline&, const Json&, const Json&, std::optional<int> limit) override {
        script_limit = limit;
        return Json::array({playable_script(1)});
    }
    // The run is followed up to the storyboard step.
    Json storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) override {
        throw StepUnavailable("导演分镜");
    }
};

// Keeps the steps object beside the pipeline, so that script_limit can be read even after the run
// has thrown.
class UpstreamTest : public TextStepsTest {
protected:
    std::shared_ptr<UpstreamSteps> steps = std::make_shared<UpstreamSteps>();
    std::unique_ptr<Pipeline> pipeline() {
        auto cfg = test_config(3, 3, true);
        PipelineServices services = fake_services(steps, model);
        return std::make_unique<Pipeline>(cfg, REGISTRY.create(), project.path(), "outline_only", services);
    }
};

}  // namespace

// The bible is checked before the old outline is moved away. In the other order, a run that cannot
// start would cost the project its outline.
TEST_F(UpstreamTest, OutlineLayerWithoutBibleArchivesNothing) {
    storage::write_json(project / "02_series_outline.json", cards(1, 3));
    auto p = pipeline();
    try {
        _run_upstream_text(*p, "outline");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "没有可用的主线（01_story_bible.json），请先完成一次完整生成再重生大纲");
    }
    EXPECT_TRUE(fs::exists(project / "02_series_outline.json"));
}

TEST_F(UpstreamTest, WithoutScriptsOnlyTheOutlineIsRebuilt) {
    storage::write_json(project / "01_story_bible.json", Json{{"logline", "L"}});
    auto p = pipeline();
    _run_upstream_text(*p, "outline");
    EXPECT_FALSE(steps->script_limit.has_value());
    // The replaced outline step writes no file, so the run itself stored this one.
    EXPECT_EQ(storage::read_json(project / "02_series_outline.json"), cards(1, 3));
    const Json s = status();
    EXPECT_EQ(s["state"], "completed");
    EXPECT_EQ(s["message"], "已更新 3 集大纲。可从现有大纲继续生成样片。");
    EXPECT_TRUE(fs::exists(project / "manifest.json"));
}

// With a script on disk the rebuild goes past the outline into scripts and then storyboards, where
// the replaced step throws.
TEST_F(UpstreamTest, WithScriptsTheRunEndsAtTheStoryboardSeam) {
    storage::write_json(project / "01_story_bible.json", Json{{"logline", "L"}});
    storage::write_json(project / "04_assets.json", Json{{"characters", Json::array({Json{{"name", "林晚"}}})}});
    storage::write_json(project / "03_scripts" / "episode_001.json", playable_script(1));
    auto p = pipeline();
    try {
        _run_upstream_text(*p, "outline");
        FAIL();
    } catch (const StepUnavailable& e) {
        EXPECT_STREQ(e.what(), "「导演分镜」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留");
    }
    // One script was stored for a three-episode series, and one is what gets rebuilt.
    EXPECT_EQ(steps->script_limit, 1);
}
