// The step-6 page on the offscreen platform: storyboards edited in place are saved after
// the pause, before a switch and before the page goes away; an unchanged text writes
// nothing, a board rewritten meanwhile is not overwritten, and a failed save says so.
#include "app/json.h"
#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/desktop/wait.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::ReviewProject;

Json board(int episode, const std::string& title) { return testing::review_board(episode, title); }

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AutosaveTest : public ::testing::Test {
protected:
    AutosaveTest() : project(ReviewProject::quiet_spec(6)) {
        storyboards = project.folder / "05_storyboards";
        storage::write_json(storyboards / "episode_001.json", board(1, "雪夜"));
        storage::write_json(storyboards / "episode_002.json", board(2, "归途"));
        storage::write_json(project.folder / "05_storyboards_index.json",
                            Json::array({board(1, "雪夜"), board(2, "归途")}));
        project.w().resize(1200, 800);
        project.w().show();
        open();
    }
    void open() {
        project.w().viewing_step = 6;
        project.w()._rebuild_review_center(6);
        page = project.w().review_center;
        autosave = StoryboardAutosave::of(page);
        ASSERT_NE(autosave, nullptr);
        viewer = page->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
        selector = page->findChild<QComboBox*>(QStringLiteral("reviewFileSelector"));
    }
    // Replaces the title in the shown text, as typing would.
    void type_title(const QString& from, const QString& to) {
        viewer->setPlainText(viewer->toPlainText().replace(from, to));
    }
    // Lets the running save timer fire now through the event loop.
    bool fire_timer() {
        QTimer* timer = autosave->save_timer();
        if (!timer->isActive() || timer->interval() != StoryboardAutosave::SAVE_DELAY_MS) return false;
        timer->start(1);
        QElapsedTimer clock;
        clock.start();
        while (timer->isActive() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !timer->isActive();
    }
    Json saved(int episode) { return storage::read_json(storyboards / ("episode_00" + std::to_string(episode) + ".json")); }
    Json index_element(int episode) {
        // The index writer brings the index up to date in the background; a run flushes it first.
        storyboard_text::flush_board_index(project.folder);
        for (const Json& e : storage::read_json(project.folder / "05_storyboards_index.json"))
            if (e.value("episode", 0) == episode) return e;
        return Json();
    }
    int toasts() { return static_cast<int>(page->findChildren<QLabel*>(QStringLiteral("saveToast")).size()); }

    ReviewProject project;
    fs::path storyboards;
    QWidget* page = nullptr;
    StoryboardAutosave* autosave = nullptr;
    QTextEdit* viewer = nullptr;
    QComboBox* selector = nullptr;
};

TEST_F(AutosaveTest, AnEditIsSavedAfterThePauseWithOneToast) {
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(viewer->toPlainText().toStdString(), storyboard_text::render(board(1, "雪夜"), Json::object()));
    EXPECT_FALSE(viewer->isReadOnly());
    // Showing the board started nothing.
    EXPECT_FALSE(autosave->save_timer()->isActive());

    type_title(QStringLiteral("雪夜"), QStringLiteral("雪夜归来"));
    ASSERT_TRUE(fire_timer());
    const Json file = saved(1);
    EXPECT_EQ(file["title"], "雪夜归来");
    EXPECT_EQ(file["user_edited"], true);
    EXPECT_EQ(file["clips"][0]["video_prompt"], "hidden field");
    EXPECT_EQ(index_element(1), file);
    EXPECT_EQ(index_element(2), board(2, "归途"));
    EXPECT_EQ(toasts(), 1);
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("雪夜归来")));
}

TEST_F(AutosaveTest, AnUnchangedTextWritesNothing) {
    const std::string before = slurp(storyboards / "episode_001.json");
    const auto time = fs::last_write_time(storyboards / "episode_001.json");
    // Typing and undoing back to the shown text, then switching files both ways.
    type_title(QStringLiteral("雪夜"), QStringLiteral("雪"));
    type_title(QStringLiteral("雪"), QStringLiteral("雪夜"));
    ASSERT_TRUE(fire_timer());
    selector->setCurrentIndex(1);
    selector->setCurrentIndex(0);
    EXPECT_EQ(slurp(storyboards / "episode_001.json"), before);
    EXPECT_EQ(fs::last_write_time(storyboards / "episode_001.json"), time);
    EXPECT_FALSE(saved(1).contains("user_edited"));
    EXPECT_EQ(toasts(), 0);
}

