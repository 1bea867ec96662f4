/*
 * Pins down the decisions made before video clips are bought: whether a mode has the settings it
 * needs, which records fall in scope, which clips lack a usable picture, and whether the credit
 * balance covers the rest. Records are JSON lists, and scopes are lists of positions in them, so
 * one helper's result can feed the next. Refusal texts are compared word for word, so a wording
 * change in the gates has to be made here too. The balance tests send real HTTP to a local stub
 * server, while the picture and credit-count tests work on files in temporary folders.
 */
#include "app/video_jobs/run_gates.h"

#include "app/json.h"
#include "app/media/apiz_video.h"
#include "app/media/errors.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/preparation.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::StubReply;
using vantoro::testing::StubServer;
using vantoro::testing::TempDir;

// The arguments run mode, key, base address, workflow id; a table row skips a field by passing an
// empty string for it.
models::VideoConfig video(std::string mode, std::string key = "", std::string base = "", std::string workflow = "") {
    models::VideoConfig v;
    v.mode = std::move(mode);
    v.api_key = std::move(key);
    v.base_url = std::move(base);
    v.workflow_id = std::move(workflow);
    return v;
}

TEST(VideoGates, ConfigurationTable) {
    struct Case {
        models::VideoConfig v;
        bool configured;
    };
    // Each mode has its own minimum. A key is enough for ark and minimax_h3, and motion_comic
    // needs nothing. autodl_comfyui passes with a base address alone or with key plus workflow,
    // but not with a workflow alone. zealman needs both address and workflow. manifest and an
    // unknown mode stay unconfigured even with every field filled.
    const std::vector<Case> cases = {
        {video("manifest", "k", "b", "w"), false}, {video("ark"), false},
        {video("ark", "k"), true},                 {video("minimax_h3", "k"), true},
        {video("autodl_api"), false},              {video("motion_comic"), true},
        {video("autodl_comfyui", "", "", "w"), false}, {video("autodl_comfyui", "k", "", "w"), true},
        {video("autodl_comfyui", "", "http://x"), true}, {video("zealman", "", "https://p"), false},
        {video("zealman", "", "https://p", "API-U08"), true}, {video("something", "k", "b", "w"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(video_mode_configured(c.v), c.configured) << c.v.mode;
    EXPECT_EQ(plan_only_message(12), "分镜与 12 个视频提示词已就绪；配置视频模型后即可自动生成成片");
    EXPECT_FALSE(needs_reference_pictures("minimax_h3"));
    EXPECT_TRUE(needs_reference_pictures("zzdh_h3"));
}

TEST(VideoGates, RenderScopeAndEpisodes) {
    // One episode number is stored as text, so the scope must cope with both forms.
    const Json jobs = Json::parse(R"([{"episode": 1}, {"episode": 2}, {"episode": "3"}, {"episode": 1}])");
    models::ProjectConfig cfg;
    cfg.episode_count = 3;
    cfg.pilot_episodes = 2;
    // Three episodes against a pilot of two: the record of episode 3, at position 2, is held back
    // until the pilot is approved.
    EXPECT_EQ(render_scope(jobs, cfg), (std::vector<std::size_t>{0, 1, 3}));
    cfg.pilot_approved = true;
    EXPECT_EQ(render_scope(jobs, cfg), (std::vector<std::size_t>{0, 1, 2, 3}));
    cfg.pilot_approved = false;
    cfg.episode_count = 2;
    // With two episodes and a pilot of two there is nothing to hold back, so the limit falls away.
    // Even the record for episode 3 is then in scope, which gives four.
    EXPECT_EQ(render_scope(jobs, cfg).size(), 4u);
    const auto by_episode = episode_indices(jobs, {0, 1, 3});
    ASSERT_EQ(by_episode.size(), 2u);
    // Positions are grouped by episode, not by adjacency: records 0 and 3 both belong to episode 1
    // and come back together.
    EXPECT_EQ(by_episode[0], (std::pair<long long, std::vector<std::size_t>>{1, {0, 3}}));
    EXPECT_EQ(by_episode[1].first, 2);
}

TEST(VideoGates, MissingPicturesNamedInListOrder) {
    TempDir project, outside;
    const std::string inside = project.write("04_character_images/a.png", "a").string();
    // This picture exists on disk but lies outside the project folder, so it must not count as
    // usable.
    const std::string foreign = outside.write("b.png", "b").string();
    Json jobs = Json::array();
    for (int i = 1; i <= 7; ++i)
        jobs.push_back({{"episode", 1}, {"clip_id", "E01_C0" + std::to_string(i)}, {"status", "pending"},
                        {"reference_images", {foreign}}});
    jobs.push_back({{"episode", 1}, {"clip_id", "E01_C08"}, {"status", "pending"}, {"reference_images", {inside}}});
    // A finished clip has no pictures listed and still must not be reported, since it will not be
    // submitted again.
    jobs.push_back({{"episode", 1}, {"clip_id", "E01_C09"}, {"status", "completed"}});
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < jobs.size(); ++i) all.push_back(i);
    const auto missing = clips_without_pictures(project.path(), jobs, all);
    ASSERT_EQ(missing.size(), 7u);
    EXPECT_EQ(reference_gate_message(missing),
              "视频未提交：以下片段没有可用的参考图（第1集 E01_C01、第1集 E01_C02、第1集 E01_C03、第1集 E01_C04、"
              "第1集 E01_C05等）。资产库与当前分镜角色/场景不一致；请先点「重生剧情」或「重生大纲」同步资产与参考图，"
              "再生成样片。未发起任何付费请求。");
    // The message names at most five clips and adds 等 only when more follow: seven missing clips
    // are cut short, exactly five are not.
    const std::vector<std::string> five(missing.begin(), missing.begin() + 5);
    EXPECT_EQ(reference_gate_message(five).find("等"), std::string::npos);
    EXPECT_TRUE(clips_without_pictures(project.path(), jobs, {7, 8}).empty());  // scope only
}

// A paid mode's clips without a picture are told by why they have none: the pictures of the
// library's assets that could not be made (the picture service's reason, where to mend it) or
// were never made, and only clips that name nothing the library holds get the 重生 advice.
TEST(VideoGates, MissingPicturesToldByTheirCause) {
    // The same text goes into the failed portrait's record and into the expected message, which
    // proves that the service's reason reaches the user unchanged.
    const std::string not_running = "无法连接 http://127.0.0.1:8188。请先在本机启动 ComfyUI";
    const Json assets = Json::parse(R"({"characters": [{"id": "c1", "name": "林晚", "prompt": "黑发"}],
        "locations": [{"id": "l1", "name": "书店", "prompt": "旧书店"}], "props": []})");
    // The first clip names a character and a scene the library holds; the second names neither, so
    // its cause is a mismatch with the library and not a missing picture.
    const Json boards = Json::parse(R"([{"episode": 1, "clips": [
        {"clip_id": "E01_C01", "characters": ["林晚"], "scene": "书店"},
        {"clip_id": "E01_C02", "characters": ["路人"], "scene": "太空站"}]}])");
    const Json jobs = Json::parse(R"([{"episode": 1, "clip_id": "E01_C01", "status": "pending", "reference_images": []},
        {"episode": 1, "clip_id": "E01_C02", "status": "failed", "reference_images": []}])");
    struct Row {
        const char* name;
        std::vector<std::size_t> scope;
        bool portrait_failed;  // the portrait's record holds the picture service's failure
        bool configured;       // a picture model is configured
        std::string said;
    };
    const std::string opening = "视频未提交：以下片段没有可用的参考图（";
    const Row rows[] = {
        {"the picture service not running", {0}, true, true,
         opening + "第1集 E01_C01）。它们用到的角色/场景/道具图片未能生成（" + not_running +
             "）；请先让图片服务恢复可用（配置 → 人物图片模型），再到第5步资产页重新生成或上传图片，然后生成样片。"
             "未发起任何付费请求。"},
        {"no picture model", {0}, false, false,
         opening + "第1集 E01_C01）。未配置图片模型，它们用到的角色/场景/道具没有图片；请在第5步资产页上传图片，"
                   "或在 配置 → 人物图片模型 中设置后重新生成，然后生成样片。未发起任何付费请求。"},
        {"pictures never made", {0}, false, true,
         opening + "第1集 E01_C01）。它们用到的角色/场景/道具图片尚未生成；请在第5步资产页生成或上传图片，然后生成样片。"
                   "未发起任何付费请求。"},
        {"one clip of each kind", {0, 1}, true, true,
         opening + "第1集 E01_C01、第1集 E01_C02）。其中第1集 E01_C01用到的角色/场景/道具图片未能生成（" + not_running +
             "）；请先让图片服务恢复可用（配置 → 人物图片模型），再到第5步资产页重新生成或上传图片，然后生成样片。"
             "另有第1集 E01_C02的角色/场景不在资产库中：请先点「重生剧情」或「重生大纲」同步资产与参考图。"
             "未发起任何付费请求。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row keeps one row's failed portrait record from changing the
        // cause found in the next.
        TempDir project;
        Json portraits = Json::array();
        if (row.portrait_failed)
            portraits.push_back({{"id", "c1"}, {"name", "林晚"}, {"status", "failed"}, {"error", not_running}});
        // Written before the lookups are built, because missing_pictures gets no folder path of
        // its own and depends on what the lookups carry. Rows without a failure get an empty list.
        project.write("04_character_images.json", portraits.dump());
        const VideoRunPreparation prep = build_lookups(project.path(), boards, assets);
        const MissingPictures missing = missing_pictures(prep, assets, jobs, row.scope, row.configured);
        EXPECT_EQ(reference_gate_message(missing), row.said);
    }
}

