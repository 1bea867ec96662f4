// Each asset keeps its own picture: a generation, a regeneration or an upload never takes or
// writes a still or portrait file that another asset's record holds, whatever the order of the
// library; ids are compared as a case-insensitive disk compares file names; a library entry
// whose id an earlier one has gets a record that says so.
#include "app/json.h"
#include "app/asset_images/generate.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/storage.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::asset_images {
namespace {

using testing::read_file;
using testing::StubImagesEndpoint;
using testing::TempDir;

// A PNG picture under a ".jpg" name: an upload stored under the name the "ark" provider's
// stills take, so a generation and an upload of one id write one file.
const std::string UPLOADED = testing::png_bytes() + "the-living-room-upload";
const std::string OTHER = testing::png_bytes() + "another-picture";

std::string clash(const std::string& keeper, const std::string& refused) {
    return "「" + keeper + "」与「" + refused + "」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID";
}

Json locations(const char* entries) { return Json{{"locations", json::parse(entries)}}; }

class StillOwner : public ::testing::Test {
protected:
    StillOwner() {
        images.set_responder(StubImagesEndpoint::GENERATIONS_PATH, [](const testing::RecordedRequest&) {
            return StubImagesEndpoint::b64_answer(testing::base64(testing::png_bytes()));
        });
        config.provider = "ark";
        config.base_url = images.base_url();
        config.api_key = "sk-image-0003";
    }
    StubImagesEndpoint images;
    models::ImageConfig config;
};

TEST_F(StillOwner, TheAssetWhoseRecordHoldsTheFileKeepsItWhateverTheOrder) {
    enum Action { GENERATE, REGENERATE, UPLOAD };
    const Json one_room = locations(R"([{"id": "客厅", "name": "客厅", "prompt": "沙发"}])");
    const Json reordered = locations(R"([{"id": "卧室", "name": "卧室", "prompt": "床"},
                                         {"id": "客厅", "name": "客厅", "prompt": "沙发"}])");
    const Json two_ids = locations(R"([{"id": "living", "name": "客厅", "prompt": "沙发"},
                                       {"id": "bed", "name": "卧室", "prompt": "床"}])");
    // 卧室's id renamed into one that differs from 客厅's only in case, and listed first.
    const Json renamed = locations(R"([{"id": "Living", "name": "卧室", "prompt": "床"},
                                       {"id": "living", "name": "客厅", "prompt": "沙发"}])");
    const Json cased = locations(R"([{"id": "A", "name": "甲", "prompt": "P"}, {"id": "a", "name": "乙", "prompt": "Q"}])");
    struct Case {
        const char* name;
        Json before;           // the library when the upload was made
        std::string uploaded;  // the id uploaded then ("" for none)
        Json after;            // the library when `actor` acts
        Action action;
        std::string actor;
        std::string refusal;  // "" when the action is the actor's to make
    };
    const std::vector<Case> cases = {
        {"全部生成 after a reorder", one_room, "客厅", reordered, GENERATE, "卧室", clash("客厅", "卧室")},
        {"重生 after a reorder", one_room, "客厅", reordered, REGENERATE, "卧室", clash("客厅", "卧室")},
        {"upload after a reorder", one_room, "客厅", reordered, UPLOAD, "卧室", clash("客厅", "卧室")},
        {"the holder regenerates its own", one_room, "客厅", reordered, REGENERATE, "客厅", ""},
        {"renamed into a case clash, generation", two_ids, "living", renamed, GENERATE, "Living", clash("客厅", "卧室")},
        {"renamed into a case clash, upload", two_ids, "living", renamed, UPLOAD, "Living", clash("客厅", "卧室")},
        {"ids differing in case, the later", cased, "", cased, GENERATE, "a", clash("甲", "乙")},
        {"ids differing in case, the earlier", cased, "", cased, GENERATE, "A", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project, user;
        storage::write_json(project / "04_assets.json", c.before);
        std::string held_path;
        if (!c.uploaded.empty())
            held_path = import_upload(project.path(), "locations", c.uploaded, user.write("mine.jpg", UPLOADED))
                            .value("path", "");
        storage::write_json(project / "04_assets.json", c.after);
        build_records(project.path(), c.after);  // as a run or the step-5 page does
        const Json record = find_record(project.path(), "locations", c.actor).value();
        const std::size_t paid = images.generation_requests().size();
        const auto act = [&] {
            if (c.action == UPLOAD)
                import_upload(project.path(), "locations", c.actor, user.write("theirs.jpg", OTHER));
            else
                generate(project.path(), config, record, c.action == REGENERATE, "", {}, c.after);
        };
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(act());
            EXPECT_EQ(find_record(project.path(), "locations", c.actor)->value("status", ""), "completed");
            continue;
        }
        try {
            act();
            ADD_FAILURE() << "not refused";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), c.refusal);
        }
        EXPECT_EQ(images.generation_requests().size(), paid);
        EXPECT_NE(find_record(project.path(), "locations", c.actor)->value("status", ""), "completed");
        if (!held_path.empty()) {
            EXPECT_EQ(read_file(held_path), UPLOADED);
        }
    }
}

