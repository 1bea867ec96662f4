// A reset from step 7 judges a hosted mode's submit marker by the task record
// beside it, whatever order the folder lists them in: a marker whose task is
// recorded for its inputs is obsolete and goes (with a finished record and its
// clip, or beside an open record that stays); one beside a failed record or a
// record of other inputs still stands for a submission whose outcome is open
// and stays.
#include "tests/desktop/review/helpers.h"
#include "tests/support/paid_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace reset_markers {
namespace {

namespace fs = std::filesystem;
using testing::HostedClipFiles;
using testing::HOSTED_CLIP_FILES;
using testing::ReviewProject;
using testing::write_raw;

TEST(StepReset, ASubmitMarkerIsJudgedByTheRecordBesideIt) {
    const struct Row {
        const char* name;
        const char* record;  // with ID for the mode's task member
        bool record_kept;
        bool marker_kept;
    } rows[] = {
        {"finished", R"({"fingerprint": "f1", "ID": "t1", "state": "downloaded", "size": 5})", false, false},
        {"submitted", R"({"fingerprint": "f1", "ID": "t1"})", true, false},
        {"failed", R"({"fingerprint": "f1", "ID": "t1", "state": "failed"})", false, true},
        {"other inputs", R"({"fingerprint": "f0", "ID": "t1"})", true, true},
    };
    ReviewProject project(ReviewProject::quiet_spec(7), "reset_markers");
    const fs::path clips = project.folder / "06_video_clips";
    struct Written {
        std::string what;
        fs::path marker, record;
        bool record_kept, marker_kept;
    };
    std::vector<Written> written;
    int clip = 0;
    for (const HostedClipFiles& mode : HOSTED_CLIP_FILES) {
        for (const Row& row : rows) {
            // A few clips per row: the folder lists a marker before its record for some of them.
            for (int copy = 0; copy < 3; ++copy) {
                const std::string stem = "episode_001_E01_C" + std::to_string(++clip);
                Written w{std::string(mode.marker) + " " + row.name, clips / (stem + mode.marker),
                          clips / (stem + mode.record), row.record_kept, row.marker_kept};
                std::string record = row.record;
                record.replace(record.find("ID"), 2, mode.id);
                write_raw(w.marker, R"({"fingerprint": "f1", "workflow": "w", "submitted_at": "t"})");
                write_raw(w.record, record);
                write_raw(clips / (stem + ".mp4"), "clip");
                written.push_back(w);
            }
        }
    }
    project.w()._reset_from_step(7);
    for (const Written& w : written) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(fs::exists(w.record), w.record_kept) << w.record;
        EXPECT_EQ(fs::exists(w.marker), w.marker_kept) << w.marker;
    }
}

}  // namespace
}  // namespace reset_markers
}  // namespace vantoro::main_window