class BalanceTest : public ::testing::Test {
protected:
    StubServer server;
    models::VideoConfig v = video("minimax_h3", "sk-test", "");
    // The address is known only once the stub server exists. The extra slash at the end must not
    // change the path: requests are still expected at /api/v3/balance.
    void SetUp() override { v.base_url = server.url("/") + "/"; }
    std::shared_ptr<http::HttpClient> client = http::make_curl_client();
};

TEST_F(BalanceTest, CreditsAgainstBalance) {
    const Json jobs = Json::parse(R"([{"duration_seconds": 8, "status": "pending"},
        {"duration_seconds": 8.9, "status": "failed"}, {"duration_seconds": 10},
        {"duration_seconds": 30, "status": "completed"}])");
    // The finished 30-second clip is in the scope on purpose; the required sum has to leave it
    // out.
    const std::int64_t required = required_h3_credits(jobs, {0, 1, 2, 3});
    EXPECT_EQ(required, 333);
    // Queued replies are used in order: first 332, one credit short of 333, then exactly 333,
    // which is enough. The second comes as text and must still be read as a number.
    server.queue("/api/v3/balance", StubReply::json({{"data", {{"balance", 332}}}}));
    server.queue("/api/v3/balance", StubReply::json({{"data", {{"balance", "333"}}}}));
    const double low = fetch_h3_balance(*client, v);
    EXPECT_LT(low, required);
    EXPECT_EQ(credit_shortfall_message(required, low), "H3 仍需约 333 积分，当前 332；已生成片段保留，充值后可续跑");
    EXPECT_GE(fetch_h3_balance(*client, v), required);
    const auto requests = server.requests("/api/v3/balance");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(BalanceTest, FailuresBecomeTheCreditCheckError) {
    // Three ways to fail: a body that is not JSON, an error status, and a balance that is not a
    // number. Callers see one error type with one opening for them all.
    const std::vector<StubReply> replies = {StubReply::text("<html>busy</html>"),
                                            StubReply::json({{"error", "x"}}, 500),
                                            StubReply::json({{"data", {{"balance", "many"}}}})};
    for (const auto& reply : replies) {
        server.queue("/api/v3/balance", reply);
        try {
            fetch_h3_balance(*client, v);
            ADD_FAILURE() << reply.body;
        } catch (const media::MediaError& e) {
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("无法核对 H3 积分余额：", 0), 0u) << e.what();
        }
    }
    // A valid reply without a balance field counts as zero credits, not as a failed check.
    server.queue("/api/v3/balance", StubReply::json({{"data", Json::object()}}));
    EXPECT_EQ(fetch_h3_balance(*client, v), 0);
    // The key never travels over plain http to another host: refused before sending.
    v.base_url = "http://balance.invalid";
    EXPECT_THROW(fetch_h3_balance(*client, v), media::MediaError);
    // Three failing replies and the empty one make four requests; the refused call must not add a
    // fifth.
    EXPECT_EQ(server.request_count(), 4u);
    v.base_url = "";
    EXPECT_EQ(balance_base_url(v).rfind("https://", 0), 0u);
}

