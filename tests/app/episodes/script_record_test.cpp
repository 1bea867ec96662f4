/*
 * Follows episode scripts through storage: file names, fingerprints, the readable text form,
 * episode numbers and the loading of a project's scripts. _load_scripts merges the files under
 * 03_scripts with 03_scripts_index.json, returns the unbroken run of episodes from 1, and may
 * write the merged list back to the index. The LoadScripts tests mark records with their origin,
 * so a result shows which source won.
 */
#include "app/json.h"
#include "app/pipeline/script_loading.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::pipeline {
namespace {

// Three digits is a minimum width; 1234 is written in full.
TEST(ScriptRecord, FileNamesPadToThreeDigits) {
    EXPECT_EQ(script_file_name(7), "episode_007.json");
    EXPECT_EQ(script_text_name(7), "第007集.txt");
    EXPECT_EQ(script_file_name(120), "episode_120.json");
    EXPECT_EQ(script_text_name(1234), "第1234集.txt");
}

TEST(ScriptFingerprint, CanonicalText) {
    // Keys are sorted at every depth, white space between tokens goes, non-ASCII text stays
    // unescaped, and reals stay recognisable as 75.0 or 1e+16. The last case fixes key order by
    // code point: U+1D49C comes after U+FFFF, where UTF-16 order would put its surrogate D835
    // first.
    struct Case {
        const char* json;
        const char* canonical;
    } cases[] = {
        {R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null}})", R"({"a":{"c":null,"d":[3,{"y":2,"z":1}]},"b":1})"},
        {R"({"title":"逆转"})", R"({"title":"逆转"})"},
        {R"([75.0, 1e16, 1e-05, 0.1, -2, true, false])", R"([75.0,1e+16,1e-05,0.1,-2,true,false])"},
        {R"(["\u0001\b\t\n\f\r\"\\/"])", R"(["\u0001\b\t\n\f\r\"\\/"])"},
        {R"({"\ud835\udc9c":1,"\uffff":2,"a":3})", "{\"a\":3,\"\xEF\xBF\xBF\":2,\"\xF0\x9D\x92\x9C\":1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_script_json(json::parse(c.json)), c.canonical) << c.json;
}

TEST(ScriptFingerprint, DigestVectorsAndSensitivity) {
    // This is the SHA-256 of the two bytes {}, so the digest covers the canonical text with no
    // prefix or newline.
    EXPECT_EQ(_script_fingerprint(Json::object()), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    const Json script = json::parse(
        "{\"title\":\"逆转\",\"episode\":3,\"scenes\":[{\"b\":75.0,\"a\":1e16,\"c\":1e-05,\"d\":\"x\\u0001\\\"\\\\\\n\"}],"
        "\"\\ud835\\udc9c\":1,\"\\uffff\":2}");
    // A fixed digest over reals, escapes and wide keys. A change to the canonical form breaks it,
    // and fingerprints taken earlier would stop matching.
    EXPECT_EQ(_script_fingerprint(script), "f19583ae68a85e80fba1613609b6ba678e159165ce038f965acc17cc7af73f7d");
    Json reordered = json::parse(R"({"scenes":[{"line":"你好","speaker":"林"}],"title":"t"})");
    Json original = json::parse(R"({"title":"t","scenes":[{"speaker":"林","line":"你好"}]})");
    // Key order doesn't matter, at the top or inside a scene's entries, but one changed character
    // does.
    EXPECT_EQ(_script_fingerprint(reordered), _script_fingerprint(original));
    reordered["scenes"][0]["line"] = "你号";
    EXPECT_NE(_script_fingerprint(reordered), _script_fingerprint(original));
}

Json worked_example() {
    return json::parse(R"({"title":" 逆转 ","estimated_seconds":85,"scenes":[{"scene_id":"S1","interior":true,
        "place":"医院走廊","time":"夜","characters":["林夏","周野"],"action":"林夏拦住周野。",
        "dialogue":[{"speaker":"林夏","line":"你去哪？","delivery":"压低声音"},{"speaker":"周野","line":"别管我。","delivery":""}],
        "sfx":"心电监护声","transition":"硬切"}],"summary":"林夏发现真相。"})");
}

TEST(ScriptToText, WorkedExample) {
    Json s = worked_example();
    // The title loses its outer spaces, and the empty delivery of the second line adds no
    // brackets.
    EXPECT_EQ(_script_to_text(s, 3),
              "第 003 集  逆转\n预计时长：85 秒\n\n【场 S1】内 · 医院走廊 · 夜\n出场人物：林夏、周野\n动作：林夏拦住周野。\n"
              "--------------------\n林夏：你去哪？（压低声音）\n周野：别管我。\n音效：心电监护声\n转场：硬切\n\n"
              "本集摘要：林夏发现真相。\n");
    s.erase("summary");
    // Five characters of 3 UTF-8 bytes plus the newline make 16. Without a summary the text ends
    // right after the transition, with no blank line left over.
    EXPECT_EQ(_script_to_text(s, 3).substr(_script_to_text(s, 3).size() - 16), "转场：硬切\n");
}

