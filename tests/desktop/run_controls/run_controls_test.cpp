#include "app/adaptation.h"
#include "app/cost/ledger.h"
#include "app/pipeline/job_registry.h"
#include "tests/support/desktop/paths.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/steps.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/settings/generation_settings.h"
#include "desktop/main_window/import/novel_drop.h"
#include "desktop/main_window/import/novel_import_job.h"
#include "desktop/novel_import.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/main_window/frame/title_bar.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/driven_program.h"
#include "tests/support/desktop/endless_steps.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/layout_checks.h"
#include "tests/support/desktop/wait.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/fixture_project.h"
#include "tests/support/folder_lock_holder.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <spawn.h>
#include "vantoro_source_root.h"

extern char** environ;

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogLog;
using testing::WorkUntilStopped;
using testing::read_file;
using testing::ScopedProgramRoot;

const fs::path DOCX = fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures/novel.docx";

using vantoro::testing::q;

struct StartCall {
    std::string mode;
    fs::path resume_dir;
    models::ProjectConfig config;
};

// Records every run start; the run itself is not started.
class StartLog {
public:
    StartLog() {
        set_pipeline_starter([this](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            calls.push_back({mode, resume, config});
            // A queued job of the registry, so the window's poll has a live job to follow.
            models::JobStatus job = pipeline::REGISTRY.create();
            pipeline::REGISTRY.update(job.id, {{"project_dir", resume.string()}});
            ids.push_back(QString::fromStdString(job.id));
            return pipeline::REGISTRY.get(job.id);
        });
    }
    ~StartLog() { set_pipeline_starter(nullptr); }
    std::vector<StartCall> calls;
    std::vector<QString> ids;
};

// A complete script model group and its key, so the launch gets past its checks.
void write_script_config(const fs::path& root) {
    storage::write_json(root / "desktop_config.json",
                        Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"}, {"model", "deepseek-chat"}}}});
    ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
}

fs::path imported_project(const ScopedProgramRoot& root, const std::string& name = "a.txt", const std::string& extra = "") {
    const fs::path folder = root.projects() / "甲_20260101_000000";
    fs::create_directories(folder / "originals");
    storage::write_text(folder / "source.txt", "===== 来源：" + name + " =====\n\n正文");
    Json names = Json::array({name});
    if (!extra.empty()) names.push_back(extra);
    storage::write_json(folder / "config.json", Json{{"title", "甲"}, {"source_files", names}, {"merge_order", names},
                                                     {"adaptation_strength", 50}, {"generation_mode", "sample"},
                                                     {"episode_count", 48}, {"episode_seconds_min", 60},
                                                     {"episode_seconds_max", 90}, {"episode_seconds", 75}});
    storage::write_json(folder / "status.json", Json{{"state", "ready"}, {"stage", "小说导入"}, {"progress", 0},
                                                     {"message", "小说已导入，等待配置剧本模型"}});
    return folder;
}

class RunControlsTest : public ::testing::Test {
protected:
    ScopedProgramRoot root;
    void TearDown() override {
        ::unsetenv("DEEPSEEK_API_KEY");
        testing::flush_deletes();
    }
};

// ---- drop panel ---------------------------------------------------------------------------

TEST(NovelDrop, AcceptsOnlyDragsOfNovelFiles) {
    struct Case {
        QList<QUrl> urls;
        bool accepted;
        QStringList dropped;
    };
    const QUrl txt = QUrl::fromLocalFile("/n/a.txt"), md = QUrl::fromLocalFile("/n/B.MD"), docx = QUrl::fromLocalFile("/n/c.Docx");
    const QUrl png = QUrl::fromLocalFile("/n/p.png"), folder = QUrl::fromLocalFile("/n/dir"), web = QUrl("https://x.test/a.txt");
    const std::vector<Case> cases = {
        {{txt, md, docx}, true, {"/n/a.txt", "/n/B.MD", "/n/c.Docx"}},
        {{txt, png}, false, {}},
        {{folder, txt}, false, {}},
        {{web}, false, {}},
        {{}, false, {}},
        {{web, txt}, true, {"/n/a.txt"}},
        // A Word 97-2003 document is handed on, so the import can say how to read it.
        {{txt, QUrl::fromLocalFile("/n/d.DOC")}, true, {"/n/a.txt", "/n/d.DOC"}},
    };
    for (const auto& c : cases) {
        NovelDropFrame frame;
        std::vector<QStringList> spy;
        QObject::connect(&frame, &NovelDropFrame::filesDropped, [&spy](const QStringList& paths) { spy.push_back(paths); });
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(&frame, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (!c.accepted) continue;
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &drop);
        ASSERT_EQ(spy.size(), 1u);
        EXPECT_EQ(spy[0], c.dropped);
    }
}

// ---- tables -------------------------------------------------------------------------------

TEST(GenerationSettings, TierPresetAndResumeFolderTables) {
    // The button of the tier a run uses; none for a light strength, which no button offers.
    const std::vector<std::pair<Json, int>> tiers = {{60, 50}, {25, -1}, {26, -1}, {37, -1}, {1, -1}, {49, -1}, {75, 50},
                                                     {76, 50},  {99, 50}, {-10, 0}, {0, 0},   {150, 100}, {100, 100},
                                                     {"60", 50}, {74.9, 50}, {Json(), 50}, {"abc", 50}};
    for (const auto& [value, tier] : tiers) EXPECT_EQ(shown_strength_tier(value), tier) << value.dump();
    const std::vector<std::tuple<Json, Json, int>> presets = {{60, 90, 0}, {60, 120, 1}, {60, 100, 2}, {90, 60, 2}, {60.7, 90.2, 0}, {60, Json(), 2}};
    for (const auto& [low, high, index] : presets) EXPECT_EQ(duration_preset_index(low, high), index);

    testing::TempDir dir;
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const fs::path with_source = dir.write("p/source.txt", "x").parent_path();
    const fs::path with_original = dir.write("o/original_source.txt", "x").parent_path();
    const fs::path file = dir.write("f.txt", "x");
    struct Case {
        fs::path folder;
        bool force;
        bool yields;
    };
    for (const auto& c : std::vector<Case>{{empty, false, false}, {empty, true, true}, {with_source, false, true},
                                           {with_original, false, true}, {file, true, false}, {dir / "missing", true, false}}) {
        EXPECT_EQ(MainWindow::_resume_dir_for(q(c.folder), c.force).isEmpty(), !c.yields) << c.folder;
    }
}

TEST_F(RunControlsTest, SettingsWriterKeepsOrderAndNeverReplacesWhatItMustNot) {
    const fs::path file = root / "s.json";
    struct Case {
        std::string before;
        SettingsWriteRule rule;
        SettingsWrite outcome;
        std::string after;  // empty: the file keeps `before`
    };
    const std::vector<Case> cases = {
        {R"({"b": 1, "a": "x"})", {}, SettingsWrite::Written, "{\n  \"b\": 2,\n  \"a\": \"x\",\n  \"c\": 3\n}"},
        {R"({"c": 3, "b": 2})", {}, SettingsWrite::Unchanged, ""},
        {R"({"b": "2", "c": 3})", {}, SettingsWrite::Written, "{\n  \"b\": 2,\n  \"c\": 3\n}"},
        {R"([1])", {false, false}, SettingsWrite::Skipped, ""},
        {R"([1])", {true, true}, SettingsWrite::Written, "{\n  \"b\": 2,\n  \"c\": 3\n}"},
        {R"({"b": )", {true, true}, SettingsWrite::Skipped, ""},
    };
    for (const auto& c : cases) {
        testing::write_file(file, c.before);
        EXPECT_EQ(write_setting_members(file, Json{{"b", 2}, {"c", 3}}, c.rule), c.outcome) << c.before;
        EXPECT_EQ(read_file(file), c.after.empty() ? c.before : c.after) << c.before;
    }
    // The non-object file replaced above was kept aside first.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(root.path()))
        if (e.path().filename().string().starts_with("s_damaged_")) kept.push_back(read_file(e.path()));
    EXPECT_EQ(kept, std::vector<std::string>{"[1]"});
    fs::remove(file);
    EXPECT_EQ(write_setting_members(file, Json{{"b", 2}}, {}), SettingsWrite::Skipped);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(write_setting_members(file, Json{{"b", 2}}, {true, false}), SettingsWrite::Written);
}

TEST_F(RunControlsTest, SettingsNumbersCompareByValue) {
    const fs::path file = root / "s.json";
    struct Case {
        const char* stored;
        Json value;
        SettingsWrite outcome;
    };
    const Case cases[] = {
        {"50.0", 50, SettingsWrite::Unchanged},
        {"50", 50.0, SettingsWrite::Unchanged},
        {"50", 50, SettingsWrite::Unchanged},
        {"-0.0", 0, SettingsWrite::Unchanged},
        {"50.5", 50, SettingsWrite::Written},
        {"\"50\"", 50, SettingsWrite::Written},
        {"50", "50", SettingsWrite::Written},
        {"true", 1, SettingsWrite::Written},
        {"null", 0, SettingsWrite::Written},
    };
    for (const auto& c : cases) {
        const std::string before = std::string("{\"adaptation_strength\": ") + c.stored + "}";
        testing::write_file(file, before);
        EXPECT_EQ(write_setting_members(file, Json{{"adaptation_strength", c.value}}, {}), c.outcome) << c.stored;
        if (c.outcome == SettingsWrite::Unchanged) EXPECT_EQ(read_file(file), before) << c.stored;
        else EXPECT_EQ(storage::read_json(file)["adaptation_strength"], c.value) << c.stored;
    }

    // The window's setter (also run by the import page while it is built) leaves a
    // project and a global file that hold 50.0 as they are, time stamps included.
    const fs::path folder = imported_project(root);
    Json config = storage::read_json(folder / "config.json");
    config["adaptation_strength"] = 50.0;
    storage::write_json(folder / "config.json", config);
    storage::write_json(root / "desktop_config.json", Json{{"adaptation_strength", 50.0}});
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& f : {folder / "config.json", root / "desktop_config.json"}) fs::last_write_time(f, old_time);
    const std::string project_before = read_file(folder / "config.json");
    const std::string global_before = read_file(root / "desktop_config.json");
    MainWindow window(q(folder));
    window._set_adaptation_strength(50);
    EXPECT_EQ(read_file(folder / "config.json"), project_before);
    EXPECT_EQ(read_file(root / "desktop_config.json"), global_before);
    EXPECT_EQ(fs::last_write_time(folder / "config.json"), old_time);
    EXPECT_EQ(fs::last_write_time(root / "desktop_config.json"), old_time);
    window._set_adaptation_strength(100);
    EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 100);
}

