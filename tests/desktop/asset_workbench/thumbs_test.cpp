// Thumbnail labels of the step-5 cards: their three states, the lazy queue filled off the
// GUI thread (labels in view first), labels destroyed while queued, results for a page
// built over or a closed window dropped, and a click before the fill.
#include "tests/desktop/asset_workbench/helpers.h"

#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/widgets/thumbnails.h"
#include "desktop/thumb_cache.h"
#include "tests/support/desktop/photo_pictures.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

mw::ClickableImageLabel* as_label(QLabel* label) { return qobject_cast<mw::ClickableImageLabel*>(label); }

void press(QWidget* widget, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A picture whose disk thumbnail is not made yet (unique content keeps the cache cold).
fs::path cold_picture(const fs::path& dir, int n) {
    const fs::path path = dir / ("cold_" + std::to_string(n) + "_" + std::to_string(::getpid()) + ".png");
    QImage image(100 + n, 150, QImage::Format_RGB32);
    image.fill(QColor(n * 20 % 255, 30, 90));
    image.save(q(path));
    return path;
}

// A card whose picture could not be made says so in a word, the whole reason on hover: the
// portrait and the still a run could not make, as the page shows them when it is built, and a
// card whose picture fails when it is made again from the page.
TEST(AssetThumbs, AFailedPictureSaysWhyOnItsCard) {
    const std::string reason = "无法连接 http://127.0.0.1:8188。请先在本机启动 ComfyUI";
    Workbench bench;
    mw::MainWindow& w = *bench.window;
    asset_images::merge_character_record(bench.folder,
                                         Json{{"id", "lin_feng"}, {"name", "林峰"}, {"status", "failed"}, {"error", reason}});
    asset_images::update_record(bench.folder, "locations", "loc_yard", Json{{"status", "failed"}, {"error", reason}});
    bench.build();
    mw::CardFeeder::finish_all();
    const QString refused = QStringLiteral("服务拒绝：loc_roof");
    const QString portrait_refused = QStringLiteral("服务拒绝：su_wan");
    struct Row {
        const char* name;
        std::function<QLabel*()> card;  // the card's picture label, after what the row does
        QString reason;
    };
    const Row rows[] = {
        {"a portrait the run could not make", [&] { return w._character_image_widgets.at("lin_feng").photo.data(); },
         QString::fromStdString(reason)},
        {"a still the run could not make",
         [&] { return w._asset_image_widgets.at("locations:loc_yard").photo.data(); }, QString::fromStdString(reason)},
        {"a still made again from the page that fails",
         [&] {
             w._asset_image_done(false, QStringLiteral("locations:loc_roof"), refused);
             return w._asset_image_widgets.at("locations:loc_roof").photo.data();
         },
         refused},
        {"a portrait made again from the page that fails",
         [&] {
             w._character_image_done(false, QStringLiteral("su_wan"), portrait_refused);
             return w._character_image_widgets.at("su_wan").photo.data();
         },
         portrait_refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLabel* photo = row.card();
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->text(), QStringLiteral("生成失败 · 可上传"));
        EXPECT_EQ(photo->toolTip(), row.reason);
    }
}

TEST(AssetThumbs, LabelStates) {
    TempDir dir;
    Workbench bench(fixture_library(), false);
    mw::MainWindow& w = *bench.window;
    w._pending_thumbs.reset();
    // No picture: the empty placeholder, 190 x 96, no tooltip, a press emits nothing.
    std::unique_ptr<QLabel> empty(w._image_thumbnail(QString(), "林峰", true));
    EXPECT_EQ(empty->text(), "未生成 · 可上传");
    EXPECT_EQ(empty->objectName(), "muted");
    EXPECT_EQ(empty->width(), 190);
    EXPECT_EQ(empty->height(), 96);
    EXPECT_TRUE(empty->toolTip().isEmpty());
    EXPECT_EQ(empty->cursor().shape(), Qt::PointingHandCursor);
    int clicks = 0;
    QObject::connect(as_label(empty.get()), &mw::ClickableImageLabel::imageClicked, [&] { ++clicks; });
    press(empty.get(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(w._pending_thumbs.has_value());

    // A picture already on disk in the thumbnail cache: shown at once, not queued.
    const fs::path warm = cold_picture(dir.path(), 1);
    ASSERT_FALSE(mw::_asset_thumb_pixmap(q(warm)).isNull());
    std::unique_ptr<QLabel> shown(w._image_thumbnail(q(warm), "天台", true));
    EXPECT_FALSE(shown->pixmap().isNull());
    EXPECT_EQ(shown->height(), shown->pixmap().height());
    EXPECT_EQ(shown->toolTip(), "点击查看大图");
    EXPECT_FALSE(w._pending_thumbs.has_value());

    // A picture without a disk thumbnail: the lazy placeholder, queued, clickable.
    const fs::path cold = cold_picture(dir.path(), 2);
    std::unique_ptr<QLabel> lazy(w._image_thumbnail(q(cold), "账本", true));
    EXPECT_EQ(lazy->text(), "缩略图加载中…");
    EXPECT_EQ(lazy->height(), 96);
    EXPECT_EQ(lazy->toolTip(), "点击查看大图");
    ASSERT_TRUE(w._pending_thumbs.has_value());
    ASSERT_EQ(w._pending_thumbs->size(), 1u);
    EXPECT_EQ(w._pending_thumbs->front().path, q(cold));
    EXPECT_EQ(w._pending_thumbs->front().caption, "账本");
    // Other buttons never open the viewer; a left press before the fill opens it.
    int viewers = 0;
    QString title;
    Dialogs dialogs;
    dialogs.other = [&](QDialog& dialog) {
        if (qobject_cast<mw::ImageViewerDialog*>(&dialog) != nullptr) {
            ++viewers;
            title = dialog.windowTitle();
        }
        return int(QDialog::Accepted);
    };
    press(lazy.get(), Qt::RightButton);
    press(lazy.get(), Qt::MiddleButton);
    EXPECT_EQ(viewers, 0);
    press(lazy.get(), Qt::LeftButton);
    EXPECT_EQ(viewers, 1);
    EXPECT_EQ(title, "账本");
}

// Every queued thumbnail has arrived.
bool settled(mw::MainWindow& w) {
    return (!w._pending_thumbs || w._pending_thumbs->empty()) && w.thumb_loader().in_flight() == 0;
}

// Holds the loader's workers at their next look-up until released; records what they were
// asked for and whether any ran on the GUI thread.
struct HeldWorkers {
    Latch latch;
    std::mutex mutex;
    std::vector<QString> paths;
    std::atomic<bool> on_gui_thread{false};
    explicit HeldWorkers(bool hold = true) {
        if (!hold) latch.release();
        mw::ThumbLoader::set_worker_hook([this](const QString& path) {
            if (QThread::currentThread() == qApp->thread()) on_gui_thread = true;
            {
                std::lock_guard<std::mutex> guard(mutex);
                paths.push_back(path);
            }
            latch.wait();
        });
    }
    ~HeldWorkers() {
        latch.release();
        mw::ThumbLoader::set_worker_hook(nullptr);
    }
};

TEST(AssetThumbs, QueueIsFilledOffTheGuiThreadAndSkipsDestroyedLabels) {
    TempDir dir;
    Workbench bench(fixture_library(), false);
    mw::MainWindow& w = *bench.window;
    HeldWorkers workers(false);
    w._pending_thumbs.emplace();
    std::vector<std::unique_ptr<QLabel>> labels;
    for (int i = 0; i < 6; ++i) labels.emplace_back(w._image_thumbnail(q(cold_picture(dir.path(), 10 + i)), "x", true));
    labels[4].reset();  // destroyed before its turn
    labels.erase(labels.begin() + 4);
    ASSERT_EQ(w._pending_thumbs->size(), 6u);
    auto filled = [&] {
        int n = 0;
        for (auto& label : labels) n += label->pixmap().isNull() ? 0 : 1;
        return n;
    };
    // One run hands the loader as many as it takes at once (it scales with the cores) and
    // returns without decoding anything itself; the rest follow as results arrive.
    w._process_pending_thumbs();
    EXPECT_EQ(filled(), 0);
    EXPECT_EQ(w.thumb_loader().in_flight(), std::min(w.thumb_loader().capacity(), 5));
    ASSERT_TRUE(wait_until([&] { return settled(w); }, 20000));
    EXPECT_EQ(filled(), 5);
    EXPECT_FALSE(workers.on_gui_thread);
    EXPECT_EQ(workers.paths.size(), 5u);  // the destroyed label's picture was not looked up
    for (auto& label : labels) {
        EXPECT_TRUE(label->text().isEmpty());
        EXPECT_TRUE(label->objectName().isEmpty());
        EXPECT_EQ(label->height(), label->pixmap().height());
        EXPECT_EQ(label->pixmap().width(), 190);
    }
    // More labels than the loader holds at once: the chain goes on as results arrive.
    w._pending_thumbs.emplace();
    std::vector<std::unique_ptr<QLabel>> more;
    for (int i = 0; i < 20; ++i) more.emplace_back(w._image_thumbnail(q(cold_picture(dir.path(), 30 + i)), "y", true));
    QTimer::singleShot(0, &w, [&w] { w._process_pending_thumbs(); });
    ASSERT_TRUE(wait_until([&] { return settled(w); }, 20000));
    for (auto& label : more) EXPECT_FALSE(label->pixmap().isNull());
    // The results went into the memory layer: a new lazy label of the same picture is shown at once.
    std::unique_ptr<QLabel> again(w._image_thumbnail(q(dir.path() / ("cold_30_" + std::to_string(::getpid()) + ".png")),
                                                     "y", true));
    EXPECT_FALSE(again->pixmap().isNull());
}

TEST(AssetThumbs, EveryCardOfTheStepFivePageGetsItsThumbnail) {
    Workbench bench(fixture_library(), false);
    for (const char* id : {"lin_feng", "su_wan"})
        write_picture(bench.folder / "04_character_images" / (std::string(id) + ".png"), 300 + id[0], 450);
    int n = 0;
    const Json library = fixture_library();
    for (const char* kind : {"locations", "props"}) {
        for (const Json& entry : library[kind]) {
            const std::string id = entry["id"];
            const fs::path file = asset_images::target_path(bench.folder, kind, id, "apiz");
            write_picture(file, 200 + ++n + ::getpid() % 50, 150);
            asset_images::update_record(bench.folder, kind, id, Json{{"status", "completed"}, {"path", file.string()}});
        }
    }
    mw::testing::clear_asset_thumb_memory();
    bench.build();
    mw::MainWindow& w = *bench.window;
    ASSERT_TRUE(wait_until([&] { return settled(w); }, 20000));
    std::vector<QLabel*> photos;
    for (const auto& [cid, card] : w._character_image_widgets)
        if (QFileInfo(qobject_cast<mw::ClickableImageLabel*>(card.photo.data())->_image_path).isFile())
            photos.push_back(card.photo);
    for (const auto& [key, card] : w._asset_image_widgets) photos.push_back(card.photo);
    ASSERT_EQ(photos.size(), 11u);  // two portraits, four locations, five props
    for (QLabel* photo : photos) {
        EXPECT_FALSE(photo->pixmap().isNull()) << photo->text().toStdString() << " "
                                               << qobject_cast<mw::ClickableImageLabel*>(photo)->_image_path.toStdString();
        EXPECT_EQ(photo->pixmap().width(), 190);
    }
    // Once the batch is done the disk cache has been pruned to its bound.
    std::size_t files = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            files = 0;
            for (fs::directory_iterator it(thumb_cache::default_cache_dir(), ec), end; !ec && it != end; it.increment(ec))
                ++files;
            return files <= thumb_cache::MAX_ENTRIES;
        },
        10000));
}

