// A reply read by its bytes, in every paid mode and through the dispatcher
// with its retries: a creating reply in GBK that names no task is judged on
// its text (unconfirmed, one creating request over three calls, its Chinese
// quoted), and a byte sent right before the key (0xA0, which GB 18030 joins
// to the key's first letter) hides no piece of it from the redaction: not in
// a record, a submit marker, a message, status.json nor error.log.
#include "app/json.h"
#include "app/generation/video.h"
#include "app/pipeline/error_report.h"
#include "app/pipeline/job_registry.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"

#include <functional>

namespace vantoro::media::paid::reply_bytes {
namespace {

using testing::PaidMode;

bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// {"code": "成功", "msg": "已受理"} as a service writes it, UTF-8 or GBK.
struct Encoded {
    const char* name;
    std::string body;
};
const Encoded ACCEPTED[] = {
    {"UTF-8", R"({"code": "成功", "msg": "已受理"})"},
    {"GBK", "{\"code\": \"\xB3\xC9\xB9\xA6\", \"msg\": \"\xD2\xD1\xCA\xDC\xC0\xED\"}"},
};

// One call through the dispatcher: the text of its error and of every error
// it was raised from; nothing when it went through.
std::string failed_call(const PaidMode& mode, const fs::path& target, std::exception_ptr* failure = nullptr) {
    try {
        generation::generate_video_with(generation::VideoBackends::real(), mode.config(), "P", 5, target);
    } catch (const std::exception& e) {
        if (failure) *failure = std::current_exception();
        std::string text = e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            text += "\n" + std::string(inner.what());
        } catch (...) {
        }
        return text;
    }
    return {};
}

TEST(ReplyBytes, ACreatingReplyInGbkNamingNoTaskIsUnconfirmedInEveryMode) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const auto& mode : testing::every_paid_mode()) {
        for (const Encoded& encoded : ACCEPTED) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + encoded.name);
            testing::TempDir dir;
            const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
            const fs::path file = mode->marker(target).value_or(mode->record(target));
            const std::string create = mode->create_path();
            const std::size_t sent = mode->server().requests(create).size();
            mode->server().queue(create, StubReply::text(encoded.body, 200, "application/json"));
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE(run);
                const std::string message = failed_call(*mode, target);
                testing::expect_unconfirmed_way_out(message, file.filename().string());
                EXPECT_TRUE(text::is_valid_utf8(message)) << text::to_valid_utf8(message);
                EXPECT_TRUE(holds(message, "已受理")) << text::to_valid_utf8(message);
            }
            EXPECT_EQ(mode->server().requests(create).size(), sent + 1);
            const std::string kept = storage::read_json(file).value("reply", "");
            EXPECT_TRUE(holds(kept, "已受理")) << kept;
        }
    }
}

// ---- a byte before the key -------------------------------------------------

// The mode's key: the one it is configured with, else (a mode that sends
// none) one this process holds, as the credential store remembers it.
constexpr const char* HELD_KEY = "Lk4vHeldPanelSecret9q";
std::string key_of(const PaidMode& mode) {
    const std::string configured = mode.config().api_key;
    return configured.empty() ? HELD_KEY : configured;
}

// The pieces of `key` that must appear nowhere: the key, the key without its
// first letter (what 0xA0 leaves of it once decoded), every 8 letters in a row.
std::vector<std::string> pieces(const std::string& key) {
    std::vector<std::string> out{key, key.substr(1)};
    for (std::size_t at = 0; at + 8 <= key.size(); ++at) out.push_back(key.substr(at, 8));
    return out;
}

void expect_no_piece(const std::string& key, const std::string& message, const fs::path& folder) {
    for (const std::string& piece : pieces(key)) {
        EXPECT_FALSE(holds(message, piece)) << piece << " in " << text::to_valid_utf8(message);
        EXPECT_EQ(files_holding(folder, piece), std::vector<std::string>{}) << piece;
    }
}

