/*
 * Exercises the speech check around a clip: obtaining a recogniser, transcribing, and turning the
 * verdict into changes to the job record and to the files on disk. The loader set through
 * set_recogniser_loader supplies an engine for a model size; check_item and review_clip use it,
 * and mark applies a report to a job, archiving the clip while regenerations remain. The loader
 * and its cached engines are shared by the whole process, so a test must install the loader it
 * needs before asking for an engine. Files live in a temporary directory per test.
 */
#include "app/asr_check/speech_check.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vantoro::asr_check {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A recogniser that answers fixed segments and records what it was asked.
class FakeRecogniser : public Recogniser {
public:
    // The mutex is borrowed and must outlive the fake; null switches the lock probe off.
    explicit FakeRecogniser(Json segments, std::mutex* lock = nullptr) : segments_(std::move(segments)), lock_(lock) {}
    Json transcribe(const fs::path&) override {
        if (lock_) {
            // The progress lock must be free while a clip is transcribed.
            lock_held_while_transcribing = !lock_->try_lock();
            // Released at once, since a lock left held here would block the next code that takes
            // it.
            if (!lock_held_while_transcribing) lock_->unlock();
        }
        return segments_;
    }
    // Describes the latest transcription and means something only when a mutex was given.
    bool lock_held_while_transcribing = false;

private:
    Json segments_;
    std::mutex* lock_;
};

// Swaps the process-wide loader for one scope and puts the previous one back on every exit,
// exceptions included. Otherwise a later test could call a lambda whose captured locals are gone.
class LoaderGuard {
public:
    explicit LoaderGuard(RecogniserLoader loader) : previous_(set_recogniser_loader(std::move(loader))) {}
    ~LoaderGuard() { set_recogniser_loader(previous_); }

private:
    RecogniserLoader previous_;
};

// The heard texts join to 你好再见; the null text adds nothing and the missing times do no harm to
// mark.
Json mismatch_report() {
    return Json::parse(R"({"passed":false,"heard":[{"start":0,"end":1,"text":"你好"},{"text":"再见"},{"text":null}],
                           "lines":[],"issues":[{"line":1,"expected":"担架","heard":"单价","similarity":0.0,"homophone":"担架/单价"}]})");
}

TEST(AsrSpeechCheck, MarkFollowsTheRegenerationBudget) {
    TempDir dir;
    const fs::path clip = dir.write("06_video_clips/E01_C01.mp4", "v1");
    dir.write("06_video_clips/E01_C01.zealman_task.json", "{}");
    dir.write("06_video_clips/E01_C01.task.json", "{}");
    dir.write("06_video_clips/E01_C01.autodl_api_submit_pending.json", "{}");
    // The name begins with E01_C01 but belongs to another clip, so matching sidecars by bare
    // prefix would sweep it up.
    dir.write("06_video_clips/E01_C010.zealman_task.json", "{}");

    // Budget 0: the first mismatch is already "review", nothing moves.
    Json job = {{"status", "completed"}, {"path", clip.string()}, {"task_id", "t1"}};
    EXPECT_EQ(mark(job, mismatch_report(), 0), "review");
    EXPECT_EQ(job["status"], "completed");
    EXPECT_EQ(job["asr_last_heard"], "你好再见");
    // Only regenerations are counted, so a verdict of "review" leaves no attempt behind.
    EXPECT_FALSE(job.contains("asr_attempts"));
    EXPECT_TRUE(fs::exists(clip));

    // Budget 2: two regenerations archive under fresh names, the third mismatch is review.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(mark(job, mismatch_report(), 2), "regenerate");
        EXPECT_EQ(job["status"], "pending");
        EXPECT_EQ(job["asr_attempts"], round);
        EXPECT_EQ(job["asr_check"], "mismatch");
        // The clip has moved to the archive and the task produced the rejected version, so neither
        // reference may stay on a pending job.
        EXPECT_FALSE(job.contains("path"));
        EXPECT_FALSE(job.contains("task_id"));
        // The first archived copy has a plain name and the second gets _1, so no earlier rejection
        // is overwritten.
        const std::string suffix = round == 1 ? "" : "_1";
        EXPECT_EQ(job["asr_rejected_path"], (dir / ("06_video_clips/asr_rejected/E01_C01.asr_rejected" + suffix + ".mp4")).string());
        // The regenerated clip comes back with a new task sidecar.
        dir.write("06_video_clips/E01_C01.mp4", "v" + std::to_string(round + 1));
        dir.write("06_video_clips/E01_C01.zealman_task.json", "{}");
        // Puts back what mark changed, as a finished regeneration would; without a path the next
        // round would have no clip to archive.
        job["status"] = "completed";
        job["path"] = clip.string();
    }
    // Two attempts have used up the budget of 2, so the third mismatch leaves the counter and the
    // clip alone.
    EXPECT_EQ(mark(job, mismatch_report(), 2), "review");
    EXPECT_EQ(job["asr_attempts"], 2);
    EXPECT_TRUE(fs::exists(clip));

    const fs::path archive = dir / "06_video_clips/asr_rejected";
    EXPECT_EQ(testing::read_file(archive / "E01_C01.asr_rejected.mp4"), "v1");
    EXPECT_EQ(testing::read_file(archive / "E01_C01.asr_rejected_1.mp4"), "v2");
    EXPECT_TRUE(fs::exists(archive / "E01_C01.zealman_task.asr_rejected.json"));
    EXPECT_TRUE(fs::exists(archive / "E01_C01.zealman_task.asr_rejected_1.json"));
    // Written once before the loop, so it has only the unnumbered copy.
    EXPECT_TRUE(fs::exists(archive / "E01_C01.task.asr_rejected.json"));
    // The pending-submission marker is not among the sidecars that are moved.
    EXPECT_TRUE(fs::exists(dir / "06_video_clips/E01_C01.autodl_api_submit_pending.json"));
    EXPECT_TRUE(fs::exists(dir / "06_video_clips/E01_C010.zealman_task.json"));
}