TEST(ScriptToText, EdgeCases) {
    // A script that isn't an object gives empty text. An estimated length of 0 is left out, and a
    // real keeps its decimal, as in 90.0. A scene without a true interior is 外. The place isn't
    // trimmed and keeps its slot even when empty, whereas an absent time takes its separator with
    // it. Odd cast entries print as None, True or JSON text.
    struct Case {
        const char* script;
        long long episode;
        const char* expected;
    } cases[] = {
        {"null", 1, ""},
        {"[1]", 1, ""},
        {"\"x\"", 1, ""},
        {"{}", 1, "第 001 集\n"},
        {"{}", 1234, "第 1234 集\n"},
        {R"({"estimated_seconds":0})", 7, "第 007 集\n"},
        {R"({"estimated_seconds":92.5})", 7, "第 007 集\n预计时长：92.5 秒\n"},
        {R"({"estimated_seconds":90.0})", 7, "第 007 集\n预计时长：90.0 秒\n"},
        {R"({"estimated_seconds":"90"})", 7, "第 007 集\n预计时长：90 秒\n"},
        {R"({"scenes":[{"place":"天台","interior":false}]})", 1, "第 001 集\n\n【场】外 · 天台\n"},
        {R"({"scenes":[{"scene_id":"S2","interior":true,"place":"","time":"清晨"}]})", 1,
         "第 001 集\n\n【场 S2】内 ·  · 清晨\n"},
        {R"({"scenes":[{"place":" 天台 ","time":"夜","characters":[]}]})", 1, "第 001 集\n\n【场】外 ·  天台  · 夜\n"},
        {R"({"scenes":[{"place":"P","characters":["甲","",0,null,true,["x"]]}]})", 1,
         "第 001 集\n\n【场】外 · P\n出场人物：甲、、0、None、True、[\"x\"]\n"},
        {R"({"scenes":[{"place":"P","dialogue":[]}]})", 1, "第 001 集\n\n【场】外 · P\n"},
        {R"({"scenes":[{"place":"P","dialogue":[1,"a"]}]})", 1, "第 001 集\n\n【场】外 · P\n--------------------\n"},
        {R"({"scenes":[{"place":"P","dialogue":[{"speaker":"","line":"嗯","delivery":"  轻声 "},{"speaker":"甲","text":"旧"}]}]})",
         1, "第 001 集\n\n【场】外 · P\n--------------------\n嗯（轻声）\n甲：\n"},
        {R"({"scenes":[{"place":"P","sfx":"  ","transition":" "},5,{"place":"Q"}],"summary":" 完 "})", 1,
         "第 001 集\n\n【场】外 · P\n\n【场】外 · Q\n\n本集摘要：完\n"},
    };
    // Dialogue without usable entries still gets its dashed rule, but an empty list doesn't. An
    // empty speaker drops the colon, and `text` isn't read, so 甲 has nothing after the colon.
    // Blank sfx and transition are left out, and the scene that is just the number 5 is skipped.
    for (const auto& c : cases)
        EXPECT_EQ(_script_to_text(json::parse(c.script), c.episode), c.expected) << c.script;
}

