/*
 * Composes the prompt, reference images and fingerprint for single clips from a hand-filled
 * preparation, and compares them with exact text and lists. The fixture supplies real image files
 * because the fingerprint hashes file contents. The same clip goes through several modes to show
 * which images are attached and how the wording changes with them: "ark" gives one place to an
 * asset still, other Chinese modes attach portraits only, and the H3 family works with numbered
 * slots. Smaller tests cover continuation from the preceding clip and the form of clip ids.
 */
#include "app/video_jobs/prompt_composition.h"

#include "app/hashing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;

// P1 has an empty prompt and a description, so its line in the prompt must fall back to the
// description. P3 is not used by the clip below; it serves the slot test at the end.
const Json LIBRARY = Json::parse(R"({
  "characters": [{"id": "c1", "name": "林晚", "prompt": "黑发短外套"}, {"id": "c2", "name": "顾川", "prompt": "灰西装"},
                 {"id": "c3", "name": "老周", "prompt": "白发"}],
  "locations": [{"id": "L1", "name": "旧书店", "prompt": "木质书架"}],
  "props": [{"id": "P1", "name": "铜钥匙", "prompt": "", "description": "旧铜色"},
            {"id": "P2", "name": "信封", "prompt": "牛皮纸"}, {"id": "P3", "name": "台灯", "prompt": "绿色灯罩"}]})");

// The characters mix names with an id, repeat 林晚 and include 路人, whom the library does not know.
// The second shot has only a duration, one dialogue line is empty and another has no speaker, so
// gaps of several kinds reach the prompt at once.
const Json CLIP = Json::parse(R"({
  "clip_id": "E01_C01", "characters": ["林晚", "c2", "老周", "林晚", "路人"], "scene": "旧书店",
  "props": ["铜钥匙", "信封"], "duration_seconds": 8,
  "continuity_in": "林晚站在门口", "continuity_out": "两人对视", "video_prompt": "书店里灯光昏黄，林晚走向柜台",
  "shots": [{"framing": "近景", "composition": "居中", "action": "林晚推门", "movement": "缓推", "transition": "切",
             "duration_seconds": 4}, {"duration_seconds": 2.5}],
  "dialogue": [{"line": "你来了", "start_second": 1, "end_second": 2.5, "speaker": "顾川"}, {"line": ""},
               {"line": "嗯", "start_second": 3, "end_second": 3.8}]})");

// The paths stay valid only while the fixture lives, because it owns the temporary directory. The
// files differ in content, so their hashes differ too.
struct Fixture {
    TempDir dir;
    VideoRunPreparation prep;
    std::string p1, p2, p3, loc, k1, k2;
    Fixture() {
        p1 = dir.write("p1.png", "1").string();
        p2 = dir.write("p2.png", "2").string();
        p3 = dir.write("p3.png", "3").string();
        loc = dir.write("loc.png", "L").string();
        k1 = dir.write("k1.png", "K1").string();
        k2 = dir.write("k2.png", "K2").string();
        for (const Json& c : LIBRARY["characters"]) prep.character_by_id[c["id"].get<std::string>()] = c;
        prep.id_by_name = {{"林晚", "c1"}, {"顾川", "c2"}, {"老周", "c3"}};
        prep.image_by_id = {{"c1", p1}, {"c2", p2}, {"c3", p3}};
        prep.asset_stills = {{{"locations", "L1"}, loc}, {{"props", "P1"}, k1}, {{"props", "P2"}, k2}};
        // This name differs from the library's 旧书店. It shows up only in the note on the attached
        // picture, while the fixed scene line keeps the library name.
        prep.asset_names[{"locations", "L1"}] = "旧书店·正门";
    }
};