// The credit gate counts the H3 clips that will be bought: none recorded, or
// its recorded task failed (closed). A live, unconfirmed or finished task of
// the same inputs costs nothing more.
TEST(VideoGates, H3CreditsCountTheClipsThatWillBeBought) {
    TempDir dir;
    models::VideoConfig v = video("minimax_h3", "sk-test");
    v.aspect_ratio = "9:16";
    const fs::path folder = dir.path() / "06_video_clips";
    const Json job = {{"episode", 1}, {"clip_id", "E01_C01"}, {"duration_seconds", 8}, {"prompt", "雨夜"}, {"status", "failed"}};
    // Built from the same stem and frame suffix the check uses. With another name the record would
    // not be found, and the rows expecting false would fail.
    const fs::path record = media::task_record_path(folder / (clip_stem(1, "E01_C01", frame_suffix("9:16")) + ".mp4"), ".task.json");
    // The fingerprint hashes the request body, so prompt and duration here must equal those in the
    // job above.
    const std::string fp = media::sha256_hex(json::dump_line(media::minimax_h3_body(v, "雨夜", 8)));
    // The last row has a live task, but for other inputs, so the clip must be bought again.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"", true},
        {R"({"task_id": "t1", "input_fingerprint": ")" + fp + R"(", "state": "submitted"})", false},
        {R"({"task_id": "", "input_fingerprint": ")" + fp + R"(", "state": "submitting"})", false},
        {R"({"task_id": "t1", "input_fingerprint": ")" + fp + R"(", "state": "failed", "error": "x"})", true},
        {R"({"task_id": "t1", "input_fingerprint": "other", "state": "submitted"})", true},
    };
    for (const auto& [content, counts] : rows) {
        SCOPED_TRACE(content);
        // Clears the previous row's record; removing a file that does not exist is no error, which
        // the first row relies on.
        fs::remove(record);
        if (!content.empty()) dir.write("06_video_clips/" + record.filename().string(), content);
        const NeedsNewTask check = h3_new_task_check(v, folder);
        EXPECT_EQ(check(job), counts);
        // The same check passed into the sum must bring the cost to zero when no new task is
        // needed.
        EXPECT_EQ(required_h3_credits(Json::array({job}), {0}, check) > 0, counts);
    }
}

}  // namespace
}  // namespace vantoro::video_jobs
