/*
 * Runs clips through ClipSubmitter with the video service replaced by a function, and checks what
 * is left in the clip's record, in the job list on disk and beside the clip file. A test usually
 * fills step.done, sets step.behave and submits an element of that list; submit changes the
 * element in place, so the assertions read step.done afterwards. step.calls() holds what the
 * service was given, also when it threw. Stop signals and task records lie on disk and outlast a
 * single submit, so the order in which a test raises, clears or writes them matters.
 */
#include "app/redaction.h"
#include "app/video_jobs/clip_submission.h"

#include "app/asr_check/speech_check.h"
#include "app/media/task_record.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "tests/app/media/media_fixtures.h"
#include "tests/app/video_jobs/step_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vantoro::video_jobs {
namespace {

using testing::DispatchCall;
using testing::StepRun;
namespace fs = std::filesystem;

// The plain successful service: it leaves a four-byte file at the target the submitter chose and
// answers with the mode it was called with. The file is no real video, so it only suits modes
// whose clips are not re-encoded.
media::VideoResult written(const DispatchCall& call) {
    vantoro::testing::write_file(call.target, "clip");
    return media::make_video_result(call.config.mode, call.target.string(), "T1", "https://x/v.mp4");
}

// Each row pairs one service outcome with the fields it must leave and the fields that must not
// appear. A pending task is no failure: it becomes "waiting" and keeps its task id. An unconfirmed
// submission names the mode under "provider", while other errors name the configured service under
// "provider_label".
TEST(ClipSubmission, OutcomeRules) {
    using Behave = std::function<media::VideoResult(const DispatchCall&)>;
    struct Case {
        const char* name;
        Behave behave;
        Json expected;  // keys and values the record must hold afterwards
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"rendered", written,
         {{"status", "completed"}, {"task_id", "T1"}, {"url", "https://x/v.mp4"}},
         {"error", "provider_label", "provider"}},
        {"pending",
         [](const DispatchCall&) -> media::VideoResult {
             // The four arguments come back as message, task_id, remote_status and
             // elapsed_seconds; the last one stays a number.
             throw media::MediaPending("远端仍在生成", "T9", "RUNNING", 125);
         },
         {{"status", "waiting"}, {"task_id", "T9"}, {"remote_status", "RUNNING"}, {"elapsed_seconds", 125},
          {"provider", "ark"}, {"message", "远端仍在生成"}},
         {"error", "path"}},
        {"unconfirmed",
         [](const DispatchCall&) -> media::VideoResult { throw media::MediaSubmissionUnconfirmed("提交未确认"); },
         {{"status", "failed"}, {"provider", "ark"}, {"remote_status", "SUBMISSION_UNCONFIRMED"}, {"error", "提交未确认"}},
         {"provider_label", "path"}},
        {"media error",
         [](const DispatchCall&) -> media::VideoResult { throw media::MediaError("HTTP 500"); },
         {{"status", "failed"}, {"provider_label", "测试视频服务"}, {"error", "HTTP 500"}},
         {"provider", "path"}},
        {"other error",
         [](const DispatchCall&) -> media::VideoResult { throw std::runtime_error("磁盘已满"); },
         {{"status", "failed"}, {"provider_label", "测试视频服务"}, {"error", "磁盘已满"}},
         {"provider"}},
        // An error text in bytes that are not UTF-8 is stored as text: the list stays writable.
        {"error in bytes that are not UTF-8",
         [](const DispatchCall&) -> media::VideoResult { throw std::runtime_error("服务答复：\xFF\xFE"); },
         {{"status", "failed"}, {"error", "服务答复：\uFFFD\uFFFD"}},
         {"provider"}},
        // Whatever error type carries it, a key never reaches 06_video_jobs.json.
        {"error quoting a key",
         [](const DispatchCall&) -> media::VideoResult { throw std::runtime_error("服务拒绝：Qz7vClipKey5501 无效"); },
         {{"status", "failed"}, {"error", "服务拒绝：*** 无效"}},
         {"provider"}},
    };
    // Masking works on keys it has been told about, so the key is registered before the first
    // submit; the last row then finds *** in its place.
    redaction::remember_key("Qz7vClipKey5501");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun step;
        step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
            return c.behave(call);
        };
        // Episode 1, clip 3: this gives the id E01_C03, the prompt 第3段 and the file name
        // episode_001_E01_C03.mp4 expected below.
        step.done.push_back(StepRun::record(1, 3));
        // A field the submitter does not know has to survive whatever the outcome is.
        step.done[0]["custom"] = "kept";
        // The key exists but holds null, so the pending row shows that its text replaces a value
        // already there.
        step.done[0]["message"] = nullptr;
        ClipSubmitter submitter = step.submitter();
        const Json returned = submitter.submit(step.done[0]);
        // Compared after the call, so the returned copy must include the final changes to the
        // list's record and not an earlier state.
        EXPECT_EQ(returned, step.done[0]);
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(step.done[0][key], value) << key;
        for (const char* key : c.absent) EXPECT_FALSE(step.done[0].contains(key)) << key;
        EXPECT_EQ(step.done[0]["custom"], "kept");
        EXPECT_EQ(step.done[0]["prompt"], "第3段");
        // Serialising a string that is not valid UTF-8 throws. The row with the bytes FF FE passes
        // because each of them was stored as one U+FFFD; kept raw, a single error text would block
        // writing the whole list.
        EXPECT_NO_THROW(write_video_jobs(step.run->dir, step.done));
        ASSERT_EQ(step.calls().size(), 1u);
        const DispatchCall call = step.calls()[0];
        EXPECT_EQ(call.target, step.clips() / "episode_001_E01_C03.mp4");
        EXPECT_EQ(call.prompt, "第3段");
        EXPECT_EQ(call.duration, 8);
        EXPECT_EQ(call.dialogue, Json::array());
        // The service call may take long; made with the progress lock held, it would keep everyone
        // else who needs that lock waiting.
        EXPECT_TRUE(call.lock_was_free);
    }
}