TEST(ClipPrompt, ChineseArkPromptByteForByte) {
    Fixture f;
    const ClipComposition c = compose_clip(f.prep, LIBRARY, Json::object(), CLIP, {"ark", "seedance", "9:16", "720p", ""});
    // Traced from the clip: 林晚 is listed twice because the text is not deduplicated, and 路人 is
    // left out. The second shot has five absent fields, which leave four bare separators. The
    // empty dialogue line vanishes, and the one without a speaker keeps its time range but no
    // name.
    const std::string expected =
        "同一剧集必须使用参考图中的同一演员面孔、年龄、发型、服装；道具形状、位置和场景方向严格连续。不得凭空换人、换装、"
        "添加角色或改变事件因果。 为剧本对白烧录简体中文字幕：只在对应台词时间窗内显示，逐字匹配实际说话内容，底部安全区"
        "单行呈现；不要添加标题、标签、水印或说明文字。按指定秒数说话，其他时间保留动作、反应和环境声，禁止赶台词或乱配音。"
        "\n本段起点：林晚站在门口"
        "\n本段结束状态：两人对视"
        "\n固定角色：林晚：黑发短外套；顾川：灰西装；老周：白发；林晚：黑发短外套"
        "\n固定场景：旧书店：木质书架（设定图：" + f.loc + "）"
        "\n固定道具：铜钥匙：旧铜色（设定图：" + f.k1 + "）；信封：牛皮纸（设定图：" + f.k2 + "）"
        "\n必须按顺序拍摄的逐镜表：镜头1（4秒）：近景；居中；林晚推门；缓推；切；镜头2（2.5秒）：；；；；"
        "\n原声对白时间轴：1—2.5秒 顾川自然说：你来了；3—3.8秒 自然说：嗯"
        "\n画面与动作：书店里灯光昏黄，林晚走向柜台"
        "\n固定视觉参考：附图3是场景「旧书店·正门」的固定外观参考，必须保持场景布局或道具形制一致";
    EXPECT_EQ(c.prompt, expected);
    // The three distinct portraits would be p1, p2 and p3; the location still takes the third
    // place, so 老周's portrait is dropped. All three stills are still listed separately, attached
    // or not.
    EXPECT_EQ(c.unique_refs, (std::vector<std::string>{f.p1, f.p2, f.loc}));
    EXPECT_EQ(c.asset_image_refs, (std::vector<std::string>{f.loc, f.k1, f.k2}));
    EXPECT_TRUE(c.ref_slots.empty());
    EXPECT_TRUE(c.audio_entries.empty());
    EXPECT_FALSE(c.is_h3);
    // The images enter by the hash of their contents and in attachment order, so replacing a
    // picture under the same path changes the fingerprint.
    EXPECT_EQ(c.fingerprint_parts,
              (std::vector<std::string>{"ark", "seedance", "8", expected, "9:16", "720p", hashing::file_sha256(f.p1),
                                        hashing::file_sha256(f.p2), hashing::file_sha256(f.loc)}));
}

TEST(ClipPrompt, OtherChineseModesAttachNoStill) {
    Fixture f;
    for (const char* mode : {"runninghub", "motion_comic", "manifest"}) {
        const ClipComposition c = compose_clip(f.prep, LIBRARY, Json::object(), CLIP, {mode, "", "9:16", "", ""});
        EXPECT_EQ(c.unique_refs, (std::vector<std::string>{f.p1, f.p2, f.p3})) << mode;
        EXPECT_EQ(c.prompt.find("固定视觉参考："), std::string::npos) << mode;
        // The still's path remains in the text although the picture is not attached.
        EXPECT_NE(c.prompt.find("（设定图：" + f.loc + "）"), std::string::npos) << mode;
        EXPECT_EQ(c.asset_image_refs.size(), 3u);
    }
    // "ark" without a still of the clip's assets keeps every distinct portrait.
    Json bare = CLIP;
    // 码头 is not in the library and the props are emptied, so no still can match.
    bare["scene"] = "码头";
    bare["props"] = Json::array();
    const ClipComposition c = compose_clip(f.prep, LIBRARY, Json::object(), bare, {"ark", "", "9:16", "", ""});
    EXPECT_EQ(c.unique_refs, (std::vector<std::string>{f.p1, f.p2, f.p3}));
    EXPECT_EQ(c.prompt.find("固定视觉参考："), std::string::npos);
}

TEST(ClipPrompt, FingerprintFollowsInputs) {
    Fixture f;
    const CompositionSettings ark{"ark", "m", "9:16", "720p", ""};
    const auto parts = compose_clip(f.prep, LIBRARY, Json::object(), CLIP, ark).fingerprint_parts;
    Json real_duration = CLIP;
    // 8 and 8.0 are equal as numbers but are written differently, and the fingerprint keeps the
    // written form: "8" becomes "8.0".
    real_duration["duration_seconds"] = 8.0;
    EXPECT_EQ(compose_clip(f.prep, LIBRARY, Json::object(), real_duration, ark).fingerprint_parts[2], "8.0");
    // Model, ratio and resolution are changed one at a time, so a setting missing from the
    // fingerprint would be caught by its own row.
    for (auto changed : {CompositionSettings{"ark", "m2", "9:16", "720p", ""},
                         CompositionSettings{"ark", "m", "16:9", "720p", ""},
                         CompositionSettings{"ark", "m", "9:16", "1080p", ""}})
        EXPECT_NE(compose_clip(f.prep, LIBRARY, Json::object(), CLIP, changed).fingerprint_parts, parts);
    fs::remove(f.p2);  // a reference without its file stays but drops out of the fingerprint
    const ClipComposition gone = compose_clip(f.prep, LIBRARY, Json::object(), CLIP, ark);
    EXPECT_EQ(gone.unique_refs[1], f.p2);
    EXPECT_EQ(gone.fingerprint_parts.size(), parts.size() - 1);
    // Without a duration there is nothing to fall back on, so composing fails.
    Json no_duration = CLIP;
    no_duration.erase("duration_seconds");
    EXPECT_THROW(compose_clip(f.prep, LIBRARY, Json::object(), no_duration, ark), std::invalid_argument);
}

