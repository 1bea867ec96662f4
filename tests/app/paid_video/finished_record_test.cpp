// What a cloud client's task record says after each answer of the service,
// and what the next call makes of it. After the download the record is
// finished: the same inputs adopt the clip without a request, and only
// finished (or failed) records go when the clip list says "completed". A
// clip paid for whose file is gone, partial or foreign is fetched again from
// its task, free, and never bought again by itself: when the service no
// longer offers it, the call stops with a message naming the record. A task
// the service reports failed closes its record and the next attempt buys
// one new task; an answer that proves nothing keeps the task; a download that
// is not a video is not kept; no stored address holds the key.
#include "app/json.h"
#include "app/media/service_helpers.h"
#include "app/text.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"

namespace vantoro::media::paid {
namespace {

struct Mode {
    VideoProtocol protocol;
    const char* mode;
    const char* suffix;
    const char* service;  // as the messages name it
};

constexpr Mode MODES[] = {
    {VideoProtocol::apiz, "minimax_h3", ".task.json", "MiniMax H3"},
    {VideoProtocol::ark, "ark", ".ark.task.json", "Seedance"},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json", "RunningHub"},
    {VideoProtocol::metaso, "metaso_h3", ".metaso.task.json", "MetaSo H3"},
    {VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json", "字字动画 H3"},
};

std::string state_of(const fs::path& record) { return json::parse(slurp(record)).value("state", ""); }

// The path a task's video is served at: the keyed content path for zzdh, else the file address.
std::string video_path(const StubVideoService& stub, const std::string& task) {
    return stub.protocol() == VideoProtocol::zzdh ? stub.content_path(task) : "/files/" + task + ".mp4";
}

// A page a proxy or a login wall answers instead of the video: 4 KB, or for
// zzdh more than its least video size, so that only its bytes give it away.
std::string login_page(const Mode& m) {
    const std::size_t size = m.protocol == VideoProtocol::zzdh ? 128 * 1024 : 4096;
    std::string page = "<!DOCTYPE html><html><head><title>登录</title></head><body>";
    while (page.size() < size) page += "<p>请先登录后再访问此资源。</p>";
    return page + "</body></html>";
}

// The dispatcher's job of one clip of `m` rendered by `stub` onto `target`.
Json clip_job(const Mode& m, const StubVideoService& stub, const fs::path& folder, const fs::path& target) {
    Json job = {{"mode", m.mode},   {"base_url", stub.base_url()}, {"api_key", KEY},
                {"prompt", "雨夜"}, {"duration", 8},               {"target", target.string()}};
    if (m.protocol == VideoProtocol::runninghub) {
        write_file_replacing(folder / "wf.json", R"({"6": {"inputs": {"text": ""}}})");
        job["workflow_json"] = (folder / "wf.json").string();
    }
    return job;
}

TEST(FinishedTaskRecord, TheSameInputsAdoptTheClipAndAPartialOneIsFetchedAgain) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.mode);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "clips" / "episode_001_E01_C01.mp4";
        Json job = clip_job(m, stub, folder.path(), target);
        const fs::path record_path = task_record_path(target, m.suffix);

        const VideoResult first = call_job(job);
        const Json record = json::parse(slurp(record_path));
        EXPECT_EQ(record["state"], "downloaded");
        EXPECT_EQ(record["task_id"], "task-1");
        EXPECT_EQ(record["path"], target.string());
        EXPECT_EQ(record["size"], static_cast<std::int64_t>(testing::tiny_mp4().size()));
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());

        // Adopted: the same result, no request at all.
        const std::size_t requests = stub.request_count();
        EXPECT_EQ(call_job(job), first);
        EXPECT_EQ(stub.request_count(), requests);

        // A truncated clip, or another file of the same size, is not the clip:
        // it is not adopted; the paid task gives it again, nothing is bought.
        const std::string& mp4 = testing::tiny_mp4();
        for (const std::string& bad : {mp4.substr(0, mp4.size() / 2), std::string(mp4.size(), 'x')}) {
            write_file_replacing(target, bad);
            EXPECT_EQ(call_job(job), first);
            EXPECT_EQ(slurp(target), mp4);
        }
        EXPECT_EQ(stub.creations(), 1);
        EXPECT_EQ(state_of(record_path), "downloaded");

