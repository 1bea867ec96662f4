// A run of step 7 killed with SIGKILL while its clips are in flight: the next
// run resumes every recorded remote task and completes the clips without a
// second creating request.
#include "app/clock.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include "vantoro_source_root.h"

// Starts this same test program again as a child process, kills it while two remote video tasks
// are running, then finishes the same job in the parent. The job travels to the child as JSON in
// an environment variable, and both processes run it through finish_run. What carries over between
// them is the project folder on disk and the stub services, which live in the parent and keep
// counting requests across the kill. The creation count must be 2 before and after the second run,
// once for each service mode.
extern char** environ;

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

namespace {

// Doubles as the switch for ChildRun, which does nothing when it is unset.
constexpr const char* CHILD_VARIABLE = "VANTORO_VIDEO_RUN_CHILD";

// Real time, every wait shortened a hundredfold.
class QuickClock final : public vantoro::Clock {
public:
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::duration<double> d) const override {
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d / 100.0));
    }
};

// The run both processes make: one episode of two separate clips.
ProjectConfig run_config(const Json& job) {
    ProjectConfig cfg = test_config(1, 1, false);
    cfg.video.mode = job["mode"].get<std::string>();
    cfg.video.base_url = job["base_url"].get<std::string>();
    cfg.video.api_key = "svc-key";
    cfg.video.workflow_id = job.value("workflow_id", "");
    // Both clips must be in flight together, because the parent waits until each task has been
    // polled while neither is allowed to finish.
    cfg.video.concurrency = 2;
    return cfg;
}

// Each process creates its own job in its own registry, so a resumed run can find the earlier
// tasks only through what the project folder holds.
std::string finish_run(const Json& job) {
    const fs::path folder = job["project"].get<std::string>();
    Pipeline p(run_config(job), REGISTRY.create(), folder, "full",
               fake_services(std::make_shared<BuiltinSteps>(), std::make_shared<FakeModelClient>()));
    p._finish_video_run(storage::read_json(folder / "boards.json"), storage::read_json(folder / "library.json"));
    return REGISTRY.get(p.job.id).state;
}

// Needs ffmpeg on the path to draw a one-frame picture. The id c1 ties the picture to the library
// entry, and the name 林晚 ties that entry to the clips.
void write_series(const fs::path& folder) {
    vantoro::testing::TempDir scratch;
    const fs::path png = scratch / "c1.png";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x128 -frames:v 1 '" + png.string() + "'").c_str()), 0);
    vantoro::testing::write_file(folder / "04_character_images/c1.png", vantoro::testing::read_file(png));
    storage::write_json(folder / "04_character_images.json",
                        Json::array({{{"id", "c1"}, {"path", (folder / "04_character_images/c1.png").string()},
                                      {"status", "completed"}}}));
    storage::write_json(folder / "library.json", Json{{"characters", {{{"id", "c1"}, {"name", "林晚"}}}}});
    Json clips = Json::array();
    for (const char* id : {"E01_C01", "E01_C02"})
        clips.push_back({{"clip_id", id}, {"characters", {"林晚"}}, {"duration_seconds", 6}, {"video_prompt", "林晚推门"}});
    storage::write_json(folder / "boards.json",
                        Json::array({{{"episode", 1}, {"user_edited", true}, {"shot_contract_version", 1}, {"clips", clips}}}));
}

}  // namespace

// The child's side: runs the job named in the environment, else nothing.
TEST(VideoRunKill, ChildRun) {
    const char* raw = std::getenv(CHILD_VARIABLE);
    // In an ordinary run of the whole suite this test passes here without doing anything.
    if (!raw) return;
    // Installed before the pipeline is built, so the waits of the run are short from the start.
    vantoro::set_clock(std::make_shared<QuickClock>());
    finish_run(Json::parse(raw));
}

TEST(VideoRunKill, KilledRunResumesEveryRemoteTask) {
    // Hides the different calls of the two stubs behind one set of functions, so the scenario
    // below is written once.
    struct Mode {
        std::string mode;
        std::function<std::string()> base_url;
        std::function<void(const std::string& task)> keep_running, finish;
        std::function<int()> creations;
        std::function<std::size_t(const std::string& task)> polls;
    };
    vantoro::testing::StubHostedWorkflows hosted;
    vantoro::testing::StubVideoService zzdh(vantoro::testing::VideoProtocol::zzdh);
    // The lambdas hold references to the stubs, which therefore have to be declared first and
    // outlive this list.
    const std::vector<Mode> modes = {
        {"autodl_api", [&] { return hosted.base_url(); },
         [&](const std::string& t) { hosted.script(t, {vantoro::testing::StubHostedWorkflows::status("RUNNING")}); },
         [&](const std::string& t) { hosted.script(t, {hosted.success(t)}); }, [&] { return hosted.creations(); },
         [&](const std::string& t) {
             return hosted.requests(vantoro::testing::StubHostedWorkflows::query_path(t)).size();
         }},
        {"zzdh_h3", [&] { return zzdh.base_url(); }, [&](const std::string& t) { zzdh.hold(t); },
         [&](const std::string& t) { zzdh.release(t); }, [&] { return zzdh.creations(); },
         [&](const std::string& t) { return zzdh.requests(zzdh.query_path(t)).size(); }},
    };
    for (const Mode& m : modes) {
        vantoro::testing::ScopedProgramRoot root;
        fs::copy(fs::path(VANTORO_SOURCE_ROOT) / "prompts", root / "prompts", fs::copy_options::recursive);
        // A new folder for each mode, so the second mode does not find the task records of the
        // first.
        vantoro::testing::TempDir project;
        write_series(project.path());
        // Set before the child starts; otherwise a task could complete before the kill and leave
        // nothing to resume.
        for (const char* task : {"task-1", "task-2"}) m.keep_running(task);
        const Json job = {{"project", project.path().string()}, {"mode", m.mode}, {"base_url", m.base_url()},
                          {"workflow_id", "minimax_h3_zm_u24"}};

        // The child polls both tasks; then it is killed.
        const std::string variable = std::string(CHILD_VARIABLE) + "=" + job.dump();
        std::vector<std::string> env_text{variable};
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        // Points into the strings of env_text, so it is filled after that vector has stopped
        // growing; a reallocation would leave the pointers dangling.
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        // On Linux this link leads to the running test program, and the filter limits the child to
        // ChildRun.
        std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=VideoRunKill.ChildRun";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A poll on a task shows that it was created and is being followed. The deadline keeps a
        // stuck child from blocking the suite.
        while (!(m.polls("task-1") > 0 && m.polls("task-2") > 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // False if the child exited by itself, in which case nothing was interrupted and the rest
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << m.mode << " ended before it was killed";
        ASSERT_EQ(m.creations(), 2) << m.mode;

        // Released after the child is gone, so the results can be collected by the second run
        // alone.
        for (const char* task : {"task-1", "task-2"}) m.finish(task);
        vantoro::testing::ScopedFakeClock clock;
        EXPECT_EQ(finish_run(job), "completed") << m.mode;
        // Creating the clips anew would raise this to 4.
        EXPECT_EQ(m.creations(), 2) << m.mode;
        for (const Json& record : storage::read_json(project / "06_video_jobs.json"))
            EXPECT_EQ(record["status"], "completed") << m.mode << " " << record.dump();
    }
}
