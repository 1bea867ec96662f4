// The GUI thread does not wait for a worker of its own process: a window built (a project
// switch) while a worker holds the storage lock, as the read of a large clip list does, stands
// at once, and the program settings it completes are written once the lock is free.
#include "app/json.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/desktop/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;

// Holds the storage lock on a thread of its own until released, at most 10 s.
class StorageLockHolder {
public:
    StorageLockHolder()
        : _thread([this] {
              std::lock_guard<std::recursive_mutex> guard(storage::lock());
              _held.set_value();
              _release.get_future().wait_for(std::chrono::seconds(10));
              _released = true;
          }) {
        _held.get_future().wait();
    }
    ~StorageLockHolder() { release(); }
    void release() {
        if (!_thread.joinable()) return;
        _release.set_value();
        _thread.join();
    }
    // Whether the holder let go (told to, or after its 10 s).
    bool released() const { return _released.load(); }

private:
    std::promise<void> _held, _release;
    std::atomic<bool> _released{false};
    std::thread _thread;
};

TEST(WindowNeverWaits, AWindowBuiltWhileAWorkerHoldsTheStorageLockStandsAtOnce) {
    struct Case {
        const char* name;
        bool settings_file;  // desktop_config.json there before the window
    };
    const Case cases[] = {{"no program settings yet", false}, {"program settings kept", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoro::testing::ScopedProgramRoot root;
        vantoro::testing::FixtureProject spec;
        spec.episodes = 4;
        spec.clip_episodes = 4;
        const fs::path folder = vantoro::testing::write_fixture_project(root.projects() / "换工程_abcd1234", spec);
        std::error_code ec;
        fs::remove(CONFIG(), ec);
        if (c.settings_file) storage::write_json(CONFIG(), Json{{"adaptation_strength", 70}});
        // As in the program: the window reads its project on a worker.
        MainWindow::set_background_project_reads(true);
        {
            StorageLockHolder worker;
            auto window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
            EXPECT_FALSE(worker.released()) << "the window waited for the storage lock";
            worker.release();
            ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window->project_loading(); }));
            ASSERT_TRUE(vantoro::testing::wait_until([] { return setting_writes_waiting(CONFIG()) == 0; }));
        }
        MainWindow::set_background_project_reads(false);
        // The settings the window completes are on disk, and what the file held stays.
        const Json settings = storage::read_json(CONFIG(), Json());
        ASSERT_TRUE(settings.is_object());
        if (c.settings_file) {
            EXPECT_EQ(settings.value("adaptation_strength", Json()), Json(70));
        }
    }
}

}  // namespace
}  // namespace vantoro::main_window
