// Step 5 end to end: a "full" run (other steps faked) against the stub model
// server and the stub images endpoint; resume after a stop in the still stage.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/json.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include "vantoro_source_root.h"

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using pipeline::Pipeline;

// Episodes count from 1, so outline_of(6) yields episodes 1 to 6, matching the episode_count of 6
// in AssetStep::config().
Json outline_of(int episodes) {
    Json out = Json::array();
    for (int n = 1; n <= episodes; ++n)
        out.push_back({{"episode", n}, {"title", "第" + std::to_string(n) + "集"}, {"premise", "苏晚追查旧账"}});
    return out;
}

// Which names occur here decides which library entries count as mentioned in the pilot. The text
// holds 苏晚, 顾言, 老宅客厅, 码头, 铜钥匙 and 借款合同. It leaves out 玉戒指, 陈伯, 山寺 and 铁盒, so renaming anything
// here changes the expected scope.
Json pilot_scripts() {
    return Json::parse(R"([
      {"episode": 1, "summary": "苏晚在老宅客厅翻出铜钥匙。", "scenes": [{"place": "老宅客厅", "characters": ["苏晚"], "props": ["铜钥匙"]}]},
      {"episode": 2, "summary": "顾言在码头递出借款合同。", "scenes": [{"place": "码头", "characters": ["顾言"]}]}
    ])");
}

// The entries cover the ways into a pilot of two episodes. loc_dock and prop_key start in episode
// 3 but are named in the scripts, while prop_ring is not named but starts in episode 1. old_chen,
// loc_temple and prop_box meet neither condition and stay out. That leaves 2 characters and 5
// stills in scope, the numbers the progress messages are checked against.
Json library_reply() {
    return Json::parse(R"({
      "characters": [
        {"id": "su_wan", "name": "苏晚", "prompt": "二十五岁女性，短发，灰色风衣", "first_episode": 1},
        {"id": "gu_yan", "name": "顾言", "prompt": "三十岁男性，黑色西装", "first_episode": 2},
        {"id": "old_chen", "name": "陈伯", "prompt": "六十岁老人，布衣", "first_episode": 5}],
      "locations": [
        {"id": "loc_house", "name": "老宅客厅", "prompt": "老式客厅，木桌", "interior": true, "first_episode": 1},
        {"id": "loc_dock", "name": "码头", "prompt": "江边码头", "interior": false, "first_episode": 3},
        {"id": "loc_temple", "name": "山寺", "prompt": "山间古寺", "interior": false, "first_episode": 4}],
      "props": [
        {"id": "prop_key", "name": "铜钥匙", "prompt": "旧铜钥匙", "first_episode": 3},
        {"id": "prop_contract", "name": "借款合同", "prompt": "一页合同", "first_episode": 2,
         "visible_text": {"layout": "document", "title": "借款合同", "lines": ["甲方：顾言", "乙方：苏晚", "借款金额：五十万元"]}},
        {"id": "prop_ring", "name": "玉戒指", "prompt": "青玉戒指", "first_episode": 1},
        {"id": "prop_box", "name": "铁盒", "prompt": "生锈铁盒", "first_episode": 6}]
    })");
}

// Every step but step 5 answers from fixtures.
class FixtureSteps : public pipeline::BuiltinSteps {
public:
    // The second half of the pair is the bible. A single logline is enough here because the later
    // fixture steps ignore what they are given.
    std::pair<Json, Json> run_adaptation_and_bible(Pipeline&) override {
        return {Json::object(), Json{{"logline", "苏晚追查旧账"}}};
    }
    // Hands the outline back unchanged, so the episode numbers made by outline_of() reach the
    // asset step as they are.
    Json enforce_naming(Pipeline&, const Json& outline, const Json&) override { return outline; }
    Json generate_outline(Pipeline&, const Json&) override { return outline_of(6); }
    // Returns the same two pilot episodes whatever the optional limit says, so a resumed run sees
    // the same mentions as the first one.
    Json scripts(Pipeline&, const Json&, const Json&, std::optional<int>) override { return pilot_scripts(); }
    // An empty storyboard list lets the run go on past step 5 to "awaiting_video" without any clip
    // data.
    Json storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) override {
        return Json::array();
    }
    void review_active_continuity(Pipeline&, const Json&, const Json&, const Json&, bool) override {}
    // The null value means that no storyboard is cached for the episode asked for.
    Json cached_storyboard(Pipeline&, int, const Json*, bool) override { return nullptr; }
};