// A clip is skipped when its record says "completed" and its file exists. The second record has
// the status but names a file that is not there, so it is rendered and checked again.
TEST(ClipSubmission, FinishedClipsAreSkippedAndMissingOnesRenderedAgain) {
    StepRun step("ark", "16:9");
    const fs::path existing = step.project.write("06_video_clips/old.mp4", "v");
    step.done = Json::array({StepRun::record(2, 1), StepRun::record(2, 2)});
    step.done[0]["status"] = "completed";
    step.done[0]["path"] = existing.string();
    step.done[1]["status"] = "completed";
    step.done[1]["path"] = (step.clips() / "gone.mp4").string();
    const Json before = step.done[0];
    // The check callback fails the test when called, which proves that a skipped clip is not
    // transcribed again either.
    ClipSubmitter submitter = step.submitter([](Json&, const models::VideoConfig&, std::mutex&) {
        ADD_FAILURE() << "no speech check for a skipped clip";
    });
    EXPECT_EQ(submitter.submit(step.done[0]), before);
    EXPECT_TRUE(step.calls().empty());

    bool checked = false;
    ClipSubmitter again = step.submitter([&](Json&, const models::VideoConfig&, std::mutex&) { checked = true; });
    again.submit(step.done[1]);
    ASSERT_EQ(step.calls().size(), 1u);
    // The new name comes from the record and the aspect ratio, not from the stored gone.mp4. 16:9
    // adds the suffix _16x9, whereas 9:16 clips elsewhere in these tests have none.
    EXPECT_EQ(step.calls()[0].target, step.clips() / "episode_002_E02_C02_16x9.mp4");
    EXPECT_EQ(step.done[1]["path"], (step.clips() / "episode_002_E02_C02_16x9.mp4").string());
    EXPECT_TRUE(checked);
}

