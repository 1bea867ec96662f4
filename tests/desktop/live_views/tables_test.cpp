// The readers and texts of the live views, case by case: outline cards, picture rows and
// captions, grid columns and card widths, script entries, the storyboard and film status
// lines, live_video_kind and the card signature; covers deleted under an open window.
#include "tests/desktop/live_views/helpers.h"

#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/clips/video_cards.h"
#include "desktop/story_graph.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace vantoro;
using namespace vantoro::testing;
using main_window::LiveViews;

// Whatever the file holds, the reader returns a list, and an empty one stands for all that it
// cannot use. Callers need no separate path for errors.
TEST(LiveOutlineReader, Shapes) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        size_t cards;
    };
    // Entries that are not objects are dropped: the first case has five entries and three objects.
    // An empty episode_cards gives way to episodes, but a non-empty value of the wrong type does
    // not: with true or an object there, the result is 0 although episodes holds a card.
    const Case cases[] = {
        {"array with strays", R"([{"a":1},{"b":2},"x",3,{"c":3}])", 3},
        {"episode_cards", R"({"episode_cards":[{"a":1}]})", 1},
        {"empty episode_cards, episodes", R"({"episode_cards":[],"episodes":[{"a":1},{"b":1}]})", 2},
        {"non-empty object under episode_cards", R"({"episode_cards":{"a":1},"episodes":[{"a":1}]})", 0},
        {"true under episode_cards", R"({"episode_cards":true,"episodes":[{"a":1}]})", 0},
        {"string", R"("text")", 0},
        {"half-written", R"([{"a":1},{"b":)", 0},
        {"byte-order mark", "\xEF\xBB\xBF[{\"a\":1}]", 0},
        {"not UTF-8", "[{\"a\":\"\xFF\"}]", 0},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.write("outline.json", c.bytes);
        EXPECT_EQ(LiveViews::read_outline_cards(path).size(), c.cards) << c.name;
    }
    EXPECT_TRUE(LiveViews::read_outline_cards(std::nullopt).empty());
    EXPECT_TRUE(LiveViews::read_outline_cards(dir / "missing.json").empty());
    // A path that exists but is no regular file is treated like a missing one.
    EXPECT_TRUE(LiveViews::read_outline_cards(dir.path()).empty());  // a folder
}

// A film is marked 旧版 as soon as one task of its episode is not completed, and a missing status
// counts as not completed. Tasks without a usable episode number, and a task value that is no
// list, leave the kind as it was.
TEST(LiveVideoKind, Records) {
    struct Case {
        const char* name;
        Json tasks;
        QString kind;
    };
    const Case cases[] = {
        {"no tasks", Json(), "成片"},
        {"not a list", Json::object(), "成片"},
        {"running as text episode", Json::parse(R"([{"episode":"3","status":"running"}])"), "成片·旧版"},
        {"all completed", Json::parse(R"([{"episode":3,"status":"completed"},{"episode":3,"status":"completed"}])"), "成片"},
        {"failed marks", Json::parse(R"([{"episode":3,"status":"completed"},{"episode":3,"status":"failed"}])"), "成片·旧版"},
        {"missing status marks", Json::parse(R"([{"episode":3}])"), "成片·旧版"},
        {"unusable episodes skipped", Json::parse(R"([{"episode":"E03","status":"running"},{"status":"running"},7])"), "成片"},
        {"other episode", Json::parse(R"([{"episode":4,"status":"running"}])"), "成片"},
    };
    for (const auto& c : cases) EXPECT_EQ(main_window::live_video_kind(3, "成片", c.tasks), c.kind) << c.name;
}

