// The step-5 and step-7 bodies and the refresh of the viewed page: card ids, grid places
// and registries; failure panel, note and pilot bar; rebuilt only on a changed signature,
// scroll position kept, never while an image job is pending; the step-5 page cached.
#include "app/json.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/review/review_files.h"
#include "tests/desktop/review/helpers.h"

#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::ReviewProject;
using testing::write_raw;

QStringList label_texts(QWidget* page, const QString& name) {
    QStringList out;
    for (QLabel* label : page->findChildren<QLabel*>(name)) out.push_back(label->text());
    return out;
}

QPushButton* button(QWidget* page, const QString& text) {
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(Step5Page, CardsIdsGridAndRegistries) {
    ReviewProject project(ReviewProject::quiet_spec(4));
    MainWindow& w = project.w();
    // Without the library: the heading and its batch button, no card.
    {
        std::unique_ptr<QWidget> page(w._review_center(5));
        EXPECT_NE(button(page.get(), QStringLiteral("全部生成")), nullptr);
        EXPECT_TRUE(w._character_image_widgets.empty());
        EXPECT_EQ(label_texts(page.get(), QStringLiteral("section")).front(), QStringLiteral("角色定妆图"));
    }
    Json characters = Json::array();
    characters.push_back({{"id", "lin"}, {"name", "林"}});
    characters.push_back("not a card");
    characters.push_back({{"id", "he"}, {"name", ""}});
    characters.push_back({{"name", "无名"}});
    for (int i = 0; i < 3; ++i) characters.push_back({{"id", "c" + std::to_string(i)}, {"name", "配角"}});
    characters.push_back({{"id", "lin"}, {"name", "林二"}});
    storage::write_json(project.folder / "04_assets.json", Json{{"characters", characters}});
    write_raw(project.folder / "04_voice_refs" / "lin.wav", "RIFF");

    std::unique_ptr<QWidget> page(w._review_center(5));
    auto* grid = page->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), 7);  // the entry that is not a mapping has no card
    const struct {
        int index;
        int row, column;
        const char* caption;
    } places[] = {{0, 0, 0, "林"}, {1, 0, 1, "he"}, {2, 0, 2, "无名"}, {5, 1, 2, "配角"}, {6, 2, 0, "林二"}};
    for (const auto& p : places) {
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(p.index, &row, &column, &rs, &cs);
        EXPECT_EQ(row, p.row) << p.index;
        EXPECT_EQ(column, p.column) << p.index;
        const auto captions = grid->itemAt(p.index)->widget()->findChildren<QLabel*>(QStringLiteral("section"));
        ASSERT_FALSE(captions.isEmpty());
        EXPECT_EQ(captions.front()->text(), QString::fromUtf8(p.caption));
    }
    // Ids: the engine's positional id counts every entry of the list; the id "lin" is the first
    // entry's, whose record, portrait and voice it names (the later "lin" card says why it has none).
    std::vector<QString> ids;
    for (const auto& [id, card] : w._character_image_widgets) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<QString>{"c0", "c1", "c2", "character_004", "he", "lin"}));
    EXPECT_EQ(w._character_image_widgets["lin"].item["name"], "林");
    EXPECT_EQ(w._image_buttons["he"].data(), w._character_image_widgets["he"].button.data());
    EXPECT_TRUE(w._character_image_widgets["lin"].voice_play->isEnabled());
    EXPECT_EQ(w._character_image_widgets["lin"].voice_play->toolTip(), QStringLiteral("播放已绑定的角色语音"));
    EXPECT_FALSE(w._character_image_widgets["he"].voice_play->isEnabled());
    EXPECT_EQ(w._character_image_widgets["he"].voice_play->toolTip(), QStringLiteral("该角色尚未绑定语音"));
    EXPECT_EQ(w._asset_image_batch_buttons[QStringLiteral("characters")].data(), w._character_batch_button.data());
    EXPECT_EQ(w._asset_image_batch_buttons.size(), 1u);  // no location or prop sections
    EXPECT_EQ(w._character_image_widgets["lin"].photo->text(), QStringLiteral("未生成 · 可上传"));

    // The card's "重生" reaches the workbench: no character here has a prompt.
    DialogScript script;
    w._character_image_widgets["lin"].button->click();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].message, QStringLiteral("没有可用的人物资产提示词"));
}