// Slot numbers reach the service only in autodl_api mode. There the images a, b, c with the slots
// 4, 6 become [4, a], [6, b], and c is dropped for want of a slot. Ark ignores the slots and gets
// the plain list, as does autodl_api when the record has none.
TEST(ClipSubmission, ReferencesSlotsAndAudio) {
    struct Case {
        const char* mode;
        bool with_slots;
        Json expected;  // built from the names a, b, c below
    };
    const std::vector<Case> cases = {
        {"autodl_api", true, Json::array({Json::array({4, "a"}), Json::array({6, "b"})})},
        {"ark", true, Json::array({"a", "b", "c"})},
        {"autodl_api", false, Json::array({"a", "b", "c"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.with_slots ? " slots" : ""));
        StepRun step(c.mode);
        // A second folder outside the project. The files in it exist, so an entry that goes
        // missing below was dropped for its place and not for being absent.
        vantoro::testing::TempDir outside;
        const std::string a = step.project.write("04_asset_images/a.png", "a").string();
        const std::string b = step.project.write("04_asset_images/b.png", "b").string();
        const std::string cc = step.project.write("04_asset_images/c.png", "c").string();
        const std::string far = outside.write("x.png", "x").string();
        const std::string voice = step.project.write("04_voice_refs/v.wav", "w").string();
        const Json configured = Json::array({Json::array({0, voice})});
        step.run->cfg.video.audio_references = configured;

        Json first = StepRun::record(1, 1);
        first["reference_images"] = Json::array({a, b, cc, far});
        if (c.with_slots) first["reference_slots"] = Json::array({4, 6});
        first["audio_slots"] = Json::array({Json::array({2, voice}), Json::array({3, far})});
        first["dialogue"] = Json::array({{{"line", "你好"}}});
        Json second = StepRun::record(1, 2);
        step.done = Json::array({first, second});
        ClipSubmitter submitter = step.submitter();
        submitter.submit(step.done[0], step.clips() / "prev.mp4");
        submitter.submit(step.done[1]);

        const auto calls = step.calls();
        ASSERT_EQ(calls.size(), 2u);
        Json expected = c.expected;
        // The table can't hold real paths because every case has its own temporary project, so the
        // letters are replaced here, either as bare entries or as the second half of a [slot,
        // name] pair.
        for (Json& entry : expected) {
            Json& name = entry.is_array() ? entry[1] : entry;
            name = name == "a" ? a : name == "b" ? b : cc;
        }
        EXPECT_EQ(calls[0].references, expected);
        // The clip's own audio_slots take the place of the configured list instead of being added
        // to it: slot 0 is gone, slot 2 is passed on, and slot 3 is dropped because its file lies
        // outside the project.
        EXPECT_EQ(calls[0].config.audio_references, Json::array({Json::array({2, voice})}));
        EXPECT_EQ(calls[0].previous, step.clips() / "prev.mp4");
        EXPECT_EQ(calls[0].dialogue, first["dialogue"]);
        // The next clip and the project keep the configured voices.
        EXPECT_EQ(calls[1].config.audio_references, configured);
        EXPECT_EQ(calls[1].references, Json::array());
        EXPECT_EQ(calls[1].previous, std::nullopt);
        // The per-clip voices must go into a copy of the configuration. Written into the shared
        // one, the first clip's voice would also be sent with the second clip, which has no
        // audio_slots of its own.
        EXPECT_EQ(step.run->cfg.video.audio_references, configured);
    }
}

TEST(ClipSubmission, StopsOfOneClipAndOfTheRun) {
    StepRun step;
    step.behave = [](const DispatchCall&, const media::CancelCheck& cancelled, const generation::ProgressCallback&)
        -> media::VideoResult {
        // The cancel check has to answer true for a clip stop as well as for a run stop. If it did
        // not, the MediaError below would turn the record into "failed" and the assertions would
        // show it.
        if (cancelled()) throw media::MediaCancelled("已停止");
        throw media::MediaError("不应到这里");
    };
    step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2)});
    ClipSubmitter submitter = step.submitter();

    // The clip's own stop file: this clip is cancelled, the file is gone.
    ASSERT_TRUE(pipeline::request_clip_stop(step.run->dir, 1, "E01_C01"));
    submitter.submit(step.done[0]);
    EXPECT_EQ(step.done[0]["status"], "cancelled");
    EXPECT_EQ(step.done[0]["message"], CLIP_STOPPED_MESSAGE);
    // The stop file is used up by the clip it stopped; left behind, it would cancel the clip again
    // on its next submit.
    EXPECT_FALSE(pipeline::is_clip_stop_requested(step.run->dir, 1, "E01_C01"));

    // A stop of the whole run noticed by the service: the stop error, record untouched.
    step.behave = [&](const DispatchCall&, const media::CancelCheck& cancelled, const generation::ProgressCallback&)
        -> media::VideoResult {
        // Raised from inside the service call, because a signal set earlier would end submit
        // before the service is reached. The same MediaCancelled now has to surface as
        // PipelineCancelled.
        pipeline::request_stop(step.run->dir);
        if (cancelled()) throw media::MediaCancelled("已停止");
        return {};
    };
    const Json before = step.done[1];
    EXPECT_THROW(submitter.submit(step.done[1]), pipeline::PipelineCancelled);
    // An unchanged record lets a later run take up the clip as if this attempt had not happened.
    EXPECT_EQ(step.done[1], before);

    // Asked to stop before the call: no service call at all.
    const std::size_t calls = step.calls().size();
    // The signal raised within the previous service call still stands, so no new request is
    // needed.
    EXPECT_THROW(submitter.submit(step.done[1]), pipeline::PipelineCancelled);
    EXPECT_EQ(step.calls().size(), calls);
}

