// What a creating reply that names no task leaves behind, in every paid mode
// and through the dispatcher with its retries: a 2xx gateway's error body, a
// web page, a JSON array, a body with a raw NUL, a body echoing a credential,
// a long page; a 5xx or 408 answer, whatever its body. The task may well
// exist, so the submission is unconfirmed: one creating request over three
// calls, the record (cloud) or submit marker (hosted) kept with the reply in
// it, made valid text, redacted and cut, and every message names that file and
// quotes the reply.
//
// And a submit marker whose task is recorded beside it (a process ended
// between writing the task record and removing the marker) is obsolete: it
// neither blocks the clip nor counts as money still open, and it goes at the
// next read.
#include "app/json.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"

namespace vantoro::media::paid::reply_shapes {
namespace {

using testing::HOSTED_CLIP_FILES;
using testing::HostedClipFiles;
using testing::PaidMode;

// A token as a careless gateway echoes it back.
constexpr const char* ECHOED = "Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh1";

struct Shape {
    const char* name;
    StubReply reply;
    const char* quoted;  // a piece of the reply its quote must hold
};

std::vector<Shape> shapes() {
    return {
        {"gateway error naming no task",
         StubReply::json({{"error", "upstream timed out while forwarding the request"}, {"request_id", "req-77"}}),
         "req-77"},
        {"web page", StubReply::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 200, "text/html"),
         "502 Bad Gateway"},
        {"JSON array", StubReply::json(Json::array({Json{{"request_id", "req-79"}}})), "req-79"},
        {"raw NUL", StubReply::text(std::string("accepted\0req-80", 15), 200, "text/plain"), "req-80"},
        {"echoed credential",
         StubReply::text(std::string("<html>Authorization: Bearer ") + ECHOED + " req-81</html>", 200, "text/html"),
         "req-81"},
        {"long page", StubReply::text("<html>req-82" + std::string(5000, 'x') + "</html>", 200, "text/html"), "req-82"},
        {"gateway 503 naming no task",
         StubReply::json({{"error", "upstream overloaded"}, {"request_id", "req-83"}}, 503), "req-83"},
        {"408 page", StubReply::text("<html><h1>408 Request Timeout</h1>req-84</html>", 408, "text/html"), "req-84"},
        {"500 with bytes that are not text", StubReply::text(std::string("busy\xff\0req-85", 12), 500, "text/plain"),
         "req-85"},
    };
}

// One call through the dispatcher: the message of its unconfirmed submission.
std::string unconfirmed_call(const PaidMode& mode, const fs::path& target) {
    try {
        generation::generate_video_with(generation::VideoBackends::real(), mode.config(), "P", 5, target);
        ADD_FAILURE() << "the call went through";
    } catch (const MediaSubmissionUnconfirmed& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not unconfirmed: " << e.what();
    }
    return {};
}

bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(CreatingReplyShapes, AReplyThatNamesNoTaskIsUnconfirmedKeptAndQuotedInEveryMode) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const auto& mode : testing::every_paid_mode()) {
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + shape.name);
            testing::TempDir dir;
            const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
            const fs::path file = mode->marker(target).value_or(mode->record(target));
            const std::string create = mode->create_path();
            const std::size_t sent = mode->server().requests(create).size();
            const int created = mode->creations();
            mode->server().queue(create, shape.reply);
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE(run);
                const std::string message = unconfirmed_call(*mode, target);
                testing::expect_unconfirmed_way_out(message, file.filename().string());
                EXPECT_TRUE(holds(message, "服务的创建回复：")) << message;
                EXPECT_TRUE(holds(message, shape.quoted)) << message;
                EXPECT_FALSE(holds(message, std::string_view("\0", 1))) << message;
                EXPECT_FALSE(holds(message, ECHOED)) << message;
            }
            EXPECT_EQ(mode->server().requests(create).size(), sent + 1);
            EXPECT_EQ(mode->creations(), created);
            const Json kept = storage::read_json(file);
            const std::string reply = kept.value("reply", "");
            EXPECT_TRUE(holds(reply, shape.quoted)) << reply;
            EXPECT_LE(text::cp_length(reply), 2000u);
            if (mode->marker(target)) {
                EXPECT_FALSE(fs::exists(mode->record(target)));
            } else {
                EXPECT_EQ(kept["state"], "submitting");
            }
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(files_holding(dir.path(), ECHOED).empty());
        }
    }
}

