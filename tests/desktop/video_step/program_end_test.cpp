// The program's end beside another program that holds the project: the program itself (its own
// entry, with a driver that closes the only window while the window's read of its clip list
// waits for the other program's hold of the project folder) ends by itself with exit code 0,
// however long the other program holds on, stopped included, and its files stay whole.
#include "app/json.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/desktop/driven_program.h"
#include "tests/support/folder_lock_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace vantoro::testing {
namespace {

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct OtherHold {
    const char* name;
    int hold_ms;  // how long the other program holds the project folder
    bool stopped;  // the other program is stopped while it holds it
};

TEST(ProgramEnd, TheProgramEndsWhileAnotherProgramHoldsTheProjectItsWindowReads) {
    const OtherHold holds[] = {
        {"5 s", 5000, false}, {"8 s", 8000, false}, {"12 s", 12000, false}, {"stopped", 600000, true}};
    for (const OtherHold& hold : holds) {
        SCOPED_TRACE(hold.name);
        ScopedProgramRoot root;
        FixtureProject spec;
        spec.clip_episodes = 1;
        spec.state = "completed";
        spec.stage = "完成";
        spec.message = "全部完成";
        const fs::path folder = write_fixture_project(root.projects() / "held_at_end", spec);
        fs::remove(folder / "source.txt");
        // A clip the user stopped while another program held the list: the window's read settles it.
        Json records = storage::read_json(folder / "06_video_jobs.json");
        ASSERT_TRUE(records.is_array() && records.size() > 3);
        records[3]["status"] = "stopping";
        storage::write_json(folder / "06_video_jobs.json", records);
        ASSERT_TRUE(pipeline::request_clip_stop(folder, records[3]["episode"], records[3].value("clip_id", "")));
        const std::string list_before = bytes_of(folder / "06_video_jobs.json");

        FolderLockHolder other(folder, std::chrono::milliseconds(hold.hold_ms));
        ASSERT_TRUE(other.holding());
        if (hold.stopped) other.stop();
        QProcessEnvironment env = driven_environment();
        env.insert(QStringLiteral("VANTORO_ROOT"), q(root.path()));
        env.insert(QStringLiteral("VANTORO_DRIVE_END"), QStringLiteral("1"));
        const DrivenEnd end = run_driven_program(VANTORO_ENDING_DRIVER, q(folder), env, 60000);
        ASSERT_TRUE(end.started);
        EXPECT_TRUE(ended_by_itself(end));
        const std::string& said = end.said;
        // Held for good, the window's read is still out when the window closes.
        if (hold.stopped) {
            EXPECT_NE(said.find("closing\n"), std::string::npos) << said;
        }
        // The list is whole: every record, the stopped clip stopping still or settled.
        const Json after = json::parse(bytes_of(folder / "06_video_jobs.json"));
        ASSERT_TRUE(after.is_array());
        EXPECT_EQ(after.size(), records.size());
        const std::string stopped = after[3].value("status", "");
        EXPECT_TRUE(stopped == "stopping" || stopped == "cancelled") << stopped;
        if (hold.stopped) {
            EXPECT_EQ(bytes_of(folder / "06_video_jobs.json"), list_before);
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