        // Other inputs are a new clip: bought once, the record replaced.
        job["prompt"] = "晴天";
        EXPECT_EQ(call_job(job)["task_id"], "task-2");
        EXPECT_EQ(stub.creations(), 2);

        // The list says "completed": the finished record goes, an open one stays.
        remove_finished_records(target);
        EXPECT_FALSE(fs::exists(record_path));
        write_file_replacing(record_path, R"({"task_id": "t9", "input_fingerprint": "f", "state": "submitted"})");
        remove_finished_records(target);
        EXPECT_TRUE(fs::exists(record_path));
    }
}

// The clip was paid for and downloaded, then its file went (deleted, or cut
// short). The next call asks the service for the recorded task and downloads
// the clip again, from the address the service gives now (never from the one
// stored). When the service answers that the task or its clip is gone (an
// address that is not found, a failed task), every run stops the clip at once
// (no retries, no waits) with one message that names the record and what was
// tried; nothing is bought until the user removes the record. A download that
// is no video (a login page) says nothing of the task: the record stays and
// the clip is fetched free once the service serves it again.
TEST(FinishedTaskRecord, AClipPaidForWhoseFileIsGoneIsFetchedAgainNeverBoughtAgain) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    enum Answer { same_address, new_address, expired_address, not_a_video, task_failed };
    constexpr const char* ANSWER_NAMES[] = {"same address", "new address", "expired address", "not a video",
                                            "task failed"};
    for (const Mode& m : MODES) {
        for (Answer answer : {same_address, new_address, expired_address, not_a_video, task_failed}) {
            for (bool deleted : {true, false}) {
                SCOPED_TRACE(std::string(m.mode) + ", " + ANSWER_NAMES[answer] + (deleted ? ", deleted" : ", cut"));
                testing::TempDir folder;
                StubVideoService stub(m.protocol);
                const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
                const Json job = clip_job(m, stub, folder.path(), target);
                const fs::path record_path = task_record_path(target, m.suffix);
                ASSERT_EQ(call_job(job)["task_id"], "task-1");
                const std::string record = slurp(record_path);
                const std::string& mp4 = testing::tiny_mp4();
                const std::string cut = mp4.substr(0, mp4.size() / 2);
                if (deleted) fs::remove(target);
                else write_file_replacing(target, cut);

                switch (answer) {
                    case same_address: break;
                    case new_address: {
                        StubReply to_new = StubReply::text("", 302);
                        to_new.headers = {{"Location", stub.url("/files/again.mp4")}};
                        stub.set_fallback("/files/again.mp4", StubReply::text(mp4, 200, "video/mp4"));
                        if (m.protocol == VideoProtocol::zzdh) stub.set_video("task-1", to_new);
                        else stub.script("task-1", {stub.completed_at(stub.url("/files/again.mp4"))});
                        break;
                    }
                    case expired_address: stub.set_video("task-1", StubReply::text("not found", 404)); break;
                    case not_a_video: stub.set_video("task-1", StubReply::text(login_page(m), 200, "video/mp4")); break;
                    case task_failed: stub.script("task-1", {stub.failed()}); break;
                }
                const std::size_t stored_address_requests = stub.requests("/files/task-1.mp4").size();
                const std::size_t queries = stub.requests(stub.query_path("task-1")).size();
                const std::size_t sleeps = fake->sleeps().size();
                if (answer == not_a_video) {
                    try {
                        call_job(job);
                        ADD_FAILURE() << "no failure";
                    } catch (const MediaPaidClipMissing& e) {
                        ADD_FAILURE() << e.what();
                    } catch (const MediaError& e) {
                        const std::string said = e.what();
                        EXPECT_NE(said.find("已保留，下次运行将再次从该任务免费获取"), std::string::npos) << said;
                        EXPECT_NE(said.find("episode_001_E01_C01" + std::string(m.suffix)), std::string::npos) << said;
                    }
                    EXPECT_EQ(slurp(record_path), record);
                    EXPECT_EQ(stub.creations(), 1);
                    stub.set_video("task-1", StubReply::text(mp4, 200, "video/mp4"));
                    EXPECT_EQ(call_job(job)["task_id"], "task-1");
                    EXPECT_EQ(slurp(target), mp4);
                } else if (answer == same_address || answer == new_address) {
                    EXPECT_EQ(call_job(job)["task_id"], "task-1");
                    EXPECT_EQ(stub.requests(stub.query_path("task-1")).size(), queries + 1);
                    EXPECT_EQ(fake->sleeps().size(), sleeps);
                    EXPECT_EQ(slurp(target), mp4);
                    EXPECT_EQ(state_of(record_path), "downloaded");
                    if (answer == new_address && m.protocol != VideoProtocol::zzdh) {
                        EXPECT_EQ(stub.requests("/files/task-1.mp4").size(), stored_address_requests);
                        EXPECT_EQ(stub.requests("/files/again.mp4").size(), 1u);
                    }
                } else {
                    for (int run = 0; run < 2; ++run) {
                        try {
                            call_job(job);
                            ADD_FAILURE() << "run " << run;
                        } catch (const MediaPaidClipMissing& e) {
                            testing::expect_paid_clip_stop(e.what(), m.service,
                                                           "episode_001_E01_C01" + std::string(m.suffix),
                                                           "已向服务查询任务 task-1 并尝试重新下载：");
                        }
                    }
                    // One free status query per run, no waits, nothing bought, the record as it was.
                    EXPECT_EQ(stub.requests(stub.query_path("task-1")).size(), queries + 2);
                    EXPECT_EQ(fake->sleeps().size(), sleeps);
                    EXPECT_EQ(stub.creations(), 1);
                    EXPECT_EQ(slurp(record_path), record);
                    if (deleted) EXPECT_FALSE(fs::exists(target));
                    else EXPECT_EQ(slurp(target), cut);

                    // As the message says: without the record the clip is bought anew.
                    fs::remove(record_path);
                    EXPECT_EQ(call_job(job)["task_id"], "task-2");
                    EXPECT_EQ(slurp(target), mp4);
                }
                EXPECT_EQ(stub.creations(), answer == same_address || answer == new_address || answer == not_a_video ? 1 : 2);
                EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
            }
        }
    }
}