// Another program that names its drama in the project's config.json round after round, each
// round under the file's cross-process lock (the system's flock program on the project folder,
// the object app/file_lock locks between processes), started without copying this process:
// it reads the file, says so in `<stop>.holding` while it holds the lock, and puts the file
// back with only the title changed ("标题<round>"); it stops once `stop` exists and leaves its
// last round's number in `last`.
pid_t start_title_writer(const fs::path& folder, const fs::path& stop, const fs::path& last) {
    const std::string round =
        R"(sed -e "s/^  \"title\": \"[^\"]*\"/  \"title\": \"标题$3\"/" "$1" > "$2" && : > "$4.holding" && )"
        R"(sleep 0.05 && mv "$2" "$1" && rm -f "$4.holding")";
    const std::string rounds =
        R"(i=0; while [ ! -e "$4" ]; do i=$((i+1)); flock -x "$5" sh -c "$6" sh "$1" "$2" "$i" "$4" || exit 1; sleep 0.001; done; echo $i > "$3")";
    const std::string config = (folder / "config.json").string(), temporary = (folder / ".config-title.tmp").string();
    const std::string stop_text = stop.string(), last_text = last.string(), folder_text = folder.string();
    const char* argv[] = {"sh", "-c", rounds.c_str(), "sh", config.c_str(), temporary.c_str(), last_text.c_str(),
                          stop_text.c_str(), folder_text.c_str(), round.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    return pid;
}

// Another program (a run naming its drama) rewrites config.json's title in a loop under the
// file's lock while this window sets members of the same file, each while the other program
// holds it: every member the window set,
// the pilot decision and a run's start here included, is in the file once the other program
// has rewritten it twice more, and the other program's last title is kept too.
TEST_F(RunControlsTest, EveryWriterOfTheProjectConfigKeepsWhatTheOtherProgramWrote) {
    write_script_config(root.path());
    const fs::path folder = imported_project(root);
    const fs::path file = folder / "config.json";
    struct Case {
        const char* writer;
        const char* member;
        std::function<Json(MainWindow&, int)> write;  // what the file holds for `member` after it
    };
    const Case cases[] = {
        {"改编幅度", "adaptation_strength",
         [](MainWindow& w, int k) {
             const int value = k % 2 == 0 ? 100 : 0;
             w._set_adaptation_strength(value);
             return Json(value);
         }},
        {"确认续跑", "pilot_approved",
         [&](MainWindow& w, int) {
             storage::set_members(file, Json{{"pilot_approved", false}});
             w.active_job_id.clear();
             w._approve_pilot();
             return Json(true);
         }},
        {"a run's start", "adaptation_strength",
         [&](MainWindow& w, int k) {
             models::ProjectConfig config = *w._run_config(std::nullopt, nullptr, false);
             config.adaptation_strength = k % 2 == 0 ? 0 : 100;
             pipeline::Pipeline run(config, pipeline::REGISTRY.create(), folder, "full", {});
             run._save_project_config();
             return Json(config.adaptation_strength);
         }},
    };
    const auto title_round = [&] {
        const std::string title = values::text_or_empty(storage::read_json(file, Json::object()).value("title", Json()));
        return title.starts_with("标题") ? std::atoi(title.c_str() + std::string("标题").size()) : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        StartLog starts;
        DialogLog log;
        MainWindow window(q(folder));
        const fs::path stop = root.path() / "stop_child", last = root.path() / "child_last";
        fs::remove(stop);
        const pid_t child = start_title_writer(folder, stop, last);
        ASSERT_GT(child, 0);
        const fs::path holding = stop.string() + ".holding";
        for (int k = 0; k < 12; ++k) {
            // Written while the other program holds the file (it read it and will put it back).
            ASSERT_TRUE(testing::wait_until([&] { return fs::exists(holding); }, 30000));
            const Json expected = c.write(window, k);
            ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
            // Two whole rewrites by the other program after this write landed.
            const int seen = title_round();
            ASSERT_TRUE(testing::wait_until([&] { return title_round() >= seen + 2; }, 30000));
            EXPECT_EQ(storage::read_json(file).value(c.member, Json()), expected) << "write " << k;
        }
        testing::write_file(stop, "");
        EXPECT_EQ(vantoro::testing::wait_child(child, std::chrono::seconds(60)), 0);
        EXPECT_EQ(storage::read_json(file)["title"], "标题" + text::trim(read_file(last)));
        fs::remove(stop);
        fs::remove(last);
        testing::flush_deletes();
    }
}

// While another program holds config.json's lock for long, the window's setting and its pilot
// decision do not wait for it: each returns with the file as it was and the window shows the
// new value; once the other program lets go both are written, or, when the disk then takes no
// more, the window says the setting was not written.
TEST_F(RunControlsTest, SettingsOfAFileAnotherProgramHoldsAreWrittenOnceItLetsGo) {
    write_script_config(root.path());
    struct Case {
        const char* then;
        bool full_disk;
    };
    for (const Case& c : {Case{"written", false}, Case{"the disk takes no more", true}}) {
        SCOPED_TRACE(c.then);
        const fs::path folder = imported_project(root);
        const std::string before = read_file(folder / "config.json");
        StartLog starts;
        DialogLog log;
        MainWindow window(q(folder));
        std::optional<testing::FolderLockHolder> other(std::in_place, folder, std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        window._set_adaptation_strength(100);
        window._approve_pilot();
        EXPECT_FALSE(other->released());  // neither waited for the other program
        EXPECT_EQ(read_file(folder / "config.json"), before);
        EXPECT_EQ(window.state.value("adaptation_strength", Json()), 100);
        EXPECT_EQ(starts.calls.size(), 1u);
        {
            std::optional<testing::FileSizeLimit> full;
            if (c.full_disk) full.emplace(16);
            other.reset();
            ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
        }
        const Json stored = storage::read_json(folder / "config.json");
        EXPECT_EQ(stored["adaptation_strength"], c.full_disk ? 50 : 100);
        EXPECT_EQ(stored.value("pilot_approved", Json()), c.full_disk ? Json() : Json(true));
        EXPECT_EQ(stored["title"], "甲");
        if (c.full_disk) {
            ASSERT_TRUE(testing::wait_until([&] { return log.shown.size() >= 2; }));
            for (const auto& shown : log.shown) {
                EXPECT_NE(shown.message.indexOf(QString::fromStdString((folder / "config.json").string())), -1)
                    << shown.message.toStdString();
            }
        } else {
            testing::run_for(20);
            EXPECT_TRUE(log.shown.empty());
        }
        fs::remove_all(folder);
    }
}

// A setting changed while another program holds config.json or desktop_config.json is a change
// still waiting, like a clip or a board: closing the window asks about it; the user waits (the
// window closes by itself once it is written) or leaves.
TEST_F(RunControlsTest, ClosingWhileASettingWaitsForAnotherProgramAsks) {
    write_script_config(root.path());
    struct Row {
        const char* held;
        bool program_file;  // desktop_config.json, else the project's config.json
        bool leave;
    };
    for (const Row& row : {Row{"project config.json, wait", false, false}, Row{"project config.json, leave", false, true},
                           Row{"desktop_config.json, wait", true, false}, Row{"desktop_config.json, leave", true, true}}) {
        SCOPED_TRACE(row.held);
        const fs::path folder = imported_project(root);
        const fs::path file = row.program_file ? root.path() / "desktop_config.json" : folder / "config.json";
        // What an earlier row left as the default for new projects is not this row's change.
        storage::set_members(root.path() / "desktop_config.json", Json{{"adaptation_strength", 50}});
        StartLog starts;
        DialogLog log(row.leave);
        auto window = std::make_unique<MainWindow>(q(folder));
        window->show();
        std::optional<testing::FolderLockHolder> other(std::in_place, file.parent_path(), std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        window->_set_adaptation_strength(37);
        EXPECT_NE(storage::read_json(file).value("adaptation_strength", Json()), 37);

        window->close();
        ASSERT_TRUE(testing::run_until([&] { return !log.shown.empty(); }, 20000));
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("修改尚未写入"));
        EXPECT_TRUE(log.shown[0].message.contains(QStringLiteral("设置 1 项"))) << log.shown[0].message.toStdString();
        EXPECT_TRUE(log.shown[0].message.contains(row.program_file ? QStringLiteral("desktop_config.json")
                                                                   : QStringLiteral("项目「甲」")))
            << log.shown[0].message.toStdString();
        if (row.leave) {
            ASSERT_TRUE(testing::run_until([&] { return !window->isVisible(); }, 5000));
            other.reset();
        } else {
            testing::run_for(200);
            EXPECT_TRUE(window->isVisible());
            other.reset();
            ASSERT_TRUE(testing::run_until([&] { return !window->isVisible(); }, 30000));
        }
        EXPECT_TRUE(window->closed());
        ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
        EXPECT_EQ(storage::read_json(file)["adaptation_strength"], 37);
        window.reset();
        testing::flush_deletes();
        fs::remove_all(folder);
    }
}

// A logout or shutdown (SIGTERM, SIGHUP), or Ctrl+C or Ctrl+\\ in the terminal (SIGINT,
// SIGQUIT), of the program itself runs the program's end as its close button does: a setting
// or a storyboard edit that waits for another program's hold is written once the hold ends,
// within the writes' bound, an edit typed a moment before the signal is written too, and the
// program ends by itself with exit code 0.
TEST_F(RunControlsTest, ALogoutOrShutdownWritesAWaitingSettingAndEndsWithCodeZero) {
    struct Waiting {
        const char* name;
        bool board;  // a storyboard edit (else 改编幅度 set to 37)
        bool held;   // another program holds the project meanwhile
    };
    const Waiting waits[] = {{"a setting waiting for the hold", false, true},
                             {"a board edit waiting for the hold", true, true},
                             {"a board edit typed just before", true, false}};
    const std::pair<const char*, int> endings[] = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}};
    for (const auto& [name, signal_number] : endings) {
        for (const Waiting& wait : waits) {
            SCOPED_TRACE(std::string(name) + ", " + wait.name);
            fs::path folder;
            if (wait.board) {
                testing::FixtureProject spec;
                spec.last_step = 6;
                spec.state = "completed";
                spec.stage = "";
                spec.message = "";
                spec.ledger_entries = 0;
                folder = testing::write_fixture_project(root.projects() / "boards", spec);
                const Json board{{"episode", 1},
                                 {"title", "雪夜"},
                                 {"clips", Json::array({{{"clip_id", "E01_C01"},
                                                         {"scene", "客厅"},
                                                         {"duration_seconds", 10},
                                                         {"shots", Json::array({{{"duration_seconds", 3},
                                                                                 {"framing", "近景"},
                                                                                 {"composition", "林推门"}}})}}})}};
                storage::write_json(folder / "05_storyboards" / "episode_001.json", board);
                storage::write_json(folder / "05_storyboards_index.json", Json::array({board}));
            } else {
                folder = imported_project(root);
            }
            std::optional<testing::FolderLockHolder> other;
            if (wait.held) {
                other.emplace(folder, std::chrono::milliseconds(120000));
                ASSERT_TRUE(other->holding());
            }
            QProcessEnvironment env = testing::driven_environment();
            env.insert(wait.board ? QStringLiteral("VANTORO_DRIVE_BOARD") : QStringLiteral("VANTORO_DRIVE_STRENGTH"),
                       wait.board ? QStringLiteral("雪夜|雪夜归来") : QStringLiteral("37"));
            QProcess program;
            program.setProcessEnvironment(env);
            program.setProcessChannelMode(QProcess::MergedChannels);
            program.start(QString::fromUtf8(VANTORO_SETTINGS_END_DRIVER), {q(folder)});
            ASSERT_TRUE(program.waitForStarted(10000));
            std::string said;
            const auto says = [&](const char* text) {
                QElapsedTimer waited;
                waited.start();
                while (said.find(text) == std::string::npos && waited.elapsed() < 30000 &&
                       program.state() != QProcess::NotRunning) {
                    program.waitForReadyRead(100);
                    said += program.readAll().toStdString();
                }
                said += program.readAll().toStdString();
                return said.find(text) != std::string::npos;
            };
            ASSERT_TRUE(says("setting stored")) << said;
            if (wait.board) {
                EXPECT_EQ(storage::read_json(folder / "05_storyboards" / "episode_001.json")["title"], "雪夜");
            } else {
                EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 50);
            }
            ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal_number), 0);
            EXPECT_TRUE(says("收到系统结束信号")) << said;
            other.reset();  // the hold ends while the program's end waits for the write
            const bool ended = program.waitForFinished(40000);
            said += program.readAll().toStdString();
            if (!ended) {
                program.kill();
                program.waitForFinished(5000);
            }
            ASSERT_TRUE(ended) << said;
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said;
            EXPECT_EQ(program.exitCode(), 0) << said;
            if (wait.board) {
                EXPECT_EQ(storage::read_json(folder / "05_storyboards" / "episode_001.json")["title"], "雪夜归来") << said;
            } else {
                EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 37) << said;
            }
            fs::remove_all(folder);
        }
    }
}