TEST_F(AutosaveTest, ASwitchOrAReplacedPageSavesTheEditWithoutToast) {
    type_title(QStringLiteral("雪夜"), QStringLiteral("雪夜一"));
    ASSERT_TRUE(autosave->save_timer()->isActive());
    selector->setCurrentIndex(1);
    EXPECT_EQ(saved(1)["title"], "雪夜一");
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("归途")));
    EXPECT_EQ(toasts(), 0);
    // The timer fires afterwards and finds nothing to write.
    const auto time = fs::last_write_time(storyboards / "episode_001.json");
    QCoreApplication::processEvents();
    EXPECT_EQ(fs::last_write_time(storyboards / "episode_001.json"), time);

    // Typing in the second board, then the page is replaced within the pause.
    type_title(QStringLiteral("归途"), QStringLiteral("归途二"));
    ASSERT_TRUE(autosave->save_timer()->isActive());
    project.w()._rebuild_review_center(6);
    EXPECT_EQ(saved(2)["title"], "归途二");
    EXPECT_EQ(index_element(2)["user_edited"], true);
    testing::flush_deletes();

    // The window closes within the pause: the edit is saved first.
    open();
    type_title(QStringLiteral("雪夜一"), QStringLiteral("雪夜三"));
    ASSERT_TRUE(autosave->save_timer()->isActive());
    project.w().close();
    EXPECT_EQ(saved(1)["title"], "雪夜三");
}

TEST_F(AutosaveTest, ABoardRewrittenMeanwhileIsNotOverwritten) {
    DialogScript script;
    type_title(QStringLiteral("雪夜"), QStringLiteral("雪夜改"));
    // A job rewrites the board while the user types.
    Json newer = board(1, "引擎新写的标题");
    storage::write_json(storyboards / "episode_001.json", newer);
    ASSERT_TRUE(fire_timer());
    EXPECT_EQ(saved(1), newer);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("分镜未保存"));
    EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("第001集分镜")));
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("雪夜改")));
    // No further save is tried until the board is shown again.
    type_title(QStringLiteral("雪夜改"), QStringLiteral("雪夜再改"));
    fire_timer();
    EXPECT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(saved(1), newer);
    selector->setCurrentIndex(1);
    selector->setCurrentIndex(0);
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("引擎新写的标题")));
    type_title(QStringLiteral("引擎新写的标题"), QStringLiteral("最后"));
    ASSERT_TRUE(fire_timer());
    EXPECT_EQ(saved(1)["title"], "最后");
    EXPECT_EQ(script.shown.size(), 1u);
}

// A rewrite that the file's size and time do not show (a FAT disk keeps times to 2 s; the new
// board is as long as the old one) is found by the board's content, compared under its lock.
TEST_F(AutosaveTest, ABoardRewrittenWithTheSameSizeAndTimeIsNotOverwritten) {
    DialogScript script;
    const fs::path file = storyboards / "episode_001.json";
    const auto time = fs::last_write_time(file);
    type_title(QStringLiteral("雪夜"), QStringLiteral("雪夜改"));
    const Json newer = board(1, "霜夜");
    storage::write_json(file, newer);
    fs::last_write_time(file, time);
    ASSERT_EQ(slurp(file).size(), json::dump(board(1, "雪夜")).size());
    ASSERT_TRUE(fire_timer());
    EXPECT_EQ(saved(1), newer);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("分镜未保存"));
    EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("已在别处被改写"))) << script.shown[0].message.toStdString();
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("雪夜改")));
    EXPECT_EQ(toasts(), 0);
}

TEST_F(AutosaveTest, AFailedSaveNamesTheEpisodeAndKeepsTheText) {
    DialogScript script;
    const std::string before = slurp(storyboards / "episode_001.json");
    // The storage refuses to put a board of another episode into this file.
    type_title(QStringLiteral("第 1 集"), QStringLiteral("第 2 集"));
    ASSERT_TRUE(fire_timer());
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("分镜未保存"));
    EXPECT_TRUE(script.shown[0].message.startsWith(QStringLiteral("第001集分镜没有保存：")));
    EXPECT_EQ(slurp(storyboards / "episode_001.json"), before);
    EXPECT_TRUE(viewer->toPlainText().startsWith(QStringLiteral("第 2 集")));
    EXPECT_EQ(toasts(), 0);
}

