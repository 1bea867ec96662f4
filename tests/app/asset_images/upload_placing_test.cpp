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
#include "tests/support/forked_child.h"
#include "tests/support/picture_forms.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>

namespace vantoro::asset_images {
namespace {

using testing::read_file;
using testing::TempDir;

// Whole PNG pictures (bytes after the end chunk are allowed), told apart by their tails.
const std::string OLD_PICTURE = testing::png_bytes() + "the-still-before";
const std::string NEW_PICTURE = testing::png_bytes() + "the-users-upload";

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
                if (c.ending != CLASH_MEANWHILE) {
                    EXPECT_EQ(kind.record(project.path()), record_before);
                }
            }
        }
    }
}

// The kinds of picture an upload replaces, each finished beforehand as a paid run leaves it.
struct Finished {
    const char* name;
    fs::path picture;  // relative to the project
    std::function<void(const fs::path& project, const fs::path& source)> upload;
    std::function<Json(const fs::path& project)> record;
};

std::vector<Finished> finished_kinds() {
    return {
        {"still", "04_asset_images/locations_loc_1.png",
         [](const fs::path& p, const fs::path& s) { import_upload(p, "locations", "loc_1", s); },
         [](const fs::path& p) { return find_record(p, "locations", "loc_1").value_or(Json()); }},
        {"portrait", "04_character_images/c1.png",
         [](const fs::path& p, const fs::path& s) { import_character_upload(p, "c1", s, "林峰"); },
         [](const fs::path& p) {
             const auto records = load_character_records(p);
             return records.empty() ? Json() : records.back();
         }},
    };
}

// A project whose still of loc_1 and portrait of c1 were drawn by a paid run (or, with
// `drawn` false, a project with neither yet).
void paid_project(const TempDir& project, bool drawn) {
    storage::write_json(project / "04_assets.json", json::parse(R"({
        "characters": [{"id": "c1", "name": "林峰"}],
        "locations": [{"id": "loc_1", "name": "客厅"}]})"));
    if (!drawn) return;
    const fs::path still = project.write("04_asset_images/locations_loc_1.png", OLD_PICTURE);
    update_record(project.path(), "locations", "loc_1",
                  Json{{"name", "客厅"}, {"status", "completed"}, {"path", still.string()}, {"prompt", "沙发"},
                       {"source", "generated"}});
    const fs::path portrait = project.write("04_character_images/c1.png", OLD_PICTURE);
    replace_character_record(project.path(), Json{{"id", "c1"}, {"name", "林峰"}, {"status", "completed"},
                                                  {"path", portrait.string()}, {"prompt", "短发"},
                                                  {"source", "generated"}});
}

// Every form a user's picture comes in: a whole one goes in place with its record whatever
// follows the image's end (a maker's trailer, a motion photo's video, a CR LF); a cut one
// changes nothing on disk.
TEST(UploadPlacing, OnlyAWholePictureReplacesAFinishedOne) {
    for (const auto& kind : finished_kinds()) {
        for (const auto& form : testing::picture_forms()) {
            SCOPED_TRACE(std::string(kind.name) + ": " + form.name);
            TempDir project, user;
            paid_project(project, true);
            const Json before = kind.record(project.path());
            const fs::path folder = (project / kind.picture.string()).parent_path();
            const auto names_before = testing::names_in(folder);
            const fs::path source = user.write(form.file, form.bytes);
            if (form.whole) {
                EXPECT_NO_THROW(kind.upload(project.path(), source));
                const Json record = kind.record(project.path());
                EXPECT_EQ(record.value("source_name", ""), form.file);
                EXPECT_EQ(fs::path(record.value("path", "")).extension(), fs::path(form.file).extension());
                EXPECT_EQ(read_file(record.value("path", "")), form.bytes);
                continue;
            }
            try {
                kind.upload(project.path(), source);
                ADD_FAILURE() << "accepted";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "图片不完整（文件可能只复制或下载了一部分），未替换原有图片：" + form.file);
            }
            EXPECT_EQ(read_file(project / kind.picture.string()), OLD_PICTURE);
            EXPECT_EQ(kind.record(project.path()), before);
            EXPECT_EQ(testing::names_in(folder), names_before);
        }
    }
}

// Killed at either rename of an upload's placing, the next read finds the picture and its
// record agreeing: the user's picture with the upload's record, or the picture before with its
// own; the next writer (a run's start) settles it on disk and the placing record goes.
TEST(UploadPlacing, AKillAtEitherRenameLeavesAPictureAndItsRecordThatAgree) {
    struct Case {
        const char* name;
        bool drawn;        // a paid picture stood there before
        PlacingStep kill;  // the moment the upload's process is killed
    };
    const std::vector<Case> cases = {
        {"over a paid picture, between the renames", true, PlacingStep::before_index},
        {"over a paid picture, before the picture's rename", true, PlacingStep::before_picture},
        {"a first picture, between the renames", false, PlacingStep::before_index},
        {"a first picture, before the picture's rename", false, PlacingStep::before_picture},
    };
    for (const auto& kind : finished_kinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir project, user;
            paid_project(project, c.drawn);
            const Json before = kind.record(project.path());
            const fs::path source = user.write("mine.png", NEW_PICTURE);
            const int ended = testing::run_forked([&] {
                set_placing_step_hook_for_tests([&](PlacingStep step) {
                    if (step == c.kill) ::raise(SIGKILL);
                });
                kind.upload(project.path(), source);
                return 0;
            });
            ASSERT_EQ(ended, -1) << "the upload was not killed";
            const fs::path picture = project / kind.picture.string();
            const bool placed = c.kill == PlacingStep::before_index;
            const auto agree = [&] {
                const Json found = kind.record(project.path());
                const Json record = found.is_object() ? found : Json::object();
                if (placed) {
                    EXPECT_EQ(read_file(picture), NEW_PICTURE);
                    EXPECT_EQ(record.value("status", ""), "completed");
                    EXPECT_EQ(record.value("source", ""), "upload");
                    EXPECT_EQ(record.value("source_name", ""), "mine.png");
                    EXPECT_EQ(record.value("path", ""), picture.string());
                } else if (c.drawn) {
                    EXPECT_EQ(read_file(picture), OLD_PICTURE);
                    for (const char* field : {"status", "path", "source", "source_name"})
                        EXPECT_EQ(value_text(record.value(field, Json())), value_text(before.value(field, Json())))
                            << field;
                } else {
                    EXPECT_FALSE(fs::exists(picture));
                    EXPECT_NE(record.value("status", ""), "completed");
                }
            };
            agree();  // the next read
            // A run's start: the still index brought in line with the library, the portraits
            // looked up, and every placing settled on disk.
            build_records(project.path(), _read_json(project / "04_assets.json", Json()));
            if (placed && kind.picture.parent_path() == "04_character_images") {
                EXPECT_EQ(character_image_path(project.path(), "c1").value_or(""), picture);
            }
            settle_placings(project.path());
            agree();
            EXPECT_FALSE(fs::exists(placing_path(index_path(project.path()))));
            EXPECT_FALSE(fs::exists(placing_path(character_index_path(project.path()))));
            const std::string index_file = kind.picture.parent_path().string() + ".json";
            const Json stored = _read_json(project / index_file, Json());
            if (placed) {
                bool found = false;
                for (const auto& r : stored) found = found || r.value("source_name", "") == "mine.png";
                EXPECT_TRUE(found) << stored.dump();
            }
        }
    }
}

}  // namespace
}  // namespace vantoro::asset_images
