/*
 * Checks how project folders are named and how files in them are read, written and cleaned up. A
 * write first checks its content, then fills a hidden temporary file beside the target and renames
 * it over the target, so readers meet either the old or the new file. The retry tests swap in
 * their own replace function and clock, which the fixture must put back afterwards. Later tests
 * cover the removal of leftover temporaries, the rule that a deleted project folder is not created
 * again, and writers and readers running in parallel.
 */
#include "app/json.h"
#include "app/clock.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/project_folders.h"
#include "app/text.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>
#include "vantoro_source_root.h"

namespace fs = std::filesystem;
namespace st = vantoro::storage;
using vantoro::Json;
using vantoro::testing::read_file;
using vantoro::testing::ScopedProgramRoot;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

using vantoro::testing::names_in;

TEST(SafeName, FolderNameOfTitle) {
    struct Case { std::string title; std::string expected; };
    const std::string seventy = [] { std::string s; for (int i = 0; i < 70; ++i) s += "剧"; return s; }();
    const std::string sixty = [] { std::string s; for (int i = 0; i < 60; ++i) s += "剧"; return s; }();
    // 59 characters plus ".x" make 61, so the cut to 60 leaves the full stop at the end.
    const std::string dot60 = [] { std::string s; for (int i = 0; i < 59; ++i) s += "剧"; return s + ".x"; }();
    const Case cases[] = {
        {"", "未命名短剧"},
        {" . .. ", "未命名短剧"},
        {"???", "___"},
        {"a/b:c*d<e>f|g\"h\\i", "a_b_c_d_e_f_g_h_i"},
        {"第一\t集\n终", "第一_集_终"},
        {" .逆袭. 人生. ", "逆袭. 人生"},
        {"\t标题 ", "_标题"},
        {seventy, sixty},
        {dot60, dot60.substr(0, dot60.size() - 1)},  // the 60th character (a full stop) is kept
        {"Ａ：全角", "Ａ：全角"},                     // full-width colon is allowed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(st::safe_name(c.title), c.expected);
    }
}

TEST(Storage, RootFollowsEnvironmentAndDataIsCreated) {
    ScopedProgramRoot program;
    // The folder has to be missing for the test to show that data_dir creates it.
    fs::remove(program.projects());
    EXPECT_EQ(st::root(), program.path());
    EXPECT_EQ(st::data_dir(), program.projects());
    EXPECT_TRUE(fs::is_directory(program.projects()));
}

TEST(Storage, ProgramRootHelperRestoresPreviousValue) {
    ::unsetenv("VANTORO_ROOT");
    // Without the variable the root is the source folder fixed at build time. It is made canonical
    // here because root() returns that form.
    const fs::path built_in = fs::weakly_canonical(VANTORO_SOURCE_ROOT);
    EXPECT_EQ(st::root(), built_in);
    {
        ScopedProgramRoot outer;
        {
            // The helpers nest: when the inner one ends, the outer root must be back, not the
            // built-in one.
            ScopedProgramRoot inner;
            EXPECT_EQ(st::root(), inner.path());
            EXPECT_TRUE(fs::is_directory(inner / "prompts"));
            EXPECT_TRUE(fs::is_directory(inner / "skills"));
        }
        EXPECT_EQ(st::root(), outer.path());
    }
    // The variable must be gone again and not merely set to an empty text.
    EXPECT_EQ(std::getenv("VANTORO_ROOT"), nullptr);
    EXPECT_EQ(st::root(), built_in);
}

TEST(Storage, ProjectDirUsesSafeTitleAndShortJobId) {
    ScopedProgramRoot program;
    fs::path a = st::project_dir("重生/之路", "0123456789abcdef");
    // Only the first eight characters of the id go into the name, so 0123456789abcdef ends as
    // 01234567.
    EXPECT_EQ(a, program.projects() / "重生_之路_01234567");
    EXPECT_TRUE(fs::is_directory(a));
    write_file(a / "keep.txt", "x");
    // The same title and id lead to the same folder, and asking again leaves its files alone.
    EXPECT_EQ(st::project_dir("重生/之路", "0123456789abcdef"), a);
    EXPECT_TRUE(fs::exists(a / "keep.txt"));
    EXPECT_EQ(st::project_dir("", "abc"), program.projects() / "未命名短剧_abc");
    // An id that would climb out of the projects folder stays one name inside it.
    EXPECT_EQ(st::project_dir("剧", "../../x"), program.projects() / "剧_.._.._x");
    // Backslash and colon are replaced in the id just as in a title.
    EXPECT_EQ(st::project_dir("剧", "a\\b:c"), program.projects() / "剧_a_b_c");
}

