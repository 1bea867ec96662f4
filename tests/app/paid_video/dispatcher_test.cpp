/*
 * Checks how generate_video_with picks a backend from the config's mode, which arguments it hands
 * on, and which failures it repeats, translates or lets through. The fake backends turn their
 * arguments into one line of text in a shared list, so a test compares a whole argument list with
 * one string and reads the number of attempts from the list's size. A fake clock around the tests
 * turns the waits between attempts into numbers that can be compared. The modes repeat a passing
 * failure up to three attempts with waits of 1 s and 2 s, except autodl_api, which is called once
 * even when it fails. Calls and waits pile up within a test, so the tests clear the list, use a
 * fresh one or measure from a remembered size.
 */
#include "app/json.h"
#include "app/generation/video.h"
#include "app/storage.h"
#include "app/autodl_api/settings.h"
#include "app/autodl_comfyui/workflow.h"
#include "app/zealman/panel.h"

#include "app/http/errors.h"
#include "app/process/runner.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;

// Fake backends that record the call as text and return a result, or throw
// what `fail` throws for the first `failures` calls.
struct Fakes {
    std::vector<std::string> calls;
    int failures = 0;
    // Left empty, nothing is thrown even when failures is above zero, since answer() tests both.
    std::function<void()> fail;

    // The call is recorded before the throw, so failed attempts count too and the task id is the
    // number of the attempt that succeeded. With failures = 2, calls 1 and 2 throw and the third
    // returns "t3".
    VideoResult answer(const std::string& call) {
        calls.push_back(call);
        if (static_cast<int>(calls.size()) <= failures && fail) fail();
        return Json{{"task_id", "t" + std::to_string(calls.size())}, {"path", "clip.mp4"}};
    }

    static std::string refs_text(const generation::ReferencePaths& refs) {
        std::string out = "[";
        for (const auto& r : refs) out += r + ";";
        return out + "]";
    }
    // Strings are written bare, so a JSON list of paths reads like the overload above; any other
    // element is dumped as JSON, which keeps a slot pair visible as [0, "a.png"].
    static std::string refs_text(const Json& refs) {
        std::string out = "[";
        for (const auto& r : refs) out += (r.is_string() ? r.get<std::string>() : json::dump_line(r)) + ";";
        return out + "]";
    }
    static std::string prev_text(const generation::OptionalPath& p) { return p ? p->string() : "none"; }
    // Runs the check it was given, so "go" proves that a working callback arrived, not just that
    // one was set; "nostop" means an empty one.
    static std::string stop_text(const CancelCheck& c) { return c ? (c() ? "stop" : "go") : "nostop"; }