// Runs whole jobs in one project folder and records them from two sides. The images responder
// notes each prompt in order of arrival, and the storage hook notes each status.json before it is
// overwritten. Both can run on threads other than the test's, so `order` and `reports` are used
// under `m`. Calling run() again in the same test is a resume, because `dir` and the recordings
// stay.
class AssetStep : public ::testing::Test {
protected:
    AssetStep() {
        // Answers each generation request with the same small PNG, so pictures can be told apart
        // by their prompts alone.
        images.set_responder(testing::StubImagesEndpoint::GENERATIONS_PATH, [this](const testing::RecordedRequest& r) {
            const std::string prompt = json::parse(r.body).value("prompt", "");
            {
                // The lock covers just the push, so it is not held during the file write and the
                // encoding below.
                std::lock_guard<std::mutex> lock(m);
                order.push_back(prompt);
            }
            // The stop file appears while this request is still being answered, so the matching
            // picture is delivered before the run can react to the stop. The empty check is needed
            // because find("") matches at position 0 and would stop the run at its first picture.
            if (!stop_on.empty() && prompt.find(stop_on) != std::string::npos)
                testing::write_file(dir / "STOP_REQUESTED", "");
            return testing::StubImagesEndpoint::b64_answer(testing::base64(testing::png_bytes()));
        });
        fs::create_directories(dir);
        root.install_prompts_and_skills();
        // Stands in for the final rename of a storage write. status.json holds just the latest
        // report, so catching each replacement is how the test gets to see the earlier ones.
        storage::set_replace_function([this](const fs::path& from, const fs::path& to) {
            if (to.filename() == "status.json") {
                // The new content is still under `from` at this point; `to` would give the
                // previous report, or no file at all on the first write.
                Json st = json::parse(testing::read_file(from));
                std::lock_guard<std::mutex> lock(m);
                // Joins the fields as "stage|step|message", for example "人物定妆图|5|已处理 2/2 个角色", so
                // a test can look up a whole report with one string comparison.
                reports.push_back(st.value("stage", "") + "|" + std::to_string(st.value("step", 0)) + "|" +
                                  st.value("message", ""));
            }
            std::error_code ec;
            // The real rename still has to happen, and its error code goes back to the caller,
            // otherwise no file written through storage would reach its final name.
            fs::rename(from, to, ec);
            return ec;
        });
    }
    // The hook captured `this` and is installed globally, so it must be taken out before the
    // fixture's members are destroyed.
    ~AssetStep() override { storage::set_replace_function(nullptr); }

    models::ProjectConfig config() const {
        models::ProjectConfig cfg;
        cfg.title = "旧账";
        cfg.source_text = "苏晚追查旧账。";
        cfg.episode_count = 6;
        // The pilot is shorter than the series of six episodes, which is what makes the scope
        // leave entries out.
        cfg.pilot_episodes = 2;
        cfg.api.api_key = "sk-asset-step-0001";
        cfg.api.base_url = llm.base_url();
        cfg.image.provider = "ark";
        cfg.image.base_url = images.base_url();
        cfg.image.api_key = "sk-image-0001";
        // One request at a time gives the prompts a fixed order, and the tests rely on it when
        // they check prompts[0], prompts[1] and so on by index.
        cfg.image.concurrency = 1;
        return cfg;
    }