TEST(Storage, ProjectFolderNameFitsTheFileSystemWhateverTheTitleAndIdHold) {
    ScopedProgramRoot program;
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\U0001F600";  // 400 bytes, four per character
    struct Case {
        std::string title, job_id;
        std::size_t title_chars;  // code points of the title kept
    } cases[] = {
        {emoji, "任务编号一二三四五", 57},  // "_" and 8 three-byte characters leave 230 bytes: 57 emoji
        {emoji, "job12345", 60},           // 240 + 9 bytes fit: the 60-character limit alone cuts
        {std::string(300, 'a'), "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 60},
    };
    for (const Case& c : cases) {
        const fs::path dir = st::project_dir(c.title, c.job_id);
        const std::string name = dir.filename().string();
        // 255 bytes is the usual limit for one name on Linux file systems. A limit in characters
        // does not ensure it, as sixty emoji alone take 240 bytes.
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(vantoro::text::is_valid_utf8(name));
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(dir.parent_path(), program.projects());
        // The id part has to survive whole and the title gives way, so two jobs with the same long
        // title still get separate folders when their first eight id characters differ.
        const std::string tail = "_" + vantoro::text::cp_left(c.job_id, 8);
        ASSERT_TRUE(name.ends_with(tail)) << name;
        const std::string head = name.substr(0, name.size() - tail.size());
        // The kept part must be an exact beginning of the title, cut between characters and not
        // inside one.
        EXPECT_EQ(head, vantoro::text::cp_left(c.title, vantoro::text::cp_length(head)));
        EXPECT_EQ(vantoro::text::cp_length(head), c.title_chars) << name;
    }
}

TEST(Storage, WriteJsonIsByteExact) {
    TempDir dir;
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = {{"x", Json::array({1, 2.0, 0.1, -0.0, 1e20, 1e-5})}, {"empty_o", Json::object()}, {"empty_a", Json::array()}};
    // Quotes, the backslash and control characters below 0x20 are escaped. The slash, the byte
    // 0x7f and non-ASCII text are written as they are.
    v["s"] = std::string("中文\"q\"\\/\b\f\n\r\t\x01\x1f\x7f") + "é";
    v["n"] = std::nan("");
    v["inf"] = std::numeric_limits<double>::infinity();
    v["ninf"] = -std::numeric_limits<double>::infinity();
    v["t"] = true;
    v["z"] = nullptr;
    v["nested"] = Json::array({Json::array(), Json::object({{"k", Json::array({"v"})}})});
    // The comparison is byte for byte: two spaces for each level, empty lists and objects on one
    // line, and no newline at the end. Floating numbers stay recognisable, as 2.0 and -0.0 do, and
    // exponents have a sign and at least two digits, as in 1e-05. NaN and Infinity are not
    // standard JSON, so other programs may refuse such a file, but read_json takes it back.
    const std::string expected =
        "{\n"
        "  \"b\": 1,\n"
        "  \"a\": {\n"
        "    \"x\": [\n"
        "      1,\n"
        "      2.0,\n"
        "      0.1,\n"
        "      -0.0,\n"
        "      1e+20,\n"
        "      1e-05\n"
        "    ],\n"
        "    \"empty_o\": {},\n"
        "    \"empty_a\": []\n"
        "  },\n"
        "  \"s\": \"中文\\\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f" "é\",\n"
        "  \"n\": NaN,\n"
        "  \"inf\": Infinity,\n"
        "  \"ninf\": -Infinity,\n"
        "  \"t\": true,\n"
        "  \"z\": null,\n"
        "  \"nested\": [\n"
        "    [],\n"
        "    {\n"
        "      \"k\": [\n"
        "        \"v\"\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}";
    // The missing folders sub and deeper are made on the way, as neither belongs to a project.
    st::write_json(dir / "sub/deeper/out.json", v);
    EXPECT_EQ(read_file(dir / "sub/deeper/out.json"), expected);

    st::write_json(dir / "empty.json", Json::array());
    EXPECT_EQ(read_file(dir / "empty.json"), "[]");

    // Round trip keeps order, kinds (1 vs 2.0) and non-finite numbers.
    Json back = st::read_json(dir / "sub/deeper/out.json");
    EXPECT_EQ(back.begin().key(), "b");
    EXPECT_TRUE(back["a"]["x"][0].is_number_integer());
    EXPECT_TRUE(back["a"]["x"][1].is_number_float());
    EXPECT_TRUE(std::isnan(back["n"].get<double>()));
    EXPECT_EQ(back["s"], v["s"]);
    // The target is alone in its folder, so the temporary file is gone.
    EXPECT_EQ(names_in(dir / "sub/deeper"), std::vector<std::string>{"out.json"});
}

// A folder that cannot be written is named in the user's language, never as raw OS text.
TEST(Storage, AFolderThatCannotBeWrittenIsNamed) {
    // Permission bits do not stop the super-user, so the write would succeed and the test would
    // fail for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes into any folder";
    TempDir dir;
    const fs::path project = dir / "project";
    fs::create_directory(project);
    // Reading and entering stay allowed, so the failure comes from creating a file and not from
    // finding the folder.
    fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec);
    try {
        st::write_text(project / "a.json", "{}");
        ADD_FAILURE() << "wrote into a read-only folder";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法写入 " + (project / "a.json").string() + "：没有写入文件夹 " + project.string() +
                                             " 的权限。请检查该文件夹的权限，或把项目放到可写入的位置后重试。");
    }
    fs::permissions(project, fs::perms::owner_all);
    EXPECT_EQ(names_in(project), std::vector<std::string>{});
}

