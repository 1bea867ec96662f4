/*
 * Drives the render queue over lists of clip records and checks the order of submission, the
 * hand-on of each finished clip to the next in its chain, and what the job list and status file
 * say on the way. Some tests use a fake submit with chosen outcomes; others send the real
 * submitter through a replaceable dispatch function, once with the real client against a stub
 * service. The thread-heavy tests count calls in flight, or read the list from disk while workers
 * write it. The last test covers thumbnails on their own, apart from the queue.
 */
#include "app/json.h"
#include "app/video_jobs/render_queue.h"

#include "app/generation/video.h"
#include "app/media/errors.h"
#include "app/media/task_record.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/video_jobs/clip_cover.h"
#include "app/video_jobs/episode_handover.h"
#include "tests/app/media/media_fixtures.h"
#include "tests/app/video_jobs/step_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_video_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace vantoro::video_jobs {
namespace {

using testing::DispatchCall;
using testing::StepRun;
namespace fs = std::filesystem;

// The queue takes the positions to render apart from the list, so choosing every index means the
// whole list is in the pass.
std::vector<std::size_t> all_positions(const Json& done) {
    std::vector<std::size_t> positions(done.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    return positions;
}

// Runs the whole queue through `submitter`, with covers and seam measurement left out.
void render_through(StepRun& step, ClipSubmitter& submitter) {
    RenderQueueOptions options;
    // Most dispatch functions here write plain text instead of a playable clip, so anything that
    // would decode the file is replaced.
    options.sync_cover = [](const Json&) {};
    options.join_difference = [](const fs::path&, const fs::path&) { return 0.0; };
    _render_video_queue(
        *step.run, step.done, all_positions(step.done),
        [&](Json& item, const std::optional<fs::path>& previous) { return submitter.submit(item, previous); },
        [](long long, const Json&) {}, step.progress_lock, options);
}

// Runs the queue with a fake submit that answers the status given per clip id
// (default "completed" with a path) and records the previous clip it was handed.
struct FakeQueue {
    StepRun& step;
    std::map<std::string, std::string> outcome;
    // Submit may run on several workers at once, so the lists it appends to are filled under this
    // lock.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> submitted;  // (clip id, previous clip or "-")
    std::vector<long long> composed;
    std::vector<std::string> status_seen;  // status.json's message when each clip is submitted
    RenderQueueOptions options;

    explicit FakeQueue(StepRun& s) : step(s) {
        options.join_difference = [](const fs::path&, const fs::path&) { return 12.5; };
        options.sync_cover = [](const Json&) {};
    }

    void run() {
        SubmitClip submit = [this](Json& item, const std::optional<fs::path>& previous) {
            const std::string id = item["clip_id"];
            {
                std::lock_guard guard(lock);
                submitted.emplace_back(id, previous ? previous->filename().string() : "-");
                // Read from inside submit, so it shows what the queue had reported before this
                // clip began. Without a status object the entry is an empty string.
                const Json status = storage::read_json(step.run->dir / "status.json");
                status_seen.push_back(status.is_object() ? status.value("message", "") : "");
            }
            // A changed copy is returned and the item itself is left alone, so a status seen later
            // in step.done got there because the queue stored the answer.
            Json returned = item;
            const std::string state = outcome.count(id) ? outcome[id] : "completed";
            returned["status"] = state;
            if (state == "completed") {
                // The file is named after the clip id alone, which is why the expected previous
                // clips read "E01_C01.mp4". Other outcomes leave no path and no file.
                returned["path"] = (step.clips() / (id + ".mp4")).string();
                vantoro::testing::write_file(returned["path"].get<std::string>(), "clip");
            }
            return returned;
        };
        ComposeIfReady compose = [this](long long episode, const Json&) { composed.push_back(episode); };
        _render_video_queue(*step.run, step.done, all_positions(step.done), submit, compose, step.progress_lock,
                            options);
    }
};

TEST(RenderQueue, ChainsHandOnThePreviousClipAndEndAtAFailure) {
    // With one worker the chains run one after another, so the submissions can be compared as an
    // exact sequence.
    StepRun step("ark", "9:16", 1);
    step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2, true), StepRun::record(1, 3, true),
                             StepRun::record(2, 1), StepRun::record(2, 2, true), StepRun::record(2, 3, true),
                             StepRun::record(3, 1), StepRun::record(3, 2, true)});
    step.done[4]["status"] = "cancelled";  // stopped before the pass: E02_C03 starts a chain of its own
    FakeQueue queue(step);
    // Four of the eight clips complete: E01_C01 and all three of episode 2. E01_C02 fails, E03_C01
    // waits, and the two clips behind them are never submitted.
    queue.outcome = {{"E01_C02", "failed"}, {"E03_C01", "waiting"}};
    queue.run();

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"E01_C01", "-"}, {"E01_C02", "E01_C01.mp4"},  // fails: E01_C03 is left for a later run
        {"E02_C01", "-"}, {"E02_C02", "E02_C01.mp4"},
        {"E02_C03", "-"},
        {"E03_C01", "-"},  // waiting: E03_C02 is left for a later run
    };
    EXPECT_EQ(queue.submitted, expected);

    // The seam is measured only for a completed clip that was handed a previous one. E02_C01 had
    // none and E01_C02 failed, so neither has a value.
    EXPECT_FALSE(step.done[3].contains("join_frame_diff"));
    EXPECT_EQ(step.done[4]["join_frame_diff"], 12.5);
    EXPECT_FALSE(step.done[1].contains("join_frame_diff"));
    // A clip behind a failed or waiting one keeps its old status and is not marked failed itself,
    // so a later run can still take it up.
    EXPECT_EQ(step.done[2]["status"], "pending");
    EXPECT_EQ(step.done[7]["status"], "pending");
    // The compose callback ran once per submitted clip, six times here, and also after the failure
    // and the waiting answer.
    EXPECT_EQ(queue.composed, (std::vector<long long>{1, 1, 2, 2, 2, 3}));
    // Each report is seen by the next clip.
    EXPECT_EQ(queue.status_seen.front(), "开始处理第1集 E01_C01，共 8 个片段");
    EXPECT_EQ(queue.status_seen[1], "已完成本轮 1/8 个片段（1 路并发）");
    const Json status = step.status_file();
    EXPECT_EQ(status["message"], "本轮完成 4/8 个片段（1 路并发）");
    // The closing progress is 98 with only half the clips completed, so it must not be read as the
    // share of finished clips.
    EXPECT_EQ(status["progress"], 98.0);
    // The last write has to hold everything the pass changed in memory, seam values included.
    EXPECT_EQ(storage::read_json(step.run->dir / VIDEO_JOBS_FILE), step.done);
}