    // Starts a "full" job on `dir` and waits until its thread has ended, for at most 4000 sleeps
    // of 5 ms, about 20 seconds. On a timeout it returns the status as it stands, so the caller's
    // check of `state` is what reports the hang. Each call makes new services, and progress
    // carries over through the project folder.
    models::JobStatus run() {
        pipeline::PipelineServices services;
        services.steps = std::make_shared<FixtureSteps>();
        models::JobStatus job = pipeline::start_pipeline(config(), dir, "full", services);
        for (int i = 0; i < 4000; ++i) {
            auto alive = pipeline::job_thread_state(job.id);
            // An empty optional does not count as finished; the loop ends early just when the
            // thread is known and no longer alive.
            if (alive.has_value() && !*alive) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pipeline::REGISTRY.get(job.id);
    }

    // Returns a copy made under the lock, so a test can index into it without holding `m`.
    std::vector<std::string> requested() {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }

    testing::ScopedProgramRoot root;
    testing::TempDir temp;
    // Built from `temp`, so it has to be declared after it: members are initialised in declaration
    // order.
    fs::path dir = temp / "旧账";
    testing::StubLlmServer llm;
    testing::StubImagesEndpoint images;
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::string> reports;
    // A piece of prompt text that triggers the stop; empty means that no stop is requested.
    std::string stop_on;
};

TEST_F(AssetStep, FullRunBuildsPilotScopeThenReusesEverything) {
    // One reply is queued for both runs of this test, and the request count below shows that the
    // second run does not need another.
    llm.queue_responses(testing::StubLlmServer::responses_reply(json::dump_line(library_reply())));
    auto done = run();
    ASSERT_EQ(done.state, "awaiting_video") << done.message;

    EXPECT_EQ(storage::read_json(dir / "04_assets.json"), library_reply());
    EXPECT_EQ(llm.responses_requests().size(), 1u);

    // Portraits first (provider "ark"), then the stills, pilot scope only.
    const auto prompts = requested();
    // Seven pictures are in scope but six are requested: two portraits, two locations and two
    // props. prop_contract, the entry with visible_text, ends as completed without a request of
    // its own.
    ASSERT_EQ(prompts.size(), 6u);
    EXPECT_NE(prompts[0].find("二十五岁女性"), std::string::npos);
    EXPECT_NE(prompts[1].find("三十岁男性"), std::string::npos);
    EXPECT_NE(prompts[2].find("老式客厅"), std::string::npos);
    // The dock starts in episode 3, past the pilot, and is drawn because the episode 2 scene takes
    // place there.
    EXPECT_NE(prompts[3].find("江边码头"), std::string::npos);
    EXPECT_NE(prompts[4].find("旧铜钥匙"), std::string::npos);
    // The ring is the opposite case: no script names it, and its first_episode of 1 alone brings
    // it in.
    EXPECT_NE(prompts[5].find("青玉戒指"), std::string::npos);

    EXPECT_TRUE(asset_images::character_image_path(dir, "su_wan"));
    EXPECT_TRUE(asset_images::character_image_path(dir, "gu_yan"));
    EXPECT_FALSE(asset_images::character_image_path(dir, "old_chen"));
    std::map<std::string, std::string> status;
    for (const auto& r : asset_images::load_records(dir)) status[r["id"]] = r["status"];
    EXPECT_EQ(status["loc_house"], "completed");
    EXPECT_EQ(status["loc_dock"], "completed");
    // Entries outside the pilot still get a record, marked "pending", so the index covers the
    // whole library and not just what was drawn.
    EXPECT_EQ(status["loc_temple"], "pending");
    EXPECT_EQ(status["prop_box"], "pending");
    EXPECT_EQ(status["prop_contract"], "completed");

    {
        std::lock_guard<std::mutex> lock(m);
        auto seen = [&](const std::string& report) {
            return std::find(reports.begin(), reports.end(), report) != reports.end();
        };
        EXPECT_TRUE(seen("资产库|5|提取角色、场景、道具并建立稳定ID（覆盖全剧）"));
        EXPECT_TRUE(seen("人物定妆图|5|已处理 2/2 个角色"));
        // The total of 5 is two locations plus three props. It counts prop_contract, so it is one
        // higher than the number of still requests.
        EXPECT_TRUE(seen("场景道具设定图|5|已处理 5/5 个场景/道具"));
    }

    // A second run makes no model call and no image request.
    auto again = run();
    ASSERT_EQ(again.state, "awaiting_video") << again.message;
    EXPECT_EQ(llm.responses_requests().size(), 1u);
    EXPECT_EQ(requested().size(), 6u);
}

// The still and portrait folders links to folders outside the project (another disk):
// finished stills, an uploaded one among them, and portraits stay finished over two
// more runs, and no picture is made again.
TEST_F(AssetStep, LinkedPictureFoldersKeepEveryFinishedPicture) {
    // The target lies beside `dir` inside the same temp folder, so the links lead out of the
    // project yet are cleaned up with it.
    const fs::path disk = temp / "other_disk";
    for (const char* folder : {"04_asset_images", "04_character_images"}) {
        fs::create_directories(disk / folder);
        // The links exist before the first run, so that run already writes its pictures through
        // them.
        fs::create_directory_symlink(disk / folder, dir / folder);
    }
    llm.queue_responses(testing::StubLlmServer::responses_reply(json::dump_line(library_reply())));
    ASSERT_EQ(run().state, "awaiting_video");
    ASSERT_EQ(requested().size(), 6u);

    // The user put a picture of their own in place of one still.
    Json records = storage::read_json(dir / "04_asset_images.json");
    // Just the record is changed to an upload; the picture file stays the one drawn before. The
    // test is therefore about whether later runs respect and keep these two fields.
    for (Json& record : records)
        if (record["id"] == "loc_dock") {
            record["source"] = "upload";
            record["source_name"] = "码头.png";
        }
    storage::write_json(dir / "04_asset_images.json", records);
    const Json portraits = storage::read_json(dir / "04_character_images.json");

    // The second round starts from whatever the first one wrote back, so a record that is altered
    // or dropped step by step shows up here too.
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        const auto next = run();
        ASSERT_EQ(next.state, "awaiting_video") << next.message;
        EXPECT_EQ(requested().size(), 6u);
        // Compares the whole file, so a lost `source` or `source_name`, a changed path or a
        // reordered entry would all fail.
        EXPECT_EQ(storage::read_json(dir / "04_asset_images.json"), records);
        EXPECT_EQ(storage::read_json(dir / "04_character_images.json"), portraits);
    }
    std::map<std::string, std::string> status;
    for (const auto& r : asset_images::load_records(dir)) status[r["id"]] = r["status"];
    EXPECT_EQ(status["loc_dock"], "completed");
    EXPECT_EQ(status["loc_house"], "completed");
    EXPECT_TRUE(asset_images::character_image_path(dir, "su_wan"));
}

