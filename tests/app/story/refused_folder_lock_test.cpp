// A project on a share that refuses a lock on a folder, the way Linux's NFS client does (an
// exclusive flock on a descriptor not open for writing fails with EBADF): the shared-file
// writers and a text run end as on a local disk, every paid reply in the ledger, and two
// writers of one file still exclude each other.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/cost/ledger.h"
#include "app/file_lock.h"
#include "app/json.h"
#include "app/pipeline/clip_jobs.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/app/story/story_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/forked_child.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_run_replies.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <sys/file.h>

namespace refused_folder_lock_test {

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
namespace storage = vantoro::storage;

int nfs_like_flock(int fd, int operation) {
    const int flags = ::fcntl(fd, F_GETFL);
    if ((operation & LOCK_EX) != 0 && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

struct ScopedNfsLike {
    storage::FlockFunction previous = storage::set_flock_function(&nfs_like_flock);
    ~ScopedNfsLike() { storage::set_flock_function(previous); }
};

TEST(RefusedFolderLock, WritersAndATextRunEndAsOnALocalDisk) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::ScopedFakeClock clock;
    root.install_prompts_and_skills();
    const ScopedNfsLike share;
    constexpr int EPISODES = 8;
    vantoro::testing::StubLlmServer stub;
    stub.respond_from(vantoro::testing::text_run_canned(EPISODES));
    vantoro::testing::TempDir temp("vantoro-nfs");
    const fs::path dir = temp / "山河旧梦_nfs";
    fs::create_directories(dir);
    storage::write_json(dir / "04_assets.json", vantoro::testing::text_run_assets());

    vantoro::models::ProjectConfig cfg = vantoro::story_testing::StoryTest::config(50);
    cfg.episode_count = EPISODES;
    cfg.pilot_approved = true;
    cfg.llm_concurrency = 4;
    cfg.api.base_url = stub.base_url();
    const JobStatus done = vantoro::story_testing::run_text_layers(cfg, dir, Pipeline::MODE_TEXT_ONLY);
    EXPECT_EQ(done.message, "「导演分镜」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留");
    EXPECT_TRUE(fs::exists(dir / "03_scripts_index.json"));
    const Json ledger = storage::read_json(dir / "cost_ledger.json", Json());
    ASSERT_TRUE(ledger.is_array());
    EXPECT_GT(ledger.size(), 0u);
    EXPECT_EQ(ledger.size(), stub.responses_requests().size()) << "every paid reply in the ledger";

    // The other shared-file writers go in as well.
    vantoro::asset_images::update_record(dir, "props", "cup", Json{{"status", "completed"}});
    vantoro::asset_images::merge_character_record(dir, Json{{"id", "hero"}});
    storage::write_json(dir / VIDEO_JOBS_FILE, Json::array({{{"episode", 1}, {"clip_id", "E1_C1"}, {"status", "running"}}}));
    ASSERT_TRUE(mark_clip_stopped_locally(dir, 1, "E1_C1").has_value());
    EXPECT_EQ(storage::read_json(dir / VIDEO_JOBS_FILE)[0]["status"], "cancelled");
    EXPECT_EQ(vantoro::asset_images::load_records(dir).size(), 1u);
    EXPECT_EQ(vantoro::asset_images::load_character_records(dir).size(), 1u);

    // And exclude each other between processes: while another instance holds the clip list,
    // this one finds it taken, and another file of the folder free.
    int held[2], done_with[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done_with), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(held[0]);
        ::close(done_with[1]);
        const storage::FileLock lock(dir / VIDEO_JOBS_FILE);
        const char mark = lock.held() ? 'y' : 'n';
        char end = 0;
        const bool told = ::write(held[1], &mark, 1) == 1 && ::read(done_with[0], &end, 1) >= 0;
        ::_exit(told ? 0 : 3);
    }
    // Only the child keeps a writing end: a child that dies before it tells ends the read at once.
    ::close(held[1]);
    ::close(done_with[0]);
    char mark = 0;
    const bool told = ::read(held[0], &mark, 1) == 1;
    EXPECT_TRUE(told) << "the other instance ended before it said whether it holds the clip list";
    if (told) {
        EXPECT_EQ(mark, 'y');
        const storage::NoWaitScope no_wait;
        EXPECT_THROW(storage::FileLock{dir / VIDEO_JOBS_FILE}, storage::LockBusy);
        EXPECT_TRUE(storage::FileLock(dir / "quality_soft_issues.json").held());
    }
    ::close(done_with[1]);
    ::close(held[0]);
    EXPECT_EQ(vantoro::testing::wait_child(other, std::chrono::seconds(20)), 0);
}

// With no lock to be had at all (a share refusing folder locks, and a folder standing at the
// lock files' places): a soft issue never ends the step and goes in at the next write, ledger
// entries wait, say where and why, and pass to the next ledger of the project, and a clip stop
// says it could not stop the clip.
class NoLockAtAll : public vantoro::story_testing::StoryTest {};

TEST_F(NoLockAtAll, NothingIsLostAndEveryRefusalSaysWhere) {
    const ScopedNfsLike share;
    const fs::path ledger_file = dir / vantoro::cost::LEDGER_FILE_NAME;
    for (const char* name : {"quality_soft_issues.json.lock", "cost_ledger.json.lock", "06_video_jobs.json.lock"})
        fs::create_directories(dir / name);
    const Json reply = {{"model", "m"}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};

    auto p = make(config(50));
    EXPECT_NO_THROW(p->_soft_issue("逐集剧本", "第1集", "台词过长"));
    EXPECT_FALSE(fs::exists(dir / "quality_soft_issues.json"));
    {
        vantoro::cost::UsageLedger ledger(ledger_file, 100.0, "m");
        ledger.on_response(reply);
        EXPECT_EQ(ledger.write_pending(), "无法锁定成本账本所在的项目目录：" + dir.string());
        EXPECT_EQ(vantoro::cost::unwritten_entries(ledger_file).count, 1u);
    }
    EXPECT_EQ(vantoro::cost::unwritten_entries(ledger_file).count, 1u) << "handed on, not dropped";

    storage::write_json(dir / VIDEO_JOBS_FILE, Json::array({{{"episode", 1}, {"clip_id", "E1_C1"}, {"status", "running"}}}));
    const std::string jobs_before = vantoro::testing::read_file(dir / VIDEO_JOBS_FILE);
    try {
        mark_clip_stopped_locally(dir, 1, "E1_C1");
        ADD_FAILURE() << "stopped nothing and said nothing";
    } catch (const storage::LockUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), "无法锁定共享文件，本次未写入：" + (dir / VIDEO_JOBS_FILE).string());
    }
    EXPECT_EQ(vantoro::testing::read_file(dir / VIDEO_JOBS_FILE), jobs_before);

    // The lock can be had again: the next writes bring everything in.
    for (const char* name : {"quality_soft_issues.json.lock", "cost_ledger.json.lock", "06_video_jobs.json.lock"})
        fs::remove(dir / name);
    p->_write_soft_issues();  // as the run does before it ends: no later issue is needed
    EXPECT_EQ(file("quality_soft_issues.json"),
              Json::array({{{"stage", "逐集剧本"}, {"location", "第1集"}, {"problem", "台词过长"}, {"count", 1}}}));
    p->_soft_issue("逐集剧本", "第1集", "台词过长");
    EXPECT_EQ(file("quality_soft_issues.json"),
              Json::array({{{"stage", "逐集剧本"}, {"location", "第1集"}, {"problem", "台词过长"}, {"count", 2}}}));
    {
        vantoro::cost::UsageLedger next(ledger_file, 100.0, "m");
        next.on_response(reply);
    }
    EXPECT_EQ(storage::read_json(ledger_file).size(), 2u);
    EXPECT_EQ(vantoro::cost::unwritten_entries(ledger_file).count, 0u);
}

}  // namespace refused_folder_lock_test