TEST(ClipPrompt, ContinuationFlag) {
    Fixture f;
    const Json current = {{"shot_contract_version", 1}};
    struct Case {
        Json board;
        Json transition;
        bool expected;
    };
    // With a contract version of 1, only a transition object of type "match" continues from the
    // preceding clip; the bare text "match" does not count. With no version, or version 0, the
    // answer is true whatever the transition says.
    const std::vector<Case> cases = {
        {current, {{"type", "match"}}, true},  {current, {{"type", "cut"}}, false},
        {current, {{"type", "time"}}, false},  {current, nullptr, false},
        {current, "match", false},             {Json::object(), {{"type", "cut"}}, true},
        {{{"shot_contract_version", 0}}, nullptr, true},
    };
    for (const auto& c : cases) {
        Json clip = CLIP;
        // A null transition means the key is absent from the clip, not present with a null value.
        if (!c.transition.is_null()) clip["transition_in"] = c.transition;
        EXPECT_EQ(compose_clip(f.prep, LIBRARY, c.board, clip, {"ark", "", "9:16", "", ""}).use_previous_tail, c.expected)
            << c.board.dump() << " " << c.transition.dump();
    }
}

TEST(ClipPrompt, ClipIdsMustNameAFile) {
    for (const char* ok : {"E01_C01", "E1_C123"}) EXPECT_TRUE(valid_clip_id(ok)) << ok;
    // The whole text must match, case included: a trailing space, a path before or after a good
    // id, or a missing number is enough to refuse it.
    for (const char* bad : {"", "E01", "E01_C", "e01_c01", "E01_C01/../x", "../E01_C01", "E01_C01 ", "E_C1"})
        EXPECT_FALSE(valid_clip_id(bad)) << bad;
    // A try block is used because the message is checked as well as the type; FAIL() covers the
    // case where nothing is thrown.
    try {
        check_clip_id(3, Json{{"clip_id", "../x"}});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "第3集分镜的片段编号不合法：../x");
    }
    EXPECT_THROW(check_clip_id(1, Json::object()), std::invalid_argument);
}

// H3 family: characters keep their stable picture slots; stills take the free
// slots among 5, 6 and 7, locations first, and are named before the detailed description.
TEST(ClipPrompt, H3StillsUseSlotsFiveToSeven) {
    TempDir dir;
    VideoRunPreparation prep;
    Json library = LIBRARY;
    library["characters"] = Json::array();
    for (int i = 1; i <= 7; ++i) {
        const std::string id = "c" + std::to_string(i);
        prep.image_by_id[id] = dir.write(id + ".png", id).string();
        library["characters"].push_back({{"id", id}, {"name", "角色" + std::to_string(i)}});
    }
    const std::string loc = dir.write("loc.png", "L").string();
    // The location is listed last here, yet it must be placed before the props.
    prep.asset_stills = {{{"props", "P1"}, dir.write("k1.png", "1").string()},
                         {{"props", "P2"}, dir.write("k2.png", "2").string()},
                         {{"props", "P3"}, dir.write("k3.png", "3").string()},
                         {{"locations", "L1"}, loc}};
    Json clip = {{"clip_id", "E01_C01"}, {"scene", "旧书店"}, {"props", {"铜钥匙", "信封", "台灯"}},
                 {"duration_seconds", 6}, {"dialogue", Json::array()},
                 {"characters", {"c1", "c2", "c3", "c4", "c5"}}};
    const CompositionSettings h3{"zzdh_h3", "h3", "9:16", "768p", ""};
    ClipComposition c = compose_clip(prep, library, Json::object(), clip, h3);
    EXPECT_TRUE(c.is_h3);
    // c1 to c5 fill slots 0 to 4, which leaves 5, 6 and 7 for L1, P1 and P2. P3 finds no free slot
    // and is not mentioned in the prompt, though its still is counted in asset_image_refs. Picture
    // numbers start at 1, so slot 5 is <Picture 6> and slot 7 is <Picture 8>.
    EXPECT_EQ(c.ref_slots, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(c.unique_refs[5], loc);
    EXPECT_EQ(c.asset_image_refs.size(), 4u);
    const auto location_note = c.prompt.find("<Picture 6> is the authoritative location-layout reference for L1.");
    const auto prop_note = c.prompt.find("<Picture 8> is the authoritative appearance reference for the prop P2;");
    ASSERT_NE(location_note, std::string::npos) << c.prompt;
    ASSERT_NE(prop_note, std::string::npos);
    EXPECT_EQ(c.prompt.find("the prop P3"), std::string::npos);
    EXPECT_LT(prop_note, c.prompt.find("\n\ndetailed_description:"));
    EXPECT_EQ(c.fingerprint_parts[c.fingerprint_parts.size() - 2], "english-h3-v1");
    EXPECT_EQ(c.fingerprint_parts.back(), c.prompt);

    // c6 and c7 keep slots 5 and 6 even with the lower ones empty, so only slot 7 is left and the
    // location becomes <Picture 8>. unique_refs is packed: the location is its third element, and
    // ref_slots carries the real number.
    clip["characters"] = {"c6", "c7"};
    c = compose_clip(prep, library, Json::object(), clip, h3);
    EXPECT_EQ(c.ref_slots, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(c.unique_refs.back(), loc);
    EXPECT_NE(c.prompt.find("<Picture 8> is the authoritative location-layout reference"), std::string::npos);
}

}  // namespace
}  // namespace vantoro::video_jobs