// What a run stores of the failure: the job's message in status.json, and error.log.
void store_as_a_run_does(const std::exception_ptr& failure, const fs::path& project) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        try {
            const auto job = pipeline::REGISTRY.create();
            pipeline::REGISTRY.update(job.id, {{"message", std::string(e.what())}});
            storage::write_json(project / "status.json", pipeline::REGISTRY.get(job.id).to_json());
            storage::write_text(project / "error.log", pipeline::failure_report(e, {"视频生成"}, {}));
        } catch (const std::exception& unwritable) {
            ADD_FAILURE() << "the failure could not be stored: " << text::to_valid_utf8(unwritable.what());
        }
    }
}

// A reply whose bytes put 0xA0 right before the key, where the key stands.
struct Hidden {
    const char* name;
    int status;
    bool json;
};
const Hidden HIDDEN[] = {
    {"2xx naming no task", 200, true},
    {"refusal", 400, true},
    {"5xx page", 502, false},
};

std::string hidden_body(const Hidden& row, const std::string& key) {
    const std::string echoed = "\xA0" + key;
    if (!row.json) return "<html>bad gateway, key " + echoed + " refused</html>";
    return "{\"code\": \"denied\", \"message\": \"" + echoed + "\", \"msg\": \"" + echoed + "\"}";
}

TEST(ReplyBytes, AByteBeforeTheKeyOnTheCreatingPathHidesNoPieceOfItInEveryMode) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const auto& mode : testing::every_paid_mode()) {
        const std::string key = key_of(*mode);
        for (const Hidden& row : HIDDEN) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + row.name);
            redaction::forget_keys_for_tests();
            redaction::remember_key(HELD_KEY);
            testing::TempDir dir;
            const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
            // Every attempt of the dispatcher is answered so.
            for (int attempt = 0; attempt < 3; ++attempt)
                mode->server().queue(mode->create_path(),
                                     StubReply::text(hidden_body(row, key), row.status,
                                                     row.json ? "application/json" : "text/html"));
            std::exception_ptr failure;
            const std::string message = failed_call(*mode, target, &failure);
            EXPECT_NE(message, "");
            EXPECT_TRUE(text::is_valid_utf8(message)) << text::to_valid_utf8(message);
            store_as_a_run_does(failure, dir.path());
            expect_no_piece(key, message, dir.path());
        }
    }
    redaction::forget_keys_for_tests();
}

TEST(ReplyBytes, AByteBeforeTheKeyOnTheStatusPathHidesNoPieceOfItInEveryMode) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const auto& mode : testing::every_paid_mode()) {
        const std::string key = key_of(*mode);
        const std::string echoed = "\xA0" + key;
        // What the service answers about a task.
        const std::vector<std::pair<const char*, std::function<StubReply(const std::string&)>>> answers = {
            {"task failed", [&](const std::string& task) { return mode->failed(task, "reason " + echoed); }},
            {"refused query",
             [&](const std::string&) {
                 return StubReply::text("{\"error\": \"" + echoed + "\"}", 403, "application/json");
             }},
            {"error page",
             [&](const std::string&) { return StubReply::text("<html>" + echoed + "</html>", 500, "text/html"); }},
        };
        for (const auto& [name, answer] : answers) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + name);
            redaction::forget_keys_for_tests();
            redaction::remember_key(HELD_KEY);
            testing::TempDir dir;
            const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
            // Every task the dispatcher buys answers so.
            const int bought = mode->creations();
            for (int n = 1; n <= 3; ++n) {
                const std::string task = mode->task(bought + n);
                mode->script(task, {answer(task)});
            }
            std::exception_ptr failure;
            const std::string message = failed_call(*mode, target, &failure);
            EXPECT_GT(mode->creations(), bought);
            EXPECT_NE(message, "");
            EXPECT_TRUE(text::is_valid_utf8(message)) << text::to_valid_utf8(message);
            store_as_a_run_does(failure, dir.path());
            expect_no_piece(key, message, dir.path());
        }
    }
    redaction::forget_keys_for_tests();
}

}  // namespace
}  // namespace vantoro::media::paid::reply_bytes