TEST(Step7Page, PanelNoteAndPilotBar) {
    ReviewProject project(ReviewProject::quiet_spec(6));
    MainWindow& w = project.w();
    const struct {
        const char* tasks;
        const char* headline;  // "" for no panel
        const char* detail;
        const char* check_at;  // where an unconfirmed submission is checked; "" for another failure
    } cases[] = {
        {"[]", "", "", ""},
        {R"([{"status":"failed","episode":3,"error":"显存不足"},{"status":"failed","clip_id":"E1"},5])",
         "视频生成失败 · 2 个片段未生成", "首个失败：3　显存不足", ""},
        {R"([{"status":"failed","remote_status":"SUBMISSION_UNCONFIRMED"}])", "提交待确认 · 1 个片段尚未生成",
         "首个失败：-　未知原因", "到服务平台"},
        {R"([{"status":"failed","clip_id":"E2","error":"暂不重复提交"}])", "提交待确认 · 1 个片段尚未生成",
         "首个失败：E2　暂不重复提交", "到服务平台"},
        // The platform follows the clip's mode, or else its service label.
        {R"([{"status":"failed","remote_status":"SUBMISSION_UNCONFIRMED","provider":"ark","error":"E3.ark.task.json"}])",
         "提交待确认 · 1 个片段尚未生成", "首个失败：-　E3.ark.task.json", "到服务平台"},
        {R"([{"status":"failed","remote_status":"SUBMISSION_UNCONFIRMED","provider":"autodl_api"}])",
         "提交待确认 · 1 个片段尚未生成", "首个失败：-　未知原因", "到 AutoDL 平台"},
        {R"([{"status":"failed","provider_label":"AutoDL · Zealman 面板工作流（推荐）","error":"暂不重复提交"}])",
         "提交待确认 · 1 个片段尚未生成", "首个失败：-　暂不重复提交", "到 AutoDL 平台"},
        {R"([{"status":"failed","provider_label":"字字动画 · MiniMax H3（在线）","error":"暂不重复提交"}])",
         "提交待确认 · 1 个片段尚未生成", "首个失败：-　暂不重复提交", "到服务平台"},
    };
    for (const auto& c : cases) {
        w.state["tasks"] = json::parse(c.tasks);
        std::unique_ptr<QWidget> page(w._review_center(7));
        const QStringList bad = label_texts(page.get(), QStringLiteral("bad"));
        if (*c.headline == 0) {
            EXPECT_TRUE(page->findChildren<QFrame*>(QStringLiteral("errorPanel")).isEmpty());
            EXPECT_EQ(bad, QStringList());
            EXPECT_EQ(label_texts(page.get(), QStringLiteral("good")), QStringList{QStringLiteral("第 7 步  /  已完成结果")});
        } else {
            // The failed eyebrow, the headline and the detail.
            EXPECT_EQ(bad, (QStringList{QStringLiteral("第 7 步  /  生成失败"), QString::fromUtf8(c.headline),
                                        QString::fromUtf8(c.detail)}));
            const QString guide = label_texts(page.get(), QStringLiteral("muted")).front();
            const bool protection = *c.check_at != 0;
            EXPECT_EQ(guide.startsWith(QStringLiteral("这是提交结果未确认时的防重复扣费保护")), protection) << c.tasks;
            if (protection) {
                EXPECT_TRUE(guide.contains(QStringLiteral("请先") + QString::fromUtf8(c.check_at) +
                                           QStringLiteral("核对任务是否已创建，再删除上文所列的提交记录文件后重试（可能再次扣费）")))
                    << guide.toStdString();
                EXPECT_EQ(guide.contains(QStringLiteral("AutoDL")), QString::fromUtf8(c.check_at).contains("AutoDL"));
            }
        }
        EXPECT_TRUE(label_texts(page.get(), QStringLiteral("muted")).contains(QStringLiteral("还没有可播放的视频。")));
        EXPECT_EQ(button(page.get(), QStringLiteral("确认续跑")), nullptr);
    }

    // A finished local run: its previews are named where they are, not "nothing to play".
    w.state["tasks"] = Json::parse(R"([{"episode":1,"clip_id":"E01_C01","status":"completed","provider":"local_motion_comic"}])");
    w.state["status_state"] = "awaiting_video";
    {
        std::unique_ptr<QWidget> local(w._review_center(7));
        EXPECT_TRUE(label_texts(local.get(), QStringLiteral("muted"))
                        .contains(QStringLiteral("本机已合成 1 个配音片段，各集预览在项目文件夹的 07_motion_previews/ 中，可用播放器打开；"
                                                 "成片列表只收录视频服务生成的成片。")))
            << label_texts(local.get(), QStringLiteral("muted")).join(QLatin1Char('|')).toStdString();
    }

    // Awaiting approval: the three buttons at the right, in order, with the pilot count.
    w.state["tasks"] = Json::array();
    w.state["status_state"] = "awaiting_approval";
    storage::write_json(project.folder / "config.json", Json{{"pilot_episodes", 3}});
    std::unique_ptr<QWidget> page(w._review_center(7));
    QPushButton* rebuild = button(page.get(), QStringLiteral("重生样片"));
    QPushButton* switch_model = button(page.get(), QStringLiteral("换模型重生视频"));
    QPushButton* approve = button(page.get(), QStringLiteral("确认续跑"));
    ASSERT_TRUE(rebuild && switch_model && approve);
    EXPECT_EQ(switch_model->metaObject()->className(), QStringLiteral("QPushButton"));
    EXPECT_EQ(approve->objectName(), QStringLiteral("approveAction"));
    EXPECT_EQ(rebuild->toolTip(), QStringLiteral("从第4步起按最新规则重做前3集：剧本→资产与参考图→分镜→样片视频；主线与大纲保留，确认续跑仍待你决定"));
    EXPECT_EQ(switch_model->toolTip(), QStringLiteral("选择视频模型，沿用当前分镜与参考素材，只生成前3集样片视频"));
    EXPECT_EQ(approve->toolTip(), QStringLiteral("已确认前3集，继续生成剩余集数"));

    // Four finished films fill a row of three and one.
    for (int e = 1; e <= 4; ++e) write_raw(project.folder / "07_final_episodes" / ("episode_00" + std::to_string(e) + ".mp4"), "mp4");
    w.state["status_state"] = "completed";
    std::unique_ptr<QWidget> films(w._review_center(7));
    auto* grid = films->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->count(), 4);
    int row = 0, column = 0, rs = 0, cs = 0;
    grid->getItemPosition(3, &row, &column, &rs, &cs);
    EXPECT_EQ(std::make_pair(row, column), std::make_pair(1, 0));
    EXPECT_EQ(grid->itemAt(3)->alignment(), Qt::AlignTop);
    EXPECT_TRUE(label_texts(films.get(), QStringLiteral("muted")).contains(QStringLiteral("点击卡片播放已生成视频。")));
}

