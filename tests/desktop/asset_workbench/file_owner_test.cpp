// Each asset keeps its own picture in the window too: after the library changes, "全部生成",
// "重生" and "上传" refuse an asset whose picture file another asset's record holds (ids
// compared as a case-insensitive disk compares them), before anything is paid for; two library
// entries with one id are both shown, the later one says why it takes no picture, and a batch
// counts only what it made.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/asset_images/uploads.h"

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// Accepts every regeneration dialog without an addition.
void accept_plain_regeneration(Dialogs& dialogs) {
    dialogs.other = [](QDialog& dialog) {
        return int(qobject_cast<mw::ImageRegenerationDialog*>(&dialog) != nullptr ? QDialog::Accepted : QDialog::Rejected);
    };
}

std::string file_clash(const std::string& keeper, const std::string& refused) {
    return "「" + keeper + "」与「" + refused + "」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID";
}

TEST(FileOwner, AnAssetWhoseFileAnotherRecordHoldsIsRefusedWhateverTheOrder) {
    enum Action { BATCH, REGENERATE, UPLOAD };
    // "客厅" and "卧室" both give the file name "asset"; "Lin" and "LIN" are one file on a
    // case-insensitive disk.
    const Json rooms_before = Json::parse(R"({"locations": [{"id": "客厅", "name": "客厅", "prompt": "沙发"}]})");
    const Json rooms_after = Json::parse(R"({"locations": [{"id": "卧室", "name": "卧室", "prompt": "床"},
                                                          {"id": "客厅", "name": "客厅", "prompt": "沙发"}]})");
    const Json people_before = Json::parse(R"({"characters": [{"id": "张三", "name": "张三", "prompt": "短发"}]})");
    const Json people_after = Json::parse(R"({"characters": [{"id": "李四", "name": "李四", "prompt": "长发"},
                                                            {"id": "张三", "name": "张三", "prompt": "短发"}]})");
    const Json cased = Json::parse(R"({"characters": [{"id": "Lin", "name": "林", "prompt": "短发"},
                                                     {"id": "LIN", "name": "林大", "prompt": "长发"}]})");
    struct Case {
        const char* name;
        Json before;
        std::string kind;    // "locations" or "characters"
        std::string holder;  // the id whose picture is on disk with its record, made with `before`
        Json after;
        Action action;
        std::string actor;
        std::vector<std::string> made;  // what the image service is asked for
        std::string told;               // the text the window shows ("" for a plain success)
    };
    const std::vector<Case> cases = {
        {"全部生成 does not complete 卧室 with 客厅's upload", rooms_before, "locations", "客厅", rooms_after, BATCH,
         "", {}, "已生成 0/1 张；失败：卧室：" + file_clash("客厅", "卧室")},
        {"重生 on 卧室 does not draw over it", rooms_before, "locations", "客厅", rooms_after, REGENERATE, "卧室", {},
         "已生成 0 张，失败 1 张"},
        {"an upload for 卧室 does not replace it", rooms_before, "locations", "客厅", rooms_after, UPLOAD, "卧室", {},
         "已锁定 0 张参考图，后续生成会使用这些图片；未匹配/失败：卧室：" + file_clash("客厅", "卧室")},
        {"重生 on 客厅 makes its own", rooms_before, "locations", "客厅", rooms_after, REGENERATE, "客厅", {"客厅"}, ""},
        {"李四's upload does not replace 张三's", people_before, "characters", "张三", people_after, UPLOAD, "李四", {},
         file_clash("张三", "李四")},
        {"全部生成 of an id differing in case", cased, "characters", "Lin", cased, BATCH, "", {},
         "已生成 0/1 张；失败：林大：" + file_clash("林", "林大")},
        {"重生 of an id differing in case", cased, "characters", "Lin", cased, REGENERATE, "LIN", {},
         "已生成 0 张，失败 1 张"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        accept_plain_regeneration(dialogs);
        FakeImages fake;
        mw::ScopedImageService service(fake.service());
        auto status = std::make_unique<QLabel>();
        w.run_status_label = status.get();
        int bursts = 0;
        QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&](int, int) { ++bursts; });

        storage::write_json(bench.folder / "04_assets.json", c.before);
        const fs::path mine = source / "mine.png";
        write_picture(mine, 33, 44);
        const std::string theirs = read_file(mine);
        fs::path held;
        if (c.kind == "locations") {
            held = asset_images::import_upload(bench.folder, c.kind, c.holder, mine).value("path", "");
        } else if (c.holder == "张三") {
            held = asset_images::import_character_upload(bench.folder, c.holder, mine);
        } else {  // a drawn portrait
            held = asset_images::portrait_target(bench.folder, c.holder, "comfyui_local");
            fs::create_directories(held.parent_path());
            fs::copy_file(mine, held);
            asset_images::replace_character_record(
                bench.folder, Json{{"id", c.holder}, {"status", "completed"}, {"path", held.string()}});
        }
        storage::write_json(bench.folder / "04_assets.json", c.after);
        bench.build();

        const QString kind = QString::fromStdString(c.kind);
        const QString actor = QString::fromStdString(c.actor);
        if (c.action == BATCH) {
            if (c.kind == "characters") {
                w._generate_all_character_images();
            } else {
                w._generate_all_asset_images(kind);
            }
            ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
            EXPECT_EQ(status->toolTip().toStdString(), c.told);
        } else if (c.action == REGENERATE) {
            if (c.kind == "characters") {
                w._regenerate_character_image(actor);
            } else {
                w._regenerate_asset_image(kind, actor);
            }
            ASSERT_TRUE(wait_until([&] { return bursts == 1; }));
            if (!c.told.empty()) {
                EXPECT_EQ(status->toolTip().toStdString(), c.told);
            }
        } else {
            write_picture(source / "other.png", 50, 20);
            files.answers = {{q(source / "other.png")}};
            if (c.kind == "characters") {
                w._upload_character_image(actor);
            } else {
                w._upload_asset_images(kind, actor);
            }
            ASSERT_TRUE(uploads_landed(bench.folder));
            EXPECT_TRUE(dialogs.shown("上传失败", QString::fromStdString(c.told)));
        }
        EXPECT_EQ(fake.made_ids(), c.made);
        if (c.made.empty()) {
            EXPECT_EQ(read_file(held), theirs);
        }
        w.run_status_label = nullptr;
    }
}