TEST_F(AssetStep, StopInStillStageResumesWithoutDrawingTwice) {
    llm.queue_responses(testing::StubLlmServer::responses_reply(json::dump_line(library_reply())));
    // This text belongs to loc_dock, the fourth picture after two portraits and the old house, so
    // the stop falls between two stills.
    stop_on = "江边码头";
    auto stopped = run();
    EXPECT_EQ(stopped.state, "cancelled") << stopped.message;
    const std::size_t first = requested().size();
    // The stop is noticed before a fifth request goes out, so the key and the ring are still to be
    // drawn.
    EXPECT_EQ(first, 4u);
    // The stop file outlives the cancelled run, so both it and the trigger text are cleared before
    // the resume.
    fs::remove(dir / "STOP_REQUESTED");
    stop_on.clear();
    auto resumed = run();
    ASSERT_EQ(resumed.state, "awaiting_video") << resumed.message;
    const auto prompts = requested();
    // Four before the stop and two after it make six. Had the dock picture been lost in the stop,
    // it would have been asked for again, giving seven prompts with the dock at index 4.
    ASSERT_EQ(prompts.size(), 6u);
    EXPECT_NE(prompts[4].find("旧铜钥匙"), std::string::npos);
    EXPECT_NE(prompts[5].find("青玉戒指"), std::string::npos);
}