// Opening a project shows its stored settings and writes none of them: a strength between two
// tiers stays as stored, however the pages are built.
TEST_F(RunControlsTest, OpeningAProjectWritesNoSetting) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "read in the background" : "read at once");
        const fs::path folder = imported_project(root);
        Json config = storage::read_json(folder / "config.json");
        config["adaptation_strength"] = 37;
        storage::write_json(folder / "config.json", config);
        const std::string before = read_file(folder / "config.json");
        const bool was = MainWindow::background_project_reads();
        MainWindow::set_background_project_reads(background);
        {
            MainWindow window(q(folder));
            window.show();
            bool read = false;
            window.when_project_read([&] { read = true; });
            ASSERT_TRUE(testing::run_until([&] { return read; }, 20000));
            window.show_step(1);
            ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
            EXPECT_EQ(window.state.value("adaptation_strength", Json()), 37);
            window.close();
        }
        MainWindow::set_background_project_reads(was);
        testing::flush_deletes();
        EXPECT_EQ(read_file(folder / "config.json"), before);
        fs::remove_all(folder);
    }
}

TEST_F(RunControlsTest, CostHintAndPilotTextsFollowTheProjectFiles) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    struct Case {
        std::string ledger;
        QString text;
    };
    const std::vector<Case> cases = {
        {"[]", QStringLiteral("¥0.00（未开始）")},
        {R"([{"cost_cny": 0.1}, {"cost_cny": 0.2}])", QStringLiteral("¥0.300 · 2 次调用")},
        {R"({"entries": {}, "records": [{"cost_cny": 1.5}]})", QStringLiteral("¥1.500 · 1 次调用")},
        {R"(["x", {"cost_cny": "1"}, {"cost_cny": null}])", QStringLiteral("¥1.000 · 3 次调用")},
        {R"([{"cost_cny": "abc"}])", QStringLiteral("读取失败")},
        {R"([{"cost_cny": "nan"}])", QStringLiteral("读取失败")},
        {R"([{)", QStringLiteral("¥0.00（未开始）")},
    };
    for (const auto& c : cases) {
        testing::write_file(folder / "cost_ledger.json", c.ledger);
        // A new size or time makes the label read the ledger again.
        fs::last_write_time(folder / "cost_ledger.json", fs::file_time_type::clock::now() + std::chrono::seconds(c.ledger.size()));
        window._refresh_cost_label();
        EXPECT_EQ(window.cost_label->text(), c.text) << c.ledger;
    }
    window.state["episodes"] = 48;
    storage::write_json(folder / "07_final_episodes.json",
                        Json::array({{{"status", "completed"}}, {{"status", "completed"}}, {{"status", "completed"}}, {{"status", "failed"}}}));
    EXPECT_EQ(window._remaining_episode_hint(), QStringLiteral("共 48 集，已完成 3 集，剩余约 45 集"));
    EXPECT_EQ(window._generation_tooltip(), QStringLiteral("从第1步生成前2集；第4-7步均只生成样片范围"));
    for (const auto& [stored, count] : std::vector<std::pair<Json, int>>{{Json(), 2}, {0, 2}, {"0", 1}, {-3, 1}, {"4", 4}, {5.9, 5}}) {
        Json config = storage::read_json(folder / "config.json");
        config["pilot_episodes"] = stored;
        storage::write_json(folder / "config.json", config);
        EXPECT_EQ(window._pilot_episode_count(), count) << stored.dump();
    }
    window.state["status_state"] = "awaiting_approval";
    EXPECT_EQ(window._approval_button_text(), QStringLiteral("确认续跑"));
    EXPECT_TRUE(window._auto_promote_to_full_after_sample());
    EXPECT_FALSE(window._auto_promote_to_full_after_sample());
    EXPECT_EQ(storage::read_json(folder / "config.json")["generation_mode"], "full");
    EXPECT_EQ(window._approval_button_text(), QStringLiteral("生成全部"));
}

// Ledger entries of this process's run that cannot be written show in the cost label, and
// leave it once they are written.
TEST_F(RunControlsTest, UnwrittenLedgerEntriesShowInTheCostLabel) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    const fs::path ledger_file = folder / cost::LEDGER_FILE_NAME;
    fs::create_directory(ledger_file);  // a folder in the ledger's place: no write can go in
    cost::UsageLedger ledger(ledger_file, 100.0, "m");
    ledger.on_response(Json{{"model", "m"}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}});
    window._refresh_cost_label();
    EXPECT_TRUE(window.cost_label->text().endsWith(QStringLiteral(" · 1 条未写入账本"))) << window.cost_label->text().toStdString();
    EXPECT_EQ(window.cost_label->toolTip().toStdString(), "成本账本无法读取：" + ledger_file.string());
    EXPECT_EQ(window.cost_label->objectName(), QStringLiteral("bad"));

    fs::remove(ledger_file);
    EXPECT_EQ(ledger.write_pending(), "");
    window._refresh_cost_label();
    EXPECT_TRUE(window.cost_label->text().endsWith(QStringLiteral(" · 1 次调用"))) << window.cost_label->text().toStdString();
    EXPECT_TRUE(window.cost_label->toolTip().isEmpty());
    EXPECT_EQ(window.cost_label->objectName(), QStringLiteral("good"));
}

// ---- the import page and the import -------------------------------------------------------

TEST_F(RunControlsTest, ImportPageTextsByCase) {
    DialogLog log;
    MainWindow blank(QString(), true);
    EXPECT_EQ(blank.center_title->text(), QStringLiteral("上传小说"));
    EXPECT_EQ(qobject_cast<QPushButton*>(blank.center_run_button.data())->text(), QStringLiteral("选择文件"));
    EXPECT_FALSE(blank.replace_novel_button);
    EXPECT_TRUE(blank.novel_drop->acceptDrops());

    const fs::path folder = imported_project(root, "第1章.txt", "第2章.txt");
    MainWindow window(q(folder));
    EXPECT_EQ(window.center_title->text(), QStringLiteral("小说已导入"));
    EXPECT_EQ(qobject_cast<QPushButton*>(window.center_run_button.data())->text(), QStringLiteral("生成样片"));
    ASSERT_TRUE(window.replace_novel_button);
    bool found = false;
    for (QLabel* label : window.novel_drop->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("第1章.txt 等 2 份")) {
            found = true;
            EXPECT_EQ(label->toolTip(), QStringLiteral("合并顺序：\n第1章.txt\n第2章.txt"));
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log.shown.empty());
}

TEST_F(RunControlsTest, BuildingThePagesRunsNoSettingHandler) {
    const fs::path folder = imported_project(root);
    const std::string before = read_file(folder / "config.json");
    MainWindow window(q(folder));
    EXPECT_EQ(read_file(folder / "config.json"), before);
    // Only the import page's strength call reaches the global file, as its one setting.
    EXPECT_EQ(read_file(root / "desktop_config.json").find("episode_count"), std::string::npos);
    EXPECT_EQ(read_file(root / "desktop_config.json").find("visual_style"), std::string::npos);
    EXPECT_EQ(window.import_count_spin->value(), 48);
    EXPECT_EQ(window.side_count_spin->value(), 48);
    EXPECT_EQ(window.import_duration_combo->currentIndex(), 0);
}