class RefreshTest : public ::testing::Test {
protected:
    RefreshTest() : project(ReviewProject::quiet_spec(6)) {
        project.w().resize(1200, 700);
        project.w().show();
    }
    MainWindow& w() { return project.w(); }
    void view(int step) {
        w().viewing_step = step;
        w()._rebuild_review_center(step);
    }
    ReviewProject project;
};

TEST_F(RefreshTest, RebuiltOnlyOnAChangedSignatureWithTheScrollKept) {
    // No cover is made on its own thread while the test runs; the test makes one itself
    // where the cover maker would, at a known moment.
    struct NoCovers {
        NoCovers() { set_cover_maker([](const fs::path&, const fs::path&) { return false; }); }
        ~NoCovers() { set_cover_maker({}); }
    } no_covers;
    // Step 7 with many failures and films, so the page scrolls.
    for (int e = 1; e <= 12; ++e) write_raw(project.folder / "07_final_episodes" / ("episode_0" + std::string(e < 10 ? "0" : "") + std::to_string(e) + ".mp4"), "mp4");
    w().state["tasks"] = json::parse(R"([{"status":"failed","clip_id":"E1","error":"坏"}])");
    view(7);
    QPointer<QWidget> first = w().review_center;
    QCoreApplication::processEvents();
    QScrollArea* area = first_scroll_area(first);
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 100);
    area->verticalScrollBar()->setValue(100);

    w()._refresh_step_review_if_viewing(7);
    EXPECT_EQ(w().review_center.data(), first.data());  // nothing changed
    // The first cover made beside the films (with its folder) changes no film.
    write_raw(project.folder / "07_final_episodes" / "thumbnails" / "episode_001.jpg", "jpg");
    w()._refresh_step_review_if_viewing(7);
    EXPECT_EQ(w().review_center.data(), first.data());

    // A second failure: rebuilt, scroll position kept, the old page deleted.
    w().state["tasks"].push_back({{"status", "failed"}, {"clip_id", "E2"}});
    w()._refresh_step_review_if_viewing(7);
    ASSERT_NE(w().review_center.data(), first.data());
    QCoreApplication::processEvents();
    testing::flush_deletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(first_scroll_area(w().review_center)->verticalScrollBar()->value(), 100);

    // Not the viewed step, not the shown page, or an image job pending: no rebuild.
    QPointer<QWidget> current = w().review_center;
    w().state["tasks"].push_back({{"status", "failed"}, {"clip_id", "E3"}});
    w()._refresh_step_review_if_viewing(6);
    w()._image_pending = QStringLiteral("lin");
    w()._refresh_step_review_if_viewing(7);
    w()._image_pending.reset();
    w().center_stack->setCurrentWidget(w().live_center ? w().live_center.data() : w().center_stack->widget(0));
    w()._refresh_step_review_if_viewing(7);
    EXPECT_EQ(w().review_center.data(), current.data());
    w().center_stack->setCurrentWidget(current);
    w()._refresh_step_review_if_viewing(7);
    EXPECT_NE(w().review_center.data(), current.data());
}