// Under "krea2_local": stills first, then the base portraits one after
// another, then the sheets; a failed sheet fails the step after the pool drained.
TEST(AssetStepLocal, StillsThenBasePortraitsThenSheets) {
    testing::ScopedProgramRoot root;
    root.install_prompts_and_skills();
    const fs::path source = VANTORO_SOURCE_ROOT;
    fs::create_directories(root / "app");
    // The real workflow files are copied into the temporary program root, so the checks on the
    // prompt text further down run against the actual graphs.
    for (const char* workflow : {"krea2_local_image.json", "krea2_character_views.json", "flux_local_image.json"})
        fs::copy_file(source / "app" / workflow, root / "app" / workflow);
    testing::TempDir temp;
    const fs::path dir = temp / "本地";
    fs::create_directories(dir);
    testing::StubLlmServer llm;
    testing::StubComfyUi comfy;
    const Json library = Json::parse(R"({
      "characters": [{"id": "jia", "name": "甲", "prompt": "短发女子"}, {"id": "yi", "name": "乙", "prompt": "高个男子"}],
      "locations": [{"id": "loc", "name": "码头", "prompt": "江边码头"}],
      "props": [{"id": "ring", "name": "玉戒指", "prompt": "青玉戒指"}]})");
    llm.queue_responses(testing::StubLlmServer::responses_reply(json::dump_line(library)));
    // Ids are used in order of submission: p-1 and p-2 are the location and the prop, p-3 and p-4
    // the base portraits of jia and yi. p-5 below is the sheet of jia, and p-6 is the sheet of yi
    // that is scripted to fail.
    for (const char* id : {"p-1", "p-2", "p-3", "p-4"}) comfy.script_success(id, "10");
    comfy.script_success("p-5", "14");
    // Each sheet is built from an uploaded base portrait, so one upload answer is queued per
    // character.
    comfy.queue(testing::StubComfyUi::UPLOAD_PATH, testing::StubComfyUi::upload_answer("base_jia.png"));
    comfy.queue(testing::StubComfyUi::UPLOAD_PATH, testing::StubComfyUi::upload_answer("base_yi.png"));
    comfy.queue(testing::StubComfyUi::PROMPT_PATH, testing::StubComfyUi::prompt_answer("p-6"));
    // The prompt itself is accepted and the error shows up in its history, so this is a job that
    // fails while running and not a rejected request.
    comfy.queue(testing::StubComfyUi::history_path("p-6"),
                testing::StubComfyUi::history_answer(
                    "p-6", testing::StubComfyUi::failed_entry(Json::parse(
                               R"([["execution_error", {"exception_message": "显存不足", "node_type": "KSampler"}]])"))));

    models::ProjectConfig cfg;
    cfg.title = "本地";
    cfg.source_text = "甲乙相遇。";
    cfg.episode_count = 2;
    // The pilot equals the whole series here. Both characters and the ring are drawn although the
    // fixture scripts do not name them and they carry no first_episode.
    cfg.pilot_episodes = 2;
    cfg.api.api_key = "sk-asset-step-0002";
    cfg.api.base_url = llm.base_url();
    cfg.image.provider = "krea2_local";
    cfg.image.base_url = comfy.base_url();
    // As in the other fixture, a concurrency of 1 is what makes the order of submission
    // predictable.
    cfg.image.concurrency = 1;
    pipeline::PipelineServices services;
    services.steps = std::make_shared<FixtureSteps>();
    models::JobStatus job = pipeline::start_pipeline(cfg, dir, "full", services);
    for (int i = 0; i < 4000; ++i) {
        auto alive = pipeline::job_thread_state(job.id);
        if (alive.has_value() && !*alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto done = pipeline::REGISTRY.get(job.id);
    EXPECT_EQ(done.state, "failed");
    // The message names the character whose sheet failed, so a user can tell which one to repeat.
    EXPECT_NE(done.message.find("角色 乙 四视图生成失败："), std::string::npos) << done.message;

    std::vector<std::string> prompts;
    for (const auto& r : comfy.requests(testing::StubComfyUi::PROMPT_PATH)) prompts.push_back(json::dump_line(r.json()));
    // Two stills, two base portraits and two sheets; the failed sheet is not submitted a second
    // time.
    ASSERT_EQ(prompts.size(), 6u);
    EXPECT_NE(prompts[0].find("江边码头"), std::string::npos);
    EXPECT_NE(prompts[1].find("青玉戒指"), std::string::npos);
    // The prompts are dumped JSON, in which a line break is a backslash followed by n, hence the
    // doubled backslash in this literal.
    EXPECT_NE(prompts[2].find("短发女子\\nSingle full-body"), std::string::npos) << prompts[2];
    EXPECT_NE(prompts[3].find("高个男子"), std::string::npos);
    EXPECT_EQ(comfy.requests(testing::StubComfyUi::UPLOAD_PATH).size(), 2u);
    // The sheets carry the workflow's own wording, not the character prompt.
    EXPECT_EQ(prompts[4].find("短发女子"), std::string::npos);
    EXPECT_NE(prompts[4].find("Character turnaround sheet"), std::string::npos);
    // The base portrait is kept in its own subfolder under the same file name, so the finished
    // sheet does not overwrite it.
    EXPECT_TRUE(fs::exists(dir / "04_character_images/_base/jia.png"));
    EXPECT_TRUE(fs::exists(dir / "04_character_images/jia.png"));
    std::map<std::string, std::string> status;
    for (const auto& r : asset_images::load_character_records(dir)) status[r["id"]] = r["status"];
    // The failure of yi does not undo jia: her finished sheet and its record stay in place
    // although the job ends as failed.
    EXPECT_EQ(status["jia"], "completed");
    EXPECT_EQ(status["yi"], "failed");
}

}  // namespace
}  // namespace vantoro