TEST_F(RunControlsTest, BothTriosMirrorAndBothFilesFollow) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.side_min_spin->setValue(100);  // above the longest (90): the band becomes 90..100
    EXPECT_EQ(window.import_min_spin->value(), 90);
    EXPECT_EQ(window.import_max_spin->value(), 100);
    EXPECT_EQ(window.side_min_spin->value(), 90);
    EXPECT_EQ(window.import_duration_combo->currentIndex(), 2);
    window.import_count_spin->setValue(30);
    window.import_duration_combo->setCurrentIndex(1);
    EXPECT_EQ(window.side_count_spin->value(), 30);
    EXPECT_EQ(window.side_max_spin->value(), 120);
    for (const fs::path& file : {folder / "config.json", root / "desktop_config.json"}) {
        const Json data = storage::read_json(file);
        EXPECT_EQ(data["episode_count"], 30);
        EXPECT_EQ(data["episode_seconds_min"], 60);
        EXPECT_EQ(data["episode_seconds_max"], 120);
        EXPECT_EQ(data["episode_seconds"], 90);
    }
    // A strength picked on the right bar shows on the import page too.
    window.right_strength_buttons[100]->click();
    EXPECT_TRUE(window.import_strength_buttons[100]->isChecked());
    EXPECT_FALSE(window.import_strength_buttons[50]->isChecked());
    EXPECT_EQ(window.adaptation_desc_label->text(), QStringLiteral("100% · 完全重写：原作仅作参考，全新创作"));
    EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 100);
}

// A stored 改编幅度 between the buttons' values: the page highlights the button of the tier the
// run uses (none for a light strength), and a click on the highlighted button keeps the stored
// value, which a run uses alike; a button of another tier writes its value.
TEST_F(RunControlsTest, TheStrengthButtonsShowTheTierTheRunUses) {
    struct Row {
        const char* name;
        Json stored;
        int checked;  // the button highlighted at the start; -1: none
        int clicked;  // the button clicked; -1: none
        Json after;   // what config.json holds then
    };
    const Row rows[] = {
        {"a light strength highlights none", 37, -1, -1, 37},
        {"a deep strength above the middle highlights 改编", 76, 50, -1, 76},
        {"改编 clicked over a deep strength keeps it", 75, 50, 50, 75},
        {"改编 clicked over a light strength writes 改编", 37, -1, 50, 50},
        {"理顺 clicked over a light strength writes 理顺", 37, -1, 0, 0},
        {"重写 clicked over a deep strength writes 重写", 75, 50, 100, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = imported_project(root);
        Json config = storage::read_json(folder / "config.json");
        config["adaptation_strength"] = row.stored;
        storage::write_json(folder / "config.json", config);
        MainWindow window(q(folder));
        bool read = false;
        window.when_project_read([&] { read = true; });
        ASSERT_TRUE(testing::run_until([&] { return read; }, 20000));
        const auto checked = [&](const std::map<int, QPointer<QPushButton>>& buttons) {
            int on = -1;
            for (const auto& [tier, button] : buttons)
                if (button && button->isChecked()) on = tier;
            return on;
        };
        EXPECT_EQ(checked(window.right_strength_buttons), row.checked);
        EXPECT_EQ(checked(window.import_strength_buttons), row.checked);
        EXPECT_EQ(window.adaptation_desc_label->text().toStdString(), adaptation::strength_label(row.stored));
        if (row.clicked >= 0) window.right_strength_buttons[row.clicked]->click();
        const int now_checked = row.clicked >= 0 ? row.clicked : row.checked;
        EXPECT_EQ(checked(window.right_strength_buttons), now_checked);
        EXPECT_EQ(checked(window.import_strength_buttons), now_checked);
        EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], row.after);
        window.close();
    }
}

// Every generation setting whose project file cannot be written (a full disk, a read-only
// folder): the window says so, shows what the file still holds, and both files stay as they were.
TEST_F(RunControlsTest, ASettingThatCannotBeWrittenIsToldAndTheStoredValueShown) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        std::function<QString(MainWindow&)> shown;
    };
    const auto combo_to_other = [](QComboBox* combo) { combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0); };
    const Case cases[] = {
        {"adaptation strength", [](MainWindow& w) { w.right_strength_buttons[100]->click(); },
         [](MainWindow& w) {
             QString on;
             for (const auto& [tier, b] : w.right_strength_buttons)
                 if (b->isChecked()) on += QString::number(tier);
             for (const auto& [tier, b] : w.import_strength_buttons)
                 if (b->isChecked()) on += QStringLiteral("/") + QString::number(tier);
             return on + QStringLiteral(" ") + QString::number(w.state.value("adaptation_strength", 0));
         }},
        {"generation mode", [](MainWindow& w) { w.generation_mode_buttons[QStringLiteral("full")]->click(); },
         [](MainWindow& w) {
             QString on;
             for (const auto& [mode, b] : w.generation_mode_buttons)
                 if (b->isChecked()) on += mode;
             return on + QStringLiteral(" ") + QString::fromStdString(w.state.value("generation_mode", ""));
         }},
        {"visual style", [&](MainWindow& w) { combo_to_other(w.visual_style_combo); },
         [](MainWindow& w) {
             return w.visual_style_combo->currentData().toString() + QStringLiteral(" ") +
                    QString::fromStdString(w.state.value("visual_style", ""));
         }},
        {"episode shape", [](MainWindow& w) { w.side_count_spin->setValue(30); },
         [](MainWindow& w) {
             return QStringLiteral("%1 %2 %3").arg(w.side_count_spin->value()).arg(w.import_count_spin->value())
                 .arg(w.state.value("episode_count", 0));
         }},
        {"video output", [&](MainWindow& w) { combo_to_other(w.video_resolution_combo); },
         [](MainWindow& w) {
             return w.video_resolution_combo->currentData().toString() + QStringLiteral(" ") +
                    QString::fromStdString(w.state.value("video_resolution", ""));
         }},
    };
    const fs::path folder = imported_project(root);
    storage::write_json(root.path() / "desktop_config.json", Json{{"adaptation_strength", 50}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(q(folder));
        const QString before = c.shown(window);
        const std::string project_bytes = read_file(folder / "config.json");
        const std::string global_bytes = read_file(root.path() / "desktop_config.json");
        DialogLog log;
        {
            // The project's folder refuses every new file put in place.
            const auto previous = storage::set_replace_function([](const fs::path&, const fs::path& to) {
                return to.filename() == "config.json" ? std::make_error_code(std::errc::read_only_file_system)
                                                      : std::error_code();
            });
            c.change(window);
            storage::set_replace_function(previous);
        }
        ASSERT_EQ(log.shown.size(), 1u) << c.name;
        EXPECT_EQ(log.shown[0].title, QStringLiteral("设置未能保存"));
        EXPECT_TRUE(log.shown[0].message.contains(QString::fromStdString((folder / "config.json").string())))
            << log.shown[0].message.toStdString();
        EXPECT_EQ(c.shown(window), before);
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && std::string(c.name) == "adaptation strength") {
            NoticeDialog shown(&window, log.shown[0].title, log.shown[0].message);
            shown.show();
            QApplication::processEvents();
            shown.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/setting-not-saved.png"));
        }
        EXPECT_EQ(read_file(folder / "config.json"), project_bytes);
        EXPECT_EQ(read_file(root.path() / "desktop_config.json"), global_bytes);
    }
}

// A setting changed while a run works is kept in both files and shown; the window says the run
// keeps what it began with and the change applies from the next run.
TEST_F(RunControlsTest, ASettingChangedDuringARunIsKeptForTheNextRun) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.state["status_state"] = "running";
    window._set_running_controls(40);
    ASSERT_TRUE(window.right_strength_buttons[100]->isEnabled());
    window.right_strength_buttons[100]->click();
    EXPECT_TRUE(window.right_strength_buttons[100]->isChecked());
    EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 100);
    EXPECT_EQ(storage::read_json(root.path() / "desktop_config.json")["adaptation_strength"], 100);
    bool told = false;
    for (QLabel* toast : window.findChildren<QLabel*>(QStringLiteral("saveToast")))
        told = told || toast->text() == QString::fromUtf8(SETTING_FOR_NEXT_RUN_TEXT);
    EXPECT_TRUE(told);
}

// While a run goes, each main button names the whole stage with its percent at the window's
// default and minimum sizes, set at that size or before the window was resized to it (and once
// the buttons beside it appeared): never a stage cut or shortened, no text wider than its button.
TEST_F(RunControlsTest, TheMainButtonsNameTheRunsStageWholeAtEveryWindowSize) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.show();
    const char* stages[] = {"小说自动重写", "命名统一", "剧情发展", "全剧大纲", "逐集剧本",
                            "定妆图",       "并行分镜", "分镜重生", "视频生成", "样片重生"};
    struct Case {
        QSize set_at;
        QSize shown_at;
    };
    const Case cases[] = {{QSize(1536, 960), QSize(1536, 960)},
                          {window.minimumSize(), window.minimumSize()},
                          {QSize(1536, 960), window.minimumSize()},
                          {window.minimumSize(), QSize(1536, 960)}};
    for (const Case& c : cases) {
        for (const char* stage : stages) {
            SCOPED_TRACE(std::string(stage) + " set at " + std::to_string(c.set_at.width()) + ", shown at " +
                         std::to_string(c.shown_at.width()));
            window.resize(c.set_at);
            testing::run_for(30);
            window.state["status_state"] = "running";
            window.state["stage"] = stage;
            window._set_running_controls(99);
            window._set_primary_progress(QString::fromUtf8(stage), Json(99));
            window.resize(c.shown_at);
            testing::run_for(30);
            int seen = 0;
            for (QPushButton* button : {window.run_button.data(), qobject_cast<QPushButton*>(window.center_run_button.data())}) {
                if (button == nullptr || !button->isVisible()) continue;
                ++seen;
                EXPECT_EQ(button->text().trimmed().toStdString(), std::string(stage) + " · 99%");
                EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
                EXPECT_GE(button->sizeHint().height(), button->minimumSizeHint().height());
                EXPECT_EQ(button->toolTip().toStdString(), std::string(stage) + " · 99%");
            }
            EXPECT_EQ(seen, 2);
            if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && std::string(stage) == "小说自动重写")
                window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/run-buttons-%1.png").arg(c.shown_at.width()));
        }
    }
}

// The engine's longer stage names keep their name on the running main buttons at the sizes a
// user meets (the default and the smallest the review used): with the percent where it fits,
// else the name alone (the percent stays in the tooltip and the progress bar), never the step's
// two-character name.
TEST_F(RunControlsTest, TheMainButtonsKeepALongStagesOwnName) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.show();
    const char* stages[] = {"人物定妆图", "场景道具设定图", "视频生成准备", "视频等待恢复", "样片视频待确认", "试产文本层已就绪"};
    for (const QSize size : {QSize(1536, 952), QSize(1232, 760)}) {
        window.resize(size.expandedTo(window.minimumSize()));
        testing::run_for(30);
        for (const char* stage : stages) {
            SCOPED_TRACE(std::string(stage) + " at " + std::to_string(size.width()));
            window.state["status_state"] = "running";
            window.state["stage"] = stage;
            window._set_running_controls(99);
            window._set_primary_progress(QString::fromUtf8(stage), Json(99));
            testing::run_for(30);
            int seen = 0;
            for (QPushButton* button : {window.run_button.data(), qobject_cast<QPushButton*>(window.center_run_button.data())}) {
                if (button == nullptr || !button->isVisible()) continue;
                ++seen;
                const QString text = button->text().trimmed();
                EXPECT_TRUE(text == QString::fromUtf8(stage) + QStringLiteral(" · 99%") || text == QString::fromUtf8(stage))
                    << text.toStdString();
                EXPECT_LE(button->sizeHint().width(), button->width()) << text.toStdString();
                EXPECT_EQ(button->toolTip().toStdString(), std::string(stage) + " · 99%");
            }
            EXPECT_EQ(seen, 2);
            if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && std::string(stage) == "场景道具设定图")
                window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/stage-buttons-%1.png").arg(size.width()));
        }
    }
}