TEST(RenderQueue, WaitingReportsAndSeamWarnings) {
    StepRun step("ark", "9:16", 1);
    step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2, true), StepRun::record(1, 3, true),
                             StepRun::record(2, 1), StepRun::record(3, 1)});
    FakeQueue queue(step);
    queue.outcome = {{"E02_C01", "waiting"}};
    queue.options.join_difference = [](const fs::path&, const fs::path& current) -> double {
        // The error is thrown for the second clip's seam only. It must end up as a warning on that
        // record and must not turn a finished clip into a failed one.
        if (current.filename() == "E01_C02.mp4") throw media::MediaError("无法读取片段边界画面，已停止后续视频提交");
        return 3.25;
    };
    queue.run();
    EXPECT_EQ(step.done[1]["join_frame_warning"], "无法读取片段边界画面，已停止后续视频提交");
    EXPECT_EQ(step.done[1]["status"], "completed");
    EXPECT_EQ(step.done[2]["join_frame_diff"], 3.25);
    // Asserted, not merely expected, because the next lines index into the list.
    ASSERT_EQ(queue.submitted.size(), 5u);
    EXPECT_EQ(queue.submitted[2].second, "E01_C02.mp4");  // the next clip still continues from it
    // The waiting clip is the fourth submission, so its report is what the fifth one finds.
    EXPECT_EQ(queue.status_seen[4], "远端任务仍在运行，稍后可继续查询");
}

