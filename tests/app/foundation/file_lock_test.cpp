// The cross-process lock of a shared project file: one object between processes (the file's
// folder) whatever stands at "<name>.lock" and whatever that turns into while it is held,
// excluding every other holder (another process, another thread on the same file) until
// released, never followed through a link, never waiting on a pipe, and never the reason a
// missing folder comes back.
#include "app/file_lock.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/json.h"
#include "app/pipeline/clip_jobs.h"
#include "app/project_folders.h"
#include "app/storage.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoro::storage {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::run_forked;

// Whether a holder in another process could take the lock of `file` now: the folder's
// flock, through a descriptor of its own that no hold of this process shares.
bool free_for_another_holder(const fs::path& file) {
    const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

// Whether a writer of an older version, which locks "<name>.lock" only, could take it now.
bool free_for_an_older_writer(const fs::path& file) {
    const int fd = ::open(lock_file_of(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

// What may stand at a lock file's place, made there (whatever stood there is removed first).
struct Place {
    const char* name;
    std::function<void(const fs::path& lock_path, const fs::path& victim)> plant;
};

const std::vector<Place>& places() {
    static const std::vector<Place> all = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"an ordinary file", [](const fs::path& p, const fs::path&) { write_text(p, ""); }},
        {"a link to another file", [](const fs::path& p, const fs::path& victim) { fs::create_symlink(victim, p); }},
        {"a dangling link",
         [](const fs::path& p, const fs::path& victim) { fs::create_symlink(victim.string() + ".none", p); }},
        {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
        {"a pipe", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a read-only pipe", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0444), 0); }},
    };
    return all;
}

void clear_place(const fs::path& lock_path) {
    std::error_code ec;
    fs::remove(lock_path, ec);
}

TEST(SharedFileLock, ExcludesOtherHoldersAcrossReplacesUntilReleased) {
    testing::TempDir dir;
    const fs::path file = dir / "05_storyboards_index.json";
    {
        FileLock lock(file);
        ASSERT_TRUE(lock.held());
        // The older versions' lock file is made and held too.
        EXPECT_TRUE(fs::exists(dir / "05_storyboards_index.json.lock"));
        EXPECT_FALSE(free_for_another_holder(file));
        EXPECT_FALSE(free_for_an_older_writer(file));
        // The file itself is replaced by each write; the lock holds on.
        write_text(file, "[]");
        write_text(file, "[1]");
        EXPECT_FALSE(free_for_another_holder(file));
        lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(free_for_another_holder(file));
        EXPECT_TRUE(free_for_an_older_writer(file));
        FileLock again(file);
        EXPECT_FALSE(free_for_another_holder(file));
        // Moved, the lock stays one.
        FileLock moved = std::move(again);
        EXPECT_FALSE(again.held());
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(free_for_another_holder(file));
    }
    // The end of the scope gives it back.
    EXPECT_TRUE(free_for_another_holder(file));
    EXPECT_TRUE(free_for_an_older_writer(file));
    {
        // The folder's own lock is the one every file lock in it takes between processes.
        const FileLock folder_lock = FileLock::on_folder(dir.path());
        EXPECT_TRUE(folder_lock.held());
        EXPECT_FALSE(free_for_another_holder(file));
    }
    EXPECT_TRUE(free_for_another_holder(file));

    // A folder that is gone is not made again for its lock.
    const FileLock none(dir / "deleted_project" / "quality_soft_issues.json");
    EXPECT_FALSE(none.held());
    EXPECT_FALSE(fs::exists(dir / "deleted_project"));
}

// A lock file that is there but cannot be opened for writing (a folder in its place; a
// read-only file, for a user other than root) is still locked for the older versions.
TEST(SharedFileLock, ALockFileThatCannotBeWrittenIsStillLocked) {
    const struct {
        const char* name;
        std::function<void(const fs::path& lock_path)> plant;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a read-only file",
         [](const fs::path& p) {
             write_text(p, "");
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir / "cost_ledger.json";
        c.plant(lock_file_of(file));
        {
            FileLock lock(file);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(free_for_another_holder(file));
            EXPECT_FALSE(free_for_an_older_writer(file));
        }
        EXPECT_TRUE(free_for_another_holder(file));
        EXPECT_TRUE(free_for_an_older_writer(file));
    }
}

// A symbolic link planted where a lock file belongs is never followed, by either form of
// the lock: the file it names is neither made, nor cut, nor locked in the lock's name. The
// waiting form holds all the same (it never rested on that file); the clip lock refuses.
TEST(SharedFileLock, ALinkPlantedAtTheLockFileIsNeverFollowed) {
    const struct {
        const char* name;
        bool victim_exists;
        bool waiting_form;
    } cases[] = {
        {"waiting, link to a file", true, true},
        {"waiting, dangling link", false, true},
        {"without waiting, link to a file", true, false},
        {"without waiting, dangling link", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir / "quality_soft_issues.json";
        const fs::path victim = dir / "victim.txt";
        if (c.victim_exists) write_text(victim, "precious");
        fs::create_symlink(victim, lock_file_of(file));

        std::optional<FileLock> lock;
        if (c.waiting_form) {
            lock.emplace(file);
            EXPECT_TRUE(lock->held());
            EXPECT_FALSE(free_for_another_holder(file));
        } else {
            try {
                lock = FileLock::try_lock(lock_file_of(file), "片段锁文件");
                ADD_FAILURE() << "locked through a link";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), ELOOP);
                EXPECT_NE(std::string(e.what()).find("无法打开片段锁文件（其位置是一个符号链接，已拒绝）"),
                          std::string::npos)
                    << e.what();
            }
        }
        EXPECT_TRUE(fs::is_symlink(lock_file_of(file)));
        EXPECT_EQ(fs::exists(victim), c.victim_exists);
        if (c.victim_exists) {
            EXPECT_EQ(testing::read_file(victim), "precious");
            const int fd = ::open(victim.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            ::close(fd);
        }
    }
}

// Whatever stands at the lock file's place when the lock is taken, and whatever it is turned
// into while the lock is held, no other holder gets in until the holder lets go.
TEST(SharedFileLock, WhatStandsAtTheLockFilesPlaceNeverLetsASecondHolderIn) {
    for (const Place& first : places()) {
        SCOPED_TRACE(first.name);
        testing::TempDir dir;
        const fs::path file = dir / "04_asset_images.json";
        const fs::path victim = dir / "victim.txt";
        write_text(victim, "precious");
        first.plant(lock_file_of(file), victim);
        {
            FileLock lock(file);
            ASSERT_TRUE(lock.held());
            for (const Place& then : places()) {
                SCOPED_TRACE(std::string("then ") + then.name);
                clear_place(lock_file_of(file));
                then.plant(lock_file_of(file), victim);
                EXPECT_FALSE(free_for_another_holder(file));
            }
        }
        EXPECT_TRUE(free_for_another_holder(file));
        EXPECT_EQ(testing::read_file(victim), "precious");
    }
}

// A pipe at the lock file's place (writable or read-only) holds up no writer: the waiting form
// takes its lock, the clip lock refuses it as no ordinary file. Each runs in a child process
// under a watchdog, so a writer that blocked fails the test instead of hanging it.
TEST(SharedFileLock, APipeAtTheLockFilesPlaceBlocksNoWriter) {
    for (const mode_t mode : {mode_t(0644), mode_t(0444)}) {
        SCOPED_TRACE(mode == 0444 ? "read-only pipe" : "pipe");
        testing::TempDir dir;
        const fs::path file = dir / "04_character_images.json";
        ASSERT_EQ(::mkfifo(lock_file_of(file).c_str(), mode), 0);

        EXPECT_EQ(run_forked([&] {
                      const FileLock lock(file);
                      return lock.held() && !free_for_another_holder(file) ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(run_forked([&] {
                      try {
                          FileLock::try_lock(lock_file_of(file), "片段锁文件");
                          return 1;
                      } catch (const std::system_error& e) {
                          return std::string(e.what()).find("无法打开片段锁文件（其位置不是普通文件，已拒绝）") !=
                                         std::string::npos
                                     ? 0
                                     : 2;
                      }
                  }),
                  0);
        EXPECT_EQ(run_forked([&] {
                      asset_images::merge_character_record(dir.path(), Json{{"id", "hero"}});
                      return 0;
                  }),
                  0);
        EXPECT_EQ(asset_images::load_character_records(dir.path()).size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat(lock_file_of(file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// Within one process each file has its own lock: threads on one file take turns, and a
// thread holding one file's lock never holds up a thread on another file of the folder, even
// when it waits for the storage lock that thread holds (the storyboard index's writer takes
// its file lock before the storage lock, every other writer after it).
TEST(SharedFileLock, ThreadsTakeTurnsOnOneFileAndNeverWaitOnAnother) {
    testing::TempDir dir;
    const fs::path counter = dir / "counter.json";
    write_text(counter, "0");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                const FileLock lock(counter);
                const int seen = std::stoi(testing::read_file(counter));
                write_text(counter, std::to_string(seen + 1));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(testing::read_file(counter), "400");

    // A thread holding one file's lock (the index writer, through a long rewrite) never holds
    // up another file of the folder.
    EXPECT_EQ(run_forked([&] {
                  std::promise<void> holding, done;
                  std::thread index_writer([&] {
                      const FileLock index_lock(dir / "05_storyboards_index.json");
                      holding.set_value();
                      done.get_future().wait();
                  });
                  holding.get_future().wait();
                  { const FileLock soft(dir / "quality_soft_issues.json"); }
                  done.set_value();
                  index_writer.join();
                  return 0;
              }, std::chrono::seconds(20)),
              0);
}

// Two processes updating the still index, the portrait index and the clip list at once, with
// a link planted at every one of their lock files: no update is lost, and the files the links
// name are left alone.
TEST(SharedFileLock, TwoProcessesLoseNoUpdateWithLinksAtEveryLockFile) {
    testing::TempDir project;
    testing::TempDir elsewhere;
    const std::vector<std::string> shared = {std::string(asset_images::INDEX_FILE),
                                             std::string(asset_images::CHARACTER_INDEX_FILE), "06_video_jobs.json"};
    for (const std::string& name : shared) {
        write_text(elsewhere / name, "precious");
        fs::create_symlink(elsewhere / name, lock_file_of(project / name));
    }
    constexpr int UPDATES = 120;
    Json jobs = Json::array();
    for (int k = 0; k < 2 * UPDATES; ++k)
        jobs.push_back({{"episode", 1}, {"clip_id", "E1_C" + std::to_string(k)}, {"status", "pending"}});
    write_json(project / "06_video_jobs.json", jobs);

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            ::close(start[1]);
            char go = 0;
            if (::read(start[0], &go, 1) < 0) ::_exit(3);
            int refused = 0;
            for (int i = 0; i < UPDATES; ++i) {
                const std::string id = "w" + std::to_string(w) + "_" + std::to_string(i);
                asset_images::update_record(project.path(), "props", id, Json{{"status", "completed"}});
                asset_images::merge_character_record(project.path(), Json{{"id", id}});
                if (!pipeline::mark_clip_stopped_locally(project.path(), 1, "E1_C" + std::to_string(2 * i + w)))
                    ++refused;
            }
            ::_exit(refused == 0 ? 0 : 2);
        }
    }
    ::close(start[0]);
    ::close(start[1]);  // both start at once
    for (const pid_t writer : writers) EXPECT_EQ(testing::wait_child(writer), 0);

    std::set<std::string> stills, portraits;
    for (const Json& r : asset_images::load_records(project.path())) stills.insert(r.value("id", ""));
    for (const Json& r : asset_images::load_character_records(project.path())) portraits.insert(r.value("id", ""));
    EXPECT_EQ(stills.size(), 2u * UPDATES);
    EXPECT_EQ(portraits.size(), 2u * UPDATES);
    int cancelled = 0;
    for (const Json& r : json::parse(testing::read_file(project / "06_video_jobs.json")))
        cancelled += r.value("status", "") == "cancelled";
    EXPECT_EQ(cancelled, 2 * UPDATES);
    for (const std::string& name : shared) {
        EXPECT_TRUE(fs::is_symlink(lock_file_of(project / name))) << name;
        EXPECT_EQ(testing::read_file(elsewhere / name), "precious") << name;
    }
}

// On a thread in a NoWaitScope, a lock that would wait (another process's hold, or another
// thread holding the same file) throws LockBusy at once, takes nothing and writes nothing;
// what needs no wait still goes in, and the mode ends with the outermost scope.
TEST(SharedFileLock, ANoWaitScopeRefusesInsteadOfWaiting) {
    testing::TempDir dir;
    const fs::path index = dir / std::string(asset_images::INDEX_FILE);
    asset_images::update_record(dir.path(), "props", "cup", Json{{"status", "pending"}});
    const std::string before = testing::read_file(index);

    // Another process's hold: a descriptor of the folder of its own, flocked.
    const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        const NoWaitScope outer;
        {
            const NoWaitScope inner;
            try {
                asset_images::update_record(dir.path(), "props", "cup", Json{{"status", "completed"}});
                ADD_FAILURE() << "waited or wrote under another holder";
            } catch (const LockBusy& e) {
                EXPECT_EQ(std::string(e.what()), "共享文件正被另一个程序写入，稍后重试：" + index.string());
            }
        }
        EXPECT_TRUE(NoWaitScope::active());
        EXPECT_THROW(FileLock{dir / "quality_soft_issues.json"}, LockBusy);
        EXPECT_THROW(FileLock::on_folder(dir.path()), LockBusy);
    }
    EXPECT_FALSE(NoWaitScope::active());
    EXPECT_EQ(testing::read_file(index), before);
    EXPECT_TRUE(free_for_an_older_writer(index));  // nothing left taken
    ::flock(other, LOCK_UN);
    ::close(other);

    // Another thread of this process on the same file: refused; on another file: no wait.
    std::promise<void> held, done;
    std::thread holder([&] {
        const FileLock lock(index);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    {
        const NoWaitScope gui;
        EXPECT_THROW(FileLock{index}, LockBusy);
        const FileLock soft(dir / "quality_soft_issues.json");
        EXPECT_TRUE(soft.held());
    }
    done.set_value();
    holder.join();
    {
        const NoWaitScope gui;
        asset_images::update_record(dir.path(), "props", "cup", Json{{"status", "completed"}});
    }
    EXPECT_EQ(asset_images::load_records(dir.path()).at(0).value("status", ""), "completed");
}

// A wait for a file lock under the storage lock or under another file lock is an order fault:
// counted (the lock is still taken), and the end of the process where the test programs ask.
TEST(SharedFileLock, AWaitInTheWrongOrderIsCaught) {
    testing::TempDir dir;
    EXPECT_EQ(run_forked(
                  [&] {
                      ::unsetenv("VANTORO_LOCK_ORDER_CHECK");
                      const std::size_t before = lock_order_faults();
                      {
                          const std::lock_guard<std::recursive_mutex> storage_guard(lock());
                          if (!FileLock(dir / "a.json").held()) return 2;
                      }
                      {
                          const FileLock first(dir / "a.json");
                          const FileLock second(dir / "b.json");
                      }
                      { const FileLock alone(dir / "a.json"); }  // the right order
                      return lock_order_faults() == before + 2 ? 0 : 1;
                  },
                  std::chrono::seconds(20)),
              0);
    EXPECT_EQ(run_forked(
                  [&] {
                      const struct rlimit no_core {0, 0};
                      ::setrlimit(RLIMIT_CORE, &no_core);  // the abort leaves no core file behind
                      ::setenv("VANTORO_LOCK_ORDER_CHECK", "abort", 1);
                      const std::lock_guard<std::recursive_mutex> storage_guard(lock());
                      const FileLock late(dir / "a.json");
                      return 0;
                  },
                  std::chrono::seconds(20)),
              -1);
}

// The program's end: every wait for a file lock gives up with LockWaitEnded, a wait for
// another process's hold and one for another thread of the process holding the same file
// alike, and a lock that is free is still taken. In a child process: the end is never undone.
TEST(SharedFileLock, TheProgramsEndEndsEveryWaitForALock) {
    testing::TempDir dir;
    fs::create_directories(dir / "held_elsewhere");
    fs::create_directories(dir / "held_here");
    fs::create_directories(dir / "free");
    // Another holder of the first folder's lock: this process's own descriptor, which the child
    // shares and none of its locks use.
    const int other = ::open((dir / "held_elsewhere").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const int code = run_forked(
        [&] {
            const auto gives_up = [](const fs::path& file) {
                return std::async(std::launch::async, [file] {
                    try {
                        const FileLock lock(file);
                        return std::string(lock.held() ? "taken" : "not held");
                    } catch (const LockWaitEnded& ended) {
                        return std::string("ended: ") + ended.what();
                    } catch (const std::exception& e) {
                        return std::string("other: ") + e.what();
                    }
                });
            };
            std::promise<void> let_go;
            std::promise<void> holding;
            std::thread holder([&] {
                const FileLock lock(dir / "held_here" / "b.json");
                holding.set_value();
                let_go.get_future().wait();
            });
            holding.get_future().wait();
            auto elsewhere = gives_up(dir / "held_elsewhere" / "a.json");
            auto here = gives_up(dir / "held_here" / "b.json");
            end_lock_waits();
            const std::string a = elsewhere.get(), b = here.get();
            let_go.set_value();
            holder.join();
            const bool free_taken = FileLock(dir / "free" / "c.json").held();
            std::printf("%s\n%s\n", a.c_str(), b.c_str());
            return (a == "ended: 程序正在退出，未等待共享文件锁：" + (dir / "held_elsewhere" / "a.json").string() ? 0 : 1) |
                   (b == "ended: 程序正在退出，未等待共享文件锁：" + (dir / "held_here" / "b.json").string() ? 0 : 2) |
                   (free_taken && lock_waits_ended() ? 0 : 4);
        },
        std::chrono::seconds(60));
    ::close(other);
    EXPECT_EQ(code, 0);
}

// When no lock can be had, an update is refused with the user's text before anything is
// written; a project folder that is gone is not made again for it.
TEST(SharedFileLock, AnUpdateWithoutALockIsRefused) {
    testing::TempDir dir;
    write_text(dir / "project", "a file where the project folder should be");
    try {
        asset_images::update_record(dir / "project", "props", "cup", Json{{"status", "completed"}});
        ADD_FAILURE() << "updated without a lock";
    } catch (const LockUnavailable& e) {
        EXPECT_EQ(std::string(e.what()),
                  "无法锁定共享文件，本次未写入：" + (dir / "project" / std::string(asset_images::INDEX_FILE)).string());
    }
    EXPECT_EQ(testing::read_file(dir / "project"), "a file where the project folder should be");

    const fs::path gone = dir / "gone_project";
    fs::create_directory(gone);
    note_project_folder(gone);
    fs::remove(gone);
    EXPECT_THROW(asset_images::merge_character_record(gone, Json{{"id", "hero"}}), ProjectFolderGone);
    EXPECT_FALSE(fs::exists(gone));

    // A plain folder missing is made, as the write would make it, and the update goes in.
    asset_images::update_record(dir / "new_folder", "props", "cup", Json{{"status", "completed"}});
    EXPECT_EQ(asset_images::load_records(dir / "new_folder").size(), 1u);
}

}  // namespace
}  // namespace vantoro::storage
