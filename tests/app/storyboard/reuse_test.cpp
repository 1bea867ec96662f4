// Reuse of a saved storyboard: episode, force, the edited-board shape, the bands and the report.
#include "app/storyboard/reuse.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard {
namespace {

// One temporary project with a pipeline on it. Boards are written straight to disk, so each get()
// judges what a previous run would have left behind.
struct Saved {
    vantoro::testing::TempDir project;
    std::unique_ptr<pipeline::Pipeline> p;
    Saved() {
        pipeline::ProjectConfig cfg;
        cfg.source_text = "原文";
        cfg.api.api_key = "sk-unused";
        p = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), project.path(), "full");
    }
    void put(long long episode, const Json& board) const { storage::write_json(storyboard_path(project.path(), episode), board); }
    // Null means the board is not reused. Without a script there is nothing to compare the board's
    // fingerprint with, so staleness is not judged.
    Json get(long long episode, const Json* script = nullptr, bool force = false) const {
        return _cached_storyboard(*p, episode, script, force);
    }
};

Json reuse_clip(int n, const Json& seconds = 13) {
    return {{"clip_id", "E03_C0" + std::to_string(n)}, {"duration_seconds", seconds},
            {"shots", {{{"shot_no", 1}, {"duration_seconds", 5}}}}};
}

// `episode` is a Json so that a test can store it as text, as in "3".
Json reuse_board(int clips, const Json& episode = 3) {
    Json b = {{"episode", episode}, {"clips", Json::array()}};
    for (int i = 1; i <= clips; ++i) b["clips"].push_back(reuse_clip(i));
    return b;
}

TEST(StoryboardReuse, EpisodeForceAndFile) {
    Saved s;
    EXPECT_TRUE(s.get(3).is_null());
    s.put(3, Json::array());
    EXPECT_TRUE(s.get(3).is_null());
    // An episode saved as the text "3" is accepted and comes back as an integer.
    s.put(3, reuse_board(4, "3"));
    Json back = s.get(3);
    ASSERT_TRUE(back.is_object());
    EXPECT_EQ(back["episode"], 3);
    EXPECT_TRUE(back["episode"].is_number_integer());
    EXPECT_TRUE(s.get(3, nullptr, true).is_null());
    vantoro::testing::write_file(storyboard_path(s.project.path(), 4), "{broken");
    // Force turns down a readable board quietly, but a file that cannot be parsed still throws, so
    // the file is read even when its board will not be used.
    EXPECT_ANY_THROW(s.get(4, nullptr, true));
}

TEST(StoryboardReuse, Bands) {
    struct Case {
        Json board;
        bool reused;
    };
    // Changes one field of a board with four clips, a count that is accepted, so a rejection can
    // only come from that field.
    auto with = [](int index, const char* key, const Json& value) {
        Json b = reuse_board(4);
        b["clips"][index][key] = value;
        return b;
    };
    Json blanks = reuse_board(4);
    // Without its blanks this id equals that of the first clip, so the board counts as having a
    // duplicate.
    blanks["clips"][1]["clip_id"] = " E03_C01 ";
    // Both bands include their ends: 4 to 12 clips, and 11.5 to 15.5 seconds for a clip.
    const Case cases[] = {
        {reuse_board(3), false},
        {reuse_board(4), true},
        {reuse_board(12), true},
        {reuse_board(13), false},
        {with(0, "duration_seconds", 11.5), true},
        {with(0, "duration_seconds", 15.5), true},
        {with(0, "duration_seconds", 11.4), false},
        {with(0, "duration_seconds", 15.6), false},
        {with(0, "duration_seconds", "13秒"), false},
        {with(0, "duration_seconds", nullptr), false},
        {with(0, "clip_id", 7), false},
        {with(0, "shots", Json::array()), false},
        {with(0, "shots", Json::array({1})), false},
        {blanks, false},
    };
    for (const auto& c : cases) {
        Saved s;
        s.put(3, c.board);
        EXPECT_EQ(!s.get(3).is_null(), c.reused) << c.board.dump();
    }
    Saved s;
    // Text that holds just a number is accepted despite the blanks and is returned as the number
    // 13.0, unlike "13秒" above.
    s.put(3, with(2, "duration_seconds", " 13 "));
    EXPECT_EQ(s.get(3)["clips"][2]["duration_seconds"], 13.0);
}

TEST(StoryboardReuse, EditedBoardsAreJudgedByShape) {
    // Twenty clips, 40 seconds, a numeric id, an empty shot list and a foreign fingerprint would
    // each rule out a generated board. With user_edited set it must come back unchanged, unless
    // force is given.
    Json edited = reuse_board(20);
    edited["user_edited"] = true;
    edited["clips"][0]["duration_seconds"] = 40;
    edited["clips"][1]["clip_id"] = 7;
    edited["clips"][2]["shots"] = Json::array();
    edited["source_script_sha256"] = std::string(64, 'a');
    {
        Saved s;
        s.put(3, edited);
        const Json script = {{"scenes", Json::array()}};
        EXPECT_EQ(s.get(3, &script), edited);
        EXPECT_TRUE(s.get(3, &script, true).is_null());
    }
    // Returns true when the changed board is refused. Each call works on its own copy of `edited`.
    auto broken = [&](const std::function<void(Json&)>& change) {
        Json b = edited;
        change(b);
        Saved s;
        s.put(3, b);
        return s.get(3).is_null();
    };
    // An edited board still needs at least one clip, a clip_id in it and a list for its shots.
    EXPECT_TRUE(broken([](Json& b) { b["clips"] = Json::array(); }));
    EXPECT_TRUE(broken([](Json& b) { b["clips"][0].erase("clip_id"); }));
    EXPECT_TRUE(broken([](Json& b) { b["clips"][0]["shots"] = "镜头"; }));
}

TEST(StoryboardReuse, StaleAgainstTheScript) {
    Saved s;
    const Json script = {{"episode", 3}, {"scenes", {{{"scene_id", "S1"}}}}};
    const Json other = {{"episode", 3}, {"scenes", {{{"scene_id", "S2"}}}}};
    Json b = reuse_board(4);
    // The fingerprint belongs to a script that differs in one scene id. The board is refused when
    // compared with `script` and reused when no script is passed.
    b["source_script_sha256"] = pipeline::_script_fingerprint(other);
    s.put(3, b);
    EXPECT_TRUE(s.get(3, &script).is_null());
    Json back = s.get(3);
    ASSERT_TRUE(back.is_object());
    EXPECT_NE(back, b);  // empty style fields filled in memory
    // Reading a board must not write it back: the file still equals what was saved.
    EXPECT_EQ(storage::read_json(storyboard_path(s.project.path(), 3)), b);
}

}  // namespace
}  // namespace vantoro::storyboard
