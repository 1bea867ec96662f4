// The still index, its synchronisation with the library, the portrait index
// and its lookup, uploads and the clip references.
#include "app/json.h"
#include "app/asset_images/clip_refs.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/storage.h"
#include "app/project_folders.h"
#include "app/text.h"

#include <unistd.h>
#include "tests/support/program_root.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vantoro::asset_images {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A whole PNG picture (bytes after its end chunk are allowed).
const std::string PNG = testing::png_bytes() + "rest-of-picture";

std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(StillIndex, SafeIdsKeysAndTargets) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"loc_01", "loc_01"}, {"A-b 9", "A-b_9"}, {"x y_", "x_y"}, {"loc 01/东门", "loc_01"},
        {"林家客厅", "asset"}, {"", "asset"},         {nullptr, "asset"}, {0, "asset"}, {17, "17"}};
    for (const auto& [value, safe] : cases) EXPECT_EQ(_safe_id(value), safe) << value.dump();

    EXPECT_EQ(record_key("locations", "loc_01"), "locations:loc_01");
    EXPECT_EQ(split_key("props:a:b"), (std::pair<std::string, std::string>{"props", "a:b"}));
    EXPECT_EQ(split_key("props"), (std::pair<std::string, std::string>{"props", ""}));
    EXPECT_EQ(split_key(""), (std::pair<std::string, std::string>{"", ""}));

    const fs::path f = "/p";
    EXPECT_EQ(target_path(f, "props", "prop 7", "krea2_local"), fs::path("/p/04_asset_images/props_prop_7.png"));
    for (const char* provider : {"ark", "", "ARK", "openai"})
        EXPECT_EQ(target_path(f, "props", "p", provider).extension(), ".jpg") << provider;
    for (const char* provider : {"apiz", "comfyui_local", "krea2_local"})
        EXPECT_EQ(image_suffix(provider), "png");
}