// A running main button sizes its text once per stage, for the stage with " · 100%": while the
// percent goes 0, 9, 71, 100 the button keeps its font and its form of the stage (the whole
// stage, or its step's short name), at the window's default and minimum sizes.
TEST_F(RunControlsTest, TheMainButtonsKeepTheirFontWhileThePercentGrows) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.show();
    const char* stages[] = {"小说自动重写", "命名统一", "设定重构", "剧情发展",   "全剧大纲", "逐集剧本",
                            "人物定妆图",   "场景道具设定图", "资产库", "资产同步", "并行分镜", "分镜重生",
                            "视频生成准备", "视频生成", "视频待生成", "样片重生", "文本层重生", "大纲重生"};
    const int percents[] = {0, 9, 71, 100};
    for (const QSize size : {QSize(1536, 960), window.minimumSize()}) {
        window.resize(size);
        testing::run_for(30);
        for (const char* stage : stages) {
            SCOPED_TRACE(std::string(stage) + " at " + std::to_string(size.width()));
            window.state["status_state"] = "running";
            window.state["stage"] = stage;
            window._set_running_controls(0);
            std::map<QPushButton*, std::pair<QString, int>> first;  // stage form and font of the 0 % row
            for (const int percent : percents) {
                SCOPED_TRACE(std::to_string(percent) + " %");
                // A run's last report, 100 %, comes when it is no longer live.
                window.state["status_state"] = percent == 100 ? "completed" : "running";
                window._set_primary_progress(QString::fromUtf8(stage), Json(percent));
                testing::run_for(10);
                for (QPushButton* button : {window.run_button.data(), qobject_cast<QPushButton*>(window.center_run_button.data())}) {
                    if (button == nullptr || !button->isVisible()) continue;
                    const QString tail = QStringLiteral(" · %1%").arg(percent);
                    // The whole stage without its percent is a form of its own.
                    const bool named_alone = button->text() == QString::fromUtf8(stage);
                    ASSERT_TRUE(named_alone || button->text().endsWith(tail) || button->text() == tail.mid(3))
                        << button->text().toStdString();
                    const QString form =
                        named_alone ? button->text() : button->text().chopped(std::min<int>(tail.size(), button->text().size()));
                    const int pixels = QFontInfo(button->font()).pixelSize();
                    EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
                    auto [seen, added] = first.try_emplace(button, form, pixels);
                    if (added) continue;
                    EXPECT_EQ(form.toStdString(), seen->second.first.toStdString());
                    EXPECT_EQ(pixels, seen->second.second) << button->text().toStdString();
                }
            }
            EXPECT_FALSE(first.empty());
        }
    }
}

// The drop-downs and number boxes of the right bar and the step-1 page: the controls the wheel
// changes only once the user focused them.
struct WheelControl {
    const char* name;
    QWidget* control;
};
std::vector<WheelControl> wheel_controls(const MainWindow& window) {
    return {
        {"视觉风格", window.visual_style_combo},        {"视频分辨率", window.video_resolution_combo},
        {"视频比例", window.video_aspect_ratio_combo},  {"并发视频数量", window.video_concurrency_combo},
        {"右栏最短", window.side_min_spin},             {"右栏最长", window.side_max_spin},
        {"右栏集数", window.side_count_spin},           {"每集时长", window.import_duration_combo},
        {"导入页最短", window.import_min_spin},         {"导入页最长", window.import_max_spin},
        {"导入页集数", window.import_count_spin},
    };
}

// Every one of them says so in its tooltip, also after its tooltip was renewed.
TEST_F(RunControlsTest, EveryWheelControlsTooltipSaysHowTheWheelWorks) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.show();
    const auto check = [&](const char* when) {
        for (const auto& [name, control] : wheel_controls(window)) {
            SCOPED_TRACE(std::string(name) + " " + when);
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(control->toolTip().contains(QStringLiteral("点选后滚动鼠标滚轮调整"))) << control->toolTip().toStdString();
            EXPECT_EQ(control->toolTip().count(QStringLiteral("点选后滚动鼠标滚轮调整")), 1);
        }
    };
    check("when built");
    window._set_visual_style(Json(visual_style::choices().back().second));
    window._set_video_output(QStringLiteral("1080p"), QStringLiteral("16:9"), 4);
    check("after a change");
}

// A wheel over a drop-down or number box of the right bar or the step-1 page that the user
// has not focused leaves it and both settings files as they were (the wheel goes on to the
// bar or page, which scrolls); once the user has focused it, the wheel changes it.
TEST_F(RunControlsTest, TheWheelChangesOnlyADropDownOrNumberTheUserFocused) {
    const fs::path folder = imported_project(root);
    storage::write_json(root.path() / "desktop_config.json", Json::object());
    MainWindow window(q(folder));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testing::wait_until([&] { return window.isActiveWindow(); }));
    window.resize(window.minimumSize());
    testing::run_for(50);
    const auto value = [](QWidget* control) {
        if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
        return qobject_cast<QSpinBox*>(control)->value();
    };
    // One tick in the direction the control can move, as the control itself receives it (a
    // wheel it leaves unaccepted goes on to the widgets that hold it); whether it took it.
    const auto tick = [&](QWidget* control) {
        int up = 120;
        if (auto* combo = qobject_cast<QComboBox*>(control)) up = combo->currentIndex() > 0 ? 120 : -120;
        if (auto* spin = qobject_cast<QSpinBox*>(control)) up = spin->value() < spin->maximum() ? 120 : -120;
        const QPointF at = control->rect().center();
        QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, up), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &wheel);
        testing::run_for(20);
        return wheel.isAccepted();
    };
    for (const WheelControl& c : wheel_controls(window)) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.control, nullptr);
        window.setFocus();
        testing::run_for(10);
        ASSERT_FALSE(c.control->hasFocus());
        const int before = value(c.control);
        const std::string project_before = read_file(folder / "config.json");
        const std::string global_before = read_file(root.path() / "desktop_config.json");
        EXPECT_FALSE(tick(c.control));
        EXPECT_EQ(value(c.control), before);
        EXPECT_EQ(read_file(folder / "config.json"), project_before);
        EXPECT_EQ(read_file(root.path() / "desktop_config.json"), global_before);

        c.control->setFocus(Qt::MouseFocusReason);
        testing::run_for(10);
        ASSERT_TRUE(c.control->hasFocus());
        EXPECT_TRUE(tick(c.control));
        EXPECT_NE(value(c.control), before);
    }
}

// Every control and text of the right bar keeps the room it needs at the window's default
// and minimum sizes (the bar scrolls instead of squeezing them), before a run and after one
// failed with a long message (a full disk), whether the window saw the run fail or was opened
// on it: the message stays inside the bar.
TEST_F(RunControlsTest, TheRightBarSqueezesNothingAtEveryWindowSize) {
    const fs::path folder = imported_project(root);
    const std::string full_disk =
        storage::file_failure_text(storage::FileAction::write, folder / "05_storyboards" / "episode_001.json", ENOSPC);
    const Json failed{{"state", "failed"}, {"stage", "并行分镜"}, {"progress", 40}, {"message", full_disk}};
    struct Case {
        const char* shown;
        bool failed_in_window;
        bool opened_failed;
    };
    const Case cases[] = {
        {"before a run", false, false},
        {"a run of the window failed", true, false},
        {"opened on a failed run", false, true},
    };
    for (const Case& c : cases) {
        storage::write_json(folder / "status.json", c.opened_failed ? failed : Json{{"state", "ready"}, {"stage", "小说导入"}, {"progress", 0}});
        MainWindow window(q(folder));
        window.show();
        if (c.failed_in_window) window._sync_terminal_status(failed);
        for (const QSize size : {QSize(1536, 960), window.minimumSize()}) {
            SCOPED_TRACE(std::string(c.shown) + " at " + std::to_string(size.width()));
            window.resize(size);
            testing::run_for(50);
            QWidget* bar = window.run_button->window() == &window ? window.run_button->parentWidget() : nullptr;
            while (bar != nullptr && bar->objectName() != QStringLiteral("rightbar")) bar = bar->parentWidget();
            ASSERT_NE(bar, nullptr);
            EXPECT_THAT(testing::squeezed_controls(bar), ::testing::IsEmpty());
            EXPECT_THAT(testing::overlapping_widgets(bar), ::testing::IsEmpty());
            EXPECT_GT(testing::visible_controls(bar).size(), 20U);
            if (c.opened_failed || c.failed_in_window) {
                EXPECT_EQ(window.run_status_label->toolTip().toStdString(), full_disk);
            }
            if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"))
                window.grab().save(QString::fromLocal8Bit(shots) +
                                   QStringLiteral("/right-bar-%1-%2.png").arg(c.shown).arg(size.width()));
        }
    }
}

// The step-1 page, before a novel is chosen and with two chosen, shows every text and control
// whole and none over another at the window's default and minimum sizes (the page scrolls
// instead of squeezing them).
TEST_F(RunControlsTest, TheImportPageSqueezesNothingAtEveryWindowSize) {
    const fs::path folder = imported_project(root, "第一卷.txt", "第二卷.txt");
    for (const bool chosen : {false, true}) {
        MainWindow window(chosen ? q(folder) : QString(), !chosen);
        window.show();
        ASSERT_EQ(window.replace_novel_button != nullptr, chosen);
        for (const QSize size : {QSize(1536, 960), window.minimumSize()}) {
            SCOPED_TRACE(std::string(chosen ? "chosen at " : "empty at ") + std::to_string(size.width()));
            window.resize(size);
            testing::run_for(50);
            QWidget* page = window.pages()->currentWidget();
            ASSERT_TRUE(page != nullptr && page->isAncestorOf(window.novel_drop));
            const std::vector<QWidget*> controls = testing::visible_controls(page);
            EXPECT_GT(controls.size(), 15U);
            std::vector<QWidget*> named = {window.center_run_button.data(), window.adaptation_desc_label.data()};
            if (chosen) named.push_back(window.replace_novel_button.data());
            for (QWidget* widget : named) EXPECT_NE(std::find(controls.begin(), controls.end(), widget), controls.end());
            EXPECT_THAT(testing::squeezed_controls(page), ::testing::IsEmpty());
            EXPECT_THAT(testing::overlapping_widgets(page), ::testing::IsEmpty());
            if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"))
                window.grab().save(QString::fromLocal8Bit(shots) +
                                   QStringLiteral("/import-page-%1-%2.png").arg(chosen ? "chosen" : "empty").arg(size.width()));
        }
    }
}