// When a marker beside a clip counts as money still open, by the task record
// of its mode beside it: only a record that names a task for the marker's own
// inputs (submitted or finished) makes it obsolete.
TEST(ObsoleteMarker, OnlyARecordNamingTheMarkersTaskMakesItObsolete) {
    const struct Row {
        const char* name;
        const char* marker;
        std::optional<Json> record;  // nothing: no record; a text: its raw content
        bool open;
    } rows[] = {
        {"marker alone", R"({"fingerprint": "f1"})", std::nullopt, true},
        {"task recorded", R"({"fingerprint": "f1"})", Json{{"fingerprint", "f1"}, {"ID", "t1"}}, false},
        {"task downloaded", R"({"fingerprint": "f1"})",
         Json{{"fingerprint", "f1"}, {"ID", "t1"}, {"state", "downloaded"}, {"size", 5}}, false},
        {"task failed: the marker is a new submission", R"({"fingerprint": "f1"})",
         Json{{"fingerprint", "f1"}, {"ID", "t1"}, {"state", "failed"}}, true},
        {"record of other inputs", R"({"fingerprint": "f1"})", Json{{"fingerprint", "f2"}, {"ID", "t1"}}, true},
        {"record naming no task", R"({"fingerprint": "f1"})", Json{{"fingerprint", "f1"}, {"ID", ""}}, true},
        {"unreadable record", R"({"fingerprint": "f1"})", Json("not json"), true},
        {"unreadable marker", "not json", Json{{"fingerprint", "f1"}, {"ID", "t1"}}, true},
        {"marker naming no inputs", R"({"workflow": "w"})", Json{{"ID", "t1"}}, true},
    };
    testing::TempDir dir;
    for (const HostedClipFiles& mode : HOSTED_CLIP_FILES) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(mode.marker) + ", " + row.name);
            const fs::path marker = dir / ("episode_001_E01_C01" + std::string(mode.marker));
            const fs::path record = dir / ("episode_001_E01_C01" + std::string(mode.record));
            fs::remove(record);
            storage::write_text(marker, row.marker);
            if (row.record && row.record->is_string()) {
                storage::write_text(record, row.record->get<std::string>());
            } else if (row.record) {
                storage::write_text(record, text::replace_all(json::dump_line(*row.record), "\"ID\"",
                                                              "\"" + std::string(mode.id) + "\""));
            }
            EXPECT_EQ(is_open_payment_file(marker), row.open);
        }
    }
}

// A kill between writing a hosted task record and removing its submit marker
// leaves both. The next call resumes the recorded task without a false
// "上次提交尚未确认" and the marker goes; once the clip list says the clip is
// completed, a marker left beside it goes with its finished record, and one
// left alone (its record gone before this release) is set aside. The clip
// made anew later is submitted without a block.
TEST(ObsoleteMarker, AMarkerWhoseTaskIsRecordedNeitherBlocksNorCounts) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const auto& mode : testing::hosted_paid_modes()) {
        SCOPED_TRACE(mode->name());
        testing::TempDir dir;
        const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
        const fs::path marker = *mode->marker(target);
        const fs::path record = mode->record(target);
        const auto call = [&] {
            return generation::generate_video_with(generation::VideoBackends::real(), mode->config(), "P", 5, target);
        };
        std::string marked;
        video_service_hooks().before_submit = [&](const fs::path& file) { marked = slurp(file); };
        ASSERT_NO_THROW(call());
        video_service_hooks().before_submit = {};
        ASSERT_NE(marked, "");
        ASSERT_FALSE(fs::exists(marker));

        // What the kill leaves: the record naming the task, nothing downloaded yet, and the marker.
        Json submitted = storage::read_json(record);
        for (const char* finished : {"state", "path", "size", "downloaded_size"}) submitted.erase(finished);
        storage::write_text(record, json::dump_line(submitted));
        storage::write_text(marker, marked);
        fs::remove(target);
        EXPECT_FALSE(is_open_payment_file(marker));
        EXPECT_TRUE(is_open_payment_file(record));

        std::string outcome = "ok";
        try {
            call();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, "ok");
        EXPECT_EQ(slurp(target), testing::tiny_mp4());
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(mode->creations(), 1);

        // The clip list says "completed": a marker beside the finished record goes with it.
        storage::write_text(marker, marked);
        EXPECT_FALSE(is_open_payment_file(marker));
        remove_finished_records(target);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(marker));

        // A marker left alone beside a completed clip is set aside, kept for the user.
        storage::write_text(marker, marked);
        remove_finished_records(target);
        EXPECT_FALSE(fs::exists(marker));
        std::vector<std::string> set_aside;
        for (const auto& e : fs::directory_iterator(target.parent_path() / UNCONFIRMED_SUBMITS_FOLDER))
            set_aside.push_back(slurp(e.path()));
        EXPECT_EQ(set_aside, std::vector<std::string>{marked});

        // The clip made anew (its file deleted, as a reset does): one new task, no block.
        fs::remove(target);
        EXPECT_NO_THROW(call());
        EXPECT_EQ(mode->creations(), 2);
    }
}

}  // namespace
}  // namespace vantoro::media::paid::reply_shapes