TEST(StillIndex, UpdateCreatesMergesAndToleratesDamage) {
    TempDir dir;
    EXPECT_TRUE(load_records(dir.path()).empty());
    EXPECT_FALSE(find_record(dir.path(), "props", "p1"));
    update_record(dir.path(), "props", "p1", Json{{"status", "failed"}, {"error", "x"}});
    Json file = json::parse(dir.read("04_asset_images.json"));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(keys_of(file[0]), (std::vector<std::string>{"kind", "id", "status", "error"}));

    // A numeric id matches its text; the first of two equal pairs is the one changed.
    write_file(dir / "04_asset_images.json",
               R"([1, {"kind": "props", "id": 7, "status": "pending"}, "x", {"kind": "props", "id": "7", "status": "keep"}])");
    ASSERT_EQ(load_records(dir.path()).size(), 2u);
    Json rec = update_record(dir.path(), "props", "7", Json{{"status", "completed"}});
    EXPECT_EQ(rec["id"], 7);
    file = json::parse(dir.read("04_asset_images.json"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["status"], "completed");
    EXPECT_EQ(file[1]["status"], "keep");

    // A damaged index reads as empty and is set aside before it is replaced.
    for (const char* damaged : {"{\"a\": 1}", "not json", "\"text\""}) {
        TempDir d;
        write_file(d / "04_asset_images.json", damaged);
        EXPECT_TRUE(load_records(d.path()).empty());
        update_record(d.path(), "locations", "L1");
        EXPECT_EQ(json::parse(d.read("04_asset_images.json")).size(), 1u);
        int set_aside = 0;
        for (const auto& e : fs::directory_iterator(d.path()))
            if (e.path().filename().string().rfind("04_asset_images_damaged_", 0) == 0) {
                ++set_aside;
                EXPECT_EQ(read_file(e.path()), damaged);
            }
        EXPECT_EQ(set_aside, 1) << damaged;
    }
}

TEST(StillIndex, DamagedIndexThatCannotBeMovedIsNotReplaced) {
    TempDir dir;
    write_file(dir / "04_asset_images.json", "broken");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    if (::access(dir.path().c_str(), W_OK) == 0) {
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
    EXPECT_THROW(update_record(dir.path(), "props", "p1"), fs::filesystem_error);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(dir.read("04_asset_images.json"), "broken");
}

// The window rewrites the still index of the project it shows; a project
// deleted meanwhile is not re-created holding only its index or a still.
TEST(StillIndex, RewritesIntoADeletedProjectLeaveNoFolder) {
    testing::ScopedProgramRoot root;
    TempDir pictures;
    const fs::path source = pictures.write("门.png", PNG);
    const fs::path project = root.projects() / "雪夜归途_abcd1234";
    const std::vector<std::function<void()>> rewrites = {
        [&] { update_record(project, "locations", "l1", Json{{"status", "completed"}}); },
        [&] { save_records(project, {Json{{"kind", "props"}, {"id", "p1"}}}); },
        [&] { import_upload(project, "props", "p1", source); },
    };
    for (std::size_t i = 0; i < rewrites.size(); ++i) {
        fs::create_directories(project);
        rewrites[i]();
        fs::remove_all(project);
        EXPECT_THROW(rewrites[i](), storage::ProjectFolderGone) << i;
        EXPECT_FALSE(fs::exists(project)) << i;
    }
}

TEST(IndexSync, StatusTableOrderAndPositionalIds) {
    testing::ScopedProgramRoot root;
    TempDir dir;
    write_file(root / "prompts/location_reference_sheet.txt", "INDOOR");
    write_file(root / "prompts/location_reference_sheet_outdoor.txt", "OUTDOOR");
    const fs::path kept = dir.write("04_asset_images/props_p1.png", PNG);
    Json old = Json::array();
    old.push_back({{"kind", "props"}, {"id", "p1"}, {"status", "completed"}, {"path", kept.string()}, {"source", "upload"}, {"source_name", "Me.png"}, {"extra", 1}});
    old.push_back({{"kind", "props"}, {"id", "p2"}, {"status", "completed"}, {"path", (dir / "gone.png").string()}, {"error", "e0"}});
    old.push_back({{"kind", "props"}, {"id", "props_003"}, {"status", "failed"}, {"error", "boom"}});
    old.push_back({{"kind", "characters"}, {"id", "c1"}, {"status", "completed"}});
    storage::write_json(dir / "04_asset_images.json", old);

    const Json assets = Json::parse(R"({
      "characters": [{"id": "c1"}],
      "locations": [{"id": "L1", "name": "客厅", "interior": true}],
      "props": [{"id": "p1", "name": "合同", "visible_text": {"layout": "document", "title": "合同", "lines": []}},
                {"id": "p2"}, 5, {"name": "钥匙"}, {"id": 17, "name": "铁盒"}]
    })");
    const auto records = build_records(dir.path(), assets, "ark", "");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(keys_of(records[0]), (std::vector<std::string>{"kind", "id", "name", "label", "prompt", "visible_text",
                                                             "status", "path", "error", "source", "source_name"}));
    struct Row {
        std::string id, name, label, status, error, source;
        bool has_path;
    };
    const std::vector<Row> expected = {
        {"L1", "客厅", "场景", "pending", "", "", false},
        {"p1", "合同", "道具", "completed", "", "upload", true},
        {"p2", "p2", "道具", "pending", "e0", "", false},
        {"props_004", "钥匙", "道具", "pending", "", "", false},
        {"17", "铁盒", "道具", "pending", "", "", false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ(r["id"], expected[i].id);
        EXPECT_EQ(r["name"], expected[i].name);
        EXPECT_EQ(r["label"], expected[i].label);
        EXPECT_EQ(r["status"], expected[i].status) << i;
        EXPECT_EQ(r["error"], expected[i].error) << i;
        EXPECT_EQ(r["source"], expected[i].source) << i;
        EXPECT_EQ(r["path"].get<std::string>().empty(), !expected[i].has_path) << i;
    }
    EXPECT_TRUE(records[0]["visible_text"].is_null());
    EXPECT_EQ(records[1]["visible_text"]["layout"], "document");
    EXPECT_NE(records[0]["prompt"].get<std::string>().find("INDOOR"), std::string::npos);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(json::parse(dir.read("04_asset_images.json")).size(), 5u);

    // Not a mapping: an empty index is saved.
    build_records(dir.path(), Json::array());
    EXPECT_EQ(dir.read("04_asset_images.json"), "[]");
}

TEST(IndexSync, StillsRecordedDuringSyncAreKept) {
    testing::ScopedProgramRoot root;
    TempDir dir;
    Json assets = Json::object();
    assets["props"] = Json::array();
    for (int i = 0; i < 20; ++i) assets["props"].push_back({{"id", "p" + std::to_string(i)}});
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            const fs::path f = dir.write("04_asset_images/props_p" + std::to_string(i) + ".png", PNG);
            update_record(dir.path(), "props", "p" + std::to_string(i),
                          Json{{"status", "completed"}, {"path", f.string()}, {"error", ""}});
        }
        stop = true;
    });
    while (!stop) build_records(dir.path(), assets);
    worker.join();
    build_records(dir.path(), assets);
    for (const auto& r : load_records(dir.path())) EXPECT_EQ(r["status"], "completed") << r["id"];
}