TEST(AsrSpeechCheck, PassAndNonObjects) {
    Json job = {{"asr_attempts", 1}, {"asr_message", "old"}};
    EXPECT_EQ(mark(job, Json{{"passed", true}}), "pass");
    EXPECT_EQ(job["asr_check"], "pass");
    EXPECT_EQ(job["asr_issues"], Json::array());
    // A pass clears the issues but leaves the earlier attempts and message as they were.
    EXPECT_EQ(job["asr_message"], "old");
    Json not_object = "x";
    // A job that is not an object cannot hold a verdict, so it is left as it is and reported as a
    // pass even with a mismatch report.
    EXPECT_EQ(mark(not_object, mismatch_report()), "pass");
    EXPECT_EQ(not_object, "x");
}

TEST(AsrSpeechCheck, SidecarsMoveEvenWhenTheClipIsGone) {
    TempDir dir;
    dir.write("clips/E02_C03.ark_task.json", "{}");
    Json job = {{"status", "completed"}, {"path", (dir / "clips/E02_C03.mp4").string()}, {"remote_status", "done"}};
    // The job has no attempts yet, so this also shows that the default budget allows at least one
    // regeneration.
    EXPECT_EQ(mark(job, mismatch_report()), "regenerate");
    // Set only when a clip was really moved; here just the sidecar was.
    EXPECT_FALSE(job.contains("asr_rejected_path"));
    EXPECT_FALSE(job.contains("remote_status"));
    EXPECT_EQ(job["status"], "pending");
    EXPECT_TRUE(fs::exists(dir / "clips/asr_rejected/E02_C03.ark_task.asr_rejected.json"));
    // With clip and sidecar both gone there is nothing left to archive, and the result is an empty
    // path.
    EXPECT_EQ(archive_mismatch(dir / "clips/E02_C03.mp4"), "");
}

TEST(AsrSpeechCheck, CheckItemVerdicts) {
    TempDir dir;
    const fs::path clip = dir.write("06_video_clips/E01_C01.mp4", "v");
    std::mutex progress;
    models::VideoConfig video;
    video.asr_check = true;
    // check_item writes into the job, so each case starts from a new one.
    auto fresh = [&] {
        return Json{{"status", "completed"}, {"path", clip.string()}, {"dialogue", Json::parse(R"([{"line":"担架来了"}])")}};
    };

    auto fake = std::make_shared<FakeRecogniser>(Json::parse(R"([{"start":0,"end":1.5,"text":"担架来了"}])"), &progress);
    std::vector<std::string> sizes;
    {
        LoaderGuard guard([&](const std::string& size) {
            sizes.push_back(size);
            return fake;
        });
        Json item = fresh();
        video.asr_model = "small";
        EXPECT_EQ(check_item(item, video, progress), "pass");
        EXPECT_FALSE(fake->lock_held_while_transcribing);
        EXPECT_EQ(item["asr_report"]["passed"], true);
        EXPECT_EQ(item["asr_report"]["heard"][0]["end"], 1.5);
        EXPECT_EQ(sizes, std::vector<std::string>{"small"});

        // Check off, no dialogue, missing file: nothing written.
        Json untouched = fresh();
        untouched["path"] = (dir / "missing.mp4").string();
        // No verdict and no asr_check key: a skipped job stays distinguishable from one whose
        // check failed.
        EXPECT_EQ(check_item(untouched, video, progress), std::nullopt);
        EXPECT_FALSE(untouched.contains("asr_check"));
        video.asr_check = false;
        Json off = fresh();
        EXPECT_EQ(check_item(off, video, progress), std::nullopt);
        EXPECT_FALSE(off.contains("asr_check"));
        // The blocks below share this config and need the check on.
        video.asr_check = true;
    }
    {
        // Segment times that are not numbers: "error", earlier report kept.
        auto broken = std::make_shared<FakeRecogniser>(Json::parse(R"([{"start":"abc","text":"x"}])"));
        // Asks for the size "small" again, so this works only if installing a loader also forgets
        // the engines cached from the previous one.
        LoaderGuard guard([&](const std::string&) { return broken; });
        Json item = fresh();
        item["asr_report"] = {{"passed", true}};
        // The bad time makes the audit throw; check_item catches it and returns no verdict.
        EXPECT_EQ(check_item(item, video, progress), std::nullopt);
        EXPECT_EQ(item["asr_check"], "error");
        EXPECT_TRUE(item["asr_message"].get<std::string>().starts_with("ASR 回检失败："));
        EXPECT_EQ(item["asr_report"], Json({{"passed", true}}));
    }
    {
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void and not convert to the loader type.
        LoaderGuard guard([](const std::string&) -> std::shared_ptr<Recogniser> {
            throw ASRUnavailable(unavailable_message("test"));
        });
        Json item = fresh();
        EXPECT_EQ(check_item(item, video, progress), std::nullopt);
        EXPECT_EQ(item["asr_check"], "unavailable");
        const std::string message = item["asr_message"];
        EXPECT_TRUE(message.starts_with("未安装中文 ASR 引擎："));
        EXPECT_TRUE(message.ends_with("未安装时跳过回检，不会阻断视频生成"));
        // A missing engine leaves the clip accepted as completed.
        EXPECT_EQ(item["status"], "completed");
    }
}

