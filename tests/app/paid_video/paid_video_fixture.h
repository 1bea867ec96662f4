// Shared set-up of the paid video client tests: a fake clock, a clip folder,
// a stub service and a configuration pointing at it.
#pragma once

#include "app/media/task_record.h"
#include "app/models.h"

#include "tests/support/fake_clock.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace vantoro::media::paid {

namespace fs = std::filesystem;
using testing::StubReply;
using testing::StubVideoService;
using testing::VideoProtocol;

// kill_matrix searches the files of a run for this text, so a test that writes it into its folder
// itself makes that search fail.
inline constexpr const char* KEY = "sk-SENTINEL-7f3a";

// Binary mode keeps the bytes as they are on disk, which the clip comparisons need. A file that
// cannot be opened reads as an empty string, so check fs::exists where missing and empty must
// differ.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file under `folder` whose content holds `needle`.
inline std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
    std::vector<std::string> hits;
    // Throws when `folder` does not exist. An empty needle would match every regular file, as find
    // returns 0 for it.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) {
            hits.push_back(e.path().string());
        }
    }
    return hits;
}

// Resets the process-wide hooks when it goes.
struct ScopedHooks {
    // Clears what an earlier test may have left. Neither end restores earlier hooks, so a nested
    // ScopedHooks also wipes those of the outer one.
    ScopedHooks() { video_service_hooks() = {}; }
    ~ScopedHooks() { video_service_hooks() = {}; }
};

class PaidVideoTest : public ::testing::Test {
protected:
    explicit PaidVideoTest(VideoProtocol protocol) : stub(protocol) {}

    models::VideoConfig config() const {
        models::VideoConfig c;
        // The added slash makes tests on this configuration join request paths to a base ending in
        // one; kill_matrix passes the stub's address without it. The mode keeps its default here.
        c.base_url = stub.base_url() + "/";
        c.api_key = KEY;
        c.aspect_ratio = "9:16";
        return c;
    }

    fs::path clips() const { return dir.path() / "06_video_clips"; }
    fs::path target() const { return clips() / "E01_C01.mp4"; }
    // The clip before the one made, for a mode that continues from its last frame.
    fs::path previous_clip() const {
        fs::create_directories(clips());
        const fs::path p = clips() / "E01_C00.mp4";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << testing::tiny_mp4();
        return p;
    }

    // Members are destroyed in reverse order: the stub goes first, then the folder, the clock and
    // last the hooks.
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    testing::TempDir dir;
    StubVideoService stub;
};

}  // namespace vantoro::media::paid

#include "app/generation/video.h"
#include "tests/support/video_child.h"

#include <thread>

namespace vantoro::media::paid {

// Measures real time, not the fake clock's. `done` is called about every 10 ms, so it must be
// cheap and repeatable. The last call after the deadline catches a condition that came true during
// the final sleep.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline models::VideoConfig config_of(const Json& job) {
    models::VideoConfig c;
    c.mode = job.value("mode", "");
    c.base_url = job.value("base_url", "");
    c.api_key = job.value("api_key", "");
    c.workflow_json = job.value("workflow_json", "");
    c.workflow_id = job.value("workflow_id", "");
    c.aspect_ratio = job.value("aspect_ratio", "9:16");
    return c;
}

// Reads nothing of "kill_before_send", so the parent can pass the very job its child died on and
// run to the end.
inline VideoResult call_job(const Json& job) {
    generation::ReferencePaths refs;
    if (job.contains("refs")) {
        for (const auto& r : job["refs"]) refs.push_back(r.get<std::string>());
    }
    generation::OptionalPath previous;
    // An empty or missing "previous" leaves the optional unset instead of holding an empty path.
    if (!job.value("previous", "").empty()) previous = fs::path(job.value("previous", ""));
    return generation::generate_video(config_of(job), job.value("prompt", ""), job.value("duration", 8),
                          fs::path(job.value("target", "")), refs, [] { return false; }, nullptr, previous);
}

// The child test every kill-matrix test starts; see tests/support/video_child.h.
inline constexpr const char* CHILD_FILTER = "PaidVideoChild.Run";