TEST(PortraitIndex, LookupOrder) {
    struct Case {
        const char* name;
        std::string index;
        std::vector<std::string> files;
        std::string id;
        std::string expected;  // file name, or "" for none
    };
    const std::vector<Case> cases = {
        {"nothing", "", {}, "c01", ""},
        {"object index", "{}", {}, "c01", ""},
        {"second record wins when first file is gone",
         R"([3, "x", {"id": "c01", "status": "completed", "path": "@/04_character_images/gone.png"},
             {"id": "c01", "status": "completed", "path": "@/04_character_images/real.png"}])",
         {"real.png"}, "c01", "real.png"},
        {"failed record, picture by name", R"([{"id": "c01", "status": "failed"}])", {"c01.png"}, "c01", "c01.png"},
        {"ascending names", "", {"c01.png", "c01.jpg"}, "c01", "c01.jpg"},
        {"transient files only", "", {"c01.task.json", "c01.jpg.download"}, "c01", ""},
        {"base folder not searched", "", {"_base/c01.png"}, "c01", ""},
        {"safe form", "", {"hero_1.webp"}, "hero 1", "hero_1.webp"},
        {"missing path key", R"([{"id": "c01", "status": "completed"}])", {}, "c01", ""},
        {"never another character's picture",
         R"([{"id": "hero_1", "status": "completed", "path": "@/04_character_images/hero_1.png"}])", {"hero_1.png"},
         "hero 1", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) dir.write("04_character_images/" + f, PNG);
        if (!c.index.empty())
            write_file(dir / "04_character_images.json",
                       text::replace_all(c.index, "@", dir.path().string()));
        auto found = character_image_path(dir.path(), c.id);
        EXPECT_EQ(character_image_paths(dir.path(), {c.id}).at(c.id), found) << c.name;
        if (c.expected.empty()) {
            EXPECT_FALSE(found) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->filename(), c.expected) << c.name;
        }
    }
}

TEST(PortraitIndex, ManyAtOnceMatchOneByOne) {
    TempDir dir;
    for (const char* f : {"c01.png", "c02.jpg", "c02.png", "hero_1.png", "other.png", "c03.png", "c05.json"})
        dir.write(std::string("04_character_images/") + f, PNG);
    write_file(dir / "04_character_images.json",
               text::replace_all(R"([{"id": "c01", "status": "completed", "path": "@/04_character_images/other.png"},
                 {"id": "hero_1", "status": "completed", "path": "@/04_character_images/hero_1.png"},
                 {"id": "c03", "status": "completed", "path": "@/04_character_images/gone.png"},
                 {"id": "c02", "status": "failed"}, {"id": "c04", "status": "completed"}])",
                                 "@", dir.path().string()));
    const std::vector<std::string> ids = {"c01", "c02", "hero 1", "hero_1", "c03", "c04", "c05", "other", "c01"};
    const auto all = character_image_paths(dir.path(), ids);
    EXPECT_EQ(all.size(), ids.size() - 1);
    for (const std::string& id : ids) EXPECT_EQ(all.at(id), character_image_path(dir.path(), id)) << id;
    EXPECT_EQ(all.at("c01")->filename(), "other.png");
    EXPECT_FALSE(all.at("other"));  // c01's picture, not its own
    EXPECT_FALSE(all.at("hero 1"));
}