// The Metaso clip is re-encoded in place after its download; a re-encoded
// copy is adopted as the clip, and one cut short is fetched again as the
// service gives it, its record fresh so the render pass re-encodes it again.
TEST(FinishedTaskRecord, AReencodedMetasoClipIsFetchedAgainAsDownloaded) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    const Mode& m = MODES[3];
    testing::TempDir folder;
    StubVideoService stub(m.protocol);
    const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
    const Json job = clip_job(m, stub, folder.path(), target);
    const fs::path record_path = task_record_path(target, m.suffix);
    call_job(job);
    const std::string& mp4 = testing::tiny_mp4();
    const std::string reencoded = mp4.substr(0, mp4.size() - 1000);
    note_clip_rewrite(target, METASO_RECORD_SUFFIX, reencoded.size());
    write_file_replacing(target, reencoded);
    const std::size_t requests = stub.request_count();
    EXPECT_EQ(call_job(job)["task_id"], "task-1");
    EXPECT_EQ(stub.request_count(), requests);
    EXPECT_TRUE(clip_was_rewritten(target, METASO_RECORD_SUFFIX));

    write_file_replacing(target, reencoded.substr(0, 5000));
    EXPECT_EQ(call_job(job)["task_id"], "task-1");
    EXPECT_EQ(slurp(target), mp4);
    EXPECT_FALSE(clip_was_rewritten(target, METASO_RECORD_SUFFIX));
    EXPECT_FALSE(json::parse(slurp(record_path)).contains("rewritten_size"));
    EXPECT_EQ(stub.creations(), 1);
}

// A failed task closes its record: kept with its task and a short error, it
// blocks nothing. The dispatcher's next attempt buys one new task; after the
// last attempt the closed record is no open payment (the step reset removes
// it) and the next run buys exactly one more.
TEST(ClosedTaskRecord, AFailedTaskIsClosedAndTheNextAttemptBuysOneNewTask) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.mode);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
        const Json job = clip_job(m, stub, folder.path(), target);
        const fs::path record_path = task_record_path(target, m.suffix);

        // The first task fails, the dispatcher's retry buys the second, which delivers.
        stub.script("task-1", {stub.failed()});
        EXPECT_EQ(call_job(job)["task_id"], "task-2");
        EXPECT_EQ(stub.creations(), 2);
        EXPECT_EQ(state_of(record_path), "downloaded");
        remove_finished_records(target);

        // Every task fails: each attempt bought one; the record is left closed.
        for (const char* task : {"task-3", "task-4", "task-5"}) stub.script(task, {stub.failed()});
        EXPECT_THROW(call_job(job), MediaError);
        EXPECT_EQ(stub.creations(), 5);
        const Json closed = json::parse(slurp(record_path));
        EXPECT_EQ(closed["state"], "failed");
        EXPECT_EQ(closed["task_id"], "task-5");
        EXPECT_FALSE(closed.value("input_fingerprint", "").empty());
        EXPECT_NE(closed.value("error", "").find("失败"), std::string::npos) << closed.dump();
        EXPECT_FALSE(is_open_payment_file(record_path));
        // The next run buys one, which delivers.
        EXPECT_EQ(call_job(job)["task_id"], "task-6");
        EXPECT_EQ(stub.creations(), 6);
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
    }
}