// Episode numbers convert the one way of the client: true and false are 1 and 0,
// reals are cut toward zero, a whole number in text is read.
TEST(LiveVideoKind, EpisodeConversion) {
    struct Case {
        const char* name;
        int episode;
        const char* tasks;
        QString kind;
    };
    // The null case asks for episode 0 on purpose: if null were read as 0, the running task would
    // match and mark the film. In the same way 1.9 has to match episode 1, not 2.
    const Case cases[] = {
        {"true is episode 1", 1, R"([{"episode": true, "status": "failed"}])", "成片·旧版"},
        {"false is episode 0", 0, R"([{"episode": false, "status": "running"}])", "成片·旧版"},
        {"true is not episode 2", 2, R"([{"episode": true, "status": "failed"}])", "成片"},
        {"true, completed", 1, R"([{"episode": true, "status": "completed"}])", "成片"},
        {"real cut toward zero", 1, R"([{"episode": 1.9, "status": "running"}])", "成片·旧版"},
        {"text with blanks", 1, R"([{"episode": " +1 ", "status": "waiting"}])", "成片·旧版"},
        {"null skipped", 0, R"([{"episode": null, "status": "running"}])", "成片"},
        {"list skipped", 1, R"([{"episode": [1], "status": "running"}])", "成片"},
    };
    for (const auto& c : cases) {
        const Json tasks = Json::parse(c.tasks);
        EXPECT_EQ(main_window::live_video_kind(c.episode, "成片", tasks), c.kind) << c.name;
        // The signature works out the kind from the same tasks, so it must agree with
        // live_video_kind in each case. The film does not exist, which must not stop the entry
        // from being made.
        const auto signature =
            main_window::live_video_signature({{c.episode, "/nonexistent/episode.mp4", "", "成片"}}, tasks);
        EXPECT_EQ(std::get<4>(signature.at(0)), c.kind) << c.name;
    }
}

// The signature decides whether the film cards are rebuilt: it has to change with the film file or
// the state of its tasks and to stay equal otherwise.
TEST(LiveVideoSignature, ChangesOnFileAndStateOnly) {
    TempDir dir;
    const fs::path film = dir.write("episode_001.mp4", "abc");
    const fs::path cover = dir / "thumbnails" / "episode_001.jpg";
    std::vector<main_window::FilmRow> rows = {{1, film, cover, "成片"}};
    const Json running = Json::parse(R"([{"episode":1,"status":"running"}])");
    const Json done = Json::parse(R"([{"episode":1,"status":"completed"}])");
    const auto first = main_window::live_video_signature(rows, done);
    EXPECT_TRUE(main_window::live_video_signature({}, done).empty());
    EXPECT_EQ(std::get<4>(first[0]), "成片");
    // Same file, other task state: the kind inside the entry differs, and so does the signature.
    EXPECT_NE(main_window::live_video_signature(rows, running), first);
    write_picture(cover);
    EXPECT_EQ(main_window::live_video_signature(rows, done), first);  // a new cover alone
    // One byte more, 3 to 4, so the size differs even where the file system's clock is too coarse
    // to show a new write time.
    dir.write("episode_001.mp4", "abcd");
    EXPECT_NE(main_window::live_video_signature(rows, done), first);
    fs::remove(film);
    // A film that vanished keeps its entry, with zeros in place of its file facts, so the
    // signature differs from the earlier one and nothing is thrown.
    const auto gone = main_window::live_video_signature(rows, done);
    EXPECT_EQ(std::get<2>(gone[0]), 0);
    EXPECT_EQ(std::get<3>(gone[0]), 0);
}

// Checks the two card shapes. A wide cover gives 216x179, and all the others, including a missing
// one, give 216x332. The difference of 153 is that between the cover heights of 115 and 268 at a
// width of 204.
TEST(VideoEpisodeCard, SizesCaptionsAndCover) {
    TempDir dir;
    write_picture(dir / "wide.jpg", 192, 108);
    write_picture(dir / "tall.jpg", 108, 192);
    // Width equal to height is the border case: it counts as tall.
    write_picture(dir / "square.jpg", 50, 50);
    struct Case {
        QString thumb;
        int episode;
        QString kind;
        QSize size;
        QString caption, style;
    };
    // Episode numbers are padded to two digits and not cut, so 3 becomes 03 and 120 stays 120. The
    // muted style belongs to the 旧版 kind; a pilot awaiting review keeps the good style.
    const Case cases[] = {
        {q(dir / "wide.jpg"), 3, "成片", {216, 179}, "第 03 集 · 成片", "good"},
        {q(dir / "tall.jpg"), 7, "样片·待审", {216, 332}, "第 07 集 · 样片·待审", "good"},
        {q(dir / "square.jpg"), 120, "成片·旧版", {216, 332}, "第 120 集 · 成片·旧版", "muted"},
        {q(dir / "missing.jpg"), 1, "成片", {216, 332}, "第 01 集 · 成片", "good"},
        {"", 1, "成片", {216, 332}, "第 01 集 · 成片", "good"},
    };
    for (const auto& c : cases) {
        // The card has no parent here, so the test owns it.
        std::unique_ptr<QPushButton> card(main_window::video_episode_card(c.episode, "/x/film.mp4", c.thumb, c.kind));
        EXPECT_EQ(card->size(), c.size) << c.caption.toStdString();
        const auto labels = card->findChildren<QLabel*>();
        // The order matters below: the first label is the cover and the second the caption.
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[1]->text(), c.caption);
        EXPECT_EQ(labels[1]->objectName(), c.style);
        EXPECT_EQ(card->toolTip(), "内置播放器播放：/x/film.mp4");
    }
    // At 204x268 the centre is (102, 134). The probe 20 pixels above it hits the disc outside the
    // triangle, the one near the centre hits the triangle, and the one at (2, 2) hits the plain
    // background.
    const QImage placeholder = main_window::_video_cover_pixmap("", 204, 268).toImage();
    EXPECT_EQ(placeholder.pixelColor(2, 2), QColor("#1a221a"));
    EXPECT_GT(placeholder.pixelColor(102, 134 - 20).green(), 220);  // the badge's lime disc
    EXPECT_EQ(placeholder.pixelColor(100, 134), QColor("#0d1408"));    // its play triangle
}