    // The lambdas hold a pointer to this object, so it must stay in place and outlive the backends
    // it returns. Each text lists the arguments in the order of that backend's own parameters,
    // which is why the stop check stands at different positions in the expected strings.
    generation::VideoBackends backends() {
        generation::VideoBackends b;
        b.ark = [this](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                       const generation::ReferencePaths& r, const CancelCheck& s) {
            return answer("ark " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() + " " + refs_text(r) + " " + stop_text(s));
        };
        b.runninghub = [this](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                              const CancelCheck& s) {
            return answer("runninghub " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() + " " + stop_text(s));
        };
        b.minimax_h3 = [this](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                              const CancelCheck& s) {
            return answer("minimax_h3 " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() + " " + stop_text(s));
        };
        b.motion_comic = [this](const std::string& p, int d, const fs::path& t, const generation::ReferencePaths& r,
                                const Json& dialogue, std::pair<int, int> size) {
            return answer("motion_comic " + p + " " + std::to_string(d) + " " + t.string() + " " + refs_text(r) + " " +
                          json::dump_line(dialogue) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
        };
        // The inner lambda copies name, because the outer parameter is gone once with_previous
        // returns; the pointer stays valid since it refers to a string literal.
        auto with_previous = [this](const char* name) {
            return [this, name](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                                const CancelCheck& s, const generation::ReferencePaths& r,
                                const generation::OptionalPath& prev) {
                return answer(std::string(name) + " " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() + " " +
                              stop_text(s) + " " + refs_text(r) + " " + prev_text(prev));
            };
        };
        b.metaso_h3 = with_previous("metaso_h3");
        b.zzdh_h3 = with_previous("zzdh_h3");
        b.autodl_api = [this](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                              const Json& r, const generation::OptionalPath& prev, const CancelCheck& s,
                              const generation::ProgressCallback& progress) {
            // The progress callback is only tested for presence and never run; the word is missing
            // when none was passed.
            return answer("autodl_api " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() + " " +
                          refs_text(r) + " " + prev_text(prev) + " " + stop_text(s) + (progress ? " progress" : ""));
        };
        auto instance = [this](const char* name) {
            return [this, name](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                                const generation::ReferencePaths& r, const generation::OptionalPath& prev,
                                const CancelCheck& s) {
                return answer(std::string(name) + " " + c.mode + " " + p + " " + std::to_string(d) + " " + t.string() +
                              " " + refs_text(r) + " " + prev_text(prev) + " " + stop_text(s));
            };
        };
        b.autodl_comfyui = instance("autodl_comfyui");
        b.zealman = instance("zealman");
        return b;
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    // The fake clock keeps the waits of the whole test, so a case remembers the size beforehand
    // and looks only at what follows. The given size must not exceed the current one, or the range
    // is invalid.
    std::vector<double> sleeps_since(std::size_t before) const {
        const std::vector<double> all = fake->sleeps();
        return std::vector<double>(all.begin() + static_cast<long>(before), all.end());
    }

    // Passes a distinct value for every argument, so a swapped or dropped one changes the recorded
    // text. The stop check returns false, hence "go" in the expected strings.
    VideoResult call(const std::string& mode, const std::string& aspect = "9:16") {
        models::VideoConfig c;
        c.mode = mode;
        c.aspect_ratio = aspect;
        return generation::generate_video_with(backends, c, "P", 8, "c/E1.mp4", {"a.png", "b.png"},
                                               [] { return false; }, Json::array({{{"line", "你好"}}}),
                                               fs::path("c/E0.mp4"), [](const Json&) {});
    }

    testing::ScopedFakeClock fake;
    Fakes fakes;
    // Must stay declared after fakes: members are initialized in declaration order, and this
    // initializer calls into fakes and keeps pointers to it.
    generation::VideoBackends backends = fakes.backends();
};

TEST_F(DispatcherTest, EachModeGetsItsArguments) {
    // The first word names the backend that ran and the second the mode in the config it received,
    // so both the choice and the config are checked. motion_comic takes no config and shows the
    // mode once; its 540x960 comes from the default 9:16 aspect.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"ark", "ark ark P 8 c/E1.mp4 [a.png;b.png;] go"},
        {"runninghub", "runninghub runninghub P 8 c/E1.mp4 go"},
        {"minimax_h3", "minimax_h3 minimax_h3 P 8 c/E1.mp4 go"},
        {"metaso_h3", "metaso_h3 metaso_h3 P 8 c/E1.mp4 go [a.png;b.png;] c/E0.mp4"},
        {"zzdh_h3", "zzdh_h3 zzdh_h3 P 8 c/E1.mp4 go [a.png;b.png;] c/E0.mp4"},
        {"motion_comic", "motion_comic P 8 c/E1.mp4 [a.png;b.png;] [{\"line\": \"你好\"}] 540x960"},
        {"autodl_comfyui", "autodl_comfyui autodl_comfyui P 8 c/E1.mp4 [a.png;b.png;] c/E0.mp4 go"},
        {"zealman", "zealman zealman P 8 c/E1.mp4 [a.png;b.png;] c/E0.mp4 go"},
    };
    for (const auto& [mode, expected] : rows) {
        // Emptying the list restarts the numbering, so the result below is "t1" for each row.
        fakes.calls.clear();
        const VideoResult result = call(mode);
        ASSERT_EQ(fakes.calls.size(), 1u);
        EXPECT_EQ(fakes.calls[0], expected);
        EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"t1\", \"path\": \"clip.mp4\"}");  // unchanged
    }
    fakes.calls.clear();
    call("motion_comic", "16:9");
    EXPECT_NE(fakes.calls.at(0).find("960x540"), std::string::npos);
    EXPECT_TRUE(fake->sleeps().empty());
}