TEST(Storage, WriteJsonRejectsUnserialisableValueBeforeTouchingDisk) {
    TempDir dir;
    // These two bytes are not valid UTF-8, so the text cannot be turned into JSON.
    Json bad = {{"s", std::string("\xff\xfe")}};
    EXPECT_ANY_THROW(st::write_json(dir / "x.json", bad));
    EXPECT_FALSE(fs::exists(dir / "x.json"));
    // 0xc3 opens a two-byte character whose second byte is missing. Text is checked before any
    // file is created, so not even an empty y.txt appears.
    EXPECT_THROW(st::write_text(dir / "y.txt", "ok\xc3"), st::EncodingError);
    EXPECT_FALSE(fs::exists(dir / "y.txt"));
}

TEST(Storage, ReadJsonDefaultsAndErrors) {
    TempDir dir;
    // A missing file is no error: the answer is the given default, or null without one.
    EXPECT_EQ(st::read_json(dir / "missing.json"), Json(nullptr));
    Json def = {{"k", 1}};
    EXPECT_EQ(st::read_json(dir / "missing.json", def), def);
    EXPECT_EQ(st::read_json(dir / "no/such/folder/x.json", Json::array()), Json::array());

    write_file(dir / "empty.json", "");
    // The default stands in for a missing file only. An existing file that is empty or damaged
    // throws, so lost content is not mistaken for a fresh start.
    EXPECT_THROW(st::read_json(dir / "empty.json", def), vantoro::json::ParseError);
    write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
    EXPECT_THROW(st::read_json(dir / "bom.json", def), vantoro::json::ParseError);
    write_file(dir / "latin1.json", "\"caf\xe9\"");
    // Bytes that are not UTF-8 give EncodingError, while readable text that is not JSON gives
    // ParseError.
    EXPECT_THROW(st::read_json(dir / "latin1.json"), st::EncodingError);
    write_file(dir / "broken.json", "{\"a\": ");
    EXPECT_THROW(st::read_json(dir / "broken.json"), vantoro::json::ParseError);
    // Nothing is repaired or rewritten.
    EXPECT_EQ(read_file(dir / "bom.json"), "\xEF\xBB\xBF{}");

    write_file(dir / "crlf.json", "{\r\n  \"a\": [1,\r2],\r\n  \"a\": \"last\"\r\n}");
    // Carriage returns count as white space, alone or before a line feed, and of two equal keys
    // the last one wins.
    EXPECT_EQ(st::read_json(dir / "crlf.json"), Json({{"a", "last"}}));
    fs::create_directory(dir / "folder.json");
    EXPECT_THROW(st::read_json(dir / "folder.json", def), fs::filesystem_error);
    write_file(dir / "scalar.json", "NaN");
    EXPECT_TRUE(std::isnan(st::read_json(dir / "scalar.json").get<double>()));
}

