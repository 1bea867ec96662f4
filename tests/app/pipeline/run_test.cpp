// Whole runs on their job threads, driven by fake steps and a fake model client.
#include "app/media/ffmpeg_files.h"
#include "app/pipeline/job_thread.h"
#include "app/process/runner.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

namespace {

class RunTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    PipelineServices services() { return fake_services(steps, model); }

    // Starts a run, waits for its thread and returns the final record.
    JobStatus run(const ProjectConfig& cfg, const fs::path& dir, const std::string& mode) {
        JobStatus job = start_pipeline(cfg, dir, mode, services());
        EXPECT_TRUE(wait_for_job(job.id)) << "job thread did not end";
        return REGISTRY.get(job.id);
    }

    static Json file(const fs::path& dir, const std::string& name) { return storage::read_json(dir / name); }
};


}  // namespace

TEST_F(RunTest, FullRunPassesThePilotGateInThreeRuns) {
    // 1: steps 2-6 for the pilot, then a stop before any video.
    JobStatus first = run(test_config(5, 2, false), {}, "full");
    const fs::path dir = first.project_dir;
    EXPECT_EQ(fs::path(dir).parent_path(), fs::weakly_canonical(root.projects()));
    EXPECT_EQ(first.state, "awaiting_video");
    EXPECT_EQ(first.stage, "样片视频待确认");
    EXPECT_EQ(first.message, "前 2 集剧本、角色图片与分镜已就绪；请调整图片与角色语音，确认后生成视频");
    EXPECT_EQ(first.metrics, (Json{{"episodes", 2}, {"clips", 4}, {"shots", 12}, {"target_seconds", 150}}));
    EXPECT_EQ(steps->calls(), (std::vector<std::string>{"adaptation", "outline", "naming", "scripts", "assets",
                                                        "scope", "images", "storyboards", "review"}));
    EXPECT_EQ(steps->args(), (std::vector<std::string>{"scripts limit=2", "assets episodes=5", "scope limit=2",
                                                       "images characters={c1} visual={l1,p1}",
                                                       "storyboards episodes=2", "review boards=2"}));
    Json outline = file(dir, "02_series_outline.json");
    ASSERT_EQ(outline.size(), 5u);
    EXPECT_EQ(outline[4]["named"], true);
    EXPECT_EQ(file(dir, "status.json")["state"], "awaiting_video");
    EXPECT_EQ(vantoro::testing::read_file(dir / "original_source.txt"), "很久以前，有一座山。");
    Json config = file(dir, "config.json");
    EXPECT_FALSE(config["api"].contains("api_key"));
    EXPECT_FALSE(config["image"].contains("api_key"));
    EXPECT_FALSE(config["video"].contains("api_key"));
    EXPECT_EQ(config["api"]["model"], "gpt-6-sol");
    EXPECT_EQ(vantoro::testing::read_file(dir / "config.json").find("secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "manifest.json"));

    // 2: still not approved; the pilot layer is on disk, so straight to step 7.
    size_t before = steps->calls().size();
    JobStatus second = run(test_config(5, 2, false), dir, "full");
    EXPECT_EQ(second.state, "awaiting_approval");
    EXPECT_EQ(second.stage, "前2集待确认");
    EXPECT_EQ(second.progress, Json(94.0));
    EXPECT_EQ(second.message, "已完成并保存前 2 集完整视频；确认可用后再生成剩余集数");
    auto calls = steps->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<std::string>{"cached_storyboard", "cached_storyboard", "scope", "video"}));
    Json manifest = file(dir, "manifest.json");
    EXPECT_FALSE(manifest.contains("mode"));
    EXPECT_EQ(manifest["metrics"]["episodes"], 2);

    // 3: approved; every episode goes through every step and on to its film.
    before = steps->calls().size();
    JobStatus third = run(test_config(5, 2, true), dir, "full");
    EXPECT_EQ(third.state, "completed");
    EXPECT_EQ(third.stage, "完成");
    EXPECT_EQ(third.progress, Json(100.0));
    EXPECT_EQ(third.step, 7);
    EXPECT_EQ(third.message, "已完成 5 集 / 10 个视频片段");
    auto args = steps->args();
    EXPECT_EQ(std::vector<std::string>(args.end() - 5, args.end()),
              (std::vector<std::string>{"scripts limit=5", "images characters=all visual=all", "storyboards episodes=5",
                                        "review boards=5", "video episodes=5"}));
    EXPECT_EQ(file(dir, "status.json")["state"], "completed");
    EXPECT_EQ(file(dir, "config.json")["pilot_approved"], true);
}