// Clip id and episode number form the file name, so without usable values there is no target to
// render to. Submit then throws to its caller instead of storing a "failed" status, and does so
// before the service is called.
TEST(ClipSubmission, UnreadableOrUnsafeClipIdsNameNoFile) {
    StepRun step;
    for (Json id : {Json("../../x"), Json("E01_C01/.."), Json(nullptr)}) {
        Json item = StepRun::record(1, 1);
        item["clip_id"] = id;
        EXPECT_THROW(step.submitter().submit(item), std::invalid_argument) << id;
    }
    Json no_episode = StepRun::record(1, 1);
    no_episode.erase("episode");
    EXPECT_THROW(step.submitter().submit(no_episode), std::invalid_argument);
    EXPECT_TRUE(step.calls().empty());
}

TEST(ClipSubmission, ProgressEventsRewriteTheListAndReport) {
    StepRun step("autodl_api");
    // A value no clip event would produce by itself; finding it again in the status file shows
    // that reporting a clip leaves the job's overall progress alone.
    pipeline::REGISTRY.update(step.run->job.id, {{"progress", 91.5}});
    Json seen_in_file;
    step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback& progress) {
        // The elapsed time arrives as the text "125". It is stored as the number 125 and shown as
        // 2分5秒 (2 × 60 + 5), and the task id is cut to its first eight characters.
        progress(Json{{"task_id", "abcdefghijkl"}, {"status", "RUNNING"}, {"elapsed_seconds", "125"}});
        // Read while the service is still working, so the list must have been written by the
        // progress event and not by the end of the submit.
        seen_in_file = storage::read_json(step.run->dir / VIDEO_JOBS_FILE);
        return written(call);
    };
    step.done = Json::array({StepRun::record(3, 2), StepRun::record(3, 3)});
    step.submitter().submit(step.done[0]);
    ASSERT_TRUE(seen_in_file.is_array());
    // The event concerns one clip, but the file must hold the whole list, or the other clip's
    // record would be lost.
    ASSERT_EQ(seen_in_file.size(), 2u);
    EXPECT_EQ(seen_in_file[0]["status"], "running");
    EXPECT_EQ(seen_in_file[0]["provider"], "autodl_api");
    EXPECT_EQ(seen_in_file[0]["elapsed_seconds"], 125);
    const Json status = step.status_file();
    EXPECT_EQ(status["message"], "第3集 E03_C02 · RUNNING · 已等待 2分5秒 · 任务 abcdefgh");
    EXPECT_EQ(status["progress"], 91.5);
    EXPECT_EQ(step.done[0]["status"], "completed");

    // A stop asked meanwhile surfaces from the report as the run's stop.
    pipeline::request_stop(step.run->dir);
    step.done[1]["status"] = "pending";
    step.behave = [&](const DispatchCall&, const media::CancelCheck&, const generation::ProgressCallback& progress) {
        pipeline::clear_stop_signal(step.run->dir);
        pipeline::request_stop(step.run->dir);
        // Even an event without fields leads to a report, and the report is where the new stop is
        // noticed.
        progress(Json::object());
        return media::VideoResult();
    };
    // A standing signal would end submit at its start. It is cleared here so that the service is
    // reached, and the stop that counts is raised in there.
    pipeline::clear_stop_signal(step.run->dir);
    EXPECT_THROW(step.submitter().submit(step.done[1]), pipeline::PipelineCancelled);
}

