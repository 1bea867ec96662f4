// The project's config.json holds the whole novel: the step-7 ticks (live films, the step
// page's header, the result page's signature, the pilot's episode count) never parse it on the
// GUI thread. An unchanged file is not parsed again; a change another program writes (the
// pilot approved) is read by a worker and shown from the next tick on.
#include "tests/desktop/live_views/helpers.h"

#include "app/settings_members.h"
#include "desktop/project_config_members.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// A real text (Tang poems), repeated to `bytes`: the novel the project stores.
std::string novel_text(std::size_t bytes) {
    const std::string poems =
        "第一章\n\u3000\u3000床前明月光，疑是地上霜。举头望明月，低头思故乡。\n"
        "\u3000\u3000春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。\n"
        "\u3000\u3000白日依山尽，黄河入海流。欲穷千里目，更上一层楼。\n"
        "\u3000\u3000千山鸟飞绝，万径人踪灭。孤舟蓑笠翁，独钓寒江雪。\n";
    std::string text;
    text.reserve(bytes + poems.size());
    while (text.size() < bytes) text += poems;
    return text;
}

// Another program's write of config.json, settled: its time lies 10 s back, as a file written
// before the window looked.
void settle(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
}

// The films the step-7 result page shows (its signature's film paths).
std::vector<std::string> shown_films(main_window::MainWindow& window) {
    std::vector<std::string> films;
    const auto signature = window._review_signature(7);
    if (!signature || !signature->is_array() || signature->size() < 4) return films;
    for (const Json& film : (*signature)[3]) films.push_back(fs::path(film[0].get<std::string>()).parent_path().filename().string());
    return films;
}

TEST(ConfigReads, StepSevenTicksNeverParseTheNovelAndSeeAnApprovalOnTheNextTick) {
    ScopedProgramRoot root;
    FixtureProject spec;  // step 7, the pilot awaiting approval, two films in 07_final_episodes
    spec.episodes = 6;
    spec.clip_episodes = 2;
    const fs::path folder = write_fixture_project(root.projects() / "长篇_abcd1234", spec);
    write_raw(folder / "pilot_20260101_120000" / "episode_001.mp4", "video");
    const fs::path config = folder / "config.json";
    ASSERT_EQ(storage::set_members(config, Json{{"source_text", novel_text(2 << 20)}, {"pilot_episodes", 1}}),
              storage::MembersWrite::Written);
    settle(config);

    main_window::MainWindow window(q(folder));
    // From here on as in the program: the polls never read the project on this thread.
    struct BackgroundReads {
        BackgroundReads() { main_window::MainWindow::set_background_project_reads(true); }
        ~BackgroundReads() { main_window::MainWindow::set_background_project_reads(false); }
    } background;
    window.state["step"] = 7;
    std::unique_ptr<QWidget> page(window._running_center());
    const auto tick = [&] {
        window._refresh_live_files(7);
        window._apply_video_step_status();
        return std::make_pair(shown_films(window), window._pilot_episode_count());
    };
    const auto opened = project_config::read_counts(folder);

    struct Row {
        const char* name;
        bool approve;  // another program approves the pilot first
        std::vector<std::string> films;
        int pilot_episodes;
    };
    const Row rows[] = {
        {"unchanged file: the pilot's cut", false, {"pilot_20260101_120000"}, 1},
        {"approved by another program: the finished films", true, {"07_final_episodes", "07_final_episodes"}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = project_config::read_counts(folder);
        if (row.approve) {
            ASSERT_EQ(storage::set_members(config, Json{{"pilot_approved", true}, {"pilot_episodes", 3}}),
                      storage::MembersWrite::Written);
            settle(config);
            // The first tick after the change hands the read to a worker.
            tick();
            ASSERT_TRUE(wait_until([&] { return !project_config::read_counts(folder).reading; }));
            EXPECT_GT(project_config::read_counts(folder).parses, before.parses);
        }
        const auto read = project_config::read_counts(folder);
        for (int n = 0; n < 3; ++n) {
            const auto [films, pilot_episodes] = tick();
            EXPECT_EQ(films, row.films);
            EXPECT_EQ(pilot_episodes, row.pilot_episodes);
        }
        const auto after = project_config::read_counts(folder);
        EXPECT_EQ(after.parses, read.parses) << "an unchanged config.json was parsed again";
        EXPECT_EQ(after.on_gui_thread, opened.on_gui_thread) << "config.json was parsed on the GUI thread";
    }
}

}  // namespace