// Two entries of one list with one id: both are shown; the id's card, record, picture and
// portrait are the first entry's; the later entry's actions say why it takes none; "全部生成"
// makes the first once and counts the later as refused, every time.
TEST(FileOwner, TwoEntriesWithOneIdAreToldApartAndCountedTruly) {
    const Json library = Json::parse(R"({
      "characters": [{"id": "x", "name": "甲", "prompt": "短发"}, {"id": "x", "name": "乙", "prompt": "长发"}],
      "locations": [{"id": "room", "name": "客厅", "prompt": "沙发"}, {"id": "room", "name": "卧室", "prompt": "床"}]
    })");
    const std::string rooms = "「客厅」与「卧室」的资产 ID 都是「room」，请在资产库 04_assets.json 中改用不同的英文 ID";
    const std::string people = "「甲」与「乙」的资产 ID 都是「x」，请在资产库 04_assets.json 中改用不同的英文 ID";
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench(library);
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    struct Round {
        bool characters;
        std::string told;
        std::vector<std::string> made;  // every picture asked for so far
    };
    const Round rounds[] = {
        {false, "已生成 1/2 张；失败：卧室：" + rooms, {"room"}},
        {false, "已生成 0/1 张；失败：卧室：" + rooms, {"room"}},
        {true, "已生成 1/2 张；失败：乙：" + people, {"room", "x"}},
        {true, "已生成 0/1 张；失败：乙：" + people, {"room", "x"}},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.told);
        bench.build();
        if (round.characters) {
            w._generate_all_character_images();
        } else {
            w._generate_all_asset_images("locations");
        }
        ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
        EXPECT_EQ(status->toolTip().toStdString(), round.told);
        EXPECT_EQ(fake.made_ids(), round.made);
    }
    // The id's card is the first entry's, and so are its record and its portrait.
    bench.build();
    mw::CardFeeder::finish_all();
    auto* room = qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at("locations:room").photo.data());
    EXPECT_EQ(room->_caption, "客厅");
    EXPECT_EQ(w._character_image_widgets.at("x").item.value("name", ""), "甲");
    const auto records = asset_images::load_records(bench.folder);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value("status", ""), "completed");
    EXPECT_EQ(records[1].value("error", ""), rooms);
    // The later entries' cards say why when asked for a picture.
    for (const std::string& told : {rooms, people}) {
        int asked = 0;
        for (QPushButton* button : bench.page->findChildren<QPushButton*>()) {
            if (button->toolTip().toStdString() != told) continue;
            dialogs.notices.clear();
            button->click();
            EXPECT_TRUE(dialogs.shown(button->text() == "重生" ? "无法生成" : "无法上传", QString::fromStdString(told)))
                << button->text().toStdString();
            ++asked;
        }
        EXPECT_EQ(asked, told == rooms ? 2 : 3);
    }
    EXPECT_EQ(fake.made_ids(), (std::vector<std::string>{"room", "x"}));
    w.run_status_label = nullptr;
}

}  // namespace