TEST_F(RunControlsTest, ABadFileLeavesNoFolderAndTheWindowAsItWas) {
    DialogLog log;
    testing::TempDir in;
    const fs::path bad = in.write("b.txt", std::string("\xFF\xFE\x00\xD8\x41\x00", 6));
    MainWindow window(QString(), true);
    window._import_novels({q(in.write("a.txt", "正文")), q(bad)});
    ASSERT_TRUE(testing::wait_until([&] { return !log.shown.empty(); }));
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0].title, QStringLiteral("导入失败"));
    EXPECT_EQ(log.shown[0].message, QStringLiteral("无法识别文本编码：b.txt（像是损坏的 UTF-16 文本：第 1 行有无法解码的字节，"
                                                   "距文件开头 2 字节。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）"));
    EXPECT_FALSE(window._replacement);
    EXPECT_TRUE(!fs::exists(root.projects()) || fs::is_empty(root.projects()));
    // The import's end gives the controls back.
    EXPECT_TRUE(window.novel_drop->acceptDrops());
    EXPECT_TRUE(window.center_run_button->isEnabled());
    EXPECT_TRUE(window.import_busy_label->isHidden());
}

// The step-1 note tells the episode shape set, at the defaults and after each change; the right
// bar's note the range.
TEST_F(RunControlsTest, TheImportPageNoteTellsTheShapeSet) {
    MainWindow window(QString(), true);
    ASSERT_TRUE(window.import_shape_note);
    EXPECT_EQ(window.import_shape_note->text(),
              QStringLiteral("每集 60–90 秒，共 48 集（每集时长可在 60–120 秒之间选择）；集数可按原文调整。"));
    window.import_count_spin->setValue(3);
    EXPECT_EQ(window.import_shape_note->text(),
              QStringLiteral("每集 60–90 秒，共 3 集（每集时长可在 60–120 秒之间选择）；集数可按原文调整。"));
    window.import_duration_combo->setCurrentIndex(1);
    EXPECT_EQ(window.import_shape_note->text(),
              QStringLiteral("每集 60–120 秒，共 3 集（每集时长可在 60–120 秒之间选择）；集数可按原文调整。"));
    // The right bar's note beside its 最短 / 最长 boxes tells the range they choose from, not a
    // lock that contradicts the 90 seconds they show.
    ASSERT_TRUE(window.side_outline_tip);
    window.import_duration_combo->setCurrentIndex(0);
    EXPECT_EQ(window.side_outline_tip->text(), QStringLiteral("每集时长可在 60–120 秒之间选择；集数可按原文体量调整"));
}

// The import's notice and the new project's status name the next step that is true: the script
// model to set up, or, with one set up, the run.
TEST_F(RunControlsTest, TheImportNamesTheNextStepThatIsTrue) {
    struct Row {
        const char* name;
        bool model_set;
        QString notice_end;
        std::string status;
    };
    const Row rows[] = {
        {"no script model", false, QStringLiteral("\n\n下一步请点右上「配置」，在「剧本大模型」中填写模型的服务地址与 API Key（Kimi、GPT 或 DeepSeek），再开始生成。"), "小说已导入，等待配置剧本模型"},
        {"script model set", true, QStringLiteral("\n\n下一步请点击「生成样片」开始生成。"), "小说已导入，点击「生成样片」开始生成"},
    };
    testing::TempDir in;
    const fs::path novel = in.write("长篇.txt", "第一章 雨夜\n林远站在桥头。");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.model_set) write_script_config(root.path());
        DialogLog log;
        auto* blank = new MainWindow(QString(), true);
        blank->_import_novels({q(novel)});
        ASSERT_TRUE(testing::wait_until([&] { return blank->_replacement != nullptr; }));
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("小说导入成功"));
        EXPECT_TRUE(log.shown[0].message.endsWith(row.notice_end)) << log.shown[0].message.toStdString();
        const fs::path folder = blank->_replacement->state_folder();
        EXPECT_EQ(storage::read_json(folder / "status.json")["message"], row.status);
        blank->_replacement->close();
        blank->_replacement->deleteLater();
        blank->deleteLater();
        testing::flush_deletes();
        fs::remove_all(folder);
    }
}

// Stands in for the reading of the files: it holds the import's worker inside the read until
// the test lets it go, then reads as the import does.
class HeldReader {
public:
    HeldReader() {
        set_novel_reader([this](const std::vector<fs::path>& files) {
            {
                std::unique_lock lock(m);
                entered = true;
                gui_thread_reads = QThread::currentThread() == QCoreApplication::instance()->thread();
                cv.notify_all();
                cv.wait(lock, [this] { return released; });
            }
            return novel_import::read_novels(files);
        });
    }
    ~HeldReader() {
        release();
        set_novel_reader(nullptr);
        testing::wait_until([] { return novel_imports_running() == 0; });
    }
    // Waits (handling events) until the import is inside the read.
    bool wait_entered() {
        return testing::wait_until([this] {
            std::lock_guard lock(m);
            return entered;
        });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    bool gui_thread_reads = false;

private:
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

// A drop or a pick starts the import and returns: while the files are read the window handles
// its events, shows what it does and takes no second import; the result arrives by itself.
TEST_F(RunControlsTest, AnImportReadsOffTheGuiThreadWhileTheWindowAnswers) {
    testing::TempDir in;
    const fs::path novel = in.write("长篇.txt", "第一章 雨夜\n林远站在桥头。");
    const file_picker::ScopedDialogRunner picker([&](const file_picker::DialogRequest&) { return QStringList{q(novel)}; });
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped" : "picked");
        DialogLog log;
        HeldReader reader;
        auto* blank = new MainWindow(QString(), true);
        auto* panel = qobject_cast<NovelDropFrame*>(blank->novel_drop.data());
        ASSERT_NE(panel, nullptr);
        if (dropped) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(q(novel))});
            QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            enter.setAccepted(false);
            QApplication::sendEvent(panel, &enter);
            ASSERT_TRUE(enter.isAccepted());
            QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(panel, &drop);
        } else {
            qobject_cast<QPushButton*>(blank->center_run_button.data())->click();
        }
        ASSERT_TRUE(reader.wait_entered());
        EXPECT_FALSE(reader.gui_thread_reads);
        // An event posted now is handled while the read still holds.
        bool answered = false;
        QTimer::singleShot(0, blank, [&answered] { answered = true; });
        ASSERT_TRUE(testing::wait_until([&] { return answered; }));
        EXPECT_TRUE(log.shown.empty());
        EXPECT_FALSE(blank->_replacement);
        EXPECT_FALSE(panel->acceptDrops());
        EXPECT_FALSE(blank->center_run_button->isEnabled());
        EXPECT_FALSE(blank->import_busy_label->isHidden());
        EXPECT_EQ(blank->import_busy_label->text(), QStringLiteral("正在读取小说：长篇.txt…"));
        EXPECT_FALSE(blank->import_busy_bar->isHidden());
        // A second import meanwhile is refused, saying why; the first one goes on.
        blank->_import_novels({q(novel)});
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("正在导入小说"));
        EXPECT_TRUE(!fs::exists(root.projects()) || fs::is_empty(root.projects()));

        reader.release();
        ASSERT_TRUE(testing::wait_until([&] { return blank->_replacement != nullptr; }));
        ASSERT_EQ(log.shown.size(), 2u);
        EXPECT_EQ(log.shown[1].title, QStringLiteral("小说导入成功"));
        const fs::path folder = blank->_replacement->state_folder();
        EXPECT_EQ(folder.parent_path(), root.projects());
        EXPECT_NE(read_file(folder / "source.txt").find("林远站在桥头。"), std::string::npos);
        blank->_replacement->close();
        blank->_replacement->deleteLater();
        blank->deleteLater();
        testing::flush_deletes();
        fs::remove_all(folder);
    }
}

// A window closed, or gone, while its import reads gets nothing and no project is written.
TEST_F(RunControlsTest, AnImportWhoseWindowClosedWritesNothing) {
    testing::TempDir in;
    const fs::path novel = in.write("长篇.txt", "第一章 雨夜\n林远站在桥头。");
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "closed");
        DialogLog log;
        HeldReader reader;
        auto* blank = new MainWindow(QString(), true);
        blank->_import_novels({q(novel)});
        ASSERT_TRUE(reader.wait_entered());
        blank->close();
        if (deleted) delete blank;
        reader.release();
        ASSERT_TRUE(testing::wait_until([] { return novel_imports_running() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.shown.empty());
        EXPECT_TRUE(!fs::exists(root.projects()) || fs::is_empty(root.projects()));
        if (!deleted) {
            EXPECT_FALSE(blank->_replacement);
            blank->deleteLater();
        }
        testing::flush_deletes();
    }
}

// ---- lock and release ---------------------------------------------------------------------