TEST(AsrSpeechCheck, EngineCacheKeepsTwoSizesAndForgetsFailedLoads) {
    std::vector<std::string> loads;
    bool fail = true;
    LoaderGuard guard([&](const std::string& size) -> std::shared_ptr<Recogniser> {
        loads.push_back(size);
        if (fail) throw ASRUnavailable("none");
        return std::make_shared<FakeRecogniser>(Json::array());
    });
    // The failed load must not be cached, or the next call for "base" could not succeed.
    EXPECT_THROW(_model("base"), ASRUnavailable);
    fail = false;
    auto base = _model("base");
    _model("small");
    // A hit returns the same object and also makes "base" the most recently used, which is why
    // "medium" pushes out "small".
    EXPECT_EQ(_model("base"), base);
    _model("medium");  // drops "small", the least recently used
    EXPECT_EQ(_model("base"), base);
    _model("small");
    // Two entries for "base" are the failed and the good load; the second "small" is the reload
    // after eviction. Cache hits add nothing.
    EXPECT_EQ(loads, (std::vector<std::string>{"base", "base", "small", "medium", "small"}));
}

TEST(AsrSpeechCheck, CommandAdapterRunsTheProgram) {
    TempDir dir;
    // Stands in for a real engine: it saves its arguments beside itself and prints one JSON object
    // per line. The blank line, the time given as a string and the padded text must all be coped
    // with.
    const fs::path script = dir.write("asr.sh",
                                      "#!/bin/sh\n"
                                      "echo \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                                      "printf '%s\\n' '{\"start\": 0.0, \"end\": 1.25, \"text\": \"担架\"}' ''\n"
                                      "printf '%s\\n' '{\"start\": \"1.25\", \"end\": 2, \"text\": \" 来了 \"}'\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path clip = dir.write("clip one.mp4", "v");
    const char* old = std::getenv("VD_ASR_COMMAND");
    // Copied because setenv may invalidate the text getenv points to; afterwards old is only
    // tested for null.
    const std::string saved = old ? old : "";
    setenv("VD_ASR_COMMAND", script.c_str(), 1);
    set_recogniser_loader(load_command_recogniser);
    Json report = review_clip(clip, Json::array({"担架来了"}), "tiny");
    // The program receives the clip path, the language and the model size, in that order.
    EXPECT_EQ(dir.read("args.txt"), clip.string() + " zh tiny\n");
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["heard"].dump(), R"([{"start":0.0,"end":1.25,"text":"担架"},{"start":1.25,"end":2.0,"text":"来了"}])");

    dir.write("bad.sh", "#!/bin/sh\necho 'not json'\n");
    fs::permissions(dir / "bad.sh", fs::perms::owner_all);
    setenv("VD_ASR_COMMAND", (dir / "bad.sh").c_str(), 1);
    set_recogniser_loader(load_command_recogniser);
    EXPECT_THROW(review_clip(clip, Json::array({"x"})), std::runtime_error);

    unsetenv("VD_ASR_COMMAND");
    // Installed again so that no engine made for bad.sh is reused for the same default size.
    set_recogniser_loader(load_command_recogniser);
    // No configured command means the engine is unavailable, a different outcome from a program
    // that prints something other than JSON.
    EXPECT_THROW(review_clip(clip, Json::array({"x"})), ASRUnavailable);
    if (old) setenv("VD_ASR_COMMAND", saved.c_str(), 1);
}

TEST(AsrSpeechCheck, WriteReport) {
    TempDir dir;
    // The proj directory does not exist yet, so writing the report has to create it.
    const fs::path path = write_report(dir / "proj", Json::array({Json{{"clip_id", "E01_C01"}, {"text", "担架"}}}));
    EXPECT_EQ(path, dir / "proj/06_asr_review.json");
    // Two-space indent, Chinese text unescaped and no newline at the end.
    EXPECT_EQ(testing::read_file(path), "[\n  {\n    \"clip_id\": \"E01_C01\",\n    \"text\": \"担架\"\n  }\n]");
}

}  // namespace
}  // namespace vantoro::asr_check
