/*
 * Pins the rules that plan, merge, schedule and describe video clip jobs by passing small JSON
 * records to free functions and comparing the results, often down to the exact Chinese wording
 * shown to users. The tests share no state and can run in any order. Where a rule depends on what
 * is on disk, such as digests, reuse of a finished clip or a kept submission record, the test
 * writes real files into its own temporary directory first. The larger tests are tables of local
 * structs run through one loop, so a new case is usually a new row. A change to a message, a hash
 * input or a sort key has to be made here as well.
 */
#include "app/http/errors.h"
#include "app/http/url.h"
#include "app/media/task_record.h"
#include "app/text.h"
#include "app/video_jobs/chains.h"
#include "app/video_jobs/failure_message.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/planning_rules.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;

TEST(VideoJobRules, VoiceDescriptionAndShotTexts) {
    EXPECT_EQ(bible_voice_description(Json{{"voice", "低沉"}}), "低沉");
    EXPECT_EQ(bible_voice_description(Json{{"voice", "低沉"}, {"speech_style", "短句"}}), "低沉；短句");
    // An empty voice and a numeric style both count as absent, so the result is empty and not a
    // lone separator.
    EXPECT_EQ(bible_voice_description(Json{{"voice", ""}, {"speech_style", 0}}), "");
    // The text reads as five parts with four separators, and absent parts keep their place:
    // framing comes first and action third, which gives "近景；；推门；；". Dropping empty parts would
    // change the text.
    EXPECT_EQ(shot_visual_text(Json{{"framing", "近景"}, {"action", "推门"}}, Json::array()), "近景；；推门；；");
    EXPECT_EQ(prop_direction_texts({}, Json::array()).size(), 0u);
    // With an empty second argument the directions come back unchanged and in their given order.
    EXPECT_EQ(prop_direction_texts({"钥匙在桌上", "信封被撕开"}, Json::array()),
              (std::vector<std::string>{"钥匙在桌上", "信封被撕开"}));
}

TEST(VideoJobRules, StillsSlotLocationsFirstKeepingOrder) {
    std::vector<AttachedStill> stills{{"props", "A", "a"}, {"locations", "B", "b"}, {"props", "C", "c"},
                                      {"locations", "D", "d"}};
    // The key is computed from a still alone and knows nothing of its position, so keeping the
    // input order within one kind rests on the sort being stable. With std::sort, equal keys such
    // as those of A and C could change places.
    std::stable_sort(stills.begin(), stills.end(), [](const AttachedStill& l, const AttachedStill& r) {
        return still_slot_order_key(l) < still_slot_order_key(r);
    });
    std::string order;
    for (const auto& s : stills) order += s.asset_id;
    // Locations B and D move ahead of props A and C, and each pair keeps its input order.
    EXPECT_EQ(order, "BDAC");
}