TEST_F(RunControlsTest, LockAndReleaseReachFixedEndStates) {
    const fs::path folder = imported_project(root);
    MainWindow window(q(folder));
    window.state["stage"] = "";
    window._stop_deadline = 5;
    window._set_running_controls(37.9);
    for (QPushButton* b : {window.run_button.data(), qobject_cast<QPushButton*>(window.center_run_button.data())}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_TRUE(b->property("running").toBool());
        EXPECT_TRUE(b->toolTip().startsWith(QStringLiteral("生成中 · ")));
    }
    EXPECT_FALSE(window.novel_drop->acceptDrops());
    EXPECT_FALSE(window.replace_novel_button->isEnabled());
    EXPECT_FALSE(window.title_bar->config_button->isEnabled());
    EXPECT_FALSE(window.new_project_button->isEnabled());
    EXPECT_TRUE(window.stop_button->isEnabled());
    EXPECT_EQ(window._stop_deadline, 0);
    for (const auto& [mode, b] : window.generation_mode_buttons) EXPECT_FALSE(b->isEnabled());

    const QString locked_tip = window.run_button->toolTip();
    window.active_job_id = QStringLiteral("j");
    window._stop_deadline = 7;
    window._release_run_controls();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(window.active_job_id.isEmpty());
        EXPECT_TRUE(window._job_finished);
        EXPECT_EQ(window._stop_deadline, 0);
        for (QPushButton* b : {window.run_button.data(), qobject_cast<QPushButton*>(window.center_run_button.data())}) {
            EXPECT_TRUE(b->isEnabled());
            EXPECT_FALSE(b->property("running").toBool());
            EXPECT_EQ(b->toolTip(), locked_tip);  // no text given: texts and tooltips stay
        }
        EXPECT_TRUE(window.novel_drop->acceptDrops());
        EXPECT_FALSE(window.stop_button->isEnabled());
        EXPECT_TRUE(window.open_project_button->isEnabled());
        EXPECT_TRUE(window.title_bar->config_button->isEnabled());
        EXPECT_TRUE(window.run_progress->isHidden());
        window._release_run_controls();
    }
    window._release_run_controls(QStringLiteral("重试生成"), QString());
    EXPECT_EQ(window.run_button->text(), QStringLiteral("重试生成"));
    EXPECT_EQ(window.run_button->toolTip(), window._generation_tooltip());
}

// ---- launch -------------------------------------------------------------------------------

// Two windows on one project: a setting saved by the other window (or another program, under
// config.json's lock) after this window read the project is what this window shows and its run
// starts with; the run's start does not write this window's older value back. A change this
// window made itself and still waits to write stays its own.
TEST_F(RunControlsTest, ARunStartsWithWhatAnotherWindowSavedSinceThisOneRead) {
    write_script_config(root.path());
    const std::string other_style = visual_style::presets().back().name;
    ASSERT_NE(other_style, std::string(visual_style::DEFAULT_NAME));
    struct Row {
        const char* name;
        std::function<void(MainWindow& other, const fs::path& folder)> save;  // made after `window` read the project
        std::function<void(MainWindow& window, const StartCall& call)> check;
    };
    const auto strength_37 = [](MainWindow& window, const StartCall& call) {
        EXPECT_EQ(call.config.adaptation_strength, 37);
        EXPECT_EQ(window.state.value("adaptation_strength", Json()), 37);
        EXPECT_EQ(window.adaptation_desc_label->text().toStdString(), adaptation::strength_label(Json(37)));
    };
    const std::vector<Row> rows = {
        {"改编幅度 of the other window", [](MainWindow& other, const fs::path&) { other._set_adaptation_strength(37); },
         strength_37},
        {"改编幅度 of another program",
         [](MainWindow&, const fs::path& folder) {
             const int code = QProcess::execute(
                 QStringLiteral("flock"),
                 {QStringLiteral("-x"), q(folder), QStringLiteral("python3"), QStringLiteral("-c"),
                  QStringLiteral("import json,sys\np=sys.argv[1]\nd=json.load(open(p,encoding='utf-8'))\n"
                                 "d['adaptation_strength']=37\n"
                                 "open(p,'w',encoding='utf-8').write(json.dumps(d,ensure_ascii=False,indent=2))\n"),
                  q(folder / "config.json")});
             ASSERT_EQ(code, 0);
         },
         strength_37},
        {"生成模式 of the other window", [](MainWindow& other, const fs::path&) { other._set_generation_mode(Json("full")); },
         [](MainWindow& window, const StartCall& call) {
             EXPECT_EQ(call.config.generation_mode, "full");
             ASSERT_TRUE(window.generation_mode_buttons.count(QStringLiteral("full")));
             EXPECT_TRUE(window.generation_mode_buttons.at(QStringLiteral("full"))->isChecked());
         }},
        {"视觉风格 of the other window",
         [other_style](MainWindow& other, const fs::path&) { other._set_visual_style(Json(other_style)); },
         [other_style](MainWindow& window, const StartCall& call) {
             EXPECT_EQ(call.config.visual_style, other_style);
             EXPECT_EQ(window.visual_style_combo->currentData().toString().toStdString(), other_style);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = imported_project(root);
        StartLog starts;
        DialogLog log;
        {
            MainWindow window(q(folder));  // opened first: it read 50, 样片, the default style
            {
                MainWindow other(q(folder));
                row.save(other, folder);
                ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
            }
            window.run_clicked();
            ASSERT_EQ(starts.calls.size(), 1u);
            row.check(window, starts.calls[0]);
            // The run's start writes the settings it runs with: what the other one saved.
            models::ProjectConfig config = starts.calls[0].config;
            pipeline::Pipeline run(config, pipeline::REGISTRY.create(), folder, "full", {});
            run._save_project_config();
            const Json stored = storage::read_json(folder / "config.json");
            EXPECT_EQ(stored["adaptation_strength"], config.adaptation_strength);
            window._release_run_controls();
        }
        testing::flush_deletes();
        fs::remove_all(folder);
    }

    // This window's own change that still waits for another program's hold is not replaced
    // by the file's older value.
    const fs::path folder = imported_project(root);
    StartLog starts;
    DialogLog log;
    MainWindow window(q(folder));
    {
        testing::FolderLockHolder other(folder, std::chrono::milliseconds(120000));
        ASSERT_TRUE(other.holding());
        window._set_adaptation_strength(100);
        window.run_clicked();
        ASSERT_EQ(starts.calls.size(), 1u);
        EXPECT_EQ(starts.calls[0].config.adaptation_strength, 100);
        EXPECT_EQ(window.state.value("adaptation_strength", Json()), 100);
    }
    ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
    EXPECT_EQ(storage::read_json(folder / "config.json")["adaptation_strength"], 100);
    window._release_run_controls();
}

TEST_F(RunControlsTest, ConfirmationsStartExactlyOneRunWithTheRightArguments) {
    write_script_config(root.path());
    const fs::path folder = imported_project(root);
    StartLog starts;
    {
        DialogLog declined(false);
        MainWindow window(q(folder));
        window.run_clicked();
        ASSERT_EQ(declined.shown.size(), 1u);
        EXPECT_EQ(declined.shown[0].title, QStringLiteral("生成样片"));
        EXPECT_TRUE(starts.calls.empty());
    }
    DialogLog log;
    MainWindow window(q(folder));
    window._set_adaptation_strength(100);  // the window's strength, saved, is the run's
    window.run_clicked();
    ASSERT_EQ(starts.calls.size(), 1u);
    const StartCall& call = starts.calls[0];
    EXPECT_EQ(call.mode, "full");
    EXPECT_EQ(call.resume_dir, folder);
    EXPECT_FALSE(call.config.pilot_approved);
    EXPECT_EQ(call.config.adaptation_strength, 100);
    EXPECT_EQ(call.config.original_title, "甲_20260101");
    EXPECT_EQ(call.config.api.api_key, "sk-test");
    EXPECT_EQ(call.config.api.model, "deepseek-chat");
    EXPECT_EQ(call.config.source_text, read_file(folder / "source.txt"));
    EXPECT_EQ(window.active_job_id, starts.ids.at(0));
    EXPECT_FALSE(window.run_button->isEnabled());
    // The launch polls the job at once: the queued job's stage shows.
    EXPECT_TRUE(window.run_status_label->text().startsWith(QStringLiteral("等待")));
    // A second press while the job is followed starts nothing.
    window._launch_pipeline();
    EXPECT_EQ(starts.calls.size(), 1u);
    // No notice ever holds the key.
    for (const auto& shown : log.shown) EXPECT_FALSE(shown.message.contains(QStringLiteral("sk-test")));
}

TEST_F(RunControlsTest, LaunchFailuresEndInOneNotice) {
    write_script_config(root.path());
    const fs::path folder = imported_project(root);
    StartLog starts;
    struct Case {
        std::function<void()> prepare;
        QString mode;
        QString title;
        QString message_part;
    };
    const std::vector<Case> cases = {
        {[&] {
             Json c = storage::read_json(folder / "config.json");
             c["episode_count"] = nullptr;
             storage::write_json(folder / "config.json", c);
         },
         QStringLiteral("full"), QStringLiteral("启动失败"), QStringLiteral("episode_count")},
        {[&] { testing::write_file(root / "desktop_config.json", "{broken"); }, QStringLiteral("full"),
         QStringLiteral("启动失败"), QStringLiteral("desktop_config.json")},
        {[&] { storage::write_json(root / "desktop_config.json", Json{{"script", {{"provider", "DeepSeek · 官方 API"}}}}); },
         QStringLiteral("full"), QStringLiteral("配置尚未完成"), QStringLiteral("缺少服务地址")},
    };
    for (const auto& c : cases) {
        imported_project(root);
        write_script_config(root.path());
        c.prepare();
        DialogLog log;
        MainWindow window(q(folder));
        window._launch_pipeline(c.mode, false, true, false);
        ASSERT_FALSE(log.shown.empty()) << c.message_part.toStdString();
        EXPECT_EQ(log.shown.back().title, c.title);
        EXPECT_TRUE(log.shown.back().message.contains(c.message_part)) << log.shown.back().message.toStdString();
        EXPECT_TRUE(window.active_job_id.isEmpty());
    }
    EXPECT_TRUE(starts.calls.empty());
}

// ---- resume -------------------------------------------------------------------------------

TEST_F(RunControlsTest, ResumeIsOfferedOnlyWhileNoRunHoldsTheFolder) {
    write_script_config(root.path());
    const fs::path folder = imported_project(root);
    storage::write_json(folder / "status.json", Json{{"state", "running"}, {"stage", "剧情发展"}, {"progress", 10}});
    StartLog starts;
    {
        auto held = pipeline::RunLock::try_acquire(folder);
        ASSERT_TRUE(held);
        DialogLog log;
        MainWindow window(q(folder));
        window._resume_if_interrupted();
        EXPECT_TRUE(log.shown.empty());
        EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "running");
    }
    DialogLog declined(false);
    MainWindow window(q(folder));
    window._resume_if_interrupted();
    ASSERT_EQ(declined.shown.size(), 1u);
    const Json status = storage::read_json(folder / "status.json");
    EXPECT_EQ(status["state"], "cancelled");
    EXPECT_EQ(status["message"], "上次任务已中断，未继续生成；检查点已保留，可重新生成");
    EXPECT_TRUE(window.run_button->isEnabled());
    EXPECT_TRUE(starts.calls.empty());
}

TEST_F(RunControlsTest, AnInterruptedRunIsAskedAboutWithoutWaitingForAClick) {
    // status.json says "running" but no run holds the folder: a second after it opens, the
    // window asks whether to go on. Kept open for three seconds of the event loop, the test
    // goes on by itself: the test entry answers the question at once (Cancel), and it can be
    // read afterwards.
    write_script_config(root.path());
    const fs::path folder = imported_project(root);
    storage::write_json(folder / "status.json", Json{{"state", "running"}, {"stage", "剧情发展"}, {"progress", 10}});
    ASSERT_FALSE(pipeline::is_run_locked(folder));
    StartLog starts;
    MainWindow window(q(folder));
    window.show();
    vantoro::testing::run_for(3000);
    const auto& asked = vantoro::testing::asked_questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("生成样片"));
    EXPECT_TRUE(asked[0].message.startsWith(QStringLiteral("【生成样片】"))) << asked[0].message.toStdString();
    EXPECT_EQ(asked[0].ok, QStringLiteral("生成样片"));
    // Cancelled: nothing started, the run is marked interrupted and the window can start again.
    EXPECT_TRUE(starts.calls.empty());
    const Json status = storage::read_json(folder / "status.json");
    EXPECT_EQ(status["state"], "cancelled");
    EXPECT_EQ(status["message"], "上次任务已中断，未继续生成；检查点已保留，可重新生成");
    EXPECT_TRUE(window.run_button->isEnabled());
}

