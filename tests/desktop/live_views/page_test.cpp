// The live production page: its fields, one visible box per step, the removed progress
// fields and a second build that resets counts and signatures.
#include "tests/desktop/live_views/helpers.h"

#include "desktop/story_graph.h"

#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// Rebuilds the page of one window for each case, so a box left visible by the step before would
// show up as a failure.
TEST(LivePage, OneVisibleBoxPerStep) {
    struct Case {
        Json step;
        std::string stage;
        // Flags, 1 for a box that must be visible.
        int graph, scripts, assets, files, video;
        QString eyebrow;
    };
    // Step 0 with the stage 导演分镜 is shown as step 6: without a usable step, the stage name
    // decides. Step 7 is the one case with two flags, as the film area goes with the files box;
    // steps 1, 2 and 9 show no box.
    const Case cases[] = {
        {1, "", 0, 0, 0, 0, 0, "第 1 步  /  自动生产"},
        {2, "", 0, 0, 0, 0, 0, "第 2 步  /  自动生产"},
        {3, "", 1, 0, 0, 0, 0, "第 3 步  /  自动生产"},
        {4, "", 0, 1, 0, 0, 0, "第 4 步  /  自动生产"},
        {5, "", 0, 0, 1, 0, 0, "第 5 步  /  自动生产"},
        {0, "导演分镜", 0, 0, 0, 1, 0, "第 6 步  /  自动生产"},
        {7, "", 0, 0, 0, 1, 1, "第 7 步  /  自动生产"},
        {9, "", 0, 0, 0, 0, 0, "第 9 步  /  自动生产"},
    };
    LiveProject project;
    for (const auto& c : cases) {
        project.window->state["step"] = c.step;
        project.window->state["stage"] = c.stage;
        QWidget* page = project.build();
        auto& v = project.views();
        // The page itself is not shown, so isVisible would be false throughout; isVisibleTo asks
        // whether the box would appear if the page did.
        EXPECT_EQ(v._live_graph_box->isVisibleTo(page), c.graph == 1) << c.step;
        EXPECT_EQ(v._live_scripts_box->isVisibleTo(page), c.scripts == 1) << c.step;
        EXPECT_EQ(v._live_assets_box->isVisibleTo(page), c.assets == 1) << c.step;
        EXPECT_EQ(v._live_files_box->isVisibleTo(page), c.files == 1) << c.step;
        EXPECT_EQ(v._live_video_scroll->isVisibleTo(page), c.video == 1) << c.step;
        EXPECT_EQ(project.window->center_eyebrow->text(), c.eyebrow);
        EXPECT_FALSE(project.window->wait_chip->isVisibleTo(page));
        EXPECT_FALSE(project.window->remote_wait_hint->isVisibleTo(page));
    }
}

TEST(LivePage, FieldsAndASecondBuild) {
    LiveProject project(4);
    // Written before the build, so the graph must hold its two cards without a call to the
    // refresher.
    storage::write_json(project.folder / "02_series_outline.json", Json::array({Json{{"episode", 1}}, Json{{"episode", 2}}}));
    QWidget holder;
    // Set to a live widget so that the check for null below proves the build cleared the field.
    project.window->center_progress = &holder;
    QWidget* page = project.build();
    auto* window = project.window.get();
    auto& v = project.views();
    EXPECT_EQ(page->objectName(), "workspace");
    EXPECT_FALSE(window->center_progress);
    EXPECT_EQ(window->center_title->text(), "正在生成");
    EXPECT_EQ(window->center_description->text(), "正在自动推进，无需操作");
    EXPECT_EQ(window->wait_seconds->text(), "就绪");
    EXPECT_EQ(*v._live_outline_path, project.folder / "02_series_outline.json");
    EXPECT_EQ(*v._live_scripts_dir, project.folder / "03_scripts_txt");
    EXPECT_EQ(v._live_graph_count, 2);
    EXPECT_EQ(v._live_graph->episodes.size(), 2u);
    EXPECT_EQ(v._live_graph->minimumHeight(), 240);
    EXPECT_EQ(v._live_files_label->text(), "等待生成");
    EXPECT_EQ(v._live_script_combo->count(), 0);

    // Gives the count and both signatures a value first; otherwise their reset by the second build
    // could not be seen.
    write_raw(project.folder / "03_scripts_txt" / "第001集.txt", "一");
    window->_refresh_live_scripts();
    window->_refresh_live_assets();
    window->_refresh_live_files(7);
    EXPECT_EQ(v._live_script_count, 1);
    EXPECT_TRUE(v._live_asset_signature.has_value());
    EXPECT_TRUE(v._live_video_signature.has_value());
    QPointer<QWidget> old_graph = v._live_graph.data();

    project.window->state["stage"] = "逐集剧本";
    project.window->state["message"] = "第 1 集完成";
    // The new page is built before reset deletes the old one, so for a moment both exist. The
    // fields must already point into the second page and outlive the end of the first.
    QWidget* second = project.build();  // the first page is destroyed here
    flush_deletes();
    EXPECT_FALSE(old_graph);
    // -1 means not listed yet, as opposed to 0 for an empty folder. The script file is still
    // there, so it is the next refresh that lists it, not the build.
    EXPECT_EQ(v._live_script_count, -1);
    EXPECT_FALSE(v._live_asset_signature.has_value());
    EXPECT_FALSE(v._live_video_signature.has_value());
    EXPECT_TRUE(second->isAncestorOf(v._live_graph));
    EXPECT_TRUE(second->isAncestorOf(window->center_eyebrow));
    EXPECT_EQ(window->center_title->text(), "逐集剧本");
    EXPECT_EQ(window->center_description->text(), "第 1 集完成");

    // A destroyed page counts as absent: the refreshers do nothing.
    project.page.reset();
    window->_refresh_live_scripts();
    window->_refresh_live_assets();
    window->_refresh_live_files(7);
    window->_refresh_live_outline_graph();
    // The field is a guarded pointer that turns null with its widget, which is how the refreshers
    // can tell that the page is gone.
    EXPECT_FALSE(v._live_script_combo);
}

}  // namespace