TEST(AssetThumbs, ResultsForAPageBuiltOverOrAClosedWindowChangeNothing) {
    TempDir dir;
    {
        Workbench bench(fixture_library(), false);
        mw::MainWindow& w = *bench.window;
        HeldWorkers workers;
        w._pending_thumbs.emplace();
        std::unique_ptr<QLabel> old_page(w._image_thumbnail(q(cold_picture(dir.path(), 60)), "x", true));
        w._process_pending_thumbs();
        ASSERT_TRUE(wait_until([&] { return workers.latch.was_reached(); }));
        // The page is built anew while the picture is decoded: the old label stays as it was.
        w.thumb_loader().next_page();
        w._pending_thumbs.emplace();
        workers.latch.release();
        ASSERT_TRUE(wait_until([&] { return w.thumb_loader().in_flight() == 0; }, 20000));
        EXPECT_TRUE(old_page->pixmap().isNull());
        EXPECT_EQ(old_page->text(), "缩略图加载中…");
        // The decoded picture is kept all the same: the new page shows it at once.
        std::unique_ptr<QLabel> new_page(w._image_thumbnail(q(dir.path() / ("cold_60_" + std::to_string(::getpid()) + ".png")),
                                                            "x", true));
        EXPECT_FALSE(new_page->pixmap().isNull());
    }
    {
        Workbench bench(fixture_library(), false);
        mw::MainWindow& w = *bench.window;
        HeldWorkers workers;
        w._pending_thumbs.emplace();
        std::unique_ptr<QLabel> label(w._image_thumbnail(q(cold_picture(dir.path(), 61)), "x", true));
        w._process_pending_thumbs();
        ASSERT_TRUE(wait_until([&] { return workers.latch.was_reached(); }));
        w.close();  // the window closes (a project switch closes it too) while the picture is decoded
        workers.latch.release();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(label->pixmap().isNull());
        EXPECT_EQ(label->text(), "缩略图加载中…");
        w._process_pending_thumbs();  // a closed window asks for nothing
        EXPECT_EQ(workers.paths.size(), 1u);
    }
}