TEST(Storage, WriteTextReplacesWholeFileAndCanBeOwnerOnly) {
    TempDir dir;
    st::write_text(dir / "a.txt", "first version, longer");
    // The second text is shorter, so writing over the old file in place would leave its tail
    // behind.
    st::write_text(dir / "a.txt", "second\n");
    EXPECT_EQ(read_file(dir / "a.txt"), "second\n");
    // The third argument asks for a file that only its owner can read and write, mode 0600.
    st::write_text(dir / "key.txt", "secret", true);
    struct stat sb {};
    ASSERT_EQ(::stat((dir / "key.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "key.txt"}));
}

// ---- the replace retry schedule ------------------------------------------

class RecordingClock final : public vantoro::Clock {
public:
    // Time stands still on this clock; only the requested waits matter to the tests.
    WallTime wall_now() const override { return WallTime{}; }
    MonoTime mono_now() const override { return MonoTime{}; }
    // Returns at once and notes the seconds asked for, so the full retry schedule runs without
    // delay. The base method is const, which is why the list is mutable.
    void sleep_for(std::chrono::duration<double> d) const override { waits.push_back(d.count()); }
    mutable std::vector<double> waits;
};

// Replaces the rename step and the clock of the storage code for one test, so failures can be
// staged and waits read back.
class ReplaceRetry : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<RecordingClock>();
        vantoro::set_clock(clock_);
    }
    // Both settings outlive the fixture object, so without this step the next test would run with
    // the failing replace function and the recording clock.
    void TearDown() override {
        st::set_replace_function({});
        vantoro::set_clock(nullptr);
    }
    // Replace that fails `failures` times with `err`, then does the real rename.
    void fail_first(int failures, std::errc err) {
        // The lambda is stored and called after this method has returned, so the counter is shared
        // by pointer and stays readable through calls_.
        auto count = std::make_shared<int>(0);
        st::set_replace_function([count, failures, err](const fs::path& from, const fs::path& to) -> std::error_code {
            ++*count;
            // A staged failure touches no file, so the temporary stays in place for the next
            // attempt or for the clean-up.
            if (*count <= failures) return std::make_error_code(err);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        });
        calls_ = count;
    }
    std::shared_ptr<RecordingClock> clock_;
    std::shared_ptr<int> calls_;
    TempDir dir_;
};

TEST_F(ReplaceRetry, BusyTargetIsRetriedWithGrowingWaits) {
    write_file(dir_ / "t.json", "old");
    fail_first(2, std::errc::device_or_resource_busy);
    st::write_text(dir_ / "t.json", "new");
    // Two failures cost two waits, and the third attempt succeeds without another one.
    EXPECT_EQ(clock_->waits, (std::vector<double>{0.05, 0.1}));
    EXPECT_EQ(read_file(dir_ / "t.json"), "new");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"t.json"});
}

TEST_F(ReplaceRetry, SevenBusyFailuresRaiseAndKeepOldTarget) {
    write_file(dir_ / "t.json", "old");
    // 100 is far more than the number of attempts, so none of them succeeds.
    fail_first(100, std::errc::permission_denied);
    try {
        st::write_text(dir_ / "t.json", "new");
        FAIL() << "expected an error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    EXPECT_EQ(*calls_, 7);
    // Seven attempts have six waits between them and none after the last. Each wait doubles the
    // one before, from 0.05 to 0.8, and the last is held at 1.0 instead of 1.6.
    EXPECT_EQ(clock_->waits, (std::vector<double>{0.05, 0.1, 0.2, 0.4, 0.8, 1.0}));
    double total = 0;
    for (double w : clock_->waits) total += w;
    // Most of these fractions have no exact binary form, so the sum is compared with a tolerance.
    EXPECT_NEAR(total, 2.55, 1e-9);
    EXPECT_EQ(read_file(dir_ / "t.json"), "old");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"t.json"});
}

TEST_F(ReplaceRetry, OtherFailureRaisesAtOnce) {
    // A rename between file systems fails however long one waits, so this error is not retried.
    // There was no earlier target, so the folder must end up empty.
    fail_first(100, std::errc::cross_device_link);
    EXPECT_THROW(st::write_text(dir_ / "t.json", "new"), fs::filesystem_error);
    EXPECT_EQ(*calls_, 1);
    EXPECT_TRUE(clock_->waits.empty());
    EXPECT_TRUE(names_in(dir_.path()).empty());
}

TEST_F(ReplaceRetry, ThrowingReplaceLeavesNoTemporaryFile) {
    write_file(dir_ / "t.json", "old");
    st::set_replace_function([](const fs::path&, const fs::path&) -> std::error_code {
        // An exception takes another way out than a returned error code, and the temporary file
        // has to be removed on that way too.
        throw std::runtime_error("replace failed");
    });
    EXPECT_THROW(st::write_text(dir_ / "t.json", "new"), std::runtime_error);
    EXPECT_EQ(read_file(dir_ / "t.json"), "old");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"t.json"});
}