TEST(RenderQueue, EmptyAndCompletePasses) {
    {
        StepRun step;
        FakeQueue queue(step);
        queue.run();
        EXPECT_TRUE(queue.submitted.empty());
        // With no chains at all the reported worker count is still 1.
        EXPECT_EQ(step.status_file()["message"], "本轮完成 0/0 个片段（1 路并发）");
    }
    {
        StepRun step;
        step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2)});
        // Clips that are already completed still go through submit and the compose callback; only
        // the opening message is left out, since there is nothing to start.
        for (Json& r : step.done) r["status"] = "completed";
        FakeQueue queue(step);
        queue.run();
        EXPECT_EQ(queue.status_seen.front(), "");  // no opening message
        EXPECT_EQ(queue.composed.size(), 2u);
        EXPECT_EQ(step.status_file()["message"], "本轮完成 2/2 个片段（2 路并发）");
    }
}

TEST(RenderQueue, TheDispatcherSeesAtMostTheWorkerCountAtOnceAndReachesIt) {
    struct Case {
        int concurrency;
        int chains;
        int expected;
    };
    // The count is the configured number held between 1 and 16, and never more than the chains: 8
    // with 5 chains gives 5, 8 with 20 gives 8, 32 with 40 gives 16, and 0 with 3 gives 1.
    for (const Case c : {Case{8, 5, 5}, Case{8, 20, 8}, Case{32, 40, 16}, Case{0, 3, 1}}) {
        SCOPED_TRACE(std::to_string(c.concurrency) + "/" + std::to_string(c.chains));
        StepRun step("ark", "9:16", 4);
        // Replaces the concurrency passed to the constructor just above.
        step.run->cfg.video.concurrency = c.concurrency;
        // These records do not continue from one another, so every clip is a chain of its own and
        // the number of clips equals the number of chains.
        for (int i = 1; i <= c.chains; ++i) step.done.push_back(StepRun::record(1, i));
        std::mutex m;
        std::condition_variable cv;
        int in_flight = 0, most = 0;
        // Once set, it stays set, so later calls pass straight through the wait. If the expected
        // number is never reached, the wait runs out and the check after the pass fails instead of
        // the test hanging.
        bool reached = false;
        step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
            std::unique_lock lock(m);
            most = std::max(most, ++in_flight);
            if (in_flight == c.expected) reached = true;
            cv.notify_all();
            // Hold the first calls until the expected number run at once.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return reached; });
            --in_flight;
            // The file is written outside the lock, so the calls are not forced into single file
            // by the counting.
            lock.unlock();
            vantoro::testing::write_file(call.target, "clip");
            return media::make_video_result("ark", call.target.string());
        };
        ClipSubmitter submitter = step.submitter([](Json&, const models::VideoConfig&, std::mutex&) {});
        RenderQueueOptions options;
        options.sync_cover = [](const Json&) {};
        _render_video_queue(
            *step.run, step.done, all_positions(step.done),
            [&](Json& item, const std::optional<fs::path>& previous) { return submitter.submit(item, previous); },
            [](long long, const Json&) {}, step.progress_lock, options);
        EXPECT_TRUE(reached);
        EXPECT_EQ(most, c.expected);
        EXPECT_EQ(step.status_file()["message"],
                  "本轮完成 " + std::to_string(c.chains) + "/" + std::to_string(c.chains) + " 个片段（" +
                      std::to_string(c.expected) + " 路并发）");
    }
}

