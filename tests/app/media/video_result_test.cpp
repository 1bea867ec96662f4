/*
 * Pins two small contracts: each media error can be caught as MediaError with its message intact,
 * and make_video_result writes the keys of each mode in a fixed order. The results are compared as
 * dumped text, so a changed key order fails just as a changed value does. Path, task id and
 * address are the same for all modes, so the expected texts differ only in the keys a mode keeps
 * and the provider it writes.
 */
#include "app/media/video_result.h"

#include <gtest/gtest.h>

#include "app/media/errors.h"

namespace vantoro::media {
namespace {

TEST(MediaErrors, EveryMemberIsAMediaErrorAndPendingDefaults) {
    // Catches by base reference, so a type that stopped deriving from MediaError would escape the
    // lambda and end the test with its own exception.
    auto caught = [](auto thrower) {
        try {
            thrower();
        } catch (const MediaError& e) {
            return std::string(e.what());
        }
        return std::string("not caught");
    };
    EXPECT_EQ(caught([] { throw MediaError("a"); }), "a");
    EXPECT_EQ(caught([] { throw MediaPending("b"); }), "b");
    EXPECT_EQ(caught([] { throw MediaCancelled("c"); }), "c");
    EXPECT_EQ(caught([] { throw MediaSubmissionUnconfirmed("d"); }), "d");

    MediaPending pending("仍在生成");
    EXPECT_EQ(pending.task_id, "");
    EXPECT_EQ(pending.status, "");
    EXPECT_EQ(pending.elapsed_seconds, 0);
    MediaPending full("m", "t-1", "RUNNING", 1805);
    EXPECT_EQ(full.task_id, "t-1");
    EXPECT_EQ(full.status, "RUNNING");
    EXPECT_EQ(full.elapsed_seconds, 1805);
}

TEST(VideoResultKeys, EachModeSetsItsOwnKeysInOrder) {
    struct Case {
        std::string mode;
        std::string result;
    } cases[] = {
        {"autodl_api", R"({"task_id":"T","path":"/c.mp4","provider":"autodl_api"})"},
        {"ark", R"({"task_id":"T","url":"U","path":"/c.mp4"})"},
        {"runninghub", R"({"task_id":"T","url":"U","path":"/c.mp4"})"},
        {"autodl_comfyui", R"({"task_id":"T","path":"/c.mp4","provider":"autodl_comfyui"})"},
        {"zealman", R"({"task_id":"T","path":"/c.mp4","provider":"zealman"})"},
        {"motion_comic", R"({"path":"/c.mp4","provider":"local_motion_comic"})"},
        {"minimax_h3", R"({"task_id":"T","url":"U","path":"/c.mp4","provider":"minimax_h3"})"},
        {"metaso_h3", R"({"task_id":"T","url":"U","path":"/c.mp4","provider":"metaso_h3"})"},
        {"zzdh_h3", R"({"task_id":"T","path":"/c.mp4","provider":"zzdh_h3"})"},
        {"manifest", R"({"path":"/c.mp4"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_video_result(c.mode, "/c.mp4", "T", "U").dump(), c.result) << c.mode;
        // The manifest result holds one key, path, yet its key list is expected to be empty: the
        // bool subtracts 1, giving 1 - 1 = 0. For ark it is 3 - 0 = 3.
        EXPECT_EQ(video_result_keys(c.mode).size(), Json::parse(c.result).size() - (c.mode == "manifest")) << c.mode;
    }
    // The one mode whose provider differs from its own name. A mode that writes no provider reads
    // back as empty text.
    EXPECT_EQ(video_result_provider("motion_comic"), "local_motion_comic");
    EXPECT_EQ(video_result_provider("ark"), "");
}

}  // namespace
}  // namespace vantoro::media