TEST_F(AutosaveTest, BrokenFilesShowTheirErrorAndAreNeverSaved) {
    const struct {
        const char* bytes;
        const char* shown_part;
    } cases[] = {
        {"{broken", ""},
        {"\xff\xfe{}", "UTF-8"},
        {R"({"episode":1,"clips":[5]})", "不是 JSON 对象"},
        {"[1,2]", "1. 1"},
    };
    for (const auto& c : cases) {
        testing::write_raw(storyboards / "episode_002.json", c.bytes);
        selector->setCurrentIndex(0);
        selector->setCurrentIndex(1);
        EXPECT_TRUE(viewer->toPlainText().contains(QString::fromUtf8(c.shown_part))) << c.bytes;
        EXPECT_FALSE(autosave->pending_path()) << c.bytes;
        viewer->setPlainText(QStringLiteral("随便输入"));
        EXPECT_FALSE(autosave->save_timer()->isActive());
        EXPECT_EQ(slurp(storyboards / "episode_002.json"), c.bytes);
    }
    // A file gone since the list was made.
    fs::remove(storyboards / "episode_002.json");
    selector->setCurrentIndex(0);
    selector->setCurrentIndex(1);
    EXPECT_EQ(viewer->toPlainText(), QStringLiteral("文件尚未生成"));
    EXPECT_TRUE(viewer->isReadOnly());
}

TEST(ReviewPage, EmptyStatesAndHeader) {
    ReviewProject project(ReviewProject::quiet_spec(1));
    MainWindow& w = project.w();
    std::unique_ptr<QWidget> page(w._review_center(6, false));
    auto* selector = page->findChild<QComboBox*>(QStringLiteral("reviewFileSelector"));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->count(), 0);
    EXPECT_EQ(page->findChild<QTextEdit*>(QStringLiteral("reviewViewer"))->toPlainText(), QStringLiteral("文件尚未生成"));
    EXPECT_TRUE(page->findChildren<QPushButton*>().isEmpty());  // no back button on the default page
    std::unique_ptr<QWidget> titled(w._review_center(3));
    EXPECT_NE(titled->findChild<QLabel*>(QStringLiteral("title")), nullptr);
    EXPECT_EQ(titled->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("第 3 步"));
    EXPECT_EQ(titled->findChild<QLabel*>(QStringLiteral("good"))->text(), QStringLiteral("第 3 步  /  已完成结果"));

    // Step 1 shows text files as they are; one that is not UTF-8 shows its error.
    testing::write_raw(project.folder / "source.txt", "\xff\xfe bad");
    std::unique_ptr<QWidget> one(w._review_center(1));
    EXPECT_TRUE(one->findChild<QTextEdit*>(QStringLiteral("reviewViewer"))->toPlainText().contains(QStringLiteral("UTF-8")));
}