TEST(RenderQueue, SixteenWorkersNeverLeaveTheListPartial) {
    StepRun step("autodl_api", "9:16", 16);
    constexpr int clips = 240;
    // Integer division spreads the clips unevenly: 1 to 19 fall in episode 1, 20 to 39 in episode
    // 2, and so on, until clip 240 is alone in episode 13. The handover therefore meets episodes
    // of 19, 20 and 1 clips.
    for (int i = 1; i <= clips; ++i) step.done.push_back(StepRun::record(1 + i / 20, i));
    step.behave = [](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback& progress) {
        // Reports a running task before the file exists, so progress from some workers mixes with
        // finished results from others.
        progress(Json{{"task_id", "t"}, {"status", "RUNNING"}});
        vantoro::testing::write_file(call.target, "clip");
        return media::make_video_result("autodl_api", call.target.string(), "t");
    };
    ClipSubmitter submitter = step.submitter([](Json&, const models::VideoConfig&, std::mutex&) {});
    std::atomic<bool> running{true};
    std::atomic<int> reads{0}, bad{0};
    // Reads the list over and over while the workers run. Whatever moment it hits, the file must
    // parse, hold all 240 records and give each an id and a prompt; a half-written file would be
    // counted as bad.
    std::thread reader([&] {
        const fs::path file = step.run->dir / VIDEO_JOBS_FILE;
        while (running) {
            // The overload with an error code does not throw on a file system error. This call is
            // outside the try block, and an exception leaving the thread would end the whole
            // program.
            std::error_code ec;
            // Before the first write there is no file, which counts neither as bad nor as a read.
            if (!fs::exists(file, ec)) continue;
            try {
                const Json list = storage::read_json(file);
                if (!list.is_array() || list.size() != clips) ++bad;
                for (const Json& r : list)
                    if (!r.is_object() || !r.contains("clip_id") || !r.contains("prompt")) ++bad;
            } catch (const std::exception&) {
                ++bad;
            }
            ++reads;
        }
    });
    RenderQueueOptions options;
    options.sync_cover = [](const Json&) {};
    EpisodeHandover::EpisodeIndices episodes;
    std::atomic<int> assembled{0};
    {
        // Positions are added in ascending order, so clips keep their list order within an
        // episode.
        std::map<long long, std::vector<std::size_t>> by_episode;
        for (std::size_t i = 0; i < step.done.size(); ++i) by_episode[step.done[i]["episode"]].push_back(i);
        for (auto& [episode, indices] : by_episode) episodes.emplace_back(episode, indices);
    }
    // Called after a clip is done, the handover has to recognise the moment an episode is
    // complete. Counting the assemblies catches both an episode handed over twice and one
    // forgotten.
    EpisodeHandover handover(episodes, [&](long long, const Json&) { ++assembled; });
    _render_video_queue(
        *step.run, step.done, all_positions(step.done),
        [&](Json& item, const std::optional<fs::path>& previous) { return submitter.submit(item, previous); },
        [&](long long episode, const Json& done) { handover.compose_if_ready(episode, done); }, step.progress_lock,
        options);
    // Order matters here: waiting first lets assemblies still under way be counted, then the flag
    // ends the reader's loop, and the join must come before the locals it captured go away.
    handover.wait();
    running = false;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // Without at least one read, a bad count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(assembled.load(), static_cast<int>(episodes.size()));  // each episode handed over once
    const Json final_list = storage::read_json(step.run->dir / VIDEO_JOBS_FILE);
    ASSERT_EQ(final_list.size(), static_cast<std::size_t>(clips));
    for (const Json& r : final_list) EXPECT_EQ(r["status"], "completed");
}