TEST(VideoJobRules, ReferenceFilesAndDigests) {
    TempDir dir;
    const std::string a = dir.write("a.png", "abc").string();
    const std::string c = dir.write("c.png", "").string();
    // The path is built but the file is not written, so it stands for a reference image that does
    // not exist.
    const std::string missing = (dir / "b.png").string();
    // Four inputs give two digests. The missing path and the directory are left out without a
    // placeholder, while the zero-byte c.png still counts as a file. Positions in the result
    // therefore do not line up with positions in the input.
    EXPECT_EQ(reference_file_digests({a, missing, c, dir.path().string()}),
              (std::vector<std::string>{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
    EXPECT_TRUE(reference_file_digests({missing}).empty());
    EXPECT_FALSE(has_reference_file(Json::object()));
    EXPECT_FALSE(has_reference_file(Json{{"reference_images", Json::array()}}));
    // Listing paths is not enough: a missing file and a directory both fail to count. In the next
    // check one existing file is enough, even behind a missing one.
    EXPECT_FALSE(has_reference_file(Json{{"reference_images", {missing, dir.path().string()}}}));
    EXPECT_TRUE(has_reference_file(Json{{"reference_images", {missing, a}}}));
}

TEST(VideoJobRules, PlannedClipMatchAndCredits) {
    const Json old = {{"episode", 1}, {"clip_id", "E01_C03"}, {"prompt_hash", "h"}};
    // The key holds JSON values, not a plain int and string, so the type of the episode takes part
    // in the comparison.
    const std::pair<Json, Json> key{1, "E01_C03"};
    EXPECT_TRUE(matches_planned_clip(Json{{"episode", 1}, {"clip_id", "E01_C03"}, {"prompt_hash", "h"}}, key, old));
    EXPECT_FALSE(matches_planned_clip(Json{{"episode", 1}, {"clip_id", "E01_C03"}, {"prompt_hash", "g"}}, key, old));
    // Episode "1" as text is not equal to the number 1; no conversion is made.
    EXPECT_FALSE(matches_planned_clip(Json{{"episode", "1"}, {"clip_id", "E01_C03"}, {"prompt_hash", "h"}}, key, old));
    // The job fits the key here, but the old record has no clip id or prompt hash, so there is
    // nothing to confirm the match.
    EXPECT_FALSE(matches_planned_clip(Json{{"episode", 1}, {"clip_id", "E01_C03"}, {"prompt_hash", "h"}}, key,
                                      Json{{"episode", 1}}));
    EXPECT_EQ(h3_credit_estimate(Json::parse(R"([{"duration_seconds":6},{"duration_seconds":7.5}])")), 170);
    EXPECT_EQ(h3_credit_estimate(Json::array()), 0);
    // A clip with no duration, or with one that is not a number, throws instead of being counted
    // as free. Only an empty list gives 0.
    EXPECT_THROW(h3_credit_estimate(Json::parse(R"([{"status":"pending"}])")), std::invalid_argument);
    EXPECT_THROW(h3_credit_estimate(Json::parse(R"([{"duration_seconds":"abc"}])")), std::invalid_argument);
}

TEST(VideoJobRules, PromptHashVectors) {
    // This hash and the next differ only in whether the duration is passed as 8 or 8.0, so
    // duration_text has to keep the two apart. Changing its formatting would change the hashes,
    // and clips already made would no longer match their plan.
    EXPECT_EQ(prompt_hash({"ark", "m", duration_text(8), "提示", "9:16", "720p"}),
              "a6732198a01308d7160048f8e3c718fd3f44ff06f1ee49187bc0fbba6346ed33");
    EXPECT_EQ(prompt_hash({"ark", "m", duration_text(8.0), "提示", "9:16", "720p"}),
              "132b7ed4627cdbcbb9123497edfb1f7eb0d22a3a3bbe190d6e214f9c1cfe3bc2");
    EXPECT_EQ(prompt_hash({"minimax_h3", "", "6", "中文", "16:9", "1080p", "english-h3-v1", "H3 prompt"}),
              "c159b96077caf03dc4c077bc15f832c19c7675e6c235c0130b4cd91fe1d028e3");
    // The episode is padded to three digits. The 9:16 frame adds nothing to the stem, while 16:9
    // adds "_16x9", so both versions of a clip can lie in the same folder.
    EXPECT_EQ(clip_stem(1, "E01_C03", frame_suffix("9:16")), "episode_001_E01_C03");
    EXPECT_EQ(clip_stem(12, "E12_C01", frame_suffix("16:9")), "episode_012_E12_C01_16x9");
    EXPECT_TRUE(is_task_sidecar_name("episode_001_E01_C03.task.json", "episode_001_E01_C03"));
    EXPECT_TRUE(is_task_sidecar_name("episode_001_E01_C03.autodl_api_task.json", "episode_001_E01_C03"));
    // A submit_pending file is not a task sidecar, although it starts with the same stem.
    EXPECT_FALSE(is_task_sidecar_name("episode_001_E01_C03.autodl_api_submit_pending.json", "episode_001_E01_C03"));
    // The stem has to end where the clip id ends. A bare prefix test would let E01_C03 claim the
    // files of E01_C030.
    EXPECT_FALSE(is_task_sidecar_name("episode_001_E01_C030.task.json", "episode_001_E01_C03"));
}

// Builds a freshly planned job with no path or task_id, so either one found after a merge must
// have come from the old record. The default prompt "新" differs from the old "旧", which shows
// whose prompt was kept.
Json planned(int episode, const std::string& clip, const std::string& hash, const std::string& prompt = "新") {
    return Json{{"episode", episode}, {"clip_id", clip}, {"clip_index", 0}, {"prompt", prompt},
                {"prompt_hash", hash}, {"status", "pending"}};
}

// Each row merges one planned job with one old record under a given mode. Reuse depends on the
// identity of the clip, its hash, the earlier checks, the provider and the files on disk, so the
// rows mostly change one of these at a time.
TEST(VideoJobRules, MergeTable) {
    TempDir dir;
    const fs::path clips = dir / "06_video_clips";
    // This file must exist, because the completed records below are reused only while their path
    // still leads to a file.
    const std::string done_file = dir.write("06_video_clips/episode_001_E01_C01.mp4", "v").string();
    // The rejected clip lies inside the clip folder and the next file outside it. That difference
    // alone decides whether a clip failed for subtitles can be restored.
    const std::string rejected = dir.write("06_video_clips/episode_001_E01_C05.rejected.mp4", "v").string();
    const std::string outside = dir.write("elsewhere/clip.mp4", "v").string();
    // Only clip C07 gets a sidecar. Clip C08 below uses the same old record without one, which
    // isolates the effect of the file.
    dir.write("06_video_clips/episode_001_E01_C07.autodl_api_task.json", "{}");

    struct Case {
        const char* name;
        std::string mode;
        Json old;
        Json job;
        Json expect;  // fields the merged record must hold
        // Keys that must not be present at all; a key holding null would fail the check too.
        std::vector<std::string> absent;
    };
    const Json finished = {{"episode", 1},   {"clip_id", "E01_C01"}, {"prompt_hash", "h"}, {"status", "completed"},
                           {"path", done_file}, {"task_id", "t"},     {"provider", "ark"}, {"message", "m"}};
    Json mismatch = finished;
    // Everything else still matches the finished clip, so the failed speech check alone has to
    // block reuse.
    mismatch["asr_check"] = "mismatch";
    mismatch["asr_attempts"] = 1;
    Json other_provider = finished;
    other_provider["provider"] = "metaso_h3";
    Json gone = finished;
    gone["path"] = (dir / "missing.mp4").string();
    // The status is failed, yet this record can come back as completed: its only fault was
    // detected subtitles, and rejected_path still holds the clip.
    Json subtitle = {{"episode", 1}, {"clip_id", "E01_C05"}, {"prompt_hash", "h"}, {"status", "failed"},
                     {"provider", "ark"}, {"subtitle_check", "detected"}, {"rejected_path", rejected}};
    Json subtitle_outside = subtitle;
    subtitle_outside["rejected_path"] = outside;
    Json review = {{"episode", 1}, {"clip_id", "E01_C01"}, {"prompt_hash", "x"}, {"status", "completed"},
                   {"path", done_file}, {"asr_check", "review"}, {"asr_attempts", 1}, {"asr_message", "复查"}};
    Json submitted = {{"episode", 1}, {"clip_id", "E01_C07"}, {"prompt_hash", "h"}, {"prompt", "旧"}, {"status", "failed"}};
    Json episode_text = planned(1, "E01_C01", "h");
    episode_text["episode"] = "1";
    Json submitted_other = submitted;
    submitted_other["clip_id"] = "E01_C08";

    // In the first row path, task_id and provider come from the old record, the prompt comes from
    // the new job, and the old message is dropped. A record whose clip is not reused can still
    // pass on its asr fields, so the check history survives a new attempt. The metaso_h3 clip is
    // refused under minimax_h3 but accepted under ark, so the provider rule depends on the mode.
    const std::vector<Case> cases = {
        {"same hash reused", "ark", finished, planned(1, "E01_C01", "h"),
         {{"status", "completed"}, {"path", done_file}, {"task_id", "t"}, {"provider", "ark"}, {"prompt", "新"}},
         {"message"}},
        {"new hash pending", "ark", finished, planned(1, "E01_C01", "g"), {{"status", "pending"}}, {"path", "task_id"}},
        {"episode text never matches", "ark", finished, episode_text,
         {{"status", "pending"}}, {"path"}},
        {"mismatch never reused", "ark", mismatch, planned(1, "E01_C01", "h"),
         {{"status", "pending"}, {"asr_check", "mismatch"}, {"asr_attempts", 1}}, {"path"}},
        {"review history kept on a new hash", "ark", review, planned(1, "E01_C01", "g"),
         {{"status", "pending"}, {"asr_check", "review"}, {"asr_message", "复查"}}, {"path"}},
        {"minimax needs its own provider", "minimax_h3", other_provider, planned(1, "E01_C01", "h"),
         {{"status", "pending"}}, {"path"}},
        {"ark takes any provider", "ark", other_provider, planned(1, "E01_C01", "h"), {{"status", "completed"}}, {}},
        {"missing file not reused", "ark", gone, planned(1, "E01_C01", "h"), {{"status", "pending"}}, {"path"}},
        {"subtitle restore", "ark", subtitle, planned(1, "E01_C05", "h"),
         {{"status", "completed"}, {"path", rejected}, {"subtitle_check", "detected"}}, {}},
        {"subtitle restore only inside the clip folder", "ark", subtitle_outside, planned(1, "E01_C05", "h"),
         {{"status", "pending"}}, {"path"}},
        {"submitted prompt kept with a sidecar", "ark", submitted, planned(1, "E01_C07", "h"), {{"prompt", "旧"}}, {}},
        {"no sidecar takes the new prompt", "ark", submitted_other, planned(1, "E01_C08", "h"), {{"prompt", "新"}}, {}},
        {"H3 family never keeps the old prompt", "autodl_api", submitted, planned(1, "E01_C07", "h"),
         {{"prompt", "新"}}, {}},
    };
    for (const Case& c : cases) {
        // The string "junk" among the old records must be passed over without an exception and
        // without adding a job.
        Json merged = merge_previous(Json::array({c.job}), Json::array({c.old, "junk"}), c.mode, clips, "");
        // ASSERT stops the test here, since the checks below read merged[0].
        ASSERT_EQ(merged.size(), 1u) << c.name;
        for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(merged[0][key], value) << c.name << ": " << key;
        for (const std::string& key : c.absent) EXPECT_FALSE(merged[0].contains(key)) << c.name << ": " << key;
    }
}

// Every clip of a run whose submission is unconfirmed is named with the file that holds it,
// whether the first failed clip is one of them or failed otherwise.
TEST(VideoJobRules, EveryUnconfirmedClipIsNamedWithItsFile) {
    // The record has no field for the file; its name stands only in the error text. Building that
    // text with media::unconfirmed_message ties its wording to the code that reads the name back
    // out, so the two must change together.
    const auto held = [](const std::string& clip, const std::string& file) {
        return Json{{"clip_id", clip},
                    {"remote_status", "SUBMISSION_UNCONFIRMED"},
                    {"error", media::unconfirmed_message("Seedance 提交结果未确认（HTTP 503）", file, "")}};
    };
    // Has no remote_status, so it counts as an ordinary failure.
    const Json plain = {{"clip_id", "E01_C01"}, {"error", "HTTP 500"}};
    struct Row {
        const char* name;
        Json failed;
        std::string says;
    };
    // When the first clip is itself held, its own message already names its file, so only the
    // other two are listed. When the first clip failed otherwise, the text gives the total of 3
    // and then lists both held clips. A clip held alone gets the short ending that refers back to
    // the text above.
    const std::vector<Row> rows = {
        {"the first of three held", Json::array({held("E01_C01", "episode_001_E01_C01.ark.task.json"),
                                                 held("E01_C02", "episode_001_E01_C02.ark.task.json"),
                                                 held("E01_C03", "episode_001_E01_C03.ark.task.json")}),
         "（可能再次扣费）。另有 2 个片段的提交结果同样未确认，各自保留了提交记录：E01_C02（episode_001_E01_C02.ark.task.json）、"
         "E01_C03（episode_001_E01_C03.ark.task.json）。请逐一到服务平台核对任务是否已创建，核对后删除对应的提交记录文件再重试（可能再次扣费）。"},
        {"two held after a clip failed otherwise",
         Json::array({plain, held("E01_C02", "episode_001_E01_C02.comfy_submit_pending.json"),
                      held("E01_C03", "episode_001_E01_C03.comfy_submit_pending.json")}),
         "。共 3 个片段失败，可从任务页重试。其中 2 个片段的提交结果未确认，各自保留了提交记录：E01_C02（episode_001_E01_C02.comfy_submit_pending.json）、"
         "E01_C03（episode_001_E01_C03.comfy_submit_pending.json）。请逐一到服务平台核对任务是否已创建，核对后删除对应的提交记录文件再重试（可能再次扣费）。"},
        {"one held alone", Json::array({held("E01_C01", "episode_001_E01_C01.ark.task.json")}),
         "再按上文删除提交记录文件后重试（可能再次扣费）。"},
    };
    for (const Row& row : rows) {
        const std::string message = video_failure_message(row.failed);
        // Only the ending is compared, because the start repeats the first clip's own error.
        EXPECT_TRUE(message.ends_with(row.says)) << row.name << ": " << message;
    }
    EXPECT_EQ(media::unconfirmed_file_named_in("HTTP 500"), "");
}

TEST(VideoJobRules, FailureMessages) {
    auto rec = [](const std::string& error) { return Json{{"error", error}}; };
    const std::string instance_lead =
        "视频面板地址返回 404：AutoDL 实例可能已停机/回收，或面板地址已变化，请检查工程配置里的 video.base_url";
    // Both errors could set the lead, and the 404 wins over the timeout. The first clip alone is
    // quoted, but both are counted.
    Json two = Json::array({Json{{"clip_id", "E01_C03"}, {"error", "HTTP 404 Not Found"},
                                 {"provider_label", "AutoDL · 实例 ComfyUI 工作流"}},
                            rec("timeout")});
    EXPECT_EQ(video_failure_message(two),
              instance_lead + "。首个失败 E01_C03：HTTP 404 Not Found。共 2 个片段失败，可从任务页重试。");
    // A paid clip whose task is gone (a 404) stops naming its record, in every mode.
    const std::string gone = media::paid_clip_gone_message(
        "Seedance", "episode_001_E01_C01.ark.task.json",
        "已向服务查询任务 cgt-7 并尝试重新下载：HTTP 404：" + std::string(200, 'n'));
    // The first clip's record in a mode (its video mode and/or service label), failed with `error`.
    auto in_mode = [&](Json mode, const std::string& error) {
        Json record = {{"clip_id", "E01_C01"}, {"error", error}};
        // Mode fields are laid over the base record, so a row can give the provider, the label,
        // both or neither.
        for (auto& [key, value] : mode.items()) record[key] = value;
        return record;
    };
    auto gone_in = [&](Json mode) { return Json::array({in_mode(std::move(mode), gone)}); };
    // A 401 on a later clip gives the general sign-in lead, told in the first clip's mode.
    auto refused_in = [&](Json mode) { return Json::array({in_mode(std::move(mode), "bad"), rec("HTTP 401")}); };
    auto timeout_in = [&](Json mode) { return Json::array({in_mode(std::move(mode), "Request Timeout")}); };
    const std::string cloud_lead = "视频服务返回 404：服务上找不到所请求的任务或地址，请检查工程配置里的 video.base_url";
    const std::string instance_refused = "视频面板鉴权失败：请检查 Token 或面板访问权限";
    const std::string cloud_refused = "视频服务鉴权失败：请检查该服务的 API Key（Token）或访问权限";
    const std::string instance_timeout = "视频服务响应超时：请确认实例仍在运行";
    const std::string cloud_timeout = "视频服务响应超时：服务可能繁忙或网络不畅，请检查网络连接";
    const std::string balance_lead = "视频服务答复账户余额不足：请到服务平台充值后重试";
    // A fetch again of a paid clip kept for the next run, failed at the address of its result `url`.
    auto kept_at = [](const std::string& url, int status, const std::string& body) {
        try {
            // The service address stays fixed while the url varies, so a 403 from the service
            // itself can be told from one given by a storage host. Going through fetch_result and
            // refetch_failure yields the same text that a real failed fetch leaves in a record.
            media::fetch_result<media::MediaError>("http://127.0.0.1:9000", url, [&] {
                throw http::HttpStatusError(status, body, {}, http::describe_url(url));
            });
        } catch (const std::exception& e) {
            return media::refetch_failure("Seedance", "episode_001_E01_C01.ark.task.json", "cgt-7", e).message;
        }
        return std::string();
    };
    // An expired signed link on another host: no word about the key.
    const std::string expired_link = kept_at(
        "https://oss.example.com/cgt-7.mp4?Expires=1740800000&Signature=abc", 403,
        "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>");
    const std::string refused_here = kept_at("http://127.0.0.1:9000/files/cgt-7.mp4", 403, "Forbidden");
    const std::string kept_balance = kept_at("http://127.0.0.1:9000/files/cgt-7.mp4", 403, "账户余额不足");
    const std::string seedance = "火山方舟 · Seedance 2.0";
    // The provider field outranks the label: zealman with any label is treated as an instance,
    // while ark with an instance label is treated as a cloud service. The label decides only when
    // there is no provider. A refusal on the first clip names its trimmed label, as " P " becomes
    // "P", while one on a later clip gives the general lead. The words "NOT FOUND" without the
    // number do not count as a 404.
    const struct {
        Json failed;
        std::string lead;
    } leads[] = {
        {Json::array({rec("Request Timeout")}), cloud_timeout},
        {Json::array({rec("接口超时")}), cloud_timeout},
        {Json::array({rec("NOT FOUND")}), "视频生成失败"},
        {Json::array({Json{{"error", "bad"}, {"provider_label", "P"}}, rec("401")}), cloud_refused},
        {Json::array({Json{{"error", "HTTP 403"}, {"provider_label", " P "}}}), "P 鉴权失败，请检查该服务的 Token 或访问权限"},
        // Only a clip on a rented AutoDL instance is told of its instance or panel:
        // refused sign-in and time-outs …
        {refused_in({{"provider_label", "AutoDL · 实例 ComfyUI 工作流"}}), instance_refused},
        {refused_in({{"provider", "zealman"}, {"provider_label", "anything"}}), instance_refused},
        {refused_in({{"provider_label", "AutoDL · 纯 API 工作流（U24）"}}), cloud_refused},
        {refused_in({{"provider", "ark"}, {"provider_label", "AutoDL · 实例 ComfyUI 工作流"}}), cloud_refused},
        {refused_in({{"provider_label", "字字动画 · MiniMax H3（在线）"}}), cloud_refused},
        {timeout_in({{"provider_label", "AutoDL · Zealman 面板工作流（推荐）"}}), instance_timeout},
        {timeout_in({{"provider", "autodl_comfyui"}}), instance_timeout},
        {timeout_in({{"provider_label", "AutoDL · 纯 API 工作流（U24）"}}), cloud_timeout},
        {timeout_in({{"provider_label", "火山方舟 · Seedance 2.0"}}), cloud_timeout},
        {timeout_in({{"provider", "runninghub"}}), cloud_timeout},
        // … and a stopped instance behind a 404.
        {gone_in({{"provider_label", "AutoDL · 实例 ComfyUI 工作流"}}), instance_lead},
        {gone_in({{"provider_label", "AutoDL · Zealman 面板工作流（推荐）"}}), instance_lead},
        {gone_in({{"provider", "zealman"}, {"provider_label", "anything"}}), instance_lead},
        {gone_in({{"provider_label", "AutoDL · 纯 API 工作流（U24）"}}), cloud_lead},
        {gone_in({{"provider_label", "火山方舟 · Seedance 2.0"}}), cloud_lead},
        {gone_in({{"provider_label", "字字动画 · MiniMax H3（在线）"}}), cloud_lead},
        {gone_in({{"provider_label", "MetaSo H3"}}), cloud_lead},
        {gone_in({{"provider", "runninghub"}, {"provider_label", "AutoDL · 实例 ComfyUI 工作流"}}), cloud_lead},
        {gone_in(Json::object()), cloud_lead},
        // A status is read as a number of its own, not inside a task number or a file name.
        {Json::array({Json{{"error", media::refetch_failure("Seedance", "episode_001_E01_C401.ark.task.json",
                                                            "cgt-20260404", http::HttpStatusError(503, "系统繁忙", {}, "")).message},
                           {"provider_label", "火山方舟 · Seedance 2.0"}}}),
         "视频生成失败"},
        // A lead only where the answer says so, by the rule of the messages that
        // keep a paid clip's record: a storage link's refusal is not the key's,
        // a member's name is no word about the key or the balance.
        {Json::array({in_mode({{"provider_label", seedance}}, expired_link)}), "视频生成失败"},
        {Json::array({in_mode({{"provider_label", "AutoDL · 实例 ComfyUI 工作流"}}, expired_link)}), "视频生成失败"},
        {Json::array({in_mode({{"provider_label", seedance}}, refused_here)}),
         seedance + " 鉴权失败，请检查该服务的 Token 或访问权限"},
        {Json::array({in_mode({{"provider_label", seedance}}, kept_balance)}), balance_lead},
        {Json::array({rec(R"(API 400: {"error": "duration must be 5 or 10", "usage": {"remaining_quota": 0, "balance": "86.50"}, "api_key": "***"})")}),
         "视频生成失败"},
        {Json::array({rec(R"(API 402: {"error": {"code": "InsufficientBalance"}})")}), balance_lead},
        // A code that a service prefixes with APIKEY_ for every answer speaks of the key
        // only when its rest does.
        {Json::array({rec("RunningHub 任务失败：APIKEY_TASK_FAILED")}), "视频生成失败"},
        {Json::array({rec(R"(RunningHub 错误 805：{"msg": "APIKEY_TASK_FAILED", "data": null})")}), "视频生成失败"},
        {Json::array({rec("RunningHub 错误 802：APIKEY_UNAUTHORIZED")}), cloud_refused},
        {Json::array({rec("RunningHub 错误 801：APIKEY_INVALID")}), cloud_refused},
        {Json::array({rec("Invalid API key provided")}), cloud_refused},
        {Json::array({rec(R"(API 400: {"error": {"message": "account balance is insufficient"}})")}), balance_lead},
    };
    // The closing "。" is part of the comparison, so a longer lead that merely begins with the
    // expected words does not pass.
    for (const auto& c : leads)
        EXPECT_TRUE(video_failure_message(c.failed).starts_with(c.lead + "。")) << video_failure_message(c.failed);

    // Leading spaces are removed and the line break becomes a space, so "first line" takes 10
    // characters. With 230 of the x characters, the quoted error ends at 240.
    std::string long_error = "  first\nline";
    long_error += std::string(500, 'x');
    // Without a clip_id the clip is named by its episode, as "第3集片段".
    const std::string message = video_failure_message(Json::array({Json{{"episode", 3}, {"error", long_error}}}));
    EXPECT_EQ(message, "视频生成失败。首个失败 第3集片段：first line" + std::string(230, 'x') +
                           "。共 1 个片段失败，可从任务页重试。");
    EXPECT_EQ(video_failure_message(Json::array({Json{{"clip_id", "E01_C01"}}})),
              "视频生成失败。首个失败 E01_C01：未返回具体错误。共 1 个片段失败，可从任务页重试。");
    // An unconfirmed first clip takes over the whole message: the 404 of the second clip sets no
    // lead, and no count of failed clips is given.
    EXPECT_EQ(video_failure_message(Json::array(
                  {Json{{"clip_id", "E02_C01"}, {"error", "timeout"}, {"remote_status", "SUBMISSION_UNCONFIRMED"}},
                   rec("404")})),
              "E02_C01 · timeout。这是提交结果未确认时的防重复扣费保护，不是内容或质量问题。本次提示词或参考图已变化时，"
              "重试会自动放行旧标记；内容未变时重试不会重新提交，请先到服务平台核对任务是否已创建，"
              "再按上文删除提交记录文件后重试（可能再次扣费）。");
    // A message that blocks or ends a paid clip keeps its file and the ways out, however long:
    // an unconfirmed submission, a paid clip that cannot be fetched again, a re-fetch kept for the next run.
    const std::string blocked = std::string(300, 'x') + "，已保留提交记录 E02_C01.task.json，不会自动重复提交。"
                                "请先到服务平台核对任务是否已创建，避免重复扣费；核对后删除该文件，下次运行将重新提交（可能再次扣费）";
    // The 400 added characters push the text well past the length at which ordinary errors are
    // cut.
    const std::string kept =
        media::refetch_failure("Seedance", "episode_001_E01_C01.ark.task.json", "cgt-7",
                               http::HttpStatusError(403, "账户余额不足" + std::string(400, 'b'), {}, "http://127.0.0.1/"))
            .message;
    const struct {
        Json record;
        std::string whole;
    } paid[] = {
        {{{"error", blocked}, {"remote_status", "SUBMISSION_UNCONFIRMED"}}, blocked},
        {{{"error", gone}, {"provider_label", "火山方舟 · Seedance 2.0"}}, gone},
        {{{"error", kept}, {"provider_label", "火山方舟 · Seedance 2.0"}}, kept},
    };
    for (const auto& c : paid) {
        // Guards the check below: a text of 240 characters or fewer would appear whole even if the
        // exception to the cut were gone. Code points are counted, not bytes, since a Chinese
        // character takes several bytes in UTF-8.
        ASSERT_GT(text::cp_length(c.whole), 240u);
        EXPECT_NE(video_failure_message(Json::array({c.record})).find(c.whole), std::string::npos) << c.whole;
    }
    EXPECT_NE(kept.find("下次运行将再次从该任务免费获取"), std::string::npos);
}

TEST(VideoJobRules, ChainsAndWorkers) {
    auto rec = [](bool tail, const char* status = "pending") {
        return Json{{"use_previous_tail", tail}, {"status", status}};
    };
    Json jobs = Json::array({rec(false), rec(true), rec(true), rec(false), rec(true)});
    using Chains = std::vector<std::vector<std::size_t>>;
    // A job that uses the previous tail joins the chain before it, and one that does not starts a
    // new chain. Jobs 0 and 3 start chains here, and the others follow in order.
    EXPECT_EQ(build_chains(jobs, jobs, {0, 1, 2, 3, 4}), (Chains{{0, 1, 2}, {3, 4}}));
    // Job 1 wants a previous tail but comes first in the selection, so it starts the chain. Job 4
    // joins job 2 although job 3, which lies between them, is not selected.
    EXPECT_EQ(build_chains(jobs, jobs, {1, 2, 4}), (Chains{{1, 2, 4}}));  // ignores episodes and gaps
    Json done = jobs;
    // Only the second argument differs from the first check, so the status is read from there. The
    // cancelled job 1 stays in its own chain, but job 2 cannot continue from it and starts
    // another.
    done[1]["status"] = "cancelled";
    EXPECT_EQ(build_chains(jobs, done, {0, 1, 2, 3, 4}), (Chains{{0, 1}, {2}, {3, 4}}));
    EXPECT_TRUE(build_chains(jobs, jobs, {}).empty());

    // The worker count is the concurrency limited by the number of chains and by 16, and never
    // below 1: 8 with 20 chains gives 8, 32 with 40 gives 16, and 0, -2 or no chains at all give
    // 1.
    const struct {
        long long concurrency;
        std::size_t chains, workers;
    } counts[] = {{8, 5, 5}, {8, 20, 8}, {0, 3, 1}, {-2, 3, 1}, {32, 40, 16}, {8, 0, 1}};
    for (const auto& c : counts) EXPECT_EQ(video_worker_count(c.concurrency, c.chains), c.workers);
    // Both values fit 90 + 8 × handled / total: 3 of 12 gives 92 and 12 of 12 gives 98. Progress
    // stays below 100 even when every clip has been handled.
    EXPECT_DOUBLE_EQ(handled_percent(3, 12), 92.0);
    EXPECT_DOUBLE_EQ(handled_percent(12, 12), 98.0);
    EXPECT_EQ(closing_message(0, 0, 1, 0), "本轮完成 0/0 个片段（1 路并发）");
    EXPECT_EQ(handled_message(3, 12, 4), "已完成本轮 3/12 个片段（4 路并发）");
}

TEST(VideoJobRules, ProgressEventsAndMessages) {
    Json record = {{"episode", 2}, {"clip_id", "E02_C04"}, {"status", "pending"}};
    // An empty event still fills in all progress fields: the status moves from pending to running,
    // and the provider falls back to the mode passed in.
    apply_progress_event(record, Json::object(), "autodl_api");
    // Comparing the dumped text also pins the order of the keys, which is the order of insertion
    // and not alphabetical.
    EXPECT_EQ(record.dump(),
              R"({"episode":2,"clip_id":"E02_C04","status":"running","task_id":"","provider":"autodl_api","remote_status":"","elapsed_seconds":0})");
    EXPECT_EQ(video_progress_message(record), "第2集 E02_C04 · 处理中 · 已等待 0分0秒 · 任务 ");
    // Minutes are not carried into hours, so 3600 seconds reads "60分0秒", and fractions are cut,
    // not rounded, so 12.9 reads as 12 seconds.
    const struct {
        Json elapsed;
        const char* shown;
    } times[] = {{125, "2分5秒"}, {59, "0分59秒"}, {3600, "60分0秒"}, {12.9, "0分12秒"}};
    // The same record takes every event in turn, so each one has to overwrite the values before
    // it. The task id is shown by its first 8 characters only.
    for (const auto& t : times) {
        apply_progress_event(record, Json{{"elapsed_seconds", t.elapsed}, {"status", "RUNNING"},
                                          {"task_id", "abcdefghijklmnopqrst"}, {"provider", "x"}},
                             "autodl_api");
        EXPECT_EQ(video_progress_message(record),
                  std::string("第2集 E02_C04 · RUNNING · 已等待 ") + t.shown + " · 任务 abcdefgh");
    }
    // Relies on 12.9 being the last row above, and shows that the stored value is cut as well, not
    // just the displayed one.
    EXPECT_EQ(record["elapsed_seconds"], 12);
    // A null task_id in the event replaces the stored id with null, whereas a missing one gives an
    // empty string. The elapsed time is absent here and goes back to 0 instead of keeping 12.
    apply_progress_event(record, Json{{"task_id", nullptr}, {"status", nullptr}}, "m");
    EXPECT_TRUE(record["task_id"].is_null());
    EXPECT_EQ(video_progress_message(record), "第2集 E02_C04 · 处理中 · 已等待 0分0秒 · 任务 ");
}

TEST(VideoJobRules, ReadinessAndOrder) {
    auto rec = [](const char* status, const char* path) { return Json{{"status", status}, {"path", path}}; };
    EXPECT_TRUE(episode_clips_ready(Json::array({rec("completed", "a"), rec("completed", "b")})));
    EXPECT_FALSE(episode_clips_ready(Json::array({rec("completed", "a"), rec("failed", "b")})));
    // A completed status is not enough; every clip also needs a path that is not empty.
    EXPECT_FALSE(episode_clips_ready(Json::array({rec("completed", "a"), rec("completed", "")})));

    Json jobs = Json::array({rec("completed", "a"), rec("pending", ""), rec("completed", "c")});
    jobs[1]["episode"] = 1;
    jobs[1]["clip_id"] = "E01_C02";
    // The result is an index into jobs. Only the listed indices are searched, so leaving out job 1
    // below gives nullopt.
    EXPECT_EQ(first_pending_record(jobs, {0, 1, 2}), 1u);
    EXPECT_EQ(first_pending_record(jobs, {0, 2}), std::nullopt);
    EXPECT_EQ(first_pending_message(jobs[1], 3), "开始处理第1集 E01_C02，共 3 个片段");
    // Job 2 is completed too, but it is not among the given indices and so is not counted.
    EXPECT_EQ(completed_clip_count(jobs, {0, 1}), 1u);

    std::vector<Json> records = {Json{{"clip_index", 2}, {"clip_id", "b"}}, Json{{"clip_index", 1}, {"clip_id", "c"}},
                                 Json{{"clip_id", "z"}}, Json{{"clip_index", 3}, {"clip_id", "y"}},
                                 Json{{"clip_index", 3}, {"clip_id", "x"}}};
    // A record without a clip_index sorts before index 1, so z leads. Both records with index 3
    // are ordered by clip_id, x before y, so a plain sort gives a fixed result.
    std::sort(records.begin(), records.end(),
              [](const Json& l, const Json& r) { return clip_join_order_key(l) < clip_join_order_key(r); });
    std::string order;
    for (const Json& r : records) order += r["clip_id"].get<std::string>();
    EXPECT_EQ(order, "zcbxy");
}

}  // namespace
}  // namespace vantoro::video_jobs