TEST(ClickableImage, SetImageAndPress) {
    TempDir dir;
    write_picture(dir / "p.png");
    main_window::ClickableImageLabel label;
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    std::vector<QString> got;
    QObject::connect(&label, &main_window::ClickableImageLabel::imageClicked,
                     [&](const QString& path, const QString& caption) { got.push_back(path + "|" + caption); });
    // Sends the event straight to the label, which handles it before the call returns, so the
    // label need not be shown and no event loop has to run.
    auto press = [&](Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&label, &event);
    };
    // A folder exists but is no picture file: the caption is kept while the path stays empty, and
    // without a path there is no tooltip and a press reports nothing.
    label.set_image(q(dir.path()), "folder");
    EXPECT_TRUE(label._image_path.isEmpty());
    EXPECT_EQ(label._caption, "folder");
    EXPECT_TRUE(label.toolTip().isEmpty());
    press(Qt::LeftButton);
    label.set_image(q(dir / "p.png"), "角色 · 林");
    EXPECT_EQ(label.toolTip(), "点击查看大图");
    press(Qt::RightButton);
    press(Qt::LeftButton);
    // Of the three presses, one counts: the first had no picture behind it and the second was made
    // with the right button.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], q(dir / "p.png") + "|角色 · 林");
}

// Follows the records from the two index files to the rows and on to the cards, with one record
// for each reason to leave a picture out.
TEST(LivePictures, RowsCaptionsAndSafety) {
    LiveProject project(5);
    const fs::path images = project.folder / "04_asset_images";
    write_picture(images / "a.png");
    write_picture(images / "b.png");
    write_picture(project.folder / "04_character_images" / "c.png");
    TempDir outside;
    write_picture(outside / "o.png");
    // The link itself lies in the picture folder, so comparing the path's text would accept it;
    // its target is outside.
    fs::create_symlink(outside / "o.png", images / "link.png");
    const std::string in = images.string();
    // Of nine entries, three give a row. The others fall out for a failed status, a missing file,
    // a file outside the project, a link leading outside, a folder as the path, and an entry that
    // is no object.
    storage::write_json(project.folder / "04_asset_images.json",
                        Json::array({Json{{"status", "completed"}, {"path", in + "/a.png"}, {"kind", "props"}, {"id", "p1"}},
                                     Json{{"status", "completed"}, {"path", in + "/b.png"}, {"label", "场景"}, {"name", "街"}},
                                     Json{{"status", "completed"}, {"path", in + "/b.png"}},
                                     Json{{"status", "failed"}, {"path", in + "/a.png"}},
                                     Json{{"status", "completed"}, {"path", in + "/gone.png"}},
                                     Json{{"status", "completed"}, {"path", (outside / "o.png").string()}},
                                     Json{{"status", "completed"}, {"path", in + "/link.png"}},
                                     Json{{"status", "completed"}, {"path", in}},
                                     "stray"}));
    // Written second, yet its row comes first: the characters precede the other assets whatever
    // the order of writing.
    storage::write_json(project.folder / "04_character_images.json",
                        Json::array({Json{{"status", "completed"},
                                          {"path", (project.folder / "04_character_images" / "c.png").string()},
                                          {"name", "林"}}}));
    const auto rows = project.views().asset_pictures(project.folder);
    ASSERT_EQ(rows.size(), 4u);
    // The record carries no label, so the character file supplies 角色.
    EXPECT_EQ(rows[0], (main_window::PictureRow{"角色", "林", (project.folder / "04_character_images" / "c.png").string()}));
    // Without a label the kind is shown, and without a name the id.
    EXPECT_EQ(rows[1], (main_window::PictureRow{"props", "p1", in + "/a.png"}));
    EXPECT_EQ(rows[2], (main_window::PictureRow{"场景", "街", in + "/b.png"}));
    // With neither label nor kind the row is called 资产 and its name stays empty. It names the same
    // file as the row before, so rows are not merged by path.
    EXPECT_EQ(rows[3], (main_window::PictureRow{"资产", "", in + "/b.png"}));
    EXPECT_EQ(project.views().asset_picture_signature().size(), 4u);

    project.build();
    // The width sets the grid: 700 gives 5 columns and cards 104 wide, and the picture is 12 less,
    // 92.
    project.views()._live_assets_host->resize(700, 400);
    project.window->_refresh_live_assets();
    QStringList captions;
    // Picture labels are left out, since one without its picture yet may hold a text of its own
    // that would mix with the captions.
    for (QLabel* label : project.views()._live_assets_host->findChildren<QLabel*>())
        if (!qobject_cast<main_window::ClickableImageLabel*>(label)) captions << label->text();
    // The last caption is 资产 alone: the separator goes when the name is empty.
    EXPECT_EQ(captions, (QStringList{"角色 · 林", "props · p1", "场景 · 街", "资产"}));
    auto pictures = project.views()._live_assets_host->findChildren<main_window::ClickableImageLabel*>();
    ASSERT_EQ(pictures.size(), 4);
    EXPECT_EQ(pictures[0]->size(), QSize(92, 92));  // 5 columns, card width 104
    // Its thumbnail is decoded off the GUI thread and arrives on a later turn.
    EXPECT_TRUE(wait_until([&] { return !pictures[0]->pixmap().isNull(); }));
}