TEST(ClipSubmission, MetasoClipsAreNormalised) {
    namespace fx = media::fixtures;
    {
        StepRun step("metaso_h3", "9:16");
        step.behave = [](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
            // A 320x240 source needs both scaling and cropping. To cover 540x960 it grows by the
            // larger factor, 960 / 240 = 4, to 1280x960, and the width is then cut to 540.
            fx::make_clip(call.target, 1.0, "320x240");
            return media::make_video_result("metaso_h3", call.target.string(), "M1");
        };
        step.done = Json::array({StepRun::record(1, 1)});
        step.submitter().submit(step.done[0]);
        ASSERT_EQ(step.done[0]["status"], "completed") << step.done[0].dump();
        const Json probe = fx::probe(step.clips() / "episode_001_E01_C01.mp4");
        const Json* video = fx::stream_of(probe, "video");
        const Json* audio = fx::stream_of(probe, "audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ((*video)["width"], 540);
        EXPECT_EQ((*video)["height"], 960);
        // ffprobe prints the frame rate and the sample rate as strings, but width, height and
        // channel count as numbers.
        EXPECT_EQ((*video)["r_frame_rate"], "15/1");
        EXPECT_EQ((*audio)["sample_rate"], "22050");
        EXPECT_EQ((*audio)["channels"], 1);
        // The re-encode goes to a neighbouring file first, and nothing of it may remain once the
        // clip is replaced.
        EXPECT_FALSE(fs::exists(step.clips() / "episode_001_E01_C01.normalized.mp4"));
    }
    {
        fx::StandIns bin;
        bin.add("ffmpeg", "i=0; while [ $i -lt 100 ]; do printf '0123456789' >&2; i=$((i+1)); done; printf 'END' >&2; exit 1");
        StepRun step("metaso_h3", "16:9");
        step.done = Json::array({StepRun::record(1, 1)});
        step.submitter().submit(step.done[0]);
        EXPECT_EQ(step.done[0]["status"], "failed");
        EXPECT_EQ(step.done[0]["provider_label"], "测试视频服务");
        const std::string error = step.done[0]["error"];
        ASSERT_TRUE(error.starts_with("H3 片段格式统一失败："));
        const std::string rest = error.substr(std::string("H3 片段格式统一失败：").size());
        // Only the end of the output is kept, where the last messages stand: 297 digits plus END
        // make 300.
        EXPECT_EQ(rest.size(), 300u);
        EXPECT_TRUE(rest.ends_with("789END"));
        // The rendered clip stays as the service left it; the path is not recorded.
        EXPECT_EQ(vantoro::testing::read_file(step.clips() / "episode_001_E01_C01_16x9.mp4"), "clip");
        EXPECT_FALSE(step.done[0].contains("path"));
        const auto runs = bin.runs();
        ASSERT_EQ(runs.size(), 1u);
        // With "increase" the picture covers the 960x540 frame completely, so the crop removes the
        // overhang and leaves no bars.
        EXPECT_NE(std::find(runs[0].begin(), runs[0].end(),
                            "scale=960:540:force_original_aspect_ratio=increase,crop=960:540,fps=15"),
                  runs[0].end());
    }
}

// The finished task record learns the normalised size before the clip is
// replaced: the normalised clip is adopted by a later run and not re-encoded.
TEST(ClipSubmission, ANormalisedMetasoClipIsAdoptedAndNotEncodedAgain) {
    namespace fx = media::fixtures;
    StepRun step("metaso_h3", "9:16");
    const fs::path target = step.clips() / "episode_001_E01_C01.mp4";
    const media::TaskRecord record(media::task_record_path(target, ".metaso.task.json"), "MetaSo H3", "f");
    step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
        // Adopting comes first, as a finished record means the clip is already there. On the first
        // run there is none, so the clip is made and then marked, in this order because the record
        // describes the file in place.
        if (const auto finished = record.adopt(call.target))
            return media::make_video_result("metaso_h3", call.target.string(), finished->first);
        fx::make_clip(call.target, 1.0, "320x240");
        record.mark_downloaded("M1", call.target);
        return media::make_video_result("metaso_h3", call.target.string(), "M1");
    };
    step.done = Json::array({StepRun::record(1, 1)});
    step.submitter().submit(step.done[0]);
    ASSERT_EQ(step.done[0]["status"], "completed") << step.done[0].dump();
    const std::string normalised = vantoro::testing::read_file(target);
    EXPECT_TRUE(media::clip_was_rewritten(target, media::METASO_RECORD_SUFFIX));

    // The run ended before the list write: the next one adopts the normalised clip as it is.
    fx::StandIns bin;
    // Any attempt to encode would now fail the clip, and the empty list of runs below shows that
    // none was started.
    bin.add("ffmpeg", "exit 1");
    // A fresh record without a finished path, so submit asks the service again instead of skipping
    // the clip.
    step.done = Json::array({StepRun::record(1, 1)});
    step.submitter().submit(step.done[0]);
    EXPECT_EQ(step.done[0]["status"], "completed") << step.done[0].dump();
    EXPECT_EQ(step.done[0]["task_id"], "M1");
    EXPECT_EQ(vantoro::testing::read_file(target), normalised);
    EXPECT_TRUE(bin.runs().empty());
}