// A whole novel on the step-1 page: the page shows at once and the text arrives complete on a
// later turn, read-only and selectable as before; what cannot be read says why.
TEST(ReviewPage, ALongNovelShowsAtOnceAndArrivesWhole) {
    std::string novel;
    while (novel.size() < 3 * StoryboardAutosave::SHOWN_AT_ONCE_BYTES)
        novel += "第一章\r\n\u3000\u3000床前明月光，疑是地上霜。\U00020000\U0001F319\t举头望明月。\n\n";
    novel += "全书完";
    struct Row {
        const char* name;
        std::string bytes;
        QString shown;  // "" for the text itself
    };
    const Row rows[] = {
        {"a long UTF-8 novel", novel, QString()},
        {"a long file that is no UTF-8", novel + "\xff\xfe", QStringLiteral("UTF-8")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReviewProject project(ReviewProject::quiet_spec(1));
        testing::write_raw(project.folder / "original_source.txt", row.bytes);
        std::unique_ptr<QWidget> page(project.w()._review_center(1));
        auto* viewer = page->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
        auto* autosave = StoryboardAutosave::of(page.get());
        ASSERT_NE(autosave, nullptr);
        EXPECT_TRUE(viewer->toPlainText().isEmpty()) << "the page waited for the whole file";
        ASSERT_TRUE(testing::wait_until([&] { return !autosave->text_arriving(); }));
        if (row.shown.isEmpty()) {
            QTextEdit expected;
            expected.setPlainText(QString::fromStdString(row.bytes));
            EXPECT_EQ(viewer->toPlainText(), expected.toPlainText());
            EXPECT_TRUE(viewer->toPlainText().endsWith(QStringLiteral("全书完")));
        } else {
            EXPECT_TRUE(viewer->toPlainText().contains(row.shown));
        }
        EXPECT_TRUE(viewer->isReadOnly());
        EXPECT_TRUE(viewer->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_EQ(viewer->document()->defaultFont(), viewer->font());
    }

    // Shown, the novel is laid out a short stretch per turn until its end.
    {
        ReviewProject project(ReviewProject::quiet_spec(1));
        std::string longer;
        while (longer.size() < 2 * novel.size()) longer += novel;
        testing::write_raw(project.folder / "original_source.txt", longer);
        std::unique_ptr<QWidget> page(project.w()._review_center(1));
        page->resize(900, 700);
        page->show();
        auto* viewer = page->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
        ASSERT_TRUE(testing::wait_until([&] { return !StoryboardAutosave::of(page.get())->text_arriving(); }));
        // Where the laid-out part of the document ends.
        const auto laid_out = [&] {
            for (QTextBlock block = viewer->document()->begin(); block.isValid(); block = block.next()) {
                if (block.layout() == nullptr || block.layout()->lineCount() == 0) return block.position();
            }
            return viewer->document()->characterCount();
        };
        int before = laid_out();
        int longest = 0;
        QElapsedTimer waited;
        waited.start();
        // One pass of the event loop at a time, each waiting for the next event (the layout's steps).
        while (before < viewer->document()->characterCount() && waited.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const int now = laid_out();
            longest = std::max(longest, now - before);
            before = now;
        }
        EXPECT_EQ(before, viewer->document()->characterCount()) << "the novel was not laid out to its end";
        EXPECT_LE(longest, 100 * 1000) << "one turn laid out " << longest << " characters";
    }

    // Another file chosen while the novel is read: the late read is dropped. A page closed
    // meanwhile hears nothing.
    ReviewProject project(ReviewProject::quiet_spec(1));
    testing::write_raw(project.folder / "original_source.txt", novel);
    std::unique_ptr<QWidget> page(project.w()._review_center(1));
    auto* selector = page->findChild<QComboBox*>(QStringLiteral("reviewFileSelector"));
    auto* viewer = page->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
    ASSERT_EQ(selector->itemText(1), QStringLiteral("导入文本"));
    selector->setCurrentIndex(1);
    std::unique_ptr<QWidget> closed(project.w()._review_center(1));
    closed.reset();
    // Every read out has ended and handed over what it read.
    ASSERT_TRUE(project_read_pool().waitForDone(20000));
    QCoreApplication::sendPostedEvents();
    testing::flush_deletes();
    EXPECT_EQ(viewer->toPlainText(), QStringLiteral("第一章\n雪夜。\n"));
}

// A window (or run) killed after a save returned and before the index took it in: the
// next window on the project brings the index in line with the saved board, by content,
// whatever the file times say.
TEST(ReviewPage, OpeningAProjectTakesInSavedEditsTheIndexLacks) {
    testing::ScopedProgramRoot root;
    const fs::path folder = testing::write_fixture_project(root.projects() / "reopened", ReviewProject::quiet_spec(6));
    const fs::path storyboards = folder / "05_storyboards";
    Json edited = board(2, "改过的归途");
    edited["user_edited"] = true;
    storage::write_json(storyboards / "episode_001.json", board(1, "雪夜"));
    storage::write_json(storyboards / "episode_002.json", edited);
    // A generated board the index does not hold stays out (only hand-edited boards go in).
    storage::write_json(storyboards / "episode_003.json", board(3, "新生成"));
    storage::write_json(folder / "05_storyboards_index.json", Json::array({board(1, "雪夜"), board(2, "归途")}));
    // The index written last, as when the saver's board write and the writer's batch crossed.
    const auto later = fs::last_write_time(storyboards / "episode_002.json") + std::chrono::seconds(5);
    fs::last_write_time(folder / "05_storyboards_index.json", later);

    auto window = std::make_unique<MainWindow>(testing::q(folder));
    // The program's end waits for the work the window queued; it repairs nothing itself.
    storyboard_text::flush_all_board_indexes();
    EXPECT_EQ(storage::read_json(folder / "05_storyboards_index.json"), Json::array({board(1, "雪夜"), edited}));
    window.reset();
    testing::flush_deletes();
}

}  // namespace
}  // namespace vantoro::main_window