TEST(LivePictures, ColumnsAndCardWidths) {
    LiveProject project(5);
    project.build();
    project.window->resize(1400, 900);
    struct Case {
        int host, columns;
    };
    // Down to 130 the results fit the width divided by 130 and rounded down: 650 gives 5, 390
    // gives 3, 300 gives 2. At 120 and 100 that would be 0 columns, and the answer is 4 instead.
    const Case cases[] = {{700, 5}, {650, 5}, {520, 4}, {390, 3}, {300, 2}, {130, 1}, {120, 4}, {100, 4}};
    for (const auto& c : cases) {
        project.views()._live_assets_host->resize(c.host, 100);
        EXPECT_EQ(project.views().asset_grid_columns(), c.columns) << c.host;
    }
}

// Covers what the script list offers, in which order, and how the choice moves as files come and
// go.
TEST(LiveScripts, EntriesOrderAndChoice) {
    LiveProject project(4);
    project.build();
    auto& views = project.views();
    const fs::path dir = project.folder / "03_scripts_txt";
    project.window->_refresh_live_scripts();  // no folder yet
    // A missing folder leaves the count at -1, while an empty one sets it to 0 below.
    EXPECT_EQ(views._live_script_count, -1);
    fs::create_directories(dir);
    project.window->_refresh_live_scripts();
    EXPECT_EQ(views._live_script_count, 0);
    // The sizes are bytes, not characters: each Chinese character takes 3 in UTF-8, so this text
    // has 3 + 2 + 3 = 8, and 七 with a stray byte has 4.
    write_raw(dir / "第001集.txt", "一\r\n二");
    write_raw(dir / "第002集.txt", "第二集");
    write_raw(dir / "第100集.txt", "百");
    write_raw(dir / "第7集.txt", "七\xFF");
    write_raw(dir / "notes.txt", "x");
    project.window->_refresh_live_scripts();
    auto* combo = views._live_script_combo.data();
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    // The order is that of the names as text, so 第100集 comes before 第7集. A file not named like an
    // episode, notes.txt, is not listed.
    EXPECT_EQ(texts, (QStringList{"  第001集  ·  8 字节", "  第002集  ·  9 字节", "  第100集  ·  3 字节",
                                  "  第7集  ·  4 字节"}));
    // The first fill selects the last entry, here the one with the invalid byte, which the view
    // shows as the replacement character.
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(views._live_script_view->toPlainText(), QString::fromUtf8("七\xEF\xBF\xBD"));
    combo->setCurrentIndex(0);
    EXPECT_EQ(views._live_script_view->toPlainText(), "一\n二");
    // Sorts into the middle of the list, after 第002集. The choice is checked by path, as an index
    // could point to another script once entries shift.
    write_raw(dir / "第003集.txt", "三");
    project.window->_refresh_live_scripts();
    EXPECT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemData(combo->currentIndex()).toString(), q(dir / "第001集.txt"));
    fs::remove(dir / "第001集.txt");
    project.window->_refresh_live_scripts();
    // With the chosen script gone there is nothing to keep, so the choice falls to the last entry.
    EXPECT_EQ(combo->currentIndex(), combo->count() - 1);
}