// The re-encode is noted only in the Metaso record: a finished record of
// another mode beside the same clip keeps its content and never takes the
// re-encoded file for its own clip.
TEST(ClipSubmission, TheReencodeChangesOnlyTheMetasoRecord) {
    namespace fx = media::fixtures;
    StepRun step("metaso_h3", "9:16");
    const fs::path target = step.clips() / "episode_001_E01_C01.mp4";
    const media::TaskRecord metaso(media::task_record_path(target, media::METASO_RECORD_SUFFIX), "MetaSo H3", "f");
    const media::TaskRecord ark(media::task_record_path(target, ".ark.task.json"), "Seedance", "g");
    std::string ark_before;
    step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
        fx::make_clip(call.target, 1.0, "320x240");
        metaso.mark_downloaded("M1", call.target);
        // An Ark record of the same size beside it, as a crash of an earlier Ark run leaves one.
        ark.mark_downloaded("A1", call.target);
        // Taken after the Ark record was marked and before submit re-encodes the clip, so a later
        // difference could only come from the re-encode.
        ark_before = vantoro::testing::read_file(ark.path());
        return media::make_video_result("metaso_h3", call.target.string(), "M1");
    };
    step.done = Json::array({StepRun::record(1, 1)});
    step.submitter().submit(step.done[0]);
    ASSERT_EQ(step.done[0]["status"], "completed") << step.done[0].dump();

    EXPECT_EQ(vantoro::testing::read_file(ark.path()), ark_before);
    // The Ark record still describes the clip before the re-encode, which no longer matches the
    // file.
    EXPECT_FALSE(ark.adopt(target));
    EXPECT_FALSE(media::clip_was_rewritten(target, ".ark.task.json"));
    ASSERT_TRUE(metaso.adopt(target));
    EXPECT_EQ(metaso.adopt(target)->first, "M1");
    EXPECT_TRUE(media::clip_was_rewritten(target, media::METASO_RECORD_SUFFIX));
}