// Steps whose picture step draws nothing (no picture service, or one that failed every picture).
class NoPictureSteps : public FakeSteps {
public:
    void generate_reference_images(Pipeline& p, const Json&, const std::optional<IdSet>&,
                                   const std::optional<IdSet>&) override {
        p.status("人物定妆图", 47, "定妆图");
    }
};

TEST_F(RunTest, ThePilotGateSaysWhetherThereArePictures) {
    struct Row {
        const char* name;
        bool image_service;
        bool pictures;
        const char* message;
    };
    const Row rows[] = {
        {"pictures made", true, true, "前 2 集剧本、角色图片与分镜已就绪；请调整图片与角色语音，确认后生成视频"},
        {"no picture service", false, false,
         "前 2 集剧本与分镜已就绪；未配置图片模型，没有生成图片；请调整角色语音，确认后生成视频"},
        {"every picture failed", true, false,
         "前 2 集剧本与分镜已就绪；图片均未生成，可在第5步资产页重新生成，确认后生成视频"},
    };
    for (const Row& row : rows) {
        steps = row.pictures ? std::make_shared<FakeSteps>() : std::make_shared<NoPictureSteps>();
        ProjectConfig cfg = test_config(5, 2, false);
        cfg.image.enabled = row.image_service;
        const JobStatus end = run(cfg, {}, "full");
        EXPECT_EQ(end.state, "awaiting_video") << row.name;
        EXPECT_EQ(end.stage, "样片视频待确认") << row.name;
        EXPECT_EQ(end.message, row.message) << row.name;
    }
}

TEST_F(RunTest, TextOnlyRunArchivesItsLayerAndStopsBeforeVideo) {
    vantoro::testing::TempDir project;
    project.write("02_series_outline.json", "[]");
    project.write("02_outline_batch_001_012.json", "[]");
    project.write("03_scripts/episode_001.json", "{\"episode\": 1}");
    project.write("02_story_suggestions.json", "[]");
    JobStatus job = run(test_config(4, 2, false), project.path(), "text_only");
    EXPECT_EQ(job.state, "awaiting_video");
    EXPECT_EQ(job.stage, "试产文本层已就绪");
    EXPECT_EQ(job.message,
              "已生成前 2 集的大纲/剧本/台词/分镜（试产）；资产库已覆盖全剧。保持「样片模式」即可生成前 2 "
              "集视频，确认后可继续生成剩余集数。");
    auto calls = steps->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "images"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "video"), 0);
    Json manifest = file(project.path(), "manifest.json");
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "metrics", "files", "mode"}));
    EXPECT_EQ(manifest["mode"], "text_only");
    EXPECT_TRUE(fs::exists(project / "02_story_suggestions.json"));
    int archived = 0;
    for (const auto& e : fs::directory_iterator(project.path()))
        if (e.path().filename().string().rfind("_text_layer_backup_", 0) == 0) {
            ++archived;
            EXPECT_TRUE(fs::exists(e.path() / "02_outline_batch_001_012.json"));
            EXPECT_TRUE(fs::exists(e.path() / "03_scripts" / "episode_001.json"));
        }
    EXPECT_EQ(archived, 1);

    // A series no longer than the pilot: the whole text layer is regenerated.
    JobStatus whole = run(test_config(2, 2, false), project.path(), "text_only");
    EXPECT_EQ(whole.stage, "文本层已重生");
    EXPECT_EQ(whole.message, "已重生成 2 集的大纲/剧本/台词/分镜；未生成任何图片或视频。可继续生成样片或全片。");
    EXPECT_EQ(whole.state, "awaiting_video");
}

