// An upload puts its picture in place only together with its record: the picture is copied
// once beside its place, and whatever refuses the record (a share that grants no lock, the
// file-name rule as the library stands when the record is written, an upload given up) leaves
// the picture and the record as they were and no copy behind.
#include "app/json.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/file_lock.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace vantoro::asset_images {
namespace {

using testing::read_file;
using testing::TempDir;

const std::string OLD_PICTURE = std::string("\x89PNG\r\n\x1a\n", 8) + "the-still-before";
const std::string NEW_PICTURE = std::string("\x89PNG\r\n\x1a\n", 8) + "the-users-upload";

// A lock call that every share refuses: no lock can be had at all.
int no_lock_granted(int, int) {
    errno = ENOLCK;
    return -1;
}

// The hidden temporary files of a folder.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : testing::names_in(folder))
        if (!name.empty() && name[0] == '.') out.push_back(name);
    return out;
}

// One kind of upload: a still of "loc_1", or the portrait of "c1".
struct Kind {
    const char* name;
    fs::path picture;  // where the upload goes, relative to the project
    std::function<StagedUpload(const fs::path& project, const fs::path& source)> stage;
    std::function<void(const fs::path& project, StagedUpload&)> place;
    std::function<Json(const fs::path& project)> record;
};

TEST(UploadPlacing, ThePictureGoesInPlaceOnlyWithItsRecordAndIsCopiedOnce) {
    const std::vector<Kind> kinds = {
        {"still", "04_asset_images/locations_loc_1.png",
         [](const fs::path& p, const fs::path& s) { return stage_upload(p, "locations", "loc_1", s); },
         [](const fs::path& p, StagedUpload& u) { place_upload(p, u); },
         [](const fs::path& p) { return find_record(p, "locations", "loc_1").value_or(Json()); }},
        {"portrait", "04_character_images/c1.png",
         [](const fs::path& p, const fs::path& s) { return stage_character_upload(p, "c1", s); },
         [](const fs::path& p, StagedUpload& u) { place_character_upload(p, u, "林峰"); },
         [](const fs::path& p) {
             const auto records = load_character_records(p);
             return records.empty() ? Json() : records.back();
         }},
    };
    enum Ending { PLACED, NO_LOCK, CLASH_MEANWHILE, GIVEN_UP };
    struct Case {
        const char* name;
        Ending ending;
        std::string refusal;  // the start of the message ("" when placed or given up)
    };
    const std::vector<Case> cases = {
        {"placed after the source is gone: copied once, beforehand", PLACED, ""},
        {"a share that grants no lock", NO_LOCK, "无法锁定共享文件，本次未写入"},
        {"another asset took the file name meanwhile", CLASH_MEANWHILE, "「旧名」与「"},
        {"given up before it was placed", GIVEN_UP, ""},
    };
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir project, user;
            storage::write_json(project / "04_assets.json", json::parse(R"({
                "characters": [{"id": "c1", "name": "林峰"}],
                "locations": [{"id": "loc_1", "name": "客厅"}]})"));
            // The picture and record as they stand: a first upload.
            const fs::path first = user.write("first.png", OLD_PICTURE);
            StagedUpload before = kind.stage(project.path(), first);
            kind.place(project.path(), before);
            const fs::path folder = (project / kind.picture.string()).parent_path();
            const Json record_before = kind.record(project.path());
            ASSERT_EQ(read_file(project / kind.picture.string()), OLD_PICTURE);

            const fs::path source = user.write("second.png", NEW_PICTURE);
            std::optional<StagedUpload> upload(kind.stage(project.path(), source));
            // Staged: the copy lies beside its place under a name the run's sweep of stale
            // temporaries takes; the picture and its record are untouched.
            const auto staged = temporaries_in(folder);
            ASSERT_EQ(staged.size(), 1u);
            EXPECT_TRUE(storage::is_write_temporary_name(staged[0])) << staged[0];
            EXPECT_EQ(read_file(project / kind.picture.string()), OLD_PICTURE);
            fs::remove(source);  // whatever follows reads it no more

            std::string refused;
            try {
                if (c.ending == NO_LOCK) {
                    const storage::FlockFunction previous = storage::set_flock_function(&no_lock_granted);
                    try {
                        kind.place(project.path(), *upload);
                    } catch (...) {
                        storage::set_flock_function(previous);
                        throw;
                    }
                    storage::set_flock_function(previous);
                } else if (c.ending == CLASH_MEANWHILE) {
                    // The library now lists, before it, an asset whose record holds that file name.
                    storage::write_json(project / "04_assets.json", json::parse(R"({
                        "characters": [{"id": "C1", "name": "旧名"}, {"id": "c1", "name": "林峰"}],
                        "locations": [{"id": "LOC_1", "name": "旧名"}, {"id": "loc_1", "name": "客厅"}]})"));
                    update_record(project.path(), "locations", "LOC_1",
                                  Json{{"status", "completed"}, {"path", (project / kind.picture.string()).string()}});
                    replace_character_record(project.path(), Json{{"id", "C1"},
                                                                  {"status", "completed"},
                                                                  {"path", (project / kind.picture.string()).string()}});
                    kind.place(project.path(), *upload);
                } else if (c.ending == PLACED) {
                    kind.place(project.path(), *upload);
                }
            } catch (const std::exception& e) {
                refused = e.what();
            }
            upload.reset();
            EXPECT_EQ(refused.substr(0, c.refusal.size()), c.refusal) << refused;
            EXPECT_EQ(refused.empty(), c.refusal.empty()) << refused;
            EXPECT_TRUE(temporaries_in(folder).empty());
            if (c.ending == PLACED) {
                EXPECT_EQ(read_file(project / kind.picture.string()), NEW_PICTURE);
                EXPECT_EQ(kind.record(project.path()).value("source_name", ""), "second.png");
            } else {
                EXPECT_EQ(read_file(project / kind.picture.string()), OLD_PICTURE);
                if (c.ending != CLASH_MEANWHILE) EXPECT_EQ(kind.record(project.path()), record_before);
            }
        }
    }
}

}  // namespace
}  // namespace vantoro::asset_images