TEST(EpisodeNumber, Forms) {
    // Text gives the number its digits form, full-width ones included; 第三集 has no digits and gives
    // 0. 2.9 is cut to 2 and -3 keeps its sign. The array ["a7"] gives 7 from the text inside it,
    // while a boolean counts as no number.
    struct Case {
        const char* json;
        std::int64_t expected;
    } cases[] = {
        {R"("第3集")", 3}, {"3", 3},          {R"("ep3")", 3},          {R"("3")", 3},       {R"("ep12")", 12},
        {R"("第１２集")", 12}, {R"("第三集")", 0}, {R"("")", 0},            {"null", 0},         {"true", 0},
        {"2.9", 2},        {"-3", -3},         {"[]", 0},                {R"(["a7"])", 7},    {R"({"e":"x"})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(_episode_number(json::parse(c.json)), c.expected) << c.json;
}

class LoadScripts : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so no index or script file carries
    // over from another one.
    testing::TempDir dir{"load-scripts"};
    void file(const std::string& name, const Json& value) {
        storage::write_json(dir.path() / "03_scripts" / name, value);
    }
    void index(const Json& value) { storage::write_json(dir.path() / "03_scripts_index.json", value); }
    // `from` records the origin, "f" for a file and "i" for the index. The one scene makes the
    // script count as filled; tests that need a bare script build it by hand.
    static Json script(int n, const std::string& from) {
        return Json{{"episode", n}, {"from", from}, {"scenes", Json::array({Json{{"scene_id", "S1"}}})}};
    }
    static std::vector<std::string> froms(const Json& scripts) {
        std::vector<std::string> out;
        // Joins number and origin, as in 1f. An episode that isn't a number shows as 0 instead of
        // throwing in get<int>.
        for (const auto& s : scripts) out.push_back(std::to_string(s.value("episode", Json(0)).is_number() ? s["episode"].get<int>() : 0) + s.value("from", ""));
        return out;
    }
    bool index_exists() const { return std::filesystem::exists(dir.path() / "03_scripts_index.json"); }
};

TEST_F(LoadScripts, GapStopsThePrefixAndKeepsTheIndexUnwritten) {
    file("episode_001.json", script(1, "f"));
    file("episode_002.json", script(2, "f"));
    file("episode_004.json", script(4, "f"));
    // Episode 3 is missing, so 4 is held back, and with the gap no index is written.
    EXPECT_EQ(froms(_load_scripts(dir.path())), (std::vector<std::string>{"1f", "2f"}));
    EXPECT_FALSE(index_exists());
}

TEST_F(LoadScripts, FilesWinAndTheIndexIsRewritten) {
    file("episode_001.json", script(1, "f"));
    // The unpadded file name is found as well. The index entry numbered 第2集 is recognised as the
    // same episode, and the file wins over it.
    file("episode_2.json", script(2, "f"));
    Json stored = Json::array({script(1, "i"), script(2, "i"), script(3, "i")});
    stored[1]["episode"] = "第2集";
    index(stored);
    auto loaded = _load_scripts(dir.path());
    EXPECT_EQ(froms(loaded), (std::vector<std::string>{"1f", "2f", "3i"}));
    // The merged list has replaced the stored index. The next call, with a limit of 2, shortens
    // its result but leaves three entries on disk.
    EXPECT_EQ(storage::read_json(dir.path() / "03_scripts_index.json"), loaded);
    EXPECT_EQ(_load_scripts(dir.path(), 2).size(), 2u);
    EXPECT_EQ(storage::read_json(dir.path() / "03_scripts_index.json").size(), 3u);
}

TEST_F(LoadScripts, FileWithoutScenesYieldsToANonEmptyIndexEntry) {
    file("episode_001.json", Json{{"episode", 1}, {"from", "f"}});
    file("episode_002.json", Json{{"episode", 2}, {"from", "f"}});
    file("episode_003.json", Json::array());
    // Episode 1 has an index entry with scenes, which is used in place of the bare file. Episode 2
    // has no entry, so its bare file stays, and the empty array stored for 3 yields to the index.
    index(Json::array({script(1, "i"), script(3, "i")}));
    EXPECT_EQ(froms(_load_scripts(dir.path())), (std::vector<std::string>{"1i", "2f", "3i"}));
}

// Episode 0 lies outside the run that starts at 1. It is left out of the result, and its presence
// also keeps the index from being written.
TEST_F(LoadScripts, EpisodeZeroBlocksTheRewrite) {
    file("episode_000.json", script(0, "f"));
    file("episode_001.json", script(1, "f"));
    EXPECT_EQ(froms(_load_scripts(dir.path())), (std::vector<std::string>{"1f"}));
    EXPECT_FALSE(index_exists());
}

TEST_F(LoadScripts, NothingGivesEmptyAndBrokenFilesFail) {
    EXPECT_TRUE(_load_scripts(dir.path()).empty());
    EXPECT_FALSE(index_exists());
    // A broken script file ends the load with an exception rather than passing as a gap, and no
    // index is written.
    dir.write("03_scripts/episode_001.json", "{broken");
    EXPECT_THROW(_load_scripts(dir.path()), json::ParseError);
    EXPECT_FALSE(index_exists());
}

TEST_F(LoadScripts, LimitCutsTheResultNotTheIndex) {
    Json all = Json::array();
    for (int n = 1; n <= 12; ++n) {
        file(script_file_name(n), script(n, "f"));
        all.push_back(script(n, "f"));
    }
    // The limit applies to the returned list; the index still receives all twelve scripts.
    EXPECT_EQ(_load_scripts(dir.path(), 10).size(), 10u);
    EXPECT_EQ(storage::read_json(dir.path() / "03_scripts_index.json"), all);
}

}  // namespace
}  // namespace vantoro::pipeline