TEST_F(RunTest, StopAtEachStepEndsCancelledWithCheckpointsKept) {
    const std::vector<std::string> order = {"adaptation", "outline", "naming",      "scripts", "assets",
                                            "images",     "storyboards", "review", "video"};
    for (const auto& at : order) {
        SCOPED_TRACE(at);
        auto fresh = std::make_shared<FakeSteps>();
        steps = fresh;
        fresh->before = [at](const std::string& step, Pipeline& p) {
            if (step != at) return;
            REGISTRY.cancel(p.job.id);  // the window's stop: registry, then the stop file
            request_stop(p.dir);
        };
        vantoro::testing::TempDir project;
        storage::write_json(project / "06_video_jobs.json",
                            Json::array({{{"clip_id", "E01_C01"}, {"status", "running"}, {"task_id", "t1"}}}));
        JobStatus job = run(test_config(2, 2, true), project.path(), "full");
        EXPECT_EQ(job.state, "cancelled");
        EXPECT_EQ(job.message, "任务已停止，当前阶段及检查点均已保留");
        EXPECT_TRUE(job.errors.empty());
        EXPECT_EQ(file(project.path(), "status.json")["state"], "cancelled");
        EXPECT_FALSE(fs::exists(project / "STOP_REQUESTED"));
        EXPECT_EQ(fresh->calls().back(), at);  // nothing after the stop point ran
        Json clips = file(project.path(), "06_video_jobs.json");
        EXPECT_EQ(clips[0]["status"], "cancelled");
        EXPECT_EQ(clips[0]["task_id"], "t1");
        EXPECT_EQ(clips[0]["message"], "本地任务已停止；远端已提交任务仍可能继续，任务编号已保留");
        auto index = std::find(order.begin(), order.end(), at) - order.begin();
        if (index > 0) {
            EXPECT_TRUE(fs::exists(project / "01_story_bible.json"));
        }
        if (index > 3) {
            EXPECT_TRUE(fs::exists(project / "03_scripts" / "episode_002.json"));
        }
        if (index > 6) {
            EXPECT_TRUE(fs::exists(project / "05_storyboards" / "episode_002.json"));
        }
    }
}

TEST_F(RunTest, StopMeetingADamagedClipListLeavesItAndStillCancels) {
    steps->before = [](const std::string& step, Pipeline& p) {
        if (step == "adaptation") REGISTRY.cancel(p.job.id);
    };
    vantoro::testing::TempDir project;
    project.write("06_video_jobs.json", "[{\"status\": \"running\"");
    JobStatus job = run(test_config(2, 2, true), project.path(), "full");
    EXPECT_EQ(job.state, "cancelled");
    EXPECT_EQ(project.read("06_video_jobs.json"), "[{\"status\": \"running\"");
}

TEST_F(RunTest, FailureEndsFailedWithStatusAndErrorLogWithoutSecrets) {
    steps->before = [](const std::string& step, Pipeline&) {
        if (step == "scripts")
            throw std::runtime_error(
                "剧本生成失败 Authorization: Bearer sk-test-secret-key-123456 key=image-secret-key-abcdef");
    };
    vantoro::testing::TempDir project;
    project.write("error.log", "an older failure");
    JobStatus job = run(test_config(3, 2, false), project.path(), "full");
    EXPECT_EQ(job.state, "failed");
    ASSERT_EQ(job.errors.size(), 1u);
    EXPECT_EQ(job.message, job.errors[0]);
    EXPECT_EQ(job.message.rfind("剧本生成失败", 0), 0u);
    for (const std::string& text : {job.message, project.read("status.json"), project.read("error.log")}) {
        EXPECT_EQ(text.find("sk-test-secret-key-123456"), std::string::npos) << text;
        EXPECT_EQ(text.find("image-secret-key-abcdef"), std::string::npos) << text;
    }
    std::string log = project.read("error.log");
    EXPECT_NE(log.find("std::runtime_error"), std::string::npos);
    EXPECT_NE(log.find("第4步 逐集剧本"), std::string::npos);
    EXPECT_EQ(log.find("an older failure"), std::string::npos);
    EXPECT_EQ(file(project.path(), "status.json")["state"], "failed");
    EXPECT_TRUE(fs::exists(project / "01_story_bible.json"));  // earlier checkpoints stay
}