TEST(ClipSubmission, SpeechCheckAfterTheRender) {
    // A mismatch sends the clip back to "pending" with the clip and its task
    // sidecars archived; the recogniser runs without the progress lock.
    struct Recogniser : asr_check::Recogniser {
        std::mutex* lock = nullptr;
        bool lock_free = false;
        Json transcribe(const fs::path&) override {
            // try_lock answers without waiting, and the lock is given back at once so that the
            // submitter can still take it.
            lock_free = lock->try_lock();
            if (lock_free) lock->unlock();
            // Sounds the same as the scripted 担架来了 but differs in the first two of four
            // characters, which counts as a mismatch.
            return Json::parse(R"([{"start":0,"end":1,"text":"单价来了"}])");
        }
    };
    StepRun step;
    step.run->cfg.video.asr_check = true;
    // With a limit of 1 the first mismatch still sends the clip back: asr_attempts becomes 1 and
    // the status "pending".
    step.run->cfg.video.asr_max_attempts = 1;
    auto recogniser = std::make_shared<Recogniser>();
    recogniser->lock = &step.progress_lock;
    const auto previous = asr_check::set_recogniser_loader([&](const std::string&) { return recogniser; });
    step.project.write("06_video_clips/episode_001_E01_C01.ark_task.json", "{}");
    step.done = Json::array({StepRun::record(1, 1)});
    step.done[0]["dialogue"] = Json::parse(R"([{"speaker":"甲","line":"担架来了"}])");
    step.submitter().submit(step.done[0]);
    // The loader is shared by the whole process and the lambda refers to a local variable, so the
    // previous one is put back before the test ends.
    asr_check::set_recogniser_loader(previous);

    EXPECT_TRUE(recogniser->lock_free);
    EXPECT_EQ(step.done[0]["status"], "pending");
    EXPECT_EQ(step.done[0]["asr_check"], "mismatch");
    EXPECT_EQ(step.done[0]["asr_attempts"], 1);
    // Without path and task id the next run has nothing to take up and must render the clip anew.
    EXPECT_FALSE(step.done[0].contains("path"));
    EXPECT_FALSE(step.done[0].contains("task_id"));
    EXPECT_TRUE(fs::exists(step.clips() / "asr_rejected/episode_001_E01_C01.asr_rejected.mp4"));
    EXPECT_TRUE(fs::exists(step.clips() / "asr_rejected/episode_001_E01_C01.ark_task.asr_rejected.json"));
    EXPECT_FALSE(fs::exists(step.clips() / "episode_001_E01_C01.ark_task.json"));

    // An error of the check itself fails the clip but keeps the render's path.
    StepRun other;
    other.done = Json::array({StepRun::record(1, 1)});
    other.submitter([](Json&, const models::VideoConfig&, std::mutex&) { throw std::runtime_error("检查出错"); })
        .submit(other.done[0]);
    EXPECT_EQ(other.done[0]["status"], "failed");
    EXPECT_EQ(other.done[0]["error"], "检查出错");
    // The path is recorded before the check runs, unlike after a failed re-encode, where the
    // record gets none.
    EXPECT_EQ(other.done[0]["path"], (other.clips() / "episode_001_E01_C01.mp4").string());
}

}  // namespace
}  // namespace vantoro::video_jobs
