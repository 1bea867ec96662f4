// A project folder deleted while its run is under way: wherever the run was, the run ends
// "failed" with the project-gone message, never with a raw file-system error, and the folder
// stays gone.
#include "app/pipeline/job_thread.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

namespace fs = std::filesystem;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

namespace {

// Counts the replaces that put a file in place inside `folder`, and deletes the folder just
// before the one numbered `delete_at` (0: never), as a user removing the project between a
// writer's checks and its rename would.
class FolderDeleter {
public:
    FolderDeleter(fs::path folder, int delete_at) : folder_(std::move(folder)), delete_at_(delete_at) {
        previous_ = storage::set_replace_function([this](const fs::path& from, const fs::path& to) {
            if (inside(to) && next() == delete_at_) fs::remove_all(folder_);
            if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
            return std::error_code();
        });
    }
    ~FolderDeleter() { storage::set_replace_function(previous_); }
    int count() const {
        std::lock_guard<std::mutex> guard(m_);
        return seen_;
    }

private:
    bool inside(const fs::path& p) const {
        return vantoro::text::starts_with(p.string(), folder_.string() + "/");
    }
    int next() {
        std::lock_guard<std::mutex> guard(m_);
        return ++seen_;
    }
    fs::path folder_;
    int delete_at_;
    mutable std::mutex m_;
    int seen_ = 0;
    storage::ReplaceFunction previous_;
};

class ProjectGoneRun : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    fs::path new_project(const std::string& name) const {
        const fs::path folder = root.projects() / name;
        fs::create_directories(folder);
        return folder;
    }
    JobStatus run(const fs::path& folder) {
        JobStatus job = start_pipeline(test_config(5, 2, false), folder, "full", fake_services(steps, model));
        EXPECT_TRUE(wait_for_job(job.id)) << "job thread did not end";
        return REGISTRY.get(job.id);
    }
    static void expect_gone(const JobStatus& job, const fs::path& folder) {
        EXPECT_EQ(job.state, "failed");
        EXPECT_EQ(job.message, "找不到项目目录：" + folder.string());
        for (const std::string& error : job.errors) EXPECT_EQ(error, job.message);
        EXPECT_FALSE(fs::exists(folder));
    }
};

}  // namespace

TEST_F(ProjectGoneRun, EveryPointOfDeletionEndsWithTheProjectGoneMessage) {
    int writes = 0;
    {
        const fs::path folder = new_project("完整运行");
        FolderDeleter counter(folder, 0);
        EXPECT_EQ(run(folder).state, "awaiting_video");
        writes = counter.count();
    }
    ASSERT_GT(writes, 10);
    // Just before each file of the run is put in place: the writer's own rename fails.
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE("deleted before write " + std::to_string(n));
        const fs::path folder = new_project("写入" + std::to_string(n));
        FolderDeleter deleter(folder, n);
        expect_gone(run(folder), folder);
    }
    // At the start of each step.
    for (const std::string step : {"adaptation", "outline", "naming", "scripts", "assets", "images", "storyboards",
                                   "review"}) {
        SCOPED_TRACE("deleted at step " + step);
        const fs::path folder = new_project("步骤_" + step);
        steps->before = [&](const std::string& entered, Pipeline&) {
            if (entered == step) fs::remove_all(folder);
        };
        expect_gone(run(folder), folder);
    }
}
