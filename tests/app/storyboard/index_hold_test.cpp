// The storyboard step and the continuity review write the whole storyboard index beside
// another program that holds the project folder's lock: the new index is built (written beside
// the index) while the hold lasts, and the lock is waited for only to put it in place, so
// other writers of the folder wait for a rename, never for a rewrite.
#include "app/storyboard/continuity_review.h"
#include "app/storyboard/driver.h"

#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "tests/app/storyboard/step_fixture.h"
#include "tests/support/folder_lock_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vantoro::storyboard {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A temporary sibling of the index (the atomic writer's ".<stem>-xxxxxxxx.tmp") in `folder`.
bool index_being_built(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".05_storyboards_index-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            return true;
    }
    return false;
}

// Boards whose clips join without a finding (the review raises no soft issue).
Json held_joined_boards(int count) {
    Json list = Json::array();
    for (int e = 1; e <= count; ++e) {
        Json clips = Json::array();
        for (int k = 1; k <= 2; ++k)
            clips.push_back({{"clip_id", "E0" + std::to_string(e) + "_C0" + std::to_string(k)},
                             {"continuity_in", "门口"},
                             {"continuity_out", "屋内"}});
        list.push_back({{"episode", e}, {"clips", clips}});
    }
    return list;
}

TEST(IndexWritesBesideAHold, TheNewIndexIsBuiltWhileAnotherProgramHoldsTheLock) {
    struct Case {
        const char* writer;
        // Writes the index; returns what it should hold afterwards.
        std::function<Json(StepProject&)> write;
    };
    const Case cases[] = {
        {"storyboard step",
         [](StepProject& s) { return _storyboards(*s.p, s.bible, s.outline, s.scripts, s.assets); }},
        {"continuity review",
         [](StepProject& s) {
             const Json boards = held_joined_boards(3);
             _review_active_continuity(*s.p, s.outline, s.scripts, boards, false);
             return boards;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        StepProject project(3, [](int episode, int) { return plan_for(episode); });
        const fs::path index = project.dir.path() / "05_storyboards_index.json";
        // The boards are saved first, so the step below reuses them without a request.
        const Json expected = c.write(project);
        storage::write_json(index, Json::array());  // as another writer left it

        std::optional<vantoro::testing::FolderLockHolder> other(std::in_place, project.dir.path(),
                                                                std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        std::atomic<bool> done{false};
        std::thread writer([&] {
            try {
                c.write(project);
            } catch (...) {
            }
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!index_being_built(project.dir.path()) && !done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Built while the other program holds the folder, and not put in place before it lets go.
        EXPECT_TRUE(index_being_built(project.dir.path()));
        EXPECT_FALSE(done.load());
        EXPECT_EQ(storage::read_json(index), Json::array());
        other.reset();
        writer.join();
        EXPECT_EQ(storage::read_json(index), expected);
        EXPECT_FALSE(index_being_built(project.dir.path()));
    }
}

}  // namespace
}  // namespace vantoro::storyboard
