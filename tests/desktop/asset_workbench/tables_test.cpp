// Pure rules of the workbench, case by case: the viewer's fitting box, the batch
// summary, the matching form of file names, the image provider, and what the result
// slots and the two end slots do in and out of batches and the queue.
#include "tests/desktop/asset_workbench/helpers.h"

#include "desktop/main_window/widgets/image_viewer.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

TEST(ViewerFittingBox, Areas) {
    struct Case {
        std::optional<QRect> area;
        QSize box;
    };
    // The expected boxes fit width less 120 held between 360 and 1180, and height less 160 held
    // between 280 and 860. So 1366x728 gives 1246, capped to 1180, by 568, while 400x300 gives 280
    // by 140, raised to 360x280. No area at all has its own fixed box.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), {1180, 860}}, {QRect(0, 0, 1366, 728), {1180, 568}},
        {QRect(0, 0, 1024, 560), {904, 400}},   {QRect(0, 0, 400, 300), {360, 280}},
        {QRect(0, 0, 800, 600), {680, 440}},
        {std::nullopt, {1080, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(mw::viewer_fitting_box(c.area), c.box) << c.box.width();
}

TEST(ViewerFittingBox, ScreenBoxAndDecodedSize) {
    TempDir dir;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Computed from the real screen, because the pixmap sizes below depend on the machine that
    // runs the test.
    const QSize box = mw::viewer_fitting_box(screen->availableGeometry());
    // A large and a small picture: decoded at the box size, exactly as scaling the whole picture.
    for (const QSize size : {QSize(4000, 3000), QSize(100, 100)}) {
        const fs::path file = dir / ("p" + std::to_string(size.width()) + ".png");
        write_picture(file, size.width(), size.height());
        mw::ImageViewerDialog dialog(nullptr, q(file), QString());
        // The pixmap is read only after the viewer has settled; a viewer that never does ends the
        // test here.
        ASSERT_TRUE(viewer_settled(dialog));
        const QSize shown = dialog.picture()->pixmap().size();
        // KeepAspectRatio enlarges as well as shrinks. In a box of 1180x860 the 4000x3000 picture
        // becomes 1146x860 and the 100x100 one 860x860, so a small picture must fill the box too.
        EXPECT_EQ(shown, QPixmap(q(file)).scaled(box, Qt::KeepAspectRatio).size());
        // The dialog was given an empty caption, so its title falls back to the file name; the
        // missing picture below has a caption and keeps it.
        EXPECT_EQ(dialog.windowTitle(), QString::fromStdString(file.filename().string()));
    }
    // This file is never written: the dialog must still settle and put its message where the
    // picture would be.
    mw::ImageViewerDialog missing(nullptr, q(dir / "gone.png"), QStringLiteral("林峰"));
    ASSERT_TRUE(viewer_settled(missing));
    // Named by the file, never by the program's whole path.
    EXPECT_EQ(missing.picture()->text(), QStringLiteral("图片无法读取：gone.png"));
    EXPECT_EQ(missing.picture()->objectName(), "muted");
    EXPECT_EQ(missing.windowTitle(), "林峰");
    EXPECT_EQ(missing.findChild<mw::DialogTitleBar*>()->findChildren<QLabel*>().size() > 0, true);
}

TEST(BatchSummary, Texts) {
    struct Case {
        int finished;
        std::vector<std::string> failures;
        int total;
        QString text;
    };
    // Without failures the text ends after the count. Otherwise the first two are joined with "；"
    // and later ones dropped: the third row has three failures and its text stops after 乙.
    const Case cases[] = {
        {5, {}, 5, "已生成 5/5 张"},
        {3, {"甲：坏了", "乙：超时"}, 5, "已生成 3/5 张；失败：甲：坏了；乙：超时"},
        {3, {"甲：坏了", "乙：超时", "丙：拒绝"}, 6, "已生成 3/6 张；失败：甲：坏了；乙：超时"},
        {0, {"甲：坏了"}, 1, "已生成 0/1 张；失败：甲：坏了"},
    };
    for (const auto& c : cases) {
        // The failures start as an empty array, not null, so the row without failures still passes
        // a list.
        Json counters{{"finished", c.finished}, {"failures", Json::array()}};
        for (const auto& f : c.failures) counters["failures"].push_back(f);
        EXPECT_EQ(mw::MainWindow::_batch_summary(counters, c.total), c.text);
    }
}

TEST(NormForm, Values) {
    // Letters are lowered; ASCII letters, ASCII digits and Chinese characters stay. Separators,
    // brackets, full-width digits and katakana go, so "道具０３" loses its number and a name made of
    // separators becomes empty.
    const std::pair<QString, QString> cases[] = {
        {"Lin_Feng-01", "linfeng01"}, {"林峰 定妆照", "林峰定妆照"}, {"陈（老板）", "陈老板"},
        {"PROPS-003", "props003"},    {"老宅-书房", "老宅书房"},     {"道具０３", "道具"},
        {"___", ""},                  {"", ""},                      {"カタカナabc", "abc"},
    };
    for (const auto& [value, form] : cases) EXPECT_EQ(mw::norm(value), form) << value.toStdString();
}

TEST(ImageProvider, Settings) {
    Workbench bench;
    struct Case {
        const char* bytes;
        QString provider;
    };
    // A missing file, broken JSON, a top level or "image" that is not an object, and an empty
    // provider all give the default "ark". A provider that is named comes back unchanged.
    const Case cases[] = {
        {nullptr, "ark"},
        {"[1,2]", "ark"},
        {"{not json", "ark"},
        {R"({"image": "apiz"})", "ark"},
        {R"({"image": {"provider": ""}})", "ark"},
        {R"({"image": {"provider": "apiz"}})", "apiz"},
        {R"({"image": {"provider": "krea2_local"}})", "krea2_local"},
    };
    const fs::path config = bench.root / "desktop_config.json";
    for (const auto& c : cases) {
        // Each row starts without a file, so the null row really tests a missing one and no row
        // reads the bytes of the row before.
        fs::remove(config);
        if (c.bytes != nullptr) {
            // The temporary stream closes at the end of this statement, so the bytes are on disk
            // before the provider is read.
            std::ofstream(config) << c.bytes;
        }
        // One window serves every row, so the answer has to follow the file as it is now, not a
        // value kept from an earlier call.
        EXPECT_EQ(bench.window->_image_provider(), c.provider) << (c.bytes ? c.bytes : "missing");
    }
}

// Result slots by who made the picture (a batch, the queue or neither) and the outcome.
TEST(ResultSlots, BatchQueueOrNeither) {
    Dialogs dialogs;
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    const fs::path picture = bench.folder / "new.png";
    write_picture(picture);
    struct Case {
        const char* who;
        bool ok;
        QString portrait_text;  // the card button after a portrait result
        bool notice;            // "角色参考图已更新"
        bool status_line;       // the failure reached the status line
    };
    // The button's text depends on the outcome alone. The notice and the status line appear only
    // when neither a batch nor the queue made the picture, as those report at their own end.
    const Case cases[] = {
        {"neither", true, "重生", true, false}, {"neither", false, "重试", false, true},
        {"batch", true, "重生", false, false},  {"batch", false, "重试", false, false},
        {"queue", true, "重生", false, false},  {"queue", false, "重试", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + (c.ok ? " ok" : " failed"));
        const std::string who = c.who;
        dialogs.notices.clear();
        status->setText(QString());
        // The mark names a props batch while the results below are for a portrait and a location:
        // a running batch silences them whatever its kind.
        w._asset_image_pending = who == "batch" ? std::optional<QString>("batch:props") : std::nullopt;
        if (who == "queue") {
            // Counts of 2 and 1 cover both ways a result uses up a queued entry: one is left over,
            // the other reaches zero.
            w._regen_queued_counts["characters:lin_feng"] = 2;
            w._regen_queued_counts["locations:loc_yard"] = 1;
        }
        // The mark names someone else on purpose: a portrait result clears it whoever it names.
        w._image_pending = QStringLiteral("someone");
        w._image_buttons.at("lin_feng")->setEnabled(false);
        // The message has two meanings: the picture's path on success, the reason on failure.
        const QString message = c.ok ? q(picture) : QStringLiteral("出图失败：额度不足");
        w._character_image_done(c.ok, "lin_feng", message);
        EXPECT_FALSE(w._image_pending.has_value());
        EXPECT_TRUE(w._image_buttons.at("lin_feng")->isEnabled());
        EXPECT_EQ(w._image_buttons.at("lin_feng")->text(), c.portrait_text);
        EXPECT_EQ(dialogs.shown("角色参考图已更新", message), c.notice);
        EXPECT_EQ(status->text() == message, c.status_line);
        if (c.ok) {
            auto* photo = qobject_cast<mw::ClickableImageLabel*>(w._character_image_widgets.at("lin_feng").photo.data());
            // The label must open the new picture on a click, captioned with the character's name
            // rather than the id.
            EXPECT_EQ(photo->_image_path, q(picture));
            EXPECT_EQ(photo->_caption, "林峰");
        }
        // The still slot: the button returns as "重生", a failure's text becomes its tooltip.
        status->setText(QString());
        QPushButton* still = bench.still_button("locations:loc_yard");
        still->setEnabled(false);
        // Cleared so that a reason left by the previous row can't be mistaken for this row's.
        still->setToolTip(QString());
        w._asset_image_done(c.ok, "locations:loc_yard", message);
        EXPECT_TRUE(still->isEnabled());
        EXPECT_EQ(still->text(), "重生");
        EXPECT_EQ(still->toolTip(), c.ok ? QString() : message);
        EXPECT_EQ(status->text() == message, c.status_line);
        if (who == "queue") {
            // The count of 2 drops to 1, while the count of 1 is erased instead of staying as
            // zero.
            EXPECT_EQ(w._regen_queued_counts.at("characters:lin_feng"), 1);
            EXPECT_EQ(w._regen_queued_counts.count("locations:loc_yard"), 0u);
            // The portrait's remaining count would make later results look queued.
            w._regen_queued_counts.clear();
        }
        // Single results leave a batch's mark in place, since more of its pictures may follow; the
        // batch end clears it.
        EXPECT_EQ(w._asset_image_pending.has_value(), who == "batch");
    }
    // A still result whose card is not on the page clears the mark that names it.
    w._asset_image_pending = QStringLiteral("props:gone");
    w._asset_image_done(true, "props:gone", q(picture));
    EXPECT_FALSE(w._asset_image_pending.has_value());
    // The label belongs to the test and is destroyed before the window, so the window must let go
    // of it first.
    w.run_status_label = nullptr;
}

TEST(ResultSlots, BatchEndAndQueueEnd) {
    Dialogs dialogs;
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    // The batch end: the mark of its own kind is cleared, another stays; the button returns.
    QPushButton* props = w._asset_image_batch_buttons.at("props");
    props->setEnabled(false);
    w._asset_image_pending = QStringLiteral("batch:props");
    w._asset_image_batch_done("props", true, "已生成 4/4 张");
    EXPECT_FALSE(w._asset_image_pending.has_value());
    EXPECT_TRUE(props->isEnabled());
    EXPECT_EQ(props->text(), "全部生成");
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 4/4 张"));
    w._asset_image_pending = QStringLiteral("locations:loc_yard");
    // A failed batch end goes to the status line, styled "bad". The mark names a single location,
    // not this batch, so it stays.
    w._asset_image_batch_done("props", false, "已生成 1/2 张；失败：账本：坏了");
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("locations:loc_yard"));
    EXPECT_EQ(status->text(), "已生成 1/2 张；失败：账本：坏了");
    EXPECT_EQ(status->objectName(), "bad");
    // 120 characters exceed the 80 that the status line shows; the tooltip keeps the whole text.
    const QString longer(120, QChar(0x5b57));
    w._show_generation_issue(longer);
    EXPECT_EQ(status->text(), longer.left(80));
    EXPECT_EQ(status->toolTip(), longer);
    // An empty reason still has to say something, so a fixed text takes its place.
    w._show_generation_issue(QString());
    EXPECT_EQ(status->text(), "生成暂停");

    // The queue end texts.
    struct Case {
        int ok;
        int failed;
        QString status_text;  // empty: no status line
        QString notice;       // empty: no notice
    };
    // A single success ends silently, and several give a notice. One failure is enough to move
    // both counts to the status line and drop the notice.
    const Case cases[] = {
        {1, 0, "", ""},
        {2, 0, "", "已生成 2 张"},
        {1, 1, "已生成 1 张，失败 1 张", ""},
        {0, 1, "已生成 0 张，失败 1 张", ""},
    };
    for (const auto& c : cases) {
        dialogs.notices.clear();
        status->setText(QString());
        w._image_pending = QStringLiteral("lin_feng");
        // This mark names one still, so the queue's end clears it, unlike the "batch:" mark tested
        // last.
        w._asset_image_pending = QStringLiteral("props:props_002");
        w._regen_queue_finished(c.ok, c.failed);
        EXPECT_FALSE(w._image_pending.has_value());
        EXPECT_FALSE(w._asset_image_pending.has_value());
        EXPECT_EQ(status->text(), c.status_text);
        // The number of notices is checked too, so an unexpected one fails the row even where no
        // text is compared.
        EXPECT_EQ(dialogs.notices.size(), c.notice.isEmpty() ? 0u : 1u);
        if (!c.notice.isEmpty()) {
            EXPECT_TRUE(dialogs.shown("生成完成", c.notice));
        }
    }
    // A batch's mark outlives the queue's end.
    w._asset_image_pending = QStringLiteral("batch:locations");
    w._regen_queue_finished(1, 0);
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("batch:locations"));
    w.run_status_label = nullptr;
}

}  // namespace