// The client leaves its task record in the finished state after the download;
// the pass removes it only once 06_video_jobs.json says "completed", and a
// clip the list already holds as completed loses a leftover finished record.
TEST(RenderQueue, AFinishedTaskRecordGoesOnlyAfterTheListSaysCompleted) {
    StepRun step("ark", "9:16", 1);
    // Neither clip continues from the other, so the finished second one is a chain by itself and
    // its leftover record is handled apart from the first.
    step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2)});
    const fs::path first = step.clips() / "episode_001_E01_C01.mp4";
    const fs::path second = step.clips() / "episode_001_E01_C02.mp4";
    const fs::path first_record = media::task_record_path(first, ".ark.task.json");
    const fs::path second_record = media::task_record_path(second, ".ark.task.json");
    // The second clip is done already; a finished record of it was left behind,
    // beside a record of another mode that is still in flight.
    media::fixtures::make_clip(second);
    step.done[1]["status"] = "completed";
    step.done[1]["path"] = second.string();
    Json leftover = {{"task_id", "old"}, {"input_fingerprint", "f"}};
    // The record gets its finished state only after the clip file exists, here and in the dispatch
    // function below.
    media::add_finished_state(leftover, second);
    storage::write_text(second_record, json::dump_line(leftover));
    const fs::path in_flight = media::task_record_path(second, ".task.json");
    storage::write_text(in_flight, R"({"task_id": "t9", "input_fingerprint": "f", "state": "submitted"})");
    // Saved before the pass so that the callback below finds a list on disk that still says
    // "pending" for the first clip.
    storage::write_json(step.run->dir / VIDEO_JOBS_FILE, step.done);

    step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
        media::fixtures::make_clip(call.target);
        Json record = {{"task_id", "T1"}, {"input_fingerprint", "f"}};
        media::add_finished_state(record, call.target);
        // Leaves the record beside the clip as the client would, because this dispatch function
        // replaces the client.
        storage::write_text(first_record, json::dump_line(record));
        return media::make_video_result("ark", call.target.string(), "T1", "https://x/v.mp4");
    };
    // Proves that the callback ran; the two expectations inside it would otherwise be skipped
    // unnoticed.
    bool checked = false;
    ClipSubmitter submitter = step.submitter([&](Json&, const models::VideoConfig&, std::mutex&) {
        // The speech check runs before the list write: the record must still be there.
        checked = true;
        EXPECT_TRUE(fs::exists(first_record));
        EXPECT_EQ(storage::read_json(step.run->dir / VIDEO_JOBS_FILE)[0]["status"], "pending");
    });
    render_through(step, submitter);
    EXPECT_TRUE(checked);
    const Json list = storage::read_json(step.run->dir / VIDEO_JOBS_FILE);
    EXPECT_EQ(list[0]["status"], "completed");
    EXPECT_FALSE(fs::exists(first_record));
    EXPECT_FALSE(fs::exists(second_record));
    EXPECT_TRUE(fs::exists(in_flight));  // not finished: not the pass's to remove
    // Only the first clip was dispatched. The second was accepted from its record and its existing
    // file.
    EXPECT_EQ(step.calls().size(), 1u);
}

// A clip paid for whose file is gone, and which its task no longer offers,
// stops only that clip, with the message naming its record; the other clips
// are made, and nothing is bought twice.
TEST(RenderQueue, APaidClipWhoseFileIsGoneStopsOnlyThatClip) {
    vantoro::testing::ScopedFakeClock fake;
    vantoro::testing::StubVideoService stub(vantoro::testing::VideoProtocol::ark);
    StepRun step("ark", "9:16", 1);
    step.done = Json::array({StepRun::record(1, 1), StepRun::record(1, 2)});
    // A copy is pointed at the stub and captured by the dispatch function, so the step's own
    // configuration keeps its values.
    models::VideoConfig config = step.run->cfg.video;
    config.base_url = stub.base_url();
    config.api_key = "sk-test";
    const fs::path first = step.clips() / "episode_001_E01_C01.mp4";
    // Buys the first clip outside the pass, with the prompt and target the pass will use, so that
    // a task record for it is already there. Deleting the file and answering 404 for the video
    // then leaves a paid task with nothing to fetch.
    ASSERT_EQ(generation::generate_video(config, step.done[0]["prompt"].get<std::string>(), 8, first)["task_id"], "task-1");
    fs::remove(first);
    stub.set_video("task-1", vantoro::testing::StubReply::text("gone", 404));

    step.behave = [&](const DispatchCall& call, const media::CancelCheck& cancelled, const generation::ProgressCallback&) {
        // Calls the real client, so the failure below is the client's own and not one made up by
        // the test.
        return generation::generate_video(config, call.prompt, call.duration, call.target, {}, cancelled);
    };
    ClipSubmitter submitter = step.submitter([](Json&, const models::VideoConfig&, std::mutex&) {});
    render_through(step, submitter);

    const Json list = storage::read_json(step.run->dir / VIDEO_JOBS_FILE);
    EXPECT_EQ(list[0]["status"], "failed");
    EXPECT_NE(list[0].value("error", "").find("任务记录：episode_001_E01_C01.ark.task.json"), std::string::npos)
        << list[0].dump();
    // The record must outlive the failure: it is the trace of the paid task, and the error message
    // refers to it by name.
    EXPECT_TRUE(fs::exists(media::task_record_path(first, ".ark.task.json")));
    EXPECT_EQ(list[1]["status"], "completed");
    EXPECT_EQ(list[1]["task_id"], "task-2");
    // One creation comes from the call before the pass and one from the second clip. A third would
    // mean the first clip had been bought again.
    EXPECT_EQ(stub.creations(), 2);
}