TEST_F(ReplaceRetry, TemporaryNameIsHiddenSiblingOfTarget) {
    std::string seen;
    st::set_replace_function([&seen](const fs::path& from, const fs::path& to) -> std::error_code {
        seen = from.filename().string();
        // Both names must lie in the same folder: a rename swaps a file in one step only within
        // one file system.
        EXPECT_EQ(from.parent_path(), to.parent_path());
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    });
    st::write_text(dir_ / "06_video_jobs.json", "[]");
    // The name is a dot, the target's name without its extension, a hyphen and eight characters
    // from a-z, 0-9 and underscore. The clean-up goes by this form, so the two have to change
    // together.
    static const vantoro::text::Regex name{R"(\.06_video_jobs-[a-z0-9_]{8}\.tmp)"};
    EXPECT_TRUE(name.fullmatch(seen)) << seen;
    EXPECT_TRUE(st::is_write_temporary_name(seen));  // the sweep of stale temporaries knows it
}

TEST(StaleTemporaries, OnlyOldFilesOfTheWritersOwnNameFormAreRemoved) {
    TempDir dir;
    // Names and ages vary separately, so a file goes only when both fit: with a limit of ten
    // minutes, 11 goes and 9 stays.
    struct Case {
        const char* path;
        int age_minutes;
        bool removed;
    } cases[] = {
        {".status-a1b2_c3d.tmp", 11, true},
        {"04_storyboards/.episode_001-zzzzzzzz.tmp", 60, true},   // sub-folders too
        {"_storyboard_backup_x/a/.b-01234567.tmp", 600, true},
        {".status-a1b2c3d4.tmp", 9, false},                       // may be a live write
        {"status-a1b2c3d4.tmp", 60, false},                       // not hidden
        {".status-a1b2c3d.tmp", 60, false},                       // seven characters
        {".status-A1B2C3D4.tmp", 60, false},                      // upper case is not the writer's
        {".status-a1b2c3d4.part", 60, false},                     // a download's, not the writer's
        {"cost_ledger.json.tmp", 60, false},
        {"status.json", 60, false},
    };
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        fs::path p = dir / c.path;
        write_file(p, "partial");
        struct timespec times[2];
        const auto when = now - std::chrono::minutes(c.age_minutes);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        // The nanoseconds are split into whole seconds and a remainder, as timespec requires.
        // Entry 0 is the access time and entry 1 the modification time.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    // A folder and a link of that name form are left alone.
    fs::create_directories(dir / ".dir-abcdefgh.tmp");
    fs::create_symlink(dir / "status.json", dir / ".link-abcdefgh.tmp");

    std::vector<fs::path> removed = st::remove_stale_temporaries(dir.path(), std::chrono::minutes(10));
    EXPECT_EQ(removed.size(), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(dir / ".dir-abcdefgh.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / ".link-abcdefgh.tmp"));
    // A folder that does not exist gives an empty list and no error, so callers need not check for
    // it first.
    EXPECT_TRUE(st::remove_stale_temporaries(dir / "missing", std::chrono::minutes(10)).empty());
}

// ---- a deleted project folder stays deleted --------------------------------

// A window or run still holding the path of a project that was deleted: no
// write brings the project folder back, whichever writer and however deep the
// target; sub-folders of a project that exists are still made.
TEST(ProjectFolders, WritersNeverRecreateADeletedProjectFolder) {
    ScopedProgramRoot root;
    TempDir outside;
    const fs::path in_root = root.projects() / "雪夜归途_abcd1234";
    const fs::path elsewhere = outside / "我的短剧";
    // The four ways of making something in a project: a text file, a JSON file one folder deeper,
    // a prepared write that is committed later, and a plain folder. They must all refuse in the
    // same manner.
    const std::vector<std::function<void(const fs::path&)>> writers = {
        [](const fs::path& p) { st::write_text(p / "04_asset_images.json", "[]"); },
        [](const fs::path& p) { st::write_json(p / "05_storyboards" / "episode_001.json", Json::object()); },
        [](const fs::path& p) { st::PreparedWrite(p / "status.json", "{}").commit(); },
        [](const fs::path& p) { st::create_folders(p / "06_video_clips"); },
    };
    // One project lies in the projects folder and is known by its place; the other lies elsewhere
    // and is known only because it is noted below.
    for (const fs::path& project : {in_root, elsewhere}) {
        fs::create_directories(project);
        st::note_project_folder(project);  // the window's or run's own project
        for (std::size_t i = 0; i < writers.size(); ++i) {
            writers[i](project);  // a project that exists gets its files and sub-folders
            fs::remove_all(project);
            try {
                writers[i](project);
                ADD_FAILURE() << "writer " << i << " wrote into a deleted project " << project;
            } catch (const st::ProjectFolderGone& e) {
                EXPECT_EQ(std::string(e.what()), "找不到项目目录：" + project.string()) << i;
                EXPECT_EQ(e.folder, project) << i;
            }
            // The throw alone is not enough: a parent folder made before the error would bring the
            // deleted project back as an empty one.
            EXPECT_FALSE(fs::exists(project)) << "writer " << i << " re-created " << project;
            std::error_code ec;
            // This overload reports the same refusal through the error code and does not throw.
            EXPECT_FALSE(st::create_folders(project / "a" / "b", ec));
            EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
            EXPECT_FALSE(fs::exists(project));
            // The next writer needs an existing project to start from.
            fs::create_directories(project);
        }
    }
    // Folders that are no project's are made with their parents as before,
    // the projects root included.
    fs::remove_all(root.projects());
    st::write_text(outside / "a" / "b" / "c.json", "{}");
    EXPECT_EQ(read_file(outside / "a" / "b" / "c.json"), "{}");
    // The result tells whether the folder was made by this call: true the first time, false once
    // it is there.
    EXPECT_TRUE(st::create_folders(root.projects()));
    EXPECT_FALSE(st::create_folders(root.projects()));
    // The answer depends on the path alone, for this folder does not exist.
    EXPECT_TRUE(st::is_project_folder(root.projects() / "新项目_00000000"));
    EXPECT_FALSE(st::is_project_folder(outside / "a"));
    // A file where a folder is wanted fails as before.
    write_file(outside / "file", "x");
    EXPECT_THROW(st::create_folders(outside / "file"), fs::filesystem_error);
    EXPECT_THROW(st::create_folders(outside / "file" / "sub"), fs::filesystem_error);
}

// ---- concurrency ---------------------------------------------------------

TEST(StorageConcurrency, ReadersNeverSeePartialFilesAndNoTemporaryIsLeft) {
    TempDir dir;
    const fs::path target = dir / "clips.json";
    auto payload = [](int writer, int round) {
        Json v = Json::array();
        // The sum of writer and round picks one of seven sizes, from 200 to 1100 items: writer 2
        // in round 3 writes 200 + 150 * 5 = 950.
        const int items = 200 + 150 * ((writer + round) % 7);  // sizes differ, so a torn file would show
        for (int i = 0; i < items; ++i) v.push_back({{"w", writer}, {"r", round}, {"text", "片段描述文字 " + std::to_string(i)}});
        return v;
    };
    // The file has to exist before the readers start, or their first read would yield null and
    // count as bad.
    st::write_json(target, payload(0, 0));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 6; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < 25; ++r) st::write_json(target, payload(w, r));
        });
    }
    auto check = [&](const Json& v) {
        if (!v.is_array() || v.empty()) return false;
        const auto w = v[0]["w"], r = v[0]["r"];
        // The first record names its writer and round, from which the right length follows. The
        // last record must name the same pair, so a file mixed from two writes fails even if its
        // length fits.
        const std::size_t expected = 200 + 150 * ((w.get<int>() + r.get<int>()) % 7);
        return v.size() == expected && v.back()["w"] == w && v.back()["r"] == r;
    };
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&] {
            while (!stop) {
                if (!check(st::read_json(target))) ++bad;
                ++reads;
            }
        });
        // A reader that bypasses the storage lock still sees only whole files.
        threads.emplace_back([&] {
            while (!stop) {
                try {
                    if (!check(vantoro::json::parse(read_file(target)))) ++bad;
                } catch (...) {
                    // A torn file usually fails to parse. The exception is counted here, because
                    // one that leaves a thread ends the whole program.
                    ++bad;
                }
                ++reads;
            }
        });
    }
    // The first six threads are the writers. The readers run until stop is set, so it may be set
    // only after these are joined, and joining the readers first would never end.
    for (int i = 0; i < 6; ++i) threads[i].join();
    stop = true;
    for (std::size_t i = 6; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(bad.load(), 0);
    // Without a single read, the zero above would prove nothing.
    EXPECT_GT(reads.load(), 0);
    // 150 writes from six threads leave one file, so no temporary was forgotten.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clips.json"});
}

}  // namespace