// Kills a child running one clip of `mode` at each of four moments (after the
// record is written, while the stub holds the create request, between polls,
// mid-download) and checks what the next call makes of it. `prepare` adds
// the mode's own members to the job (references, previous clip, workflow).
inline void kill_matrix(VideoProtocol protocol, const std::string& mode, const std::string& record_suffix,
                        const std::function<void(Json& job, const fs::path& folder)>& prepare = {}) {
    enum Moment { before_send, held_create, between_polls, mid_download };
    for (Moment moment : {before_send, held_create, between_polls, mid_download}) {
        // The trace prints the moment as a number, from 0 for before_send to 3 for mid_download.
        SCOPED_TRACE(moment);
        testing::TempDir folder;
        StubVideoService stub(protocol);
        const fs::path target = folder / "clips" / "E01_C01.mp4";
        const fs::path record = task_record_path(target, record_suffix);
        Json job = {{"mode", mode},    {"base_url", stub.base_url()}, {"api_key", KEY},
                    {"prompt", "雨夜"}, {"duration", 8},               {"target", target.string()}};
        // Runs after the common members are set, so it can replace them, and before the child
        // starts. Files it writes to the folder are covered by the key search at the end.
        if (prepare) prepare(job, folder.path());
        const std::string video_path =
            protocol == VideoProtocol::zzdh ? stub.content_path("task-1") : "/files/task-1.mp4";
        if (moment == before_send) job["kill_before_send"] = true;
        if (moment == held_create) stub.hold_creations();
        if (moment == between_polls) stub.hold("task-1");
        if (moment == mid_download) {
            const std::string& mp4 = testing::tiny_mp4();
            StubReply slow = StubReply::text("", 200, "video/mp4");
            // Halves split by rounding down lose no byte: 101 bytes give 50 and 51. The 30 seconds
            // outlast the 15 that `eventually` may wait plus the 150 ms pause, so the kill comes
            // before the second half.
            slow.chunks = {{std::chrono::milliseconds(0), mp4.substr(0, mp4.size() / 2)},
                           {std::chrono::seconds(30), mp4.substr(mp4.size() / 2)}};
            stub.set_video("task-1", slow);
        }
        {
            testing::VideoChild child(job, CHILD_FILTER, folder / "child.log");
            switch (moment) {
                case before_send: break;
                // A failed ASSERT returns from kill_matrix, skipping the remaining moments, while
                // the calling test goes on.
                case held_create: ASSERT_TRUE(eventually([&] { return stub.creation_requests().size() == 1; })); break;
                case between_polls:
                    ASSERT_TRUE(eventually([&] { return stub.requests(stub.query_path("task-1")).size() >= 2; }));
                    break;
                case mid_download:
                    ASSERT_TRUE(eventually([&] { return !stub.requests(video_path).empty(); }));
                    // A request seen by the stub does not mean that bytes have reached the child;
                    // the pause gives the first half time to arrive.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    break;
            }
            // At before_send the job's own "kill_before_send" ends the child, so the parent just
            // waits for it.
            if (moment != before_send) child.kill();
            ASSERT_TRUE(child.wait_killed()) << slurp(folder / "child.log");
        }
        stub.release_creations();
        stub.release("task-1");
        // Without the whole reply in place of the slow one, the next call would face the 30 second
        // gap too.
        if (moment == mid_download) stub.set_video("task-1", StubReply::text(testing::tiny_mp4(), 200, "video/mp4"));
        ASSERT_TRUE(fs::exists(record));

        if (moment == before_send || moment == held_create) {
            // Both early moments leave the same record, though the service got no request in one
            // and one in the other. The next call cannot tell them apart, so it must throw and
            // keep the record; the creation count stays at 0 or 1.
            EXPECT_EQ(json::parse(slurp(record))["state"], "submitting");
            EXPECT_THROW(call_job(job), MediaSubmissionUnconfirmed);
            EXPECT_EQ(stub.creations(), moment == before_send ? 0 : 1);
            EXPECT_TRUE(fs::exists(record));
        } else {
            // With the task id on record the next call resumes that task, so creations stay at 1.
            // Comparing the whole clip shows that no half download was taken for a finished one.
            EXPECT_EQ(json::parse(slurp(record))["task_id"], "task-1");
            const VideoResult result = call_job(job);
            EXPECT_EQ(result["task_id"], "task-1");
            EXPECT_EQ(stub.creations(), 1);
            EXPECT_EQ(slurp(target), testing::tiny_mp4());
            // Finished, kept until the clip list says "completed".
            EXPECT_EQ(json::parse(slurp(record))["state"], "downloaded");
        }
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
    }
}

}  // namespace vantoro::media::paid