TEST(AssetThumbs, CardsInViewAreAskedForFirst) {
    Workbench bench(fixture_library(), false);
    Json library = fixture_library();
    Json props = Json::array();
    for (int i = 1; i <= 30; ++i) props.push_back({{"id", "prop_" + std::to_string(i)}, {"name", "道具" + std::to_string(i)}});
    library["props"] = props;
    storage::write_json(bench.folder / "04_assets.json", library);
    for (int i = 1; i <= 30; ++i) {
        const std::string id = "prop_" + std::to_string(i);
        const fs::path file = asset_images::target_path(bench.folder, "props", id, "apiz");
        write_picture(file, 120 + i + (::getpid() % 40) * 40, 90);
        asset_images::update_record(bench.folder, "props", id, Json{{"status", "completed"}, {"path", file.string()}});
    }
    mw::testing::clear_asset_thumb_memory();
    mw::MainWindow& w = *bench.window;
    HeldWorkers workers;
    QWidget* page = bench.build();
    mw::CardFeeder::finish_all();  // every card built, as a look-up of the window does
    // The page's own first run finds nothing to do: the queue is put back once the page is
    // shown and scrolled.
    std::deque<mw::PendingThumb> built = std::move(*w._pending_thumbs);
    w._pending_thumbs->clear();
    page->resize(760, 420);
    page->show();
    QCoreApplication::processEvents();
    auto* area = page->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());  // the last props in view
    QCoreApplication::processEvents();
    *w._pending_thumbs = std::move(built);
    const std::size_t queued = w._pending_thumbs->size();
    ASSERT_GT(queued, 20u);
    std::set<QLabel*> waiting;
    for (const mw::PendingThumb& entry : *w._pending_thumbs) waiting.insert(entry.label.data());
    w._process_pending_thumbs();
    std::set<QLabel*> still;
    for (const mw::PendingThumb& entry : *w._pending_thumbs) still.insert(entry.label.data());
    int in_view = 0, asked_in_view = 0, asked = 0;
    for (QLabel* label : waiting) {
        const bool seen = !label->visibleRegion().isEmpty();
        const bool was_asked = still.count(label) == 0;
        in_view += seen ? 1 : 0;
        asked += was_asked ? 1 : 0;
        asked_in_view += (seen && was_asked) ? 1 : 0;
    }
    ASSERT_GT(in_view, 0);
    EXPECT_EQ(asked, w.thumb_loader().capacity());
    EXPECT_EQ(asked_in_view, std::min(in_view, asked));
    workers.latch.release();
    ASSERT_TRUE(wait_until([&] { return settled(w); }, 20000));
}

