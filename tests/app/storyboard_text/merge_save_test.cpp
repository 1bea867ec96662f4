// Merging edited storyboard text back into the board, and saving the result.
#include "app/json.h"
#include "app/storyboard_text/storyboard_text.h"

#include "app/storyboard_text/board_index.h"

#include "app/project_folders.h"
#include "app/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vantoro::storyboard_text {
namespace {

namespace fs = std::filesystem;

// Builds one clip with stored fields on both sides of the text form. The tests expect
// `video_prompt`, `continuity_out`, `camera`, `line_id` and `delivery` to survive a merge without
// being typed in the text. Their values contain the clip id, so a value paired with the wrong clip
// shows up at once. The id has a fixed `0` before the number, so `n` must stay a single digit.
Json clip(int n, int seconds, const std::string& scene) {
    const std::string id = "E05_C0" + std::to_string(n);
    return {{"clip_id", id},
            {"scene", scene},
            {"duration_seconds", seconds},
            {"characters", {"甲"}},
            {"props", Json::array()},
            {"spatial_anchor", ""},
            {"dramatic_purpose", "目的"},
            {"video_prompt", "prompt " + id},
            {"continuity_out", "cont " + id},
            {"shots",
             {{{"shot_no", 1}, {"duration_seconds", 5}, {"framing", "中景"}, {"camera", "cam " + id + "-1"},
               {"composition", "c"}, {"action", "a"}, {"movement", "m"}, {"transition", "切"}},
              {{"shot_no", 2}, {"duration_seconds", 4}, {"framing", "近景"}, {"camera", "cam " + id + "-2"},
               {"composition", "c"}, {"action", "a"}, {"movement", "m"}, {"transition", "切"}}}},
            {"dialogue",
             {{{"line_id", id + "-L1"}, {"speaker", "甲"}, {"start_second", 0.5}, {"end_second", 2},
               {"line", "第一句" + std::to_string(n)}, {"delivery", "d1"}, {"shot_no", 1}},
              {{"line_id", id + "-L2"}, {"speaker", "乙"}, {"start_second", 3}, {"end_second", 4.5},
               {"line", "第二句" + std::to_string(n)}, {"delivery", "d2"}, {"shot_no", 2}}}},
            {"sound", {"风声"}}};
}

// The stored total of 40 differs on purpose from the clips' sum, 15 + 15 + 12 = 42. A result of 40
// therefore shows that the total was left alone, and 42 that it was summed again.
Json board3() {
    return {{"episode", 5}, {"title", "旧案"}, {"plan_format", 2}, {"duration_seconds", 40},
            {"clips", {clip(1, 15, "客厅"), clip(2, 15, "走廊"), clip(3, 12, "院子")}}};
}

// Changes just the first match, which for text shared by the clips lies in the first clip. A
// missing `from` is reported as a test failure and the text comes back unchanged; without that
// check a test could pass on an edit that was not made.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The text of the block whose header names clip `n` (header included, up to the next block).
std::string block_of(const std::string& text, int n) {
    // The block number must be a single digit, like the ids from `clip`. If no such block exists,
    // `start` is `npos` and `substr` throws `std::out_of_range`. The blank line after the block is
    // not part of the result, so callers add "\n\n" when they join blocks.
    const std::string head = "###【第5集-0" + std::to_string(n);
    auto start = text.find(head);
    auto next = text.find("\n\n###【", start);
    return text.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

TEST(StoryboardMerge, UnchangedTextAndTrivialEdits) {
    const Json board = board3();
    const std::string text = render(board);
    // Text identical to the rendering returns the board as it was: no `user_edited` mark, and the
    // total stays 40.
    EXPECT_EQ(apply_edits(board, text), board);

    // One extra newline already counts as an edit, so the mark is set and the total is summed
    // again to 42, although no field has changed.
    Json trailing = apply_edits(board, text + "\n");
    EXPECT_EQ(trailing["user_edited"], true);
    EXPECT_EQ(trailing["duration_seconds"], 42);
    Json expected = board;
    expected["user_edited"] = true;
    expected["duration_seconds"] = 42;
    EXPECT_EQ(trailing, expected);  // every field reads back as stored
    EXPECT_EQ(board, board3());

    // With no blocks left there is nothing to sum, so the total stays 40 instead of dropping to 0.
    // The episode also stays 5 when the text has no title line.
    Json empty = apply_edits(board, "");
    EXPECT_EQ(empty["clips"], Json::array());
    EXPECT_EQ(empty["user_edited"], true);
    EXPECT_EQ(empty["episode"], 5);
    EXPECT_EQ(empty["duration_seconds"], 40);
}

TEST(StoryboardMerge, DeletedMovedAndAddedBlocksKeepTheirOwnIds) {
    const Json board = board3();
    const std::string text = render(board);
    // The title line alone, without the blank line after it, so that the tests below can put
    // blocks behind it in any order.
    const std::string head = text.substr(0, text.find("\n\n###【"));

    // second of three deleted: the third keeps its own hidden fields
    Json two = apply_edits(board, head + "\n\n" + block_of(text, 1) + "\n\n" + block_of(text, 3));
    ASSERT_EQ(two["clips"].size(), 2u);
    EXPECT_EQ(two["clips"][0]["clip_id"], "E05_C01");
    EXPECT_EQ(two["clips"][1]["clip_id"], "E05_C03");
    EXPECT_EQ(two["clips"][1]["video_prompt"], "prompt E05_C03");
    EXPECT_EQ(two["clips"][1]["scene"], "院子");
    // The remaining clips last 15 and 12 seconds, so the total is 27.
    EXPECT_EQ(two["duration_seconds"], 27);

    // moved blocks keep their clips
    Json moved = apply_edits(board, head + "\n\n" + block_of(text, 3) + "\n\n" + block_of(text, 1) + "\n\n" +
                                        block_of(text, 2));
    // The moved blocks still carry 03, 01 and 02 in their headers. The pairing has to follow those
    // numbers and not the position in the text, or the first clip would get the hidden fields of
    // E05_C01.
    EXPECT_EQ(moved["clips"][0]["continuity_out"], "cont E05_C03");
    EXPECT_EQ(moved["clips"][1]["continuity_out"], "cont E05_C01");

    // a fourth block is a new clip with only the fields its text gives
    const std::string added = text + "\n\n###【第5集-04｜码头】\n时长：约15秒\n镜头1：3秒｜远景\n画面内容：船\n台词：\n"
                                     "  @丙（待配时-待配时秒）：来了";
    Json four = apply_edits(board, added);
    ASSERT_EQ(four["clips"].size(), 4u);
    const Json& fresh = four["clips"][3];
    EXPECT_EQ(fresh["clip_id"], "E05_C04");
    EXPECT_EQ(fresh["scene"], "码头");
    // The duration 约15 cannot be read as a number and is stored as text without its 秒.
    EXPECT_EQ(fresh["duration_seconds"], "约15");
    EXPECT_FALSE(fresh.contains("video_prompt"));
    EXPECT_EQ(fresh["shots"], Json::parse(R"([{"duration_seconds": 3, "framing": "远景", "composition": "船", "shot_no": 1}])"));
    // A new line has no stored entry to borrow seconds from, so the placeholders become "?". It
    // also gets an empty `delivery` and no `line_id`.
    EXPECT_EQ(fresh["dialogue"], Json::parse(R"([{"speaker": "丙", "start_second": "?", "end_second": "?", "line": "来了", "delivery": ""}])"));
    EXPECT_EQ(four["duration_seconds"], 40);  // a text duration stops the sum

    // a copied block whose number is taken gets a new, unused id
    Json copied = apply_edits(board, text + "\n\n" + block_of(text, 2));
    EXPECT_EQ(copied["clips"][3]["clip_id"], "E05_C04");
    // Now the third clip holds E05_C04 and the second has no id at all. The second gets E05_C02,
    // which is free. The added fourth block cannot take E05_C04, so it becomes E05_C05; the 09 in
    // its header does not become its id.
    Json renumbered = board;
    renumbered["clips"][2]["clip_id"] = "E05_C04";
    renumbered["clips"][1].erase("clip_id");
    Json dup = apply_edits(renumbered, render(renumbered) + "\n\n###【第5集-09｜新】");
    std::set<std::string> ids;
    for (const auto& c : dup["clips"]) ids.insert(c["clip_id"].get<std::string>());
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(dup["clips"][1]["clip_id"], "E05_C02");
    EXPECT_EQ(dup["clips"][3]["clip_id"], "E05_C05");
}

TEST(StoryboardMerge, ShotsAndDialoguePairing) {
    const Json board = board3();
    const std::string text = render(board);

    // swapped shots keep their hidden camera; swapped lines keep their ids
    std::string swapped = replace(text, "镜头1：5秒｜中景", "镜头X");
    swapped = replace(swapped, "镜头2：4秒｜近景", "镜头1：5秒｜中景");
    swapped = replace(swapped, "镜头X", "镜头2：4秒｜近景");
    swapped = replace(swapped, "  @甲（0.5-2秒）：第一句1\n  @乙（3-4.5秒）：第二句1",
                      "  @乙（3-4.5秒）：第二句1\n  @甲（0.5-2秒）：第一句1");
    Json merged = apply_edits(board, swapped);
    const Json& c1 = merged["clips"][0];
    // The order comes from the text, while the hidden camera follows the shot number: the line for
    // shot 2 now stands first and brings camera "-2" with it.
    EXPECT_EQ(c1["shots"][0]["camera"], "cam E05_C01-2");
    EXPECT_EQ(c1["shots"][1]["camera"], "cam E05_C01-1");
    EXPECT_EQ(c1["dialogue"][0]["line_id"], "E05_C01-L2");
    EXPECT_EQ(c1["dialogue"][0]["delivery"], "d2");
    EXPECT_EQ(c1["dialogue"][1]["line_id"], "E05_C01-L1");

    // an edited line takes the leftover entry; placeholders keep paired seconds
    std::string edited = replace(text, "  @乙（3-4.5秒）：第二句1", "  @乙（待配时-待配时秒）：改过的");
    edited = replace(edited, "  @甲（0.5-2秒）：第一句1", "  @甲（1.5-3秒）：第一句1");
    Json e = apply_edits(board, edited);
    EXPECT_EQ(e["clips"][0]["dialogue"][1]["line_id"], "E05_C01-L2");
    // The stored 3 and 4.5 replace the placeholders, whereas the numbers typed for 甲, 1.5 and 3,
    // replace the stored 0.5 and 2.
    EXPECT_EQ(e["clips"][0]["dialogue"][1]["start_second"], 3);
    EXPECT_EQ(e["clips"][0]["dialogue"][1]["end_second"], 4.5);
    EXPECT_EQ(e["clips"][0]["dialogue"][0]["start_second"], 1.5);
    EXPECT_EQ(e["clips"][0]["dialogue"][0]["end_second"], 3);

    // a block without shot lines keeps its shots; "台词：无" clears the lines
    std::string stripped = text;
    // Just the two shot header lines go; the description lines below them stay in the text. The
    // stored shots are still expected back whole, including their cameras.
    for (const char* line : {"镜头1：5秒｜中景\n", "镜头2：4秒｜近景\n"}) stripped = replace(stripped, line, "");
    stripped = replace(stripped, "台词：\n  @甲（0.5-2秒）：第一句1\n  @乙（3-4.5秒）：第二句1", "台词：无");
    Json s = apply_edits(board, stripped);
    EXPECT_EQ(s["clips"][0]["shots"], board["clips"][0]["shots"]);
    EXPECT_EQ(s["clips"][0]["dialogue"], Json::array());
}

TEST(StoryboardMerge, FieldLines) {
    const Json board = board3();
    const std::string text = render(board);
    struct Case {
        std::string from, to, key;
        Json expected;
    };
    // Each case makes one edit in the first clip and checks one key. An empty 时长 or 场景 leaves the
    // value as it was, but an empty 人物 clears the list. 无 alone means none, while @无 is a prop
    // with that name. Full-width １８ is read as 18 and the doubled 秒 is dropped. A field line that
    // starts with a blank is not read as a field, and a new name in the header does not change the
    // scene while the 场景 line still says 客厅.
    const Case cases[] = {
        {"时长：15秒", "时长：12.5秒", "duration_seconds", 12.5},
        {"时长：15秒", "时长：", "duration_seconds", 15},
        {"时长：15秒", "时长：１８秒秒", "duration_seconds", 18},
        {"物品：无", "物品：@无", "props", Json({"无"})},
        {"音效：风声", "音效：雨声、雷声，风声", "sound", Json({"雨声", "雷声", "风声"})},
        {"音效：风声", "音效：无", "sound", Json::array()},
        {"人物：@甲", "人物：", "characters", Json::array()},
        {"场景：客厅", " 场景：别处", "scene", "客厅"},
        {"###【第5集-01｜客厅】", "###【第5集-01｜改名】", "scene", "客厅"},
        {"场景：客厅", "场景：", "scene", "客厅"},
        {"空间：", "空间：门在左", "spatial_anchor", "门在左"},
    };
    for (const auto& c : cases) {
        Json merged = apply_edits(board, replace(text, c.from, c.to));
        EXPECT_EQ(merged["clips"][0][c.key], c.expected) << c.to;
    }
    // Unlike field lines and block headers, a shot line may be indented. Its 约3 is kept as text in
    // place of the stored number 4.
    Json shot = apply_edits(board, replace(text, "镜头2：4秒｜近景", "  镜头2：约3秒｜特写"));
    EXPECT_EQ(shot["clips"][0]["shots"][1]["duration_seconds"], "约3");
    EXPECT_EQ(shot["clips"][0]["shots"][1]["framing"], "特写");

    // a header line with a leading blank joins the previous block
    Json joined = apply_edits(board, replace(text, "###【第5集-02｜走廊】", " ###【第5集-02｜走廊】"));
    EXPECT_EQ(joined["clips"].size(), 2u);

    // The new title line has no title, so the title becomes empty instead of keeping 旧案. The added
    // clip's id is built from the new episode, 6, and not from the stored 5.
    Json renamed = apply_edits(board, replace(text, "第 5 集  旧案", "第 6 集") + "\n\n###【第6集-04｜新】");
    EXPECT_EQ(renamed["episode"], 6);
    EXPECT_EQ(renamed["title"], "");
    EXPECT_EQ(renamed["clips"][3]["clip_id"], "E06_C04");

    // 五 is not accepted as an episode number. The merge refuses such a title line when clip blocks
    // follow, but accepts it when the text has none.
    EXPECT_THROW(apply_edits(board, replace(text, "第 5 集", "第 五 集")), std::invalid_argument);
    EXPECT_NO_THROW(apply_edits(board, "第 五 集  无片段"));
    EXPECT_EQ(board, board3());
}

// ---- save ----------------------------------------------------------------

struct Project {
    fs::path root;
    Project() {
        // The process id and the test name keep test programs running side by side out of each
        // other's folders. `current_test_info()` is null outside a running test, so a `Project`
        // has to be created inside a test body.
        root = fs::temp_directory_path() /
               ("sb_text_save_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same name may have left. The index file is not
        // created here; a test that needs one writes it itself.
        fs::remove_all(root);
        fs::create_directories(root / "05_storyboards");
    }
    ~Project() { fs::remove_all(root); }
    fs::path index() const { return root / "05_storyboards_index.json"; }
    fs::path board_path(int n) const {
        // The number is padded to three digits, so episode 3 gives episode_003.json. The episode
        // guard compares a board with this number.
        char name[32];
        std::snprintf(name, sizeof name, "episode_%03d.json", n);
        return root / "05_storyboards" / name;
    }
    // Binary mode puts the bytes on disk exactly as given, including broken UTF-8. The stream is a
    // temporary and closes at the end of the statement, so the file is complete before the next
    // call reads it.
    void put_index(const std::string& text) const { std::ofstream(index(), std::ios::binary) << text; }
    std::string read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST(StoryboardSave, IndexUpdates) {
    struct Case {
        std::string index;
        Json board;
        std::string expected;  // index after the save, one-line JSON
    };
    // 3, 3.0, "3" and " 3 " count as the same episode, and the new board replaces the whole old
    // element, so `old` disappears. Of two elements for episode 3, the first is replaced and the
    // second stays. Elements without a usable episode, such as 7 or "x", move ahead of episode 1
    // in their old order. 2.9 does not match episode 2 but sorts level with it, so it keeps its
    // earlier place. Two boards that both lack an episode match each other.
    const Case cases[] = {
        {"[]", {{"episode", 3}}, R"([{"episode": 3}])"},
        {"null", {{"episode", 3}}, R"([{"episode": 3}])"},
        {"{}", {{"episode", 3}}, R"([{"episode": 3}])"},
        {R"([{"episode": 1}, {"episode": 2}, {"episode": 4}])", {{"episode", 3}},
         R"([{"episode": 1}, {"episode": 2}, {"episode": 3}, {"episode": 4}])"},
        {R"([{"episode": "3", "old": 1}])", {{"episode", 3}, {"new", 1}}, R"([{"episode": 3, "new": 1}])"},
        {R"([{"episode": 3.0, "old": 1}])", {{"episode", 3}, {"new", 1}}, R"([{"episode": 3, "new": 1}])"},
        {R"([{"episode": 3, "old": 1}])", {{"episode", "3"}, {"new", 1}}, R"([{"episode": "3", "new": 1}])"},
        {R"([{"episode": 3, "old": 1}])", {{"episode", " 3 "}, {"new", 1}}, R"([{"episode": " 3 ", "new": 1}])"},
        {R"([{"episode": 3, "a": 1}, {"episode": 3, "b": 1}])", {{"episode", 3}},
         R"([{"episode": 3}, {"episode": 3, "b": 1}])"},
        {R"([{"episode": 2}, 7, {"episode": "7.5"}, {"episode": "x"}])", {{"episode", 1}},
         R"([7, {"episode": "7.5"}, {"episode": "x"}, {"episode": 1}, {"episode": 2}])"},
        {R"([{"episode": true}, {"episode": " -2 "}, {"episode": 2.9}])", {{"episode", 2}},
         R"([{"episode": " -2 "}, {"episode": true}, {"episode": 2.9}, {"episode": 2}])"},
        {R"([{"title": "none"}])", {{"title", "x"}}, R"([{"title": "x"}])"},
    };
    for (const auto& c : cases) {
        Project p;
        p.put_index(c.index);
        // board.json carries no episode number, so boards with a text episode or none at all can
        // be saved here without meeting the episode guard.
        save_board(p.root, p.root / "05_storyboards" / "board.json", c.board);
        // A save may leave its index update pending, so the tests flush before they read the
        // index.
        flush_board_index(p.root);
        // Compared as text because JSON equality treats 3 and 3.0 as equal, and the form in which
        // the episode is stored matters here.
        EXPECT_EQ(json::dump_line(storage::read_json(p.index())), c.expected) << c.index;
        EXPECT_EQ(storage::read_json(p.root / "05_storyboards" / "board.json"), c.board);
    }
}

TEST(StoryboardSave, IndexLeftAloneAndEpisodeGuard) {
    Project p;
    const Json board = {{"episode", 3}, {"title", "标题"}};
    save_board(p.root, p.board_path(3), board);
    flush_board_index(p.root);
    // Saving a board does not create an index where there was none.
    EXPECT_FALSE(fs::exists(p.index()));
    // Pins the file format: two-space indent, Chinese text unescaped, no newline at the end.
    EXPECT_EQ(p.read(p.board_path(3)), "{\n  \"episode\": 3,\n  \"title\": \"标题\"\n}");

    // A non-empty object, cut-off JSON and invalid UTF-8 cannot be updated as a list. The save
    // must still succeed and leave these bytes as they are.
    for (const char* kept : {R"({"episode": 1})", "[1,", "\xff[]"}) {
        p.put_index(kept);
        EXPECT_NO_THROW(save_board(p.root, p.board_path(3), board));
        flush_board_index(p.root);
        EXPECT_EQ(p.read(p.index()), kept);
    }

    // the episode of a board must match its episode file
    p.put_index("[]");
    for (const Json& ok : {Json(3), Json(3.0), Json("3"), Json(" 3 ")}) {
        Json b = {{"episode", ok}};
        EXPECT_NO_THROW(save_board(p.root, p.board_path(3), b)) << ok.dump();
    }
    // Brings the updates of the accepted saves to disk first. Otherwise they could land after the
    // copies below are taken and look like a change made by a refused save.
    flush_board_index(p.root);
    const std::string before_board = p.read(p.board_path(3));
    const std::string before_index = p.read(p.index());
    for (const Json& bad : {Json(6), Json(3.5), Json("三"), Json()}) {
        Json b = {{"episode", bad}};
        try {
            save_board(p.root, p.board_path(3), b);
            ADD_FAILURE() << bad.dump();
        } catch (const std::invalid_argument& e) {
            // The message has to name the episode of the file, 3, whichever value the board holds.
            EXPECT_NE(std::string(e.what()).find("第 3 集"), std::string::npos);
        }
    }
    // Flushing again brings out any index update that a refused save might have left pending.
    flush_board_index(p.root);
    EXPECT_EQ(p.read(p.board_path(3)), before_board);
    EXPECT_EQ(p.read(p.index()), before_index);
}

TEST(StoryboardSave, RenderEditMergeSave) {
    Project p;
    const Json board = board3();
    storage::write_json(p.index(), Json::array({{{"episode", 4}}, board, {{"episode", 6}}}));
    storage::write_json(p.board_path(5), board);

    const Json assets = load_assets(p.root);
    // Only the third clip lasts 12 seconds, so the first match is the right one. Rendering and
    // merging get the same assets, so the names are read against the library they were written
    // with.
    const std::string edited = replace(render(board, assets), "时长：12秒", "时长：13秒");
    const Json merged = apply_edits(board, edited, assets);
    save_board(p.root, p.board_path(5), merged);
    flush_board_index(p.root);

    Json expected = board;
    expected["clips"][2]["duration_seconds"] = 13;
    // 15 + 15 + 13 = 43; the stored 40 plays no part in the new total.
    expected["duration_seconds"] = 43;
    expected["user_edited"] = true;
    EXPECT_EQ(p.read(p.board_path(5)), json::dump(expected));
    EXPECT_EQ(p.read(p.index()), json::dump(Json::array({{{"episode", 4}}, expected, {{"episode", 6}}})));
}

TEST(StoryboardSave, ConcurrentIndexWriterLosesNothing) {
    Project p;
    storage::write_json(p.index(), Json::array());
    constexpr int rounds = 40;
    // A second writer of the index changes its own element under the storage
    // lock, as the step and the review do.
    std::thread reviewer([&] {
        for (int i = 0; i < rounds; ++i) {
            // The lock covers reading, changing and writing as one step. If it were released in
            // between, an index update from a save could be overwritten with the older copy read
            // here.
            std::lock_guard<std::recursive_mutex> guard(storage::lock());
            Json index = storage::read_json(p.index(), Json::array());
            bool found = false;
            for (auto& e : index) {
                // Episode 100 lies above the saved episodes 1 to 40, so this element does not
                // clash with a board and sorts last, at position 40.
                if (e["episode"] == 100) {
                    e["review"] = i;
                    found = true;
                }
            }
            if (!found) index.push_back({{"episode", 100}, {"review", i}});
            storage::write_json(p.index(), index);
        }
    });
    for (int i = 1; i <= rounds; ++i) save_board(p.root, p.board_path(i), {{"episode", i}});
    // The other writer must have finished before the last flush, so that the index checked below
    // has nothing still to come.
    reviewer.join();
    flush_board_index(p.root);
    Json index = storage::read_json(p.index());
    ASSERT_EQ(index.size(), static_cast<std::size_t>(rounds + 1));
    for (int i = 0; i < rounds; ++i) EXPECT_EQ(index[i]["episode"], i + 1);
    // The last value written is 39. A lower one would mean that a save put back an older copy of
    // this element.
    EXPECT_EQ(index[rounds]["review"], rounds - 1);
}

// Two savers of one project's boards while the project folder is deleted
// under them, round after round: whichever step of a save meets the deletion
// (the board's folder, the temporary file, the rename), the save says that the
// project folder is gone, never a raw file-system error.
TEST(StoryboardSave, SavesIntoAProjectBeingDeletedSayItsFolderIsGone) {
    const fs::path project = fs::temp_directory_path() / ("sb_text_gone_" + std::to_string(::getpid()));
    fs::remove_all(project);
    storage::note_project_folder(project);
    std::atomic<bool> stop{false};
    std::atomic<long> saved{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    // Both savers append to the list while the main thread polls its size, so even reading the
    // size needs the lock.
    const auto failure_count = [&] {
        std::lock_guard<std::mutex> guard(failures_lock);
        return failures.size();
    };
    // Each saver writes its own episode file, so the two share the project folder but not a target
    // file. Exceptions are caught inside the loop, because one that left the thread function would
    // end the whole program.
    const auto saver = [&](int episode) {
        char name[32];
        std::snprintf(name, sizeof name, "episode_%03d.json", episode);
        while (!stop) {
            try {
                save_board(project, project / "05_storyboards" / name, {{"episode", episode}, {"clips", Json::array()}});
                ++saved;
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(failures_lock);
                failures.emplace_back(e.what());
            }
        }
    };
    fs::create_directories(project / "05_storyboards");
    std::thread first(saver, 1), second(saver, 2);
    for (int round = 0; round < 40; ++round) {
        fs::create_directories(project / "05_storyboards");
        // Waiting for six more successful saves makes sure that the savers are at work when the
        // deletion starts.
        const long before = saved;
        while (saved < before + 6) std::this_thread::yield();
        // A saver may make the board folder again while the deletion runs:
        // deleted until the project folder is gone.
        std::error_code ec;
        while (fs::exists(project)) fs::remove_all(project, ec);
        // Counted after the folder is gone. Four more failures must follow before the next round
        // makes the folder again, so 40 rounds collect at least 160 messages.
        const std::size_t seen = failure_count();
        while (failure_count() < seen + 4) std::this_thread::yield();
    }
    stop = true;
    first.join();
    second.join();
    // Both savers have ended, so no new index update can arrive. The pending ones are dropped
    // before the flush, which must not bring the deleted folder back.
    drop_board_index_updates(project);
    flush_board_index(project);
    EXPECT_FALSE(fs::exists(project));
    std::lock_guard<std::mutex> guard(failures_lock);
    ASSERT_FALSE(failures.empty());
    std::size_t raw = 0;
    for (const std::string& message : failures) {
        // `rfind` with position 0 tests whether the message starts with this text. Up to five
        // other messages are printed in full; the rest are just counted.
        if (message.rfind("找不到项目目录：" + project.string(), 0) == 0) continue;
        if (++raw <= 5) ADD_FAILURE() << message;
    }
    EXPECT_EQ(raw, 0u) << "of " << failures.size() << " failed saves";
}

}  // namespace
}  // namespace vantoro::storyboard_text