TEST_F(DispatcherTest, PassingFailuresAreRepeatedWithWaits) {
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"http", [] { throw http::HttpReadTimeout("读取超时"); }},
        {"status", [] { throw http::HttpStatusError(503, "", {}, "http://x/"); }},
        {"os", [] { throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "无法启动"); }},
        {"file", [] { throw fs::filesystem_error("读写失败", std::make_error_code(std::errc::permission_denied)); }},
        {"media", [] { throw MediaError("媒体失败"); }},
        {"parse", [] { json::parse("{"); }},
        {"value", [] { throw std::invalid_argument("格式异常"); }},
    };
    // Three scripted failures use up all the attempts: a wait of 1 s follows the first, 2 s the
    // second, and none the third, after which the last failure is reported as a MediaError.
    for (const auto& [name, fail] : kinds) {
        SCOPED_TRACE(name);
        Fakes f;
        f.failures = 3;
        f.fail = fail;
        const auto before = fake->sleeps().size();
        std::string last;
        try {
            // Thrown once outside the dispatcher to learn the text this failure should end up
            // with.
            fail();
        } catch (const std::exception& e) {
            last = vantoro::storage::failure_message(e);  // a file-system error in the user's words
        }
        try {
            models::VideoConfig c;
            c.mode = "ark";
            generation::generate_video_with(f.backends(), c, "P", 8, "c.mp4");
            ADD_FAILURE();
        } catch (const MediaError& e) {
            // The handler would also accept a derived type, so the exact type is compared: a
            // failure that ran out of attempts must not look like a stop or a pending task.
            EXPECT_EQ(typeid(e), typeid(MediaError));
            EXPECT_EQ(e.what(), last);
        }
        EXPECT_EQ(f.calls.size(), 3u);
        EXPECT_EQ(sleeps_since(before), (std::vector<double>{1.0, 2.0}));
    }
    const auto before = fake->sleeps().size();
    // Two failures, then the third result unchanged.
    fakes.failures = 2;
    fakes.fail = [] { throw http::HttpNotConnected("连接失败"); };
    EXPECT_EQ(call("ark")["task_id"], "t3");
    EXPECT_EQ(sleeps_since(before), (std::vector<double>{1.0, 2.0}));
}

TEST_F(DispatcherTest, StopsPendingAndUnconfirmedPassAtOnce) {
    // These must reach the caller with their own type after a single call. std::out_of_range is
    // among them, although std::invalid_argument, its sibling in the standard library, is repeated
    // in the test above.
    const std::vector<std::function<void()>> kinds = {
        [] { throw MediaCancelled("已停止"); },
        [] { throw MediaPending("等待中", "t9", "RUNNING", 125); },
        [] { throw MediaSubmissionUnconfirmed("未确认"); },
        [] { throw MediaPaidClipMissing("已付费的片段文件缺失"); },
        [] { throw process::TimedOut("ffmpeg", 30); },
        [] { throw std::out_of_range("缺少字段"); },
    };
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(i);
        fakes.calls.clear();
        // One failure is enough: if the dispatcher tried again, the second call would succeed and
        // the test would reach ADD_FAILURE with two calls recorded.
        fakes.failures = 1;
        fakes.fail = kinds[i];
        std::string expected_type;
        try {
            kinds[i]();
        } catch (const std::exception& e) {
            expected_type = typeid(e).name();
        }
        try {
            call("zzdh_h3");
            // MediaPending is caught ahead of std::exception to check that its task, status and
            // elapsed time survive; the general handler compares only the dynamic type.
            ADD_FAILURE();
        } catch (const MediaPending& e) {
            EXPECT_EQ(e.task_id, "t9");
            EXPECT_EQ(e.status, "RUNNING");
            EXPECT_EQ(e.elapsed_seconds, 125);
            EXPECT_EQ(typeid(e).name(), expected_type);
        } catch (const std::exception& e) {
            EXPECT_EQ(typeid(e).name(), expected_type);
        }
        EXPECT_EQ(fakes.calls.size(), 1u);
    }
    EXPECT_TRUE(fake->sleeps().empty());
}

TEST_F(DispatcherTest, UnknownModes) {
    // The mode is matched exactly, so a capital letter or a leading space makes it unknown.
    for (const char* mode : {"manifest", "Ark", " ark", ""}) {
        SCOPED_TRACE(mode);
        const auto before = fake->sleeps().size();
        try {
            call(mode);
            ADD_FAILURE();
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), "视频生成方式未配置");
        }
        // An unknown mode is treated like any other MediaError and goes through all three attempts
        // before it is reported.
        EXPECT_EQ(sleeps_since(before), (std::vector<double>{1.0, 2.0}));
    }
}