// Portraits have two names: an upload takes the safe id ("张三" and "李四" both give
// "asset.png"), a drawn portrait the id itself ("Lin.png" and "LIN.png" are one file on a
// case-insensitive disk).
TEST(PortraitOwner, TheCharacterWhoseRecordHoldsTheFileKeepsIt) {
    const auto characters = [](const char* entries) { return Json{{"characters", json::parse(entries)}}; };
    const Json zhang_only = characters(R"([{"id": "张三", "name": "张三"}])");
    const Json li_first = characters(R"([{"id": "李四", "name": "李四"}, {"id": "张三", "name": "张三"}])");
    const Json zhang_first = characters(R"([{"id": "张三", "name": "张三"}, {"id": "李四", "name": "李四"}])");
    const Json lin_first = characters(R"([{"id": "Lin", "name": "林"}, {"id": "LIN", "name": "林大"}])");
    const Json upper_first = characters(R"([{"id": "LIN", "name": "林大"}, {"id": "Lin", "name": "林"}])");
    const Json accented = characters(R"([{"id": "émile", "name": "林"}, {"id": "ÉMILE", "name": "林大"}])");
    struct Case {
        const char* name;
        Json before;
        std::string uploaded;   // uploaded with `before` ("" for none)
        std::string drawn;      // a drawn portrait recorded with `before` ("" for none)
        Json after;
        std::string actor;
        PortraitName which;
        std::string keeper;  // "" when the file is the actor's own
    };
    const std::vector<Case> cases = {
        {"upload after a reorder", zhang_only, "张三", "", li_first, "李四", PortraitName::Upload, "张三"},
        {"drawing after a reorder is another file", zhang_only, "张三", "", li_first, "李四", PortraitName::Generated, ""},
        {"neither holds: the earlier-listed keeps the upload name", zhang_first, "", "张三", zhang_first, "李四",
         PortraitName::Upload, "张三"},
        {"a drawn portrait in another case", lin_first, "", "Lin", lin_first, "LIN", PortraitName::Generated, "林"},
        {"the holder keeps it listed later", lin_first, "", "Lin", upper_first, "LIN", PortraitName::Generated, "林"},
        {"and its upload name", lin_first, "", "Lin", upper_first, "LIN", PortraitName::Upload, "林"},
        {"the holder itself", lin_first, "", "Lin", upper_first, "Lin", PortraitName::Generated, ""},
        {"a case beyond ASCII", accented, "", "émile", accented, "ÉMILE", PortraitName::Generated, "林"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project, user;
        storage::write_json(project / "04_assets.json", c.before);
        fs::path held;
        if (!c.uploaded.empty())
            held = import_character_upload(project.path(), c.uploaded, user.write("mine.png", UPLOADED));
        if (!c.drawn.empty()) {
            held = portrait_target(project.path(), c.drawn, "comfyui_local");
            testing::write_file(held, UPLOADED);
            merge_character_record(project.path(), Json{{"id", c.drawn}, {"status", "completed"}, {"path", held.string()}});
        }
        storage::write_json(project / "04_assets.json", c.after);
        const auto keeper = portrait_file_keeper(c.after, load_character_records(project.path()), c.actor, c.which);
        EXPECT_EQ(keeper.value_or(""), c.keeper);
        if (c.which != PortraitName::Upload || c.keeper.empty()) continue;
        // The upload itself is refused, and the keeper's picture stays its own.
        const std::string actor_name = c.actor == "李四" ? "李四" : "林大";
        try {
            import_character_upload(project.path(), c.actor, user.write("theirs.png", OTHER));
            ADD_FAILURE() << "not refused";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), clash(c.keeper, actor_name));
        }
        EXPECT_EQ(read_file(held), UPLOADED);
        EXPECT_FALSE(character_image_path(project.path(), c.actor));
    }
}

// Two library entries with one id: the id's record is the first entry's and stays what it is
// through every synchronisation; the later entry's record says that the two share the id.
TEST(DuplicateIds, TheLaterEntryIsToldAndTheFirstKeepsItsRecord) {
    TempDir project;
    const Json library = locations(R"([{"id": "room", "name": "客厅", "prompt": "沙发"},
                                       {"id": "room", "name": "卧室", "prompt": "床"}])");
    const std::string told = "「客厅」与「卧室」的资产 ID 都是「room」，请在资产库 04_assets.json 中改用不同的英文 ID";
    auto records = build_records(project.path(), library);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value("status", ""), "pending");
    EXPECT_EQ(records[1].value("status", ""), "failed");
    EXPECT_EQ(records[1].value("error", ""), told);
    const fs::path still = project.write("04_asset_images/locations_room.jpg", UPLOADED);
    update_record(project.path(), "locations", "room", Json{{"status", "completed"}, {"path", still.string()}});
    for (int round = 0; round < 2; ++round) {
        records = build_records(project.path(), library);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].value("status", ""), "completed");
        EXPECT_EQ(records[0].value("name", ""), "客厅");
        EXPECT_EQ(records[1].value("status", ""), "failed");
        EXPECT_EQ(records[1].value("path", ""), "");
        EXPECT_EQ(records[1].value("error", ""), told);
    }
}

}  // namespace
}  // namespace vantoro::asset_images