// Checks the status line of the files box for storyboards, for films during a run, and for films
// once the run has ended.
TEST(LiveFiles, StoryboardAndFilmLines) {
    LiveProject project(6);
    project.build();
    auto& views = project.views();
    const fs::path boards = project.folder / "05_storyboards";
    project.window->_refresh_live_files(6);
    EXPECT_EQ(views._live_files_label->text(), "等待分镜落盘…");
    // Counts as a file but has no episode number to name, so the list after the dot stays empty.
    write_raw(boards / "episode_x.json", "{}");
    project.window->_refresh_live_files(6);
    EXPECT_EQ(views._live_files_label->text(), "已落盘 1 集分镜 · ");
    for (int e = 1; e <= 15; ++e) write_raw(boards / ("episode_" + std::string(e < 10 ? "00" : "0") + std::to_string(e) + ".json"), "{}");
    project.window->_refresh_live_files(6);
    // Sixteen files, since episode_x.json is still there. Named are the first episode and the
    // latest eleven, 5 to 15, with a mark for those left out.
    EXPECT_EQ(views._live_files_label->text(),
              "已落盘 16 集分镜 · 第1集、…、第5集、第6集、第7集、第8集、第9集、第10集、第11集、第12集、第13集、第14集、第15集");
    project.window->_refresh_live_files(2);
    EXPECT_EQ(views._live_files_label->text(), "");

    main_window::set_cover_maker([](const fs::path&, const fs::path&) { return false; });
    const fs::path finals = project.folder / "07_final_episodes";
    struct Case {
        std::vector<int> films;
        Json tasks;
        QString line;
    };
    // A film without a task counts as finished: in the second case episode 2 has none and is
    // listed beside episode 1. Long lists keep twelve names, the first and the latest eleven, so
    // among the films 2 to 14 just 3 is left out.
    const Case cases[] = {
        {{}, Json::array(), "等待第一集成片…"},
        {{1, 2, 3}, Json::parse(R"([{"episode":3,"status":"running"},{"episode":1,"status":"completed"}])"),
         "已完成 2 集成片 · 第1集、第2集；第3集为旧版成片，本轮仍在生成"},
        {{1, 2}, Json::parse(R"([{"episode":1,"status":"failed"},{"episode":2,"status":"pending"}])"),
         "等待第一集成片…；第1集、第2集为旧版成片，本轮仍在生成"},
        // A long list names its first and its latest films, and says that others are left out.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, Json::array(),
         "已完成 20 集成片 · 第1集、…、第10集、第11集、第12集、第13集、第14集、第15集、第16集、第17集、第18集、第19集、第20集"},
        {{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, Json::array(),
         "已完成 13 集成片 · 第2集、…、第4集、第5集、第6集、第7集、第8集、第9集、第10集、第11集、第12集、第13集、第14集"},
        // Local voiced clips are previews, never films: where they are, not a wait for a film.
        {{}, Json::parse(R"([{"episode":1,"status":"completed","provider":"local_motion_comic"},
                             {"episode":2,"status":"completed","provider":"local_motion_comic"}])"),
         "尚无成片 · 本地预览在项目文件夹的 07_motion_previews/ 中"},
    };
    for (const auto& c : cases) {
        // Films of the case before would otherwise still be counted.
        fs::remove_all(finals);
        for (int e : c.films)
            write_raw(finals / QStringLiteral("episode_%1.mp4").arg(e, 3, 10, QLatin1Char('0')).toStdString(), "film");
        project.window->state["tasks"] = c.tasks;
        project.window->_refresh_live_files(7);
        EXPECT_EQ(views._live_files_label->text(), c.line);
        // The first cards go in at once, the rest on later turns.
        EXPECT_TRUE(wait_until([&] { return views._live_video_grid->count() == static_cast<int>(c.films.size()); }))
            << views._live_video_grid->count();
    }
    // Once the run has ended, its older films are no longer being made: the line says how it ended,
    // as soon as the window hears of the end.
    const struct {
        const char* run_state;
        QString line;
    } ended[] = {
        {"failed", "已完成 2 集成片 · 第1集、第2集；第3集为旧版成片，本轮生成失败"},
        {"cancelled", "已完成 2 集成片 · 第1集、第2集；第3集为旧版成片，本轮已停止"},
    };
    fs::remove_all(finals);
    for (int e : {1, 2, 3}) write_raw(finals / ("episode_00" + std::to_string(e) + ".mp4"), "film");
    project.window->state["tasks"] = Json::parse(R"([{"episode":3,"status":"failed"},{"episode":1,"status":"completed"}])");
    for (const auto& c : ended) {
        SCOPED_TRACE(c.run_state);
        project.window->_refresh_live_files(7);
        // No refresh follows this call, so the new line has to come from the status itself. The
        // refresh before it showed the films as they stood without this end state.
        project.window->_sync_terminal_status(Json{{"state", c.run_state}, {"stage", "视频生成"}, {"message", ""}});
        EXPECT_EQ(views._live_files_label->text(), c.line);
    }
    project.window->state.erase("status_state");
    main_window::set_cover_maker({});
}