TEST_F(DispatcherTest, InstanceBackendsAreTranslated) {
    namespace acu = autodl_comfyui;
    struct Case {
        const char* mode;
        std::function<void()> fail;
        std::string kind;
        std::size_t calls;
    };
    // The last column is the number of backend calls: a plain error is repeated to three, while
    // the other kinds end after one, since their translated types are not repeated.
    const Case cases[] = {
        {"autodl_comfyui", [] { throw acu::ComfyWorkflowCancelled("停"); }, "cancelled", 1},
        {"autodl_comfyui", [] { throw acu::ComfyWorkflowPending("等", "p-1"); }, "pending", 1},
        {"autodl_comfyui", [] { throw acu::ComfyWorkflowUnconfirmed("未确认"); }, "unconfirmed", 1},
        {"autodl_comfyui", [] { throw acu::ComfyWorkflowError("坏"); }, "error", 3},
        {"zealman", [] { throw zealman::ZealmanCancelled("停"); }, "cancelled", 1},
        {"zealman", [] { throw zealman::ZealmanPending("等", "p-1"); }, "pending", 1},
        {"zealman", [] { throw zealman::ZealmanUnconfirmed("未确认"); }, "unconfirmed", 1},
        {"zealman", [] { throw zealman::ZealmanError("坏"); }, "error", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.kind);
        Fakes f;
        // More failures than the dispatcher has attempts, so the count that results is the
        // dispatcher's own limit and not the end of the script.
        f.failures = 5;
        f.fail = c.fail;
        models::VideoConfig config;
        config.mode = c.mode;
        std::string kind;
        try {
            generation::generate_video_with(f.backends(), config, "P", 8, "c.mp4");
        } catch (const MediaCancelled& e) {
            kind = "cancelled";
            EXPECT_STREQ(e.what(), "停");
        } catch (const MediaPending& e) {
            kind = "pending";
            EXPECT_EQ(e.task_id, "p-1");
        } catch (const MediaSubmissionUnconfirmed& e) {
            kind = "unconfirmed";
            // The MediaError handler comes last so that it cannot take a more specific type
            // derived from it. If nothing is thrown, kind stays empty and the comparison below
            // fails.
            EXPECT_STREQ(e.what(), "未确认");
        } catch (const MediaError& e) {
            kind = "error";
            EXPECT_STREQ(e.what(), "坏");
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(f.calls.size(), c.calls);
    }
}

TEST_F(DispatcherTest, HostedWorkflowsAreCalledOnceAndTranslated) {
    EXPECT_EQ(call("autodl_api")["task_id"], "t1");
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"autodl_api autodl_api P 8 c/E1.mp4 [a.png;b.png;] c/E0.mp4 go progress"}));

    // Slotted references reach the hosted workflows as pairs; other modes take their paths.
    const Json slotted = Json::array({Json::array({0, "a.png"}), Json::array({2, "b.png"})});
    // These calls append to the entry left by the first one, so they are found at positions 1 and
    // 2. They pass no previous clip, stop check or progress callback, hence "none nostop" without
    // "progress". The slots 0 and 2 leave a gap, which shows that the numbers are handed on as
    // given and not counted anew.
    for (const char* mode : {"autodl_api", "ark"}) {
        models::VideoConfig c;
        c.mode = mode;
        generation::generate_video_referenced_with(backends, c, "P", 8, "c/E1.mp4", slotted);
    }
    EXPECT_EQ(fakes.calls.at(1), "autodl_api autodl_api P 8 c/E1.mp4 [[0, \"a.png\"];[2, \"b.png\"];] none nostop");
    EXPECT_EQ(fakes.calls.at(2), "ark ark P 8 c/E1.mp4 [a.png;b.png;] nostop");
    fakes.calls.resize(1);

    struct Case {
        std::function<void()> fail;
        std::string kind;
    };
    // The workflow's own exceptions become the media types, while an HTTP failure keeps its type.
    // Neither is repeated here, although a MediaError or HttpNotConnected from the ark backend
    // would be.
    const Case cases[] = {
        {[] { throw autodl_api::AutoDLAPICancelled("停"); }, "cancelled"},
        {[] { throw autodl_api::AutoDLAPIPending("等", "t-9", "RUNNING", 125); }, "pending"},
        {[] { throw autodl_api::AutoDLAPIUnconfirmed("未确认"); }, "unconfirmed"},
        {[] { throw autodl_api::AutoDLAPIError("坏"); }, "error"},
        {[] { throw http::HttpNotConnected("连不上"); }, "http"},
    };
    for (const Case& c : cases) {
        Fakes f;
        f.failures = 5;
        f.fail = c.fail;
        generation::VideoBackends b = f.backends();
        models::VideoConfig config;
        config.mode = "autodl_api";
        const auto before = fake->sleeps().size();
        std::string kind;
        try {
            generation::generate_video_with(b, config, "P", 8, "c.mp4");
        } catch (const MediaCancelled&) {
            kind = "cancelled";
        } catch (const MediaPending& e) {
            kind = "pending";
            EXPECT_EQ(e.task_id, "t-9");
            EXPECT_EQ(e.status, "RUNNING");
            EXPECT_EQ(e.elapsed_seconds, 125);
            EXPECT_STREQ(e.what(), "等");
        } catch (const MediaSubmissionUnconfirmed&) {
            kind = "unconfirmed";
        } catch (const MediaError& e) {
            kind = "error";
            EXPECT_STREQ(e.what(), "坏");
        } catch (const http::HttpNotConnected&) {
            kind = "http";
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(f.calls.size(), 1u) << c.kind;
        // No new wait means that the failure left at once, without a pause before it was passed
        // on.
        EXPECT_EQ(fake->sleeps().size(), before);
    }
}

}  // namespace
}  // namespace vantoro::media
