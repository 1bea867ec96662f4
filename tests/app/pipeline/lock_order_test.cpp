// Two program instances, each with a run and a window on two projects at once, never wait
// on each other for good: every writer of a shared project file, whichever kind (the ledger
// and the still index, which lock the file first; the soft issues and the clip list, which
// also hold the storage lock), takes its locks in one order.
#include "app/asset_images/index.h"
#include "app/cost/ledger.h"
#include "app/json.h"
#include "app/pipeline/clip_jobs.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/forked_child.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace lock_order_test {

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

constexpr auto RUN_FOR = std::chrono::seconds(20);

// One program instance: on each project, one thread with the writers that lock the file
// first and one with those that also hold the storage lock, until `until`. Returns how
// many ledger entries it recorded per project (written to `counts`), 0 on success.
int one_instance(int instance, const std::vector<fs::path>& projects, const fs::path& counts, int start_fd,
                 std::chrono::steady_clock::time_point until) {
    std::vector<std::unique_ptr<Pipeline>> runs;
    for (const fs::path& project : projects)
        runs.push_back(std::make_unique<Pipeline>(test_config(5, 2, false), REGISTRY.create(), project, "full",
                                                  fake_services(std::make_shared<FakeSteps>(),
                                                                std::make_shared<FakeModelClient>())));
    char go = 0;
    if (::read(start_fd, &go, 1) < 0) return 3;

    std::atomic<int> failures{0};
    std::vector<long> entries(projects.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < projects.size(); ++k) {
        const fs::path project = projects[k];
        threads.emplace_back([&, k, project] {  // file lock, then the storage lock inside the write
            try {
                vantoro::cost::UsageLedger ledger(project / vantoro::cost::LEDGER_FILE_NAME, 1e9, "m");
                for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                    ledger.on_response(Json{{"model", "m"}, {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}}}});
                    ++entries[k];
                    vantoro::asset_images::update_record(project, "props", "p" + std::to_string(instance) + "_" +
                                                                                 std::to_string(i % 50),
                                                         Json{{"status", "completed"}});
                }
                if (!ledger.write_pending().empty()) ++failures;
            } catch (...) {
                ++failures;
            }
        });
        threads.emplace_back([&, k, project] {  // the clip list and the soft issues
            try {
                for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                    runs[k]->_soft_issue("逐集剧本", "第" + std::to_string(instance) + "集", "问题");
                    reconcile_video_jobs_from_disk(project, true);
                    mark_clip_stopped_locally(project, 1, "E1_C" + std::to_string(i % 8));
                    mark_unfinished_jobs_cancelled(project, "已停止");
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    std::string text;
    for (long n : entries) text += std::to_string(n) + "\n";
    vantoro::testing::write_file(counts, text);
    return failures.load() == 0 ? 0 : 2;
}

TEST(LockOrder, TwoInstancesOnTwoProjectsNeverWaitForEachOtherForGood) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir x, y, out;
    for (const fs::path& project : {x.path(), y.path()}) {
        Json jobs = Json::array();
        for (int c = 0; c < 8; ++c) jobs.push_back({{"episode", 1}, {"clip_id", "E1_C" + std::to_string(c)}, {"status", "pending"}});
        storage::write_json(project / VIDEO_JOBS_FILE, jobs);
    }
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const auto until = std::chrono::steady_clock::now() + RUN_FOR;
    // Mirrored: each instance lists the projects the other way round.
    const std::vector<std::vector<fs::path>> orders = {{x.path(), y.path()}, {y.path(), x.path()}};
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            ::close(start[1]);
            int code = 99;
            try {
                code = one_instance(c, orders[c], out / ("counts" + std::to_string(c)), start[0], until);
            } catch (...) {
            }
            ::_exit(code);
        }
    }
    ::close(start[0]);
    ::close(start[1]);  // both begin at once
    // Every operation ends: an instance still waiting long after its last round is stuck.
    for (const pid_t child : children)
        EXPECT_EQ(vantoro::testing::wait_child(child, RUN_FOR + std::chrono::seconds(60)), 0)
            << "an instance did not end (stuck on a lock) or a writer failed";

    if (HasFailure()) return;

    // And no ledger entry of either instance is lost.
    long expected_x = 0, expected_y = 0;
    for (int c = 0; c < 2; ++c) {
        const std::string text = vantoro::testing::read_file(out / ("counts" + std::to_string(c)));
        const long first = std::stol(text), second = std::stol(text.substr(text.find('\n') + 1));
        (c == 0 ? expected_x : expected_y) += first;
        (c == 0 ? expected_y : expected_x) += second;
    }
    EXPECT_EQ(storage::read_json(x / vantoro::cost::LEDGER_FILE_NAME).size(), static_cast<std::size_t>(expected_x));
    EXPECT_EQ(storage::read_json(y / vantoro::cost::LEDGER_FILE_NAME).size(), static_cast<std::size_t>(expected_y));
}

}  // namespace lock_order_test