TEST_F(RefreshTest, TheStep5PageIsReusedAndDeletedExactlyOnce) {
    storage::write_json(project.folder / "04_assets.json", Json{{"characters", Json::array({{{"id", "lin"}, {"name", "林"}}})}});
    view(5);
    QPointer<QWidget> five = w().review_center;
    int destroyed = 0;
    QObject::connect(five.data(), &QObject::destroyed, [&] { ++destroyed; });
    // Opening step 5 again while it is shown: nothing built, removed or deleted.
    view(5);
    EXPECT_EQ(w().review_center.data(), five.data());
    // Away to step 4 and back without a picture change: the same page object.
    view(4);
    QCoreApplication::processEvents();
    testing::flush_deletes();
    EXPECT_FALSE(five.isNull());
    EXPECT_EQ(w().center_stack->indexOf(five), -1);
    view(5);
    EXPECT_EQ(w().review_center.data(), five.data());
    EXPECT_EQ(w().center_stack->currentWidget(), five.data());

    // A new portrait: replaced, and the old page deleted once.
    write_raw(project.folder / "04_character_images" / "lin.png", "png");
    storage::write_json(project.folder / "04_character_images.json",
                        Json::array({{{"id", "lin"}, {"name", "林"}, {"status", "completed"},
                                      {"path", (project.folder / "04_character_images" / "lin.png").string()}}}));
    view(4);
    view(5);
    EXPECT_NE(w().review_center.data(), five.data());
    QCoreApplication::processEvents();
    testing::flush_deletes();
    EXPECT_TRUE(five.isNull());
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace vantoro::main_window

namespace vantoro::main_window {
namespace {

// Saves pictures of the step-6 page with a storyboard and of the step-7 page awaiting
// approval into the folder named by VANTORO_REVIEW_SHOTS (for a look by eye); does nothing
// without it.
// A run that failed at step 2 (a model call refused) leaves its reason on the step-2 page
// the user opens, whole and selectable; a run that failed later, or did not fail, leaves none.
TEST(Step2Page, AFailedRunsReasonStandsOnThePage) {
    const std::string long_reason =
        "剧情发展失败：剧本模型返回 HTTP 401：Incorrect API key provided. 请在「配置 → 剧本大模型」中核对密钥；" +
        std::string(120, 'x') + " 结尾";
    struct Row {
        const char* name;
        int last_step;
        int step;
        const char* state;
        std::string message;
        std::string detail;  // empty: no panel
    };
    const Row rows[] = {
        {"failed at step 2", 1, 2, "failed", long_reason, "原因：" + long_reason},
        {"failed at step 2 without a message", 1, 2, "failed", "", "原因：未知原因（详见项目文件夹中的 error.log）"},
        {"failed at a later step", 4, 5, "failed", "资产库失败", ""},
        {"not failed", 1, 2, "completed", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FixtureProject spec = ReviewProject::quiet_spec(row.last_step);
        spec.state = row.state;
        spec.step = row.step;
        spec.stage = "剧情发展";
        spec.message = row.message;
        ReviewProject project(spec);
        // The page the sidebar's step 2 opens.
        MainWindow& window = project.shown_on(2);
        const auto panels = window.center_stack->currentWidget()->findChildren<QFrame*>(QStringLiteral("errorPanel"));
        if (row.detail.empty()) {
            EXPECT_TRUE(panels.isEmpty());
            continue;
        }
        ASSERT_EQ(panels.size(), 1);
        const QStringList bad = label_texts(panels[0], QStringLiteral("bad"));
        ASSERT_EQ(bad.size(), 2);
        EXPECT_EQ(bad[0], QStringLiteral("剧情发展未生成 · 本轮运行失败"));
        // Whole: only break opportunities are added (a long token wraps instead of running off).
        EXPECT_EQ(QString(bad[1]).remove(QChar(0x200B)).toStdString(), row.detail);
        QLabel* detail = panels[0]->findChildren<QLabel*>(QStringLiteral("bad"))[1];
        EXPECT_TRUE(detail->wordWrap());
        EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Every line of it fits the panel: its height holds the whole wrapped text.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && row.message == long_reason)
            window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/step2-failed.png"));
    }
}

// A run that failed at step 4, 5, 6 or 7 (a model call refused while the asset library was
// written) marks that step's page as failed and leaves its reason there, whole; the page of an
// earlier, finished step and the pages of a run that did not fail stay "已完成结果".
TEST(ResultPages, AFailedRunsReasonStandsOnThePageOfItsStep) {
    const std::string reason = "资产库：模型接口 HTTP 400：请求参数或模型配置不被接口接受";
    struct Row {
        const char* name;
        int last_step;
        int failed_step;
        const char* state;
        int viewed;
        bool panel;
    };
    const Row rows[] = {
        {"failed at step 5, its page", 4, 5, "failed", 5, true},
        {"failed at step 4, its page", 3, 4, "failed", 4, true},
        {"failed at step 6, its page", 5, 6, "failed", 6, true},
        {"failed at step 7, its page", 6, 7, "failed", 7, true},
        {"failed at step 6, the finished step 5", 5, 6, "failed", 5, false},
        {"completed, step 5", 7, 7, "completed", 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FixtureProject spec = ReviewProject::quiet_spec(row.last_step);
        spec.state = row.state;
        spec.step = row.failed_step;
        spec.stage = "资产库";
        spec.message = row.panel ? reason : "";
        ReviewProject project(spec);
        MainWindow& window = project.shown_on(row.viewed);
        QWidget* page = window.center_stack->currentWidget();
        const QString eyebrow = QStringLiteral("第 %1 步  /  ").arg(row.viewed);
        QStringList eyebrows;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text().startsWith(eyebrow)) eyebrows.push_back(label->text().mid(eyebrow.size()));
        ASSERT_EQ(eyebrows.size(), 1);
        const auto panels = page->findChildren<QFrame*>(QStringLiteral("errorPanel"));
        if (!row.panel) {
            EXPECT_EQ(eyebrows[0], QStringLiteral("已完成结果"));
            EXPECT_TRUE(panels.isEmpty());
            continue;
        }
        EXPECT_EQ(eyebrows[0], QStringLiteral("生成失败"));
        ASSERT_EQ(panels.size(), 1);
        const QStringList bad = label_texts(panels[0], QStringLiteral("bad"));
        ASSERT_EQ(bad.size(), 2);
        EXPECT_EQ(bad[0], QStringLiteral("本轮运行在这一步失败"));
        EXPECT_EQ(QString(bad[1]).remove(QChar(0x200B)).toStdString(), "原因：" + reason);
    }
}

TEST(ReviewShots, SavesThePagesWhenAsked) {
    const char* target = std::getenv("VANTORO_REVIEW_SHOTS");
    if (target == nullptr) return;
    testing::FixtureProject spec;
    spec.ledger_entries = 0;
    spec.films = 4;
    ReviewProject project(spec);
    MainWindow& w = project.w();
    const Json board = {{"episode", 1},
                        {"title", "雪夜归途"},
                        {"clips", Json::array({{{"clip_id", "E01_C01"}, {"scene", "旧城客厅"}, {"duration_seconds", 12},
                                                {"characters", Json::array({"林舟", "周岚"})},
                                                {"dramatic_purpose", "旧案重提，两人对峙"},
                                                {"shots", Json::array({{{"duration_seconds", 4}, {"framing", "近景"},
                                                                        {"composition", "林舟推门而入，雪落在肩头"}},
                                                                       {{"duration_seconds", 4}, {"framing", "中景"},
                                                                        {"composition", "周岚放下茶杯，抬眼"}}})}}})}};
    storage::write_json(project.folder / "05_storyboards" / "episode_001.json", board);
    w.resize(1400, 900);
    w.show();
    for (const auto& [step, name] : {std::pair{6, "i21-step6.png"}, std::pair{7, "i21-step7.png"}}) {
        w.viewing_step = step;
        w._rebuild_review_center(step);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(w.grab().save(QString::fromUtf8(target) + "/" + name));
    }
}

}  // namespace
}  // namespace vantoro::main_window