// ---- the user's path ----------------------------------------------------------------------

// Steps whose first one holds the run until the test lets it go; the next step is not
// built here, so the run then ends as a failure.
class HeldSteps : public pipeline::PipelineSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(pipeline::Pipeline&) override {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
        throw std::runtime_error("测试步骤结束");
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

TEST_F(RunControlsTest, AWordDocOf1997DroppedOrPickedSaysHowToImportIt) {
    testing::TempDir dir;
    const fs::path doc = dir.write("旧稿.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
    const file_picker::ScopedDialogRunner picker([&](const file_picker::DialogRequest&) { return QStringList{q(doc)}; });
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped" : "picked");
        DialogLog log;
        auto* blank = new MainWindow(QString(), true);
        if (dropped) {
            auto* panel = qobject_cast<NovelDropFrame*>(blank->novel_drop.data());
            ASSERT_NE(panel, nullptr);
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(q(doc))});
            QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            enter.setAccepted(false);
            QApplication::sendEvent(panel, &enter);
            ASSERT_TRUE(enter.isAccepted());
            QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(panel, &drop);
        } else {
            qobject_cast<QPushButton*>(blank->center_run_button.data())->click();
        }
        ASSERT_TRUE(testing::wait_until([&] { return !log.shown.empty(); }));
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("导入失败"));
        EXPECT_EQ(log.shown[0].message, QStringLiteral("无法导入「旧稿.doc」：本程序不读取 Word 97-2003 文档（.doc）。"
                                                       "请在 Word 或 WPS 中打开并另存为 .docx 格式后再导入"));
        EXPECT_FALSE(blank->_replacement);
        EXPECT_TRUE(!fs::exists(root.projects()) || fs::is_empty(root.projects()));
        blank->close();
        blank->deleteLater();
    }
}

TEST_F(RunControlsTest, DropADocxPickSettingsAndRunThePilot) {
    write_script_config(root.path());
    auto steps = std::make_shared<HeldSteps>();
    std::vector<StartCall> starts;
    set_pipeline_starter([&](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
        starts.push_back({mode, resume, config});
        return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
    });
    struct Reset {
        ~Reset() { set_pipeline_starter(nullptr); }
    } reset;
    DialogLog log;
    auto* blank = new MainWindow(QString(), true);
    // The panel hands a dropped file to the import (its drag filter is tested above).
    auto* panel = qobject_cast<NovelDropFrame*>(blank->novel_drop.data());
    ASSERT_NE(panel, nullptr);
    emit panel->filesDropped({q(DOCX)});
    ASSERT_TRUE(testing::wait_until([&] { return !log.shown.empty(); }));
    EXPECT_EQ(log.shown[0].title, QStringLiteral("小说导入成功"));
    ASSERT_TRUE(blank->_replacement);
    MainWindow* window = blank->_replacement;
    EXPECT_TRUE(window->state_text("folder").contains(QStringLiteral("novel_")));
    EXPECT_EQ(window->center_title->text(), QStringLiteral("小说已导入"));

    window->import_strength_buttons[50]->click();
    window->import_count_spin->setValue(20);
    qobject_cast<QPushButton*>(window->center_run_button.data())->click();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(log.shown.back().title, QStringLiteral("生成样片"));
    EXPECT_EQ(starts[0].config.episode_count, 20);
    EXPECT_EQ(starts[0].config.adaptation_strength, 50);
    EXPECT_NE(starts[0].config.source_text.find("第一章 雨夜\n林远站在桥头"), std::string::npos);
    const std::string id = window->active_job_id.toStdString();
    ASSERT_FALSE(id.empty());
    steps->wait_entered();

    // While the job runs the controls stay locked, poll after poll.
    for (int round = 0; round < 2; ++round) {
        window->_poll_active_job();
        EXPECT_EQ(window->active_job_id.toStdString(), id);
        EXPECT_FALSE(window->run_button->isEnabled());
        if (auto* center = qobject_cast<QPushButton*>(window->center_run_button.data())) {
            EXPECT_FALSE(center->isEnabled());
        }
        EXPECT_FALSE(window->novel_drop->acceptDrops());
        EXPECT_FALSE(window->new_project_button->isEnabled());
        EXPECT_TRUE(window->stop_button->isEnabled());
    }
    EXPECT_TRUE(pipeline::is_run_locked(fs::path(window->state_text("folder").toStdString())));

    steps->release();
    for (int i = 0; i < 2000 && pipeline::job_thread_state(id) != false; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pipeline::job_thread_state(id), false);
    ASSERT_EQ(pipeline::REGISTRY.get(id).state, "failed");

    window->_poll_active_job();
    EXPECT_TRUE(window->active_job_id.isEmpty());
    EXPECT_TRUE(window->run_button->isEnabled());
    EXPECT_TRUE(window->novel_drop->acceptDrops());
    EXPECT_TRUE(window->new_project_button->isEnabled());
    EXPECT_FALSE(window->stop_button->isEnabled());
    EXPECT_EQ(window->run_button->text(), QStringLiteral("重试生成"));
    // Released once: later polls leave the window as the user then sets it.
    window->run_button->setText(QStringLiteral("标记"));
    window->_poll_active_job();
    window->_poll_active_job();
    EXPECT_EQ(window->run_button->text(), QStringLiteral("标记"));
    EXPECT_EQ(starts.size(), 1u);
    window->close();
    blank->deleteLater();
    window->deleteLater();
}

// ---- the pilot decision ---------------------------------------------------------------

std::vector<QPushButton*> run_buttons(const MainWindow& window) {
    return {window.stop_button.data(), window.new_project_button.data(), window.open_project_button.data()};
}

// While the pilot waits for the decision the bar offers only the decision; a run shows the
// stop and the project buttons whatever state it started from, and its end shows what the
// state it ended in calls for.
TEST_F(RunControlsTest, TheRunButtonsFollowTheStateARunEndsIn) {
    const fs::path folder = testing::write_fixture_project(root.projects() / "雪夜归途_20260101_000000");
    struct Case {
        const char* ends_in;
        bool shown;
    };
    const Case cases[] = {{"awaiting_approval", false}, {"cancelled", true}, {"failed", true},
                          {"completed", true},          {"awaiting_video", true}};
    MainWindow window(q(folder));
    for (QPushButton* b : run_buttons(window)) EXPECT_TRUE(b->isHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends_in);
        window.active_job_id = QStringLiteral("j");
        window._set_running_controls(10);
        for (QPushButton* b : run_buttons(window)) EXPECT_FALSE(b->isHidden());
        EXPECT_TRUE(window.stop_button->isEnabled());
        window._sync_terminal_status(Json{{"state", c.ends_in}, {"stage", "样片待确认"}, {"progress", 98}});
        for (QPushButton* b : run_buttons(window)) EXPECT_EQ(b->isHidden(), !c.shown);
    }
}

TEST_F(RunControlsTest, TheRunThePilotDecisionStartsCanBeStopped) {
    write_script_config(root.path());
    struct Case {
        const char* entry;
        std::function<void(MainWindow&)> press;
    };
    const Case cases[] = {
        {"main button", [](MainWindow& w) { w.run_button->click(); }},
        {"确认续跑 on the step-7 page",
         [](MainWindow& w) {
             w.show_step(7);
             QPushButton* approve = w.review_center ? w.review_center->findChild<QPushButton*>(QStringLiteral("approveAction")) : nullptr;
             ASSERT_NE(approve, nullptr);
             EXPECT_EQ(approve->text(), QStringLiteral("确认续跑"));
             approve->click();
         }},
    };
    struct Reset {
        ~Reset() { set_pipeline_starter(nullptr); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const fs::path folder = testing::write_fixture_project(root.projects() / "雪夜归途_20260101_000000");
        auto steps = std::make_shared<WorkUntilStopped>();
        set_pipeline_starter([&](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
        });
        DialogLog log;
        MainWindow window(q(folder));
        window.show();
        for (QPushButton* b : run_buttons(window)) EXPECT_FALSE(b->isVisible());
        c.press(window);
        const std::string id = window.active_job_id.toStdString();
        ASSERT_FALSE(id.empty());
        for (int i = 0; i < 4000 && !steps->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(steps->entered);
        window._poll_active_job();
        EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "running");
        for (QPushButton* b : run_buttons(window)) EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(window.stop_button->isEnabled());
        EXPECT_FALSE(window.new_project_button->isEnabled());
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR")) {
            window.resize(1440, 900);
            QApplication::processEvents();
            window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/approval-run-stop.png"));
        }

        window.stop_button->click();
        for (int i = 0; i < 4000 && pipeline::job_thread_state(id) != false; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(pipeline::job_thread_state(id), false);
        window._poll_active_job();
        EXPECT_TRUE(window.active_job_id.isEmpty());
        EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "cancelled");
        // Ended as stopped: the bar offers a new run and the project buttons again.
        for (QPushButton* b : run_buttons(window)) EXPECT_TRUE(b->isVisible());
        EXPECT_FALSE(window.stop_button->isEnabled());
        EXPECT_TRUE(window.open_project_button->isEnabled());
        EXPECT_TRUE(window.run_button->isEnabled());
        window.close();
        testing::flush_deletes();
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace vantoro::main_window