TEST(PortraitIndex, PlainIdsAndWriters) {
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:1", "a\tb"})
        EXPECT_THROW(portrait_target("/p", bad, "ark"), ValueError) << bad;
    try {
        portrait_target("/p", "../x", "ark");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "角色 ID「../x」不能用作文件名");
    }
    EXPECT_EQ(portrait_target("/p", "林 1", "apiz"), fs::path("/p/04_character_images/林 1.png"));
    EXPECT_EQ(base_portrait_path("/p", "c1"), fs::path("/p/04_character_images/_base/c1.png"));

    TempDir dir;
    write_file(dir / "04_character_images.json",
               R"([{"id": "a", "status": "failed"}, {"id": "b"}, {"id": "a", "status": "x"}])");
    merge_character_record(dir.path(), Json{{"id", "a"}, {"status", "completed"}});
    Json file = json::parse(dir.read("04_character_images.json"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["status"], "completed");
    replace_character_record(dir.path(), Json{{"id", "a"}, {"status", "again"}});
    file = json::parse(dir.read("04_character_images.json"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["id"], "b");
    EXPECT_EQ(file[1]["status"], "again");
}

TEST(Uploads, StillUploadChecksCopiesAndRecords) {
    TempDir dir, src;
    const fs::path photo = src.write("Photo.JPG", PNG);
    Json rec = import_upload(dir.path(), "props", "p1", photo);
    EXPECT_EQ(rec["path"], (dir / "04_asset_images/props_p1.jpg").string());
    EXPECT_EQ(keys_of(rec), (std::vector<std::string>{"kind", "id", "status", "path", "error", "source", "source_name"}));
    EXPECT_EQ(rec["source_name"], "Photo.JPG");
    EXPECT_EQ(read_file(dir / "04_asset_images/props_p1.jpg"), PNG);
    EXPECT_EQ(fs::last_write_time(photo), fs::last_write_time(dir / "04_asset_images/props_p1.jpg"));

    struct Bad {
        fs::path file;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {src.write("a.GIF", PNG), "不支持的图片格式：.GIF"},
        {src.write("noext", PNG), "不支持的图片格式："},
        {src.path(), "图片不存在：" + src.path().string()},
        {src.write("fake.png", "not a picture"), "图片内容无法识别（需要 PNG、JPEG 或 WebP）：fake.png"},
    };
    TempDir fresh;
    for (const auto& b : bad) {
        try {
            import_upload(fresh.path(), "props", "p1", b.file);
            FAIL() << b.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
    EXPECT_TRUE(fs::is_empty(fresh.path()));

    // The stored picture chosen again.
    try {
        import_upload(dir.path(), "props", "p1", dir / "04_asset_images/props_p1.jpg");
        FAIL();
    } catch (const SameFileError& e) {
        EXPECT_STREQ(e.what(), "所选文件就是当前已锁定的图片");
    }

    // Existing record keeps its place and other fields; no temporary file remains.
    storage::write_json(dir / "04_asset_images.json",
                        Json::parse(R"([{"kind": "locations", "id": "L1", "name": "客厅", "prompt": "P", "status": "pending"},
                                        {"kind": "props", "id": "p1"}])"));
    const fs::path webp = src.write("shot.webp", testing::webp_bytes());
    rec = import_upload(dir.path(), "locations", "L1", webp);
    EXPECT_EQ(rec["name"], "客厅");
    EXPECT_EQ(rec["prompt"], "P");
    EXPECT_EQ(json::parse(dir.read("04_asset_images.json"))[0]["path"], (dir / "04_asset_images/locations_L1.webp").string());
    for (const auto& e : fs::directory_iterator(dir / "04_asset_images"))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(Uploads, CollidingIdsAreRefused) {
    TempDir dir, src;
    storage::write_json(dir / "04_assets.json", Json::parse(R"({
      "characters": [{"id": "hero 1", "name": "甲"}, {"id": "hero_1", "name": "乙"}],
      "props": [{"id": "信", "name": "书信"}, {"id": "契", "name": "契约"}]})"));
    const fs::path photo = src.write("a.png", PNG);
    EXPECT_NO_THROW(import_upload(dir.path(), "props", "信", photo));
    try {
        import_upload(dir.path(), "props", "契", photo);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "「书信」与「契约」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID");
    }
    EXPECT_NO_THROW(import_character_upload(dir.path(), "hero 1", photo));
    EXPECT_THROW(import_character_upload(dir.path(), "hero_1", photo, "乙"), ValueError);
}

TEST(Uploads, PortraitUploadRewritesTheIdsRecords) {
    TempDir dir, src;
    write_file(dir / "04_character_images.json",
               R"([{"id": "c1", "name": "林峰", "status": "failed", "error": "boom", "prompt": "短发"},
                   {"id": "c2", "status": "completed"}, {"id": "c1", "status": "failed"}])");
    const fs::path photo = src.write("Me.PNG", PNG);
    const fs::path stored = import_character_upload(dir.path(), "c1", photo);
    EXPECT_EQ(stored, dir / "04_character_images/c1.png");
    Json file = json::parse(dir.read("04_character_images.json"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1], Json::parse(R"({"id": "c1", "name": "林峰", "status": "completed", "path": ")" + stored.string() +
                                   R"(", "prompt": "短发", "source": "upload", "source_name": "Me.PNG"})"));
    import_character_upload(dir.path(), "new", photo);
    file = json::parse(dir.read("04_character_images.json"));
    EXPECT_EQ(file[2]["name"], "new");
    EXPECT_EQ(file[2]["prompt"], "");
    EXPECT_EQ(character_image_path(dir.path(), "c1"), stored);
}

TEST(Uploads, PortraitUploadDuringStageMergesSurvive) {
    TempDir dir, src;
    const fs::path photo = src.write("u.png", PNG);
    std::thread stage([&] {
        for (int i = 0; i < 30; ++i)
            merge_character_record(dir.path(), Json{{"id", "s" + std::to_string(i)}, {"status", "completed"}});
    });
    for (int i = 0; i < 10; ++i) import_character_upload(dir.path(), "u" + std::to_string(i), photo);
    stage.join();
    EXPECT_EQ(load_character_records(dir.path()).size(), 40u);
}

Json boards_using(const std::vector<std::string>& scenes, const std::vector<std::string>& props) {
    Json clips = Json::array();
    for (const auto& s : scenes) clips.push_back({{"scene", s}});
    Json prop_list = Json::array();
    for (const auto& p : props) prop_list.push_back(p);
    clips.push_back({{"scene", "无名之地"}, {"props", prop_list}});
    return Json::array({Json{{"episode", 1}, {"clips", clips}}});
}

TEST(ClipReferences, OrderFallbacksAndLimit) {
    const Json assets = Json::parse(R"({
      "locations": [{"id": "L2", "name": "码头"}, {"id": "L1", "name": "客厅"}, {"id": "L3", "name": "街口"}],
      "props": [{"id": "p1", "name": "账本"}, {"id": 7, "name": "铁盒"}, {"id": "p10", "name": "钥匙"}]})");
    TempDir dir;
    const Json boards = boards_using({"码头", "客厅", "街口"}, {"账本", "铁盒", "钥匙"});
    EXPECT_TRUE(reference_images(dir.path(), assets, Json::array(), 200).empty());

    const fs::path l2 = dir.write("04_asset_images/locations_L2.jpg", "x");
    dir.write("04_asset_images/locations_L1.png", "x");
    dir.write("04_asset_images/props_p1.jpg", "jpg");
    dir.write("04_asset_images/props_p1.png", "png");
    dir.write("04_asset_images/props_p10.png", "p10");
    dir.write("04_asset_images/props_7.gif", "gif");
    const fs::path empty = dir.write("04_asset_images/props_7.png", "");
    // Index: L2 completed; 7 completed but empty file; L3 failed, no file.
    storage::write_json(dir / "04_asset_images.json", Json::parse(R"([
      {"kind": "props", "id": 7, "status": "completed", "path": ")" + empty.string() + R"("},
      {"kind": "locations", "id": "L2", "status": "pending"},
      {"kind": "locations", "id": "L2", "status": "completed", "path": ")" + l2.string() + R"("},
      {"kind": "locations", "id": "L3", "status": "failed"}])"));

    auto refs = reference_images(dir.path(), assets, boards, 200);
    std::vector<std::string> got;
    for (const auto& [key, path] : refs) got.push_back(key.first + ":" + key.second + "=" + fs::path(path).filename().string());
    EXPECT_EQ(got, (std::vector<std::string>{"locations:L2=locations_L2.jpg", "locations:L1=locations_L1.png",
                                             "props:p1=props_p1.jpg", "props:p10=props_p10.png"}));
    EXPECT_EQ(reference_images(dir.path(), assets, boards, 3).size(), 3u);

    // A file that a completed record of another asset names is never taken by name.
    storage::write_json(dir / "04_asset_images.json", Json::parse(R"([
      {"kind": "props", "id": "p 1", "status": "completed", "path": ")" + (dir / "04_asset_images/props_p1.jpg").string() + R"("}])"));
    refs = reference_images(dir.path(), assets, boards, 200);
    bool p1_from_jpg = false;
    for (const auto& [key, path] : refs)
        if (key.second == "p1") p1_from_jpg = fs::path(path).filename() == "props_p1.jpg";
    EXPECT_FALSE(p1_from_jpg);
}

}  // namespace
}  // namespace vantoro::asset_images