TEST(RenderQueue, AStopEndsEveryChainAndKeepsWhatWasReturned) {
    StepRun step("ark", "9:16", 3);
    // Clips 1, 4 and 7 start chains and the others continue from the clip before them, which gives
    // one chain to each of the three workers.
    for (int i = 1; i <= 9; ++i) step.done.push_back(StepRun::record(1, i, i % 3 != 1));  // chains of three
    std::atomic<int> calls{0};
    step.behave = [&](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
        // The increment is atomic, so exactly one call sees the value 3 and asks for the stop.
        // That call still writes its clip and returns normally.
        if (++calls == 3) pipeline::request_stop(step.run->dir);
        vantoro::testing::write_file(call.target, "clip");
        return media::make_video_result("ark", call.target.string());
    };
    ClipSubmitter submitter = step.submitter([](Json&, const models::VideoConfig&, std::mutex&) {});
    EXPECT_THROW(render_through(step, submitter), pipeline::PipelineCancelled);
    const Json list = storage::read_json(step.run->dir / VIDEO_JOBS_FILE);
    int completed = 0;
    // Compares in one direction: whatever is completed in memory must be completed on disk too, so
    // a stop loses no returned clip.
    for (std::size_t i = 0; i < step.done.size(); ++i)
        if (step.done[i]["status"] == "completed") {
            ++completed;
            EXPECT_EQ(list[i]["status"], "completed") << i;
        }
    // The exact number depends on timing, since other workers may already be inside a call when
    // the stop arrives. The first three calls always return, and the chains must not run to their
    // end.
    EXPECT_GE(completed, 3);
    EXPECT_LT(completed, 9);
    EXPECT_NE(step.status_file()["message"], "本轮完成 9/9 个片段（3 路并发）");
}

TEST(ClipCover, OnlyFinishedClipsGetACoverAndAStaleOneIsRemade) {
    namespace fx = media::fixtures;
    vantoro::testing::TempDir project;
    const fs::path clip = fx::make_clip(project / "06_video_clips/episode_001_E01_C01.mp4", 0.5, "180x320");
    const fs::path cover = project / "06_video_clips/thumbnails/episode_001_E01_C01.jpg";
    const fs::path empty = project.write("06_video_clips/episode_001_E01_C02.mp4", "");

    // The cases are a record that is no object, a failed clip whose file exists, a missing file,
    // an empty file and a record without a path. None may even create the thumbnail directory.
    for (const Json& record : {Json("x"), Json{{"status", "failed"}, {"path", clip.string()}},
                               Json{{"status", "completed"}, {"path", (project / "missing.mp4").string()}},
                               Json{{"status", "completed"}, {"path", empty.string()}}, Json{{"status", "completed"}}})
        _sync_clip_thumbnail(project.path(), record);
    EXPECT_FALSE(fs::exists(project / "06_video_clips/thumbnails"));

    const Json done = {{"status", "completed"}, {"path", clip.string()}};
    _sync_clip_thumbnail(project.path(), done);
    ASSERT_GT(fs::file_size(cover), 0u);

    // A current cover is left alone; one older than its clip is made anew.
    vantoro::testing::write_file(cover, "old cover");
    // The text put there is no picture, yet it stays: the decision rests on the file times, and
    // the cover was written after the clip.
    _sync_clip_thumbnail(project.path(), done);
    EXPECT_EQ(vantoro::testing::read_file(cover), "old cover");
    // Dates the cover ten seconds before its clip, which is what marks it as stale.
    fs::last_write_time(cover, fs::last_write_time(clip) - std::chrono::seconds(10));
    _sync_clip_thumbnail(project.path(), done);
    EXPECT_NE(vantoro::testing::read_file(cover), "old cover");
    EXPECT_EQ(vantoro::testing::read_file(cover).substr(0, 2), "\xFF\xD8");

    // Without ffmpeg: no cover, no error.
    fs::remove(cover);
    // PATH now names a directory that does not exist, so ffmpeg cannot be found. The cover was
    // removed first because one left over from the step before would still be there for the final
    // check.
    fx::ScopedPath path("/nonexistent");
    _sync_clip_thumbnail(project.path(), done);
    EXPECT_FALSE(fs::exists(cover));
}

}  // namespace
}  // namespace vantoro::video_jobs