// A picture of one colour, written whole under a temporary name and renamed into place (as
// an upload or a generation puts a picture in place).
void write_colour(const fs::path& path, QColor colour, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const fs::path temp = path.parent_path() / (path.filename().string() + ".part.png");
    ASSERT_TRUE(image.save(q(temp), "PNG"));
    fs::rename(temp, path);
}

bool reddish(const QLabel* label) {
    if (label->pixmap().isNull()) return false;
    const QColor c = label->pixmap().toImage().pixelColor(label->pixmap().width() / 2, label->pixmap().height() / 2);
    return c.red() > 150 && c.blue() < 100;
}

bool bluish(const QLabel* label) {
    if (label->pixmap().isNull()) return false;
    const QColor c = label->pixmap().toImage().pixelColor(label->pixmap().width() / 2, label->pixmap().height() / 2);
    return c.blue() > 150 && c.red() < 100;
}

TEST(AssetThumbs, ALaterChoiceAlwaysWins) {
    struct Row {
        const char* name;
        bool second_in_memory;  // the second picture's thumbnail is already made
        bool same_file;         // the second choice is the first file, replaced
    };
    const Row rows[] = {
        {"another picture chosen while the first is decoded", false, false},
        {"another picture whose thumbnail is in memory", true, false},
        {"the same file replaced and chosen again", false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++n;
        TempDir dir;
        Workbench bench(fixture_library(), false);
        mw::MainWindow& w = *bench.window;
        const std::string tag = std::to_string(n) + "_" + std::to_string(::getpid());
        const fs::path first = dir.path() / ("first_" + tag + ".png");
        const fs::path second = row.same_file ? first : dir.path() / ("second_" + tag + ".png");
        write_colour(first, QColor(220, 30, 30), 4000, 3000);
        if (!row.same_file) write_colour(second, QColor(30, 30, 220), 1200, 900);
        if (row.second_in_memory) {
            ASSERT_FALSE(mw::_asset_thumb_pixmap(q(second)).isNull());
        }

        DecodeLog decodes;
        decodes.hold(q(first));
        std::unique_ptr<QLabel> photo(w._image_thumbnail(QString(), "铜钥匙", true));
        w._set_thumbnail(photo.get(), q(first), "铜钥匙");
        ASSERT_TRUE(wait_until([&] { return decodes.holding(); }));
        // The user picks again while the first picture is decoded.
        if (row.same_file) write_colour(first, QColor(30, 30, 220), 1200, 900);
        w._set_thumbnail(photo.get(), q(second), "铜钥匙");
        ASSERT_TRUE(wait_until([&] { return bluish(photo.get()); }));
        // The first decode ends last: the card keeps the picture it opens.
        decodes.release();
        ASSERT_TRUE(wait_until([&] { return w.thumb_loader().in_flight() == 0; }));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(bluish(photo.get()));
        EXPECT_FALSE(reddish(photo.get()));
        EXPECT_EQ(as_label(photo.get())->_image_path, q(second));
    }
}

// A card label has its picture or says why it has none.
bool card_settled(const QLabel* label) {
    return !label->pixmap().isNull() || label->text() != QStringLiteral("缩略图加载中…");
}

TEST(AssetThumbs, APictureThatCannotBeDrawnSaysSoAndThumbnailsStayInTheirBox) {
    TempDir dir;
    const fs::path text = dir.path() / "notes.jpg";
    write_file(text, "plain text that only looks like a picture by its name");
    struct Row {
        std::string form;
        fs::path file;
        bool drawable;
        std::string name = "";  // the file's name on the cards (none: a short one)
    };
    const std::vector<Row> rows = {
        {PHOTO_STRIP, photo_picture(PHOTO_STRIP).file, true},
        {PHOTO_CUT, photo_picture(PHOTO_CUT).file, false},
        {"a text file named .jpg", text, false},
        {"a cut PNG under a long name", photo_picture(PHOTO_CUT).file, false,
         "IMG_20240315_183042_HDR_portrait_mode_edited_final_version_2"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        Workbench bench(fixture_library(), false);
        mw::MainWindow& w = *bench.window;
        mw::testing::clear_asset_thumb_memory();
        DecodeLog decodes;
        // Both ways a card gets its picture: the page's lazy label and a picture chosen anew.
        const std::string ext = row.file.extension().string();
        const fs::path on_page = dir.path() / (row.name + "page_" + std::to_string(++n) + ext);
        const fs::path chosen = dir.path() / (row.name + "chosen_" + std::to_string(n) + ext);
        place_photo(PhotoPicture{row.form, row.file, {}, row.drawable}, on_page);
        place_photo(PhotoPicture{row.form, row.file, {}, row.drawable}, chosen);
        w._pending_thumbs.emplace();
        std::unique_ptr<QLabel> lazy(w._image_thumbnail(q(on_page), "信封", true));
        w._process_pending_thumbs();
        std::unique_ptr<QLabel> picked(w._image_thumbnail(QString(), "信封", true));
        w._set_thumbnail(picked.get(), q(chosen), "信封");
        ASSERT_TRUE(wait_until([&] { return card_settled(lazy.get()) && card_settled(picked.get()); }, 20000));
        for (const auto& [label, file] : {std::pair{lazy.get(), on_page}, std::pair{picked.get(), chosen}}) {
            SCOPED_TRACE(file.filename().string());
            for (const auto& decode : decodes.of(q(file))) {
                EXPECT_FALSE(decode.on_gui_thread);
                EXPECT_LE(decode.size.width(), mw::ASSET_THUMB_W);
                EXPECT_LE(decode.size.height(), 2 * mw::ASSET_THUMB_W);
            }
            EXPECT_EQ(label->width(), mw::ASSET_THUMB_W);
            if (row.drawable) {
                ASSERT_FALSE(label->pixmap().isNull());
                // Inside the card's box, a few hundred kilobytes at most.
                EXPECT_LE(label->pixmap().width(), mw::ASSET_THUMB_W);
                EXPECT_LE(label->pixmap().height(), 2 * mw::ASSET_THUMB_W);
                EXPECT_EQ(label->height(), label->pixmap().height());
            } else {
                EXPECT_TRUE(label->pixmap().isNull());
                // The file's name whole, or shortened in its middle to the label's width.
                const QString prefix = QStringLiteral("图片无法显示：");
                ASSERT_TRUE(label->text().startsWith(prefix)) << label->text().toStdString();
                const QString name = label->text().mid(prefix.size());
                if (row.name.empty()) EXPECT_EQ(name, q(file.filename()));
                else EXPECT_TRUE(name.contains(QChar(0x2026)) && name.endsWith(QString::fromStdString(ext)));
                EXPECT_LE(label->fontMetrics().horizontalAdvance(name), label->width());
                EXPECT_EQ(label->objectName(), "muted");
                EXPECT_EQ(label->toolTip(), "点击查看大图");
            }
        }
        // A card made again shows the same at once, without another decode.
        const std::size_t decoded = decodes.all().size();
        std::unique_ptr<QLabel> again(w._image_thumbnail(q(on_page), "信封", true));
        EXPECT_EQ(again->pixmap().isNull(), !row.drawable);
        if (!row.drawable && row.name.empty()) {
            EXPECT_EQ(again->text(), QStringLiteral("图片无法显示：") + q(on_page.filename()));
        }
        EXPECT_EQ(decodes.all().size(), decoded);
    }
}

}  // namespace