TEST_F(RunTest, AStepNotBuiltYetFailsTheRunNamingIt) {
    PipelineServices s = services();
    // A step the program lacks: the interface's own answer names it.
    s.steps = std::make_shared<PipelineSteps>();
    vantoro::testing::TempDir project;
    JobStatus job = start_pipeline(test_config(2, 2, true), project.path(), "sample_rebuild", s);
    ASSERT_TRUE(wait_for_job(job.id));
    JobStatus done = REGISTRY.get(job.id);
    EXPECT_EQ(done.state, "failed");
    EXPECT_NE(done.message.find("「样片重生」步骤尚未接入"), std::string::npos) << done.message;
    EXPECT_TRUE(fs::exists(project / "error.log"));

    // The comparison job is built in: without step-2 files it fails naming the missing one.
    s.steps = nullptr;  // the program's own steps
    JobStatus compare = start_pipeline(test_config(2, 2, true), project.path(), "comparison_only", s);
    ASSERT_TRUE(wait_for_job(compare.id));
    EXPECT_EQ(REGISTRY.get(compare.id).state, "failed");
    EXPECT_NE(REGISTRY.get(compare.id).message.find("00_adapted_novel.txt"), std::string::npos);
}

TEST_F(RunTest, EveryModeReachesItsRunner) {
    struct Case {
        const char* mode;
        const char* runner;
    };
    const Case cases[] = {{"sample_rebuild", "sample_rebuild"}, {"sample_only", "sample_only"},
                          {"storyboard_only", "storyboard_only"}, {"script_only", "script_only"},
                          {"bible_only", "upstream_bible"},      {"outline_only", "upstream_outline"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        vantoro::testing::TempDir project;
        project.write("STOP_REQUESTED", "old");  // a stale stop never stops a new run
        JobStatus job = run(test_config(3, 2, true), project.path(), c.mode);
        EXPECT_EQ(job.state, "completed");
        EXPECT_EQ(steps->calls().back(), c.runner);
        EXPECT_FALSE(fs::exists(project / "STOP_REQUESTED"));
        bool sample = std::string(c.mode).rfind("sample", 0) == 0;
        EXPECT_EQ(file(project.path(), "config.json")["pilot_approved"], !sample);
        EXPECT_TRUE(fs::exists(project / "original_source.txt"));
    }

    vantoro::testing::TempDir project;
    JobStatus compare = run(test_config(3, 2, true), project.path(), "comparison_only");
    EXPECT_EQ(compare.state, "completed");
    EXPECT_EQ(steps->calls().back(), "comparison");
    for (const char* untouched : {"config.json", "original_source.txt", "status.json"})
        EXPECT_FALSE(fs::exists(project / untouched)) << untouched;

    JobStatus odd = run(test_config(2, 2, false), project.path(), "FULL");
    EXPECT_EQ(odd.state, "awaiting_video");  // an unknown mode runs as "full"
}

TEST_F(RunTest, JobThreadIsNamedAndItsStateIsTracked) {
    std::string name;
    steps->before = [&name](const std::string& step, Pipeline&) {
        if (step != "adaptation") return;
        char buf[32] = {0};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    };
    vantoro::testing::TempDir project;
    JobStatus job = run(test_config(2, 2, false), project.path(), "full");
    EXPECT_EQ(name, "drama-" + job.id.substr(0, 8));
    EXPECT_EQ(job_thread_state(job.id), std::optional<bool>(false));
    EXPECT_EQ(job_thread_state(""), std::nullopt);
    EXPECT_EQ(job_thread_state("0123456789abcdef0123456789abcdef"), std::nullopt);
}

namespace {

class SilentSteps : public FakeSteps {
public:
    bool throw_foreign = false;
    void run_script_only(Pipeline&) override {
        if (throw_foreign) throw 42;  // not of the ordinary error family
    }
};

}  // namespace

TEST_F(RunTest, ARunThatLeavesNoTerminalStateIsMarkedFailed) {
    auto silent = std::make_shared<SilentSteps>();
    steps = silent;
    for (bool foreign : {false, true}) {
        silent->throw_foreign = foreign;
        vantoro::testing::TempDir project;
        JobStatus job = run(test_config(2, 2, true), project.path(), "script_only");
        EXPECT_EQ(job.state, "failed");
        EXPECT_EQ(job.message, "任务异常退出（未写入终态），检查点已保留，可重新生成");
        EXPECT_TRUE(job.errors.empty());
        EXPECT_EQ(file(project.path(), "status.json")["state"], "failed");
    }
}

TEST_F(RunTest, OneLiveRunPerProjectFolder) {
    std::atomic<bool> release{false}, entered{false};
    steps->before = [&](const std::string& step, Pipeline&) {
        if (step != "adaptation") return;
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    vantoro::testing::TempDir project;
    JobStatus job = start_pipeline(test_config(2, 2, false), project.path(), "full", services());
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(is_run_locked(project.path()));
    try {
        start_pipeline(test_config(2, 2, false), project.path(), "text_only", services());
        ADD_FAILURE() << "a second run started";
    } catch (const RunAlreadyActive& e) {
        EXPECT_STREQ(e.what(), "该工程已有任务正在运行，请等待其结束或先停止后再启动");
    }
    release = true;
    ASSERT_TRUE(wait_for_job(job.id));
    EXPECT_FALSE(is_run_locked(project.path()));
    JobStatus again = run(test_config(2, 2, false), project.path(), "full");
    EXPECT_EQ(again.state, "completed");  // the pilot is the whole series: its films finish it
}

TEST_F(RunTest, ARunLockIsNeverTakenThroughALinkNorWaitsOnAPipe) {
    vantoro::testing::TempDir project, elsewhere;
    const fs::path target = elsewhere.path() / "victim";
    { std::ofstream(target).flush(); }
    fs::create_symlink(target, project.path() / "run.lock");
    try {
        start_pipeline(test_config(2, 2, false), project.path(), "full", services());
        ADD_FAILURE() << "a run started through a link at its lock file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("运行锁文件的位置不是普通文件"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(is_run_locked(project.path()));

    // A pipe at the lock file's place is refused at once: nothing reads it, so a blocking open would hang.
    fs::remove(project.path() / "run.lock");
    ASSERT_EQ(::mkfifo((project.path() / "run.lock").c_str(), 0444), 0);
    EXPECT_THROW(RunLock::try_acquire(project.path()), std::runtime_error);
    EXPECT_FALSE(is_run_locked(project.path()));
}

namespace {

// The processes whose parent is `parent` (from /proc).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = vantoro::testing::read_file(e.path() / "stat");
        } catch (...) {
            continue;
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") <state> <ppid> ..."
        const auto ppid_at = stat.find(' ', close + 2);
        if (ppid_at == std::string::npos) continue;
        if (std::atoi(stat.c_str() + ppid_at + 1) == parent) out.push_back(std::stoi(name));
    }
    return out;
}

// Gone, or a zombie waiting for whoever reaps orphans.
bool ended(pid_t pid) {
    std::string stat;
    try {
        stat = vantoro::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return true;
    }
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

fs::path put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    vantoro::testing::write_file(p, content);
    return p;
}

void age(const fs::path& p, std::chrono::minutes minutes) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - minutes);
}

}  // namespace