// What a record of these inputs means to the next call, to the credit gate
// (would_submit) and to the step reset (is_open_payment_file).
TEST(ClosedTaskRecord, WhatEachRecordMeans) {
    const std::string f = "fp";
    struct Row {
        const char* name;
        std::string content;  // "" for no record
        const char* resumed;  // the task resume_or_submit names
        bool submits;
        bool open_payment;
    };
    const std::vector<Row> rows = {
        {"none", "", "", true, false},
        {"submitted", R"({"task_id": "t1", "input_fingerprint": "fp", "state": "submitted"})", "t1", false, true},
        {"failed", R"({"task_id": "t1", "input_fingerprint": "fp", "state": "failed", "error": "x"})", "", true, false},
        {"failed, other inputs", R"({"task_id": "t1", "input_fingerprint": "x", "state": "failed"})", "", true, false},
        {"submitted, other inputs", R"({"task_id": "t1", "input_fingerprint": "x", "state": "submitted"})", "", true, true},
        {"not an object", "[1]", nullptr, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir folder;
        const fs::path path = folder / "E01_C01.task.json";
        if (!row.content.empty()) write_file_replacing(path, row.content);
        const TaskRecord record(path, "MiniMax H3", f);
        if (row.resumed) EXPECT_EQ(record.resume_or_submit(), row.resumed);
        else EXPECT_THROW(record.resume_or_submit(), std::invalid_argument);
        EXPECT_EQ(record.would_submit(), row.submits);
        EXPECT_EQ(fs::exists(path) && is_open_payment_file(path), row.open_payment);
        remove_finished_records(folder / "E01_C01.mp4");
        EXPECT_EQ(fs::exists(path), !row.content.empty() && std::string(row.name).find("failed") == std::string::npos);
    }
    // The closed form: one ASCII line, the error scrubbed of the key and cut short.
    testing::TempDir folder;
    const TaskRecord record(folder / "E01_C01.task.json", "MiniMax H3", f);
    record.mark_failed("t7", "内容违规 " + std::string(KEY) + " " + std::string(400, 'e'));
    const std::string line = slurp(record.path());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find(KEY), std::string::npos);
    const Json closed = json::parse(line);
    EXPECT_EQ(closed["task_id"], "t7");
    EXPECT_EQ(closed["input_fingerprint"], "fp");
    EXPECT_LE(text::to_u32(closed["error"].get<std::string>()).size(), 200u);
    EXPECT_EQ(closed["error"].get<std::string>().rfind("内容违规 ", 0), 0u);
}

// An answer that does not say the task failed proves nothing: the record
// keeps the task, the dispatcher's retries ask the same task, and the next
// call finishes it. Nothing is bought twice.
TEST(ClosedTaskRecord, AnAnswerThatProvesNothingKeepsTheTask) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    const Mode& m = MODES[2];
    for (int code : {500, 421, 807, 805}) {
        SCOPED_TRACE(code);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
        const Json job = clip_job(m, stub, folder.path(), target);
        const fs::path record_path = task_record_path(target, m.suffix);
        stub.script("task-1", {StubReply::json({{"code", code}, {"msg", "UNKNOWN " + std::to_string(code)}, {"data", nullptr}})});
        try {
            call_job(job);
            ADD_FAILURE();
        } catch (const MediaError& e) {
            EXPECT_EQ(typeid(e), typeid(MediaError));
            EXPECT_EQ(std::string(e.what()).rfind("RunningHub 返回未知状态（code " + std::to_string(code) + "）：UNKNOWN " +
                                                      std::to_string(code) +
                                                      "。任务记录：episode_001_E01_C01.runninghub.task.json（任务编号 task-1）",
                                                  0),
                      0u)
                << e.what();
        }
        EXPECT_EQ(stub.creation_requests().size(), 1u);
        EXPECT_EQ(stub.requests(stub.query_path("")).size(), 3u);  // one per attempt
        EXPECT_EQ(state_of(record_path), "submitted");
        EXPECT_TRUE(is_open_payment_file(record_path));
        stub.script("task-1", {stub.completed("task-1")});
        EXPECT_EQ(call_job(job)["task_id"], "task-1");
        EXPECT_EQ(stub.creation_requests().size(), 1u);
        EXPECT_EQ(slurp(target), testing::tiny_mp4());
    }
}