// A cover deleted while the window is open is made again once a card shows it missing, on
// the step-7 result page and in the live film grid alike; a cover asked for again while it is
// being made is made once.
TEST(LiveFiles, CoversDeletedUnderAnOpenWindowComeBack) {
    struct Case {
        const char* view;
        // Shows the view with its film cards and returns the widget that holds them, which the
        // window or the project keeps owning.
        std::function<QWidget*(LiveProject&)> open;
    };
    const Case cases[] = {
        {"result page",
         [](LiveProject& p) -> QWidget* {
             p.window->_rebuild_review_center(7);
             return p.window->review_center.data();
         }},
        {"live grid",
         [](LiveProject& p) -> QWidget* {
             // The page is built just once per project, so in the second round the covers are
             // missing under a page that is already open.
             if (!p.page) p.build();
             p.views().set_visible_box(7);
             p.window->_refresh_live_files(7);
             return p.page.get();
         }},
    };
    // Drawn at the size of a wide cover, 204x115, so that comparing images tells a real cover from
    // the placeholder at that size.
    const QImage placeholder = main_window::_video_cover_pixmap("", 204, 115).toImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        LiveProject project(7);
        const fs::path finals = project.folder / "07_final_episodes";
        for (int e = 1; e <= 3; ++e) write_raw(finals / ("episode_00" + std::to_string(e) + ".mp4"), "film");
        // Holds the maker back until both requests are in; without it the first cover might be
        // finished before the second request, and the doubled request would not be tested.
        std::atomic<bool> gate{false};
        std::atomic<int> made{0};
        main_window::set_cover_maker([&](const fs::path&, const fs::path& cover) {
            while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // 160x90 is wider than tall, so a card that has taken this cover has the height 179
            // and not 332.
            write_picture(cover, 160, 90);
            ++made;
            return true;
        });
        QWidget* host = nullptr;
        // Every film card shown has taken its (wide) cover and shows the picture.
        const auto covers_shown = [&] {
            int shown = 0;
            for (QPushButton* card : host->findChildren<QPushButton*>()) {
                // The tooltip picks out the film cards among the other buttons, and hidden cards
                // are skipped so that a replaced set cannot be counted too.
                if (!card->toolTip().startsWith(QStringLiteral("内置播放器播放：")) || !card->isVisibleTo(host)) continue;
                for (QLabel* cover : card->findChildren<QLabel*>()) {
                    // Three signs together: the width 204 finds the cover label, the card height
                    // 179 shows that the card was laid out for a wide cover, and the image differs
                    // from the placeholder.
                    if (cover->width() == 204 && card->height() == 179 && cover->pixmap().toImage() != placeholder) ++shown;
                }
            }
            return shown == 3;
        };
        // Round 0 makes the covers for the first time; round 1 deletes their folder and expects
        // them again from the same window.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            gate = false;
            if (round == 1) fs::remove_all(finals / "thumbnails");
            host = c.open(project);
            host = c.open(project);  // asked again while the first ask waits for the worker
            gate = true;
            EXPECT_TRUE(wait_until(covers_shown, 5000));
            // Three films make 3 covers after round 0 and 6 after round 1. Had the doubled request
            // started a second job, the number would be higher.
            EXPECT_EQ(made.load(), 3 * (round + 1));
        }
        gate = true;
        // The maker refers to gate and made, which end with this case, so it is taken out before
        // the next one sets its own.
        main_window::set_cover_maker({});
        flush_deletes();
    }
}

}  // namespace