TEST_F(RunTest, AKilledRunLeavesNoProgramRunningAndTheNextRunRemovesOnlyItsOldPartials) {
    vantoro::testing::TempDir project;
    const fs::path clips = project / "06_video_clips";
    const fs::path films = project / "07_final_episodes";
    fs::create_directories(clips);
    fs::create_directories(films);
    // A process rendering a clip through the runner, killed mid-render.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vantoro::media::PartialFile partial(clips / "episode_001_E01_C01.mp4");
        vantoro::process::run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                               "-t", "600", "-c:v", "libx264", "-preset", "ultrafast", partial.path().string()},
                              std::chrono::seconds(600));
        ::_exit(0);
    }
    std::vector<pid_t> programs;
    fs::path left;
    for (int i = 0; i < 1000 && (programs.empty() || left.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        programs = children_of(child);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(clips, ec))
            if (vantoro::media::is_partial_file_name(e.path().filename().string())) left = e.path();
    }
    ASSERT_FALSE(programs.empty()) << "ffmpeg did not start";
    ASSERT_FALSE(left.empty()) << "ffmpeg wrote no partial file";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto killed = std::chrono::steady_clock::now();
    for (const pid_t pid : programs) {
        while (!ended(pid) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(ended(pid)) << "ffmpeg " << pid << " outlived the killed run by 2 s";
    }

    // What such runs leave, old and fresh, beside files of other names.
    const fs::path cover = put(clips / ".episode_001_E01_C02.part-0a1b2c3d4e.jpg", "jpg");
    const fs::path join = films / ".concat-5f6g7h8i9j";
    put(join / "list.txt", "file 'a.mp4'");
    const fs::path fresh_clip = put(clips / ".episode_001_E01_C03.part-k0l1m2n3o4.mp4", "x");
    const fs::path fresh_join = films / ".concat-p5q6r7s8t9";
    put(fresh_join / "list.txt", "live");
    const std::vector<fs::path> others = {
        put(clips / "episode_001_E01_C01.mp4", "finished clip"),
        put(clips / ".notes.part-short.mp4", "user"),
        put(clips / "mine.part-abcdefghij.mp4", "user"),
        put(films / ".concat-notes" / "keep.txt", "user"),
        put(films / ".concat-ABCDEFGHIJ" / "keep.txt", "user"),
    };
    for (const fs::path& p : {left, cover, join / "list.txt", join}) age(p, std::chrono::minutes(30));
    for (const fs::path& p : others) age(p, std::chrono::minutes(30));
    age(films / ".concat-notes", std::chrono::minutes(30));
    age(films / ".concat-ABCDEFGHIJ", std::chrono::minutes(30));
    // A working folder whose own time is old but whose content is fresh is still in use.
    const fs::path busy_join = films / ".concat-u0v1w2x3y4";
    put(busy_join / "list.txt", "live");
    age(busy_join, std::chrono::minutes(30));

    run(test_config(2, 2, false), project.path(), "full");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(cover));
    EXPECT_FALSE(fs::exists(join));
    EXPECT_TRUE(fs::exists(fresh_clip));
    EXPECT_TRUE(fs::exists(fresh_join / "list.txt"));
    EXPECT_TRUE(fs::exists(busy_join / "list.txt"));
    for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(RunTest, ARunRemovesTheStaleTemporaryOfAKilledWriterAndNothingElse) {
    vantoro::testing::TempDir project;
    vantoro::testing::write_file(project / "notes.tmp", "the user's own");
    // A writer process killed between writing its temporary file and the replace.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        storage::set_replace_function([](const fs::path&, const fs::path&) -> std::error_code {
            for (;;) ::pause();
        });
        storage::write_text(project / "04_storyboards" / "episode_001.json", "{\"half\": ");
        ::_exit(0);
    }
    std::vector<fs::path> left;
    for (int i = 0; i < 2000 && left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(project / "04_storyboards", ec))
            if (storage::is_write_temporary_name(e.path().filename().string())) left.push_back(e.path());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(left.size(), 1u);
    // A fresh one may belong to a live writer: it stays until it is old.
    vantoro::testing::write_file(project / ".status-fresh000.tmp", "live");
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    fs::last_write_time(left[0], old);
    fs::last_write_time(project / "notes.tmp", old);

    run(test_config(2, 2, false), project.path(), "full");
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_TRUE(fs::exists(project / ".status-fresh000.tmp"));
    EXPECT_EQ(vantoro::testing::read_file(project / "notes.tmp"), "the user's own");
}

TEST_F(RunTest, ARunRemovesTheOldTemporariesOfCutOffDownloadsAndNothingElse) {
    vantoro::testing::TempDir project;
    const fs::path old_clip = put(project / "06_video_clips" / ".episode_001_E01_C01.mp4-a1b2c3d4.part", "half");
    const fs::path old_portrait = put(project / "04_character_images" / ".c1.png-zz00zz00.part", "half");
    const fs::path young_clip = put(project / "06_video_clips" / ".episode_001_E01_C02.mp4-e5f6g7h8.part", "live");
    const fs::path users = put(project / "06_video_clips" / "E01_C03.mp4.part", "the user's own");
    for (const fs::path& p : {old_clip, old_portrait, users}) age(p, std::chrono::minutes(11));

    run(test_config(2, 2, false), project.path(), "full");
    EXPECT_FALSE(fs::exists(old_clip));
    EXPECT_FALSE(fs::exists(old_portrait));
    EXPECT_TRUE(fs::exists(young_clip));
    EXPECT_TRUE(fs::exists(users));
}