// A download that is not a video (a proxy's or a login page, whatever type it
// claims) is not kept: the clip fails saying so, the target stays as it was,
// the task stays open, and a later real video completes it without a new task.
TEST(ClosedTaskRecord, ADownloadThatIsNotAVideoIsNotKept) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        for (const char* type : {"text/html; charset=utf-8", "video/mp4"}) {
            SCOPED_TRACE(std::string(m.mode) + ", " + type);
            testing::TempDir folder;
            StubVideoService stub(m.protocol);
            const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
            const Json job = clip_job(m, stub, folder.path(), target);
            const fs::path record_path = task_record_path(target, m.suffix);
            stub.set_video("task-1", StubReply::text(login_page(m), 200, type));
            try {
                call_job(job);
                ADD_FAILURE();
            } catch (const MediaError& e) {
                EXPECT_EQ(typeid(e), typeid(MediaError));
                EXPECT_NE(std::string(e.what()).find("不是视频"), std::string::npos) << e.what();
            }
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(stub.requests(video_path(stub, "task-1")).size(), 3u);  // one per attempt
            EXPECT_EQ(state_of(record_path), "submitted");
            EXPECT_TRUE(is_open_payment_file(record_path));
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{record_path.filename().string()});

            stub.set_video("task-1", StubReply::text(testing::tiny_mp4(), 200, "video/mp4"));
            EXPECT_EQ(call_job(job)["task_id"], "task-1");
            EXPECT_EQ(stub.creations(), 1);
            EXPECT_EQ(slurp(target), testing::tiny_mp4());
            EXPECT_EQ(state_of(record_path), "downloaded");
        }
    }
}

// A service that puts the key in the result address: neither the record nor
// the result (which the clip list keeps) holds it, adopted or not.
TEST(ClosedTaskRecord, NoStoredAddressHoldsTheKey) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        if (m.protocol == VideoProtocol::zzdh) continue;  // keeps no address
        SCOPED_TRACE(m.mode);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
        const Json job = clip_job(m, stub, folder.path(), target);
        const std::string address = stub.url("/files/task-1.mp4?api_key=" + std::string(KEY) + "&t=1");
        stub.script("task-1", {stub.completed_at(address)});
        for (int run = 0; run < 2; ++run) {
            const VideoResult result = call_job(job);
            const std::string url = result.value("url", "");
            EXPECT_EQ(url.find(KEY), std::string::npos) << url;
            EXPECT_EQ(url.rfind(stub.url("/files/task-1.mp4?"), 0), 0u) << url;
        }
        EXPECT_EQ(stub.requests("/files/task-1.mp4").size(), 1u);
        EXPECT_EQ(slurp(target), testing::tiny_mp4());
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
    }
}

TEST(FinishedTaskRecord, CompleteClipTest) {
    testing::TempDir folder;
    const fs::path clip = folder / "c.mp4";
    const std::string& mp4 = testing::tiny_mp4();
    write_file_replacing(clip, mp4);
    EXPECT_TRUE(clip_file_complete(clip, mp4.size()));
    EXPECT_FALSE(clip_file_complete(clip, mp4.size() + 1));
    EXPECT_TRUE(clip_file_complete(clip, mp4.size() + 1, mp4.size()));  // its rewritten size
    EXPECT_FALSE(clip_file_complete(clip, 0));
    EXPECT_FALSE(clip_file_complete(folder / "missing.mp4", mp4.size()));
    write_file_replacing(clip, std::string(mp4.size(), '\0'));
    EXPECT_FALSE(clip_file_complete(clip, mp4.size()));
    write_file_replacing(clip, std::string("\x1A\x45\xDF\xA3", 4) + std::string(60, 'w'));
    EXPECT_TRUE(clip_file_complete(clip, 64));
}

}  // namespace
}  // namespace vantoro::media::paid
