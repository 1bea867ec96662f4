// A run faked by a writer fills a project step by step while the test runs the refreshers
// between writes, as the job monitor's ticks do.
#include "tests/desktop/live_views/helpers.h"

#include "app/media/covers.h"
#include "app/process/runner.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/story_graph.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// Builds n cards numbered from 1, so outline(2, "改") gives the titles 第1集改 and 第2集改. The suffix
// changes the content while the count stays n, which tells a view that compares counts from one
// that notices new text.
Json outline(int n, const std::string& suffix = "") {
    Json cards = Json::array();
    for (int e = 1; e <= n; ++e)
        cards.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集" + suffix}, {"synopsis", "时间：夜；地点：街"}});
    return cards;
}

// Collects the widgets of a layout in item order, going down into nested layouts but not into the
// layouts the widgets themselves hold. Spacers add nothing. The pointers are not owned; comparing
// two results compares identity, so equal lists mean the same cards still stand.
std::vector<QWidget*> widgets_in(QLayout* layout) {
    std::vector<QWidget*> out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget()) out.push_back(item->widget());
        if (item->layout())
            for (QWidget* w : widgets_in(item->layout())) out.push_back(w);
    }
    return out;
}

// Makes a real film, because the step-7 part runs the real cover maker on it. 64x36 is 16:9, so
// its cover counts as wide. ASSERT_EQ leaves just this helper: after a failed ffmpeg run the
// failure is recorded and the calling test goes on.
void make_film(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const auto result = process::run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x36:d=0.2",
                                      "-pix_fmt", "yuv420p", path.string()},
                                     std::chrono::seconds(60));
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Takes one project and one page through steps 3 to 7 in order. The parts build on each other: the
// 16-card outline left by step 3 is what the result page shows at the end.
TEST(FakeRun, OutlineScriptsPicturesBoardsAndFilms) {
    if (!process::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    LiveProject project(3);
    auto* window = project.window.get();
    auto& views = project.views();
    QWidget* page = project.build();
    page->resize(1100, 800);
    page->show();
    QCoreApplication::processEvents();

    // ---- step 3: the outline in growing batches ----------------------------------------
    const fs::path outline_file = project.folder / "02_series_outline.json";
    // A raw pointer into the live page, good until that page is destroyed near the end of the
    // test.
    auto* graph = views._live_graph.data();
    EXPECT_TRUE(graph->episodes.empty());
    // No outline file exists yet; the refresh still records a count, 0.
    window->_refresh_live_outline_graph();
    EXPECT_EQ(views._live_graph_count, 0);
    // Stands for a user's zoom. The transform's m11 has to stay 1.3 through every batch, so new
    // cards must go into the same view without resetting it.
    graph->scale(1.3, 1.3);
    for (int n : {4, 8, 12}) {
        storage::write_json(outline_file, outline(n));
        window->_refresh_live_outline_graph();
        EXPECT_EQ(graph->episodes.size(), static_cast<size_t>(n));
        EXPECT_EQ(views._live_graph_count, n);
        EXPECT_DOUBLE_EQ(graph->transform().m11(), 1.3);
        // The scene's item pointers serve as a fingerprint: the same list after a second refresh
        // shows that the items were not built anew.
        const auto items = graph->scene->items();
        window->_refresh_live_outline_graph();  // unchanged: not re-fed
        EXPECT_EQ(graph->scene->items(), items);
    }
    graph->verticalScrollBar()->setValue(200);
    // The count is 12 before and after, and the live graph goes by the count: the first title
    // stays 第1集 and does not become 第1集改.
    storage::write_json(outline_file, outline(12, "改"));  // same count, other content: not re-fed
    window->_refresh_live_outline_graph();
    EXPECT_EQ(graph->episodes[0]["title"], "第1集");
    // Cut in the middle of a key, the text does not parse, so the reader yields no cards and the
    // count falls to 0. The next whole outline then differs in count and is fed, with the zoom
    // still at 1.3.
    write_raw(outline_file, R"([{"episode":1},{"episo)");  // half-written
    window->_refresh_live_outline_graph();
    EXPECT_EQ(views._live_graph_count, 0);
    write_raw(outline_file, "\xEF\xBB\xBF[]");
    window->_refresh_live_outline_graph();
    storage::write_json(outline_file, outline(16));
    window->_refresh_live_outline_graph();
    EXPECT_EQ(graph->episodes.size(), 16u);
    EXPECT_DOUBLE_EQ(graph->transform().m11(), 1.3);
    // Counts actual reads of the file, which the scene's items cannot show: a refresh could read
    // the file again and still leave the graph alone.
    const int reads = views.outline_reads;
    window->_refresh_live_outline_graph();
    EXPECT_EQ(views.outline_reads, reads);  // unchanged size and time: not read again

    // ---- step 4: scripts one by one ------------------------------------------------------
    views.set_visible_box(4);
    const fs::path scripts = project.folder / "03_scripts_txt";
    fs::create_directories(scripts);
    for (int e = 1; e <= 3; ++e) {
        write_raw(scripts / ("第00" + std::to_string(e) + "集.txt"), "第" + std::to_string(e) + "集剧本");
        window->_refresh_live_scripts();
    }
    auto* combo = views._live_script_combo.data();
    // Stands for a user going back to the first script. A script that arrives later must lengthen
    // the list without moving the choice to the newest entry.
    combo->setCurrentIndex(0);
    write_raw(scripts / "第004集.txt", "第4集剧本");
    window->_refresh_live_scripts();
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), 0);  // the chosen script stays chosen
    EXPECT_EQ(views._live_script_view->toPlainText(), "第1集剧本");

    std::vector<QString> opened;
    // Records the paths instead of opening them. The lambda holds the local vector by reference,
    // so it has to be taken out again before the test ends.
    main_window::set_folder_opener([&](const QString& path) {
        opened.push_back(path);
        return true;
    });
    window->_open_live_script();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], q(scripts / "第001集.txt"));
    // The chosen file turns into a link between two ticks: neither shown nor opened.
    TempDir elsewhere;
    // The entry keeps its path inside the project, but the path now leads to a file outside it.
    const fs::path secret = elsewhere.write("secret.txt", "机密");
    fs::remove(scripts / "第001集.txt");
    fs::create_symlink(secret, scripts / "第001集.txt");
    // No refresh runs between the swap and these two calls, so the list still offers the entry.
    // The path therefore has to be checked at the moment of use: nothing more is opened and the
    // text view goes empty.
    window->_open_live_script();
    window->_show_live_script();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(views._live_script_view->toPlainText(), "");
    main_window::set_folder_opener({});

    // ---- step 5: picture records and stills ----------------------------------------------
    views.set_visible_box(5);
    window->_refresh_live_assets();
    const auto waiting = views._live_assets_host->findChildren<QLabel*>();
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting[0]->text(), "等待第一张资产图落盘…");
    Json characters = Json::array();
    const fs::path portraits = project.folder / "04_character_images";
    for (int i = 1; i <= 3; ++i) {
        const fs::path still = portraits / ("c" + std::to_string(i) + ".png");
        // The still is written before the record that names it, since a completed record without
        // its file gives no card.
        write_picture(still);
        characters.push_back({{"id", "c" + std::to_string(i)}, {"name", "角色" + std::to_string(i)},
                              {"status", "completed"}, {"path", still.string()}});
        storage::write_json(project.folder / "04_character_images.json", characters);
        window->_refresh_live_assets();
        EXPECT_EQ(views._live_assets_host->findChildren<main_window::ClickableImageLabel*>().size(), i);
    }
    // The picture exists and its record is completed, but it lies outside the project folder, so
    // the fourth record adds no card and the count stays at 3.
    write_picture(elsewhere / "outside.png");
    characters.push_back({{"name", "外"}, {"status", "completed"}, {"path", (elsewhere / "outside.png").string()}});
    storage::write_json(project.folder / "04_character_images.json", characters);
    window->_refresh_live_assets();
    // Widgets given to deleteLater stay children of the host until their delete event runs, and
    // findChildren would still count them.
    flush_deletes();
    EXPECT_EQ(views._live_assets_host->findChildren<main_window::ClickableImageLabel*>().size(), 3);
    // QLabel derives from QFrame, so this list holds the picture and caption labels as well as the
    // card frames.
    const auto cards = views._live_assets_host->findChildren<QFrame*>();
    window->_refresh_live_assets();  // nothing changed: the same widgets
    flush_deletes();
    EXPECT_EQ(views._live_assets_host->findChildren<QFrame*>(), cards);
    // A tick that meets a half-written list must not spoil the next one: once the whole list is
    // back, the three cards show again.
    write_raw(project.folder / "04_character_images.json", "[{\"status\":");  // mid-write
    window->_refresh_live_assets();
    flush_deletes();
    storage::write_json(project.folder / "04_character_images.json", characters);
    window->_refresh_live_assets();
    EXPECT_EQ(views._live_assets_host->findChildren<main_window::ClickableImageLabel*>().size(), 3);

    // ---- step 6: storyboard files ----------------------------------------------------------
    views.set_visible_box(6);
    for (int e = 1; e <= 3; ++e) {
        // An empty object is enough: the episode numbers in the line come from the file names.
        write_raw(project.folder / "05_storyboards" / ("episode_00" + std::to_string(e) + ".json"), "{}");
        window->_refresh_live_files(6);
    }
    EXPECT_EQ(views._live_files_label->text(), "已落盘 3 集分镜 · 第1集、第2集、第3集");
    EXPECT_FALSE(views._live_video_scroll->isVisibleTo(page));

    // ---- step 7: small films, clip records, covers off the GUI thread ------------------------
    std::mutex lock;
    // Filled by whichever threads run the maker, hence the mutex around each use.
    std::set<std::thread::id> cover_threads;
    std::atomic<int> covers_made{0};
    const auto gui = std::this_thread::get_id();
    // Wraps the real cover maker to note its thread. The counter goes up after the call returns,
    // so a count of 2 means both covers have been dealt with. The lambda refers to locals of this
    // test and is removed below.
    main_window::set_cover_maker([&](const fs::path& video, const fs::path& cover) {
        {
            std::lock_guard<std::mutex> hold(lock);
            cover_threads.insert(std::this_thread::get_id());
        }
        const bool ok = media::ensure_video_thumbnail(video, cover);
        ++covers_made;
        return ok;
    });
    views.set_visible_box(7);
    Json tasks = Json::array();
    for (int e = 1; e <= 2; ++e) {
        // Gives four clips. The last one, tasks[3], is still running, so episode 1 counts as
        // finished while the film of episode 2 counts as one from an earlier run.
        for (int c = 1; c <= 2; ++c) tasks.push_back({{"episode", e}, {"clip_id", "E0" + std::to_string(e) + "_C0" + std::to_string(c)},
                                                      {"status", e == 2 && c == 2 ? "running" : "completed"}});
        make_film(project.folder / "07_final_episodes" / ("episode_00" + std::to_string(e) + ".mp4"));
    }
    window->state["tasks"] = tasks;
    window->_refresh_live_files(7);
    EXPECT_EQ(views._live_files_label->text(), "已完成 1 集成片 · 第1集；第2集为旧版成片，本轮仍在生成");
    // A new cover alone does not change the card signature. The cleared signature is what makes
    // the next refresh rebuild the cards, so the wait covers both the files and the reset.
    ASSERT_TRUE(wait_until([&] { return covers_made.load() == 2 && !views._live_video_signature.has_value(); }));
    window->_refresh_live_files(7);  // rebuilt with the covers
    flush_deletes();
    auto film_cards = widgets_in(views._live_video_grid);
    ASSERT_EQ(film_cards.size(), 2u);
    EXPECT_EQ(static_cast<QPushButton*>(film_cards[0])->size(), QSize(216, 179));  // a wide cover now
    window->_refresh_live_files(7);
    EXPECT_EQ(widgets_in(views._live_video_grid), film_cards);  // unchanged: same cards
    // No file changes here. The finished clip turns the kind of episode 2 from 成片·旧版 into 成片,
    // which is part of the signature, so the cards are rebuilt.
    tasks[3]["status"] = "completed";
    window->state["tasks"] = tasks;
    window->_refresh_live_files(7);
    EXPECT_EQ(views._live_files_label->text(), "已完成 2 集成片 · 第1集、第2集");
    EXPECT_NE(widgets_in(views._live_video_grid), film_cards);
    {
        std::lock_guard<std::mutex> hold(lock);
        // Without this check the next one would also pass if the maker had not run at all.
        EXPECT_FALSE(cover_threads.empty());
        EXPECT_EQ(cover_threads.count(gui), 0u);
    }
    main_window::set_cover_maker({});

    // ---- the step-3 result page after the live page was discarded ----------------------------
    project.page.reset();
    window->state["step"] = 3;
    // The caller owns the returned page. Declared after the project, it is destroyed before the
    // window it belongs to.
    std::unique_ptr<QWidget> step3(window->_story_graph_center());
    auto* result_graph = views._outline_graph.data();
    ASSERT_NE(result_graph, nullptr);
    EXPECT_EQ(result_graph->episodes.size(), 16u);
    // Again 16 cards before and after, yet the result page takes the new titles, unlike the live
    // graph above, which went by the count.
    storage::write_json(outline_file, outline(16, "终"));  // an older outline on the page: re-fed
    window->_refresh_live_outline_graph();
    EXPECT_EQ(result_graph->episodes[0]["title"], "第1集终");
}

}  // namespace
