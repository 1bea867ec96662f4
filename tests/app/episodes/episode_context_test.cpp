/*
 * Checks how a story bible and an asset library are cut down to what one episode needs. The first
 * test pins the name and mention rules by themselves; the others run script_bible on cast and
 * relationships and storyboard_assets on characters, locations and props. When the bible's cast
 * isn't mentioned, or a speaker is unknown to the library, the full cast comes back rather than a
 * cut one.
 */
#include "app/json.h"
#include "app/episode_context/episode_context.h"

#include <gtest/gtest.h>

namespace vantoro::episode_context {
namespace {

std::vector<std::string> ids(const Json& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.value("id", ""));
    return out;
}

TEST(Mentions, NamesAndMentionRules) {
    // id, name and aliases count alike, with spaces and a leading @ stripped, and aliases may be a
    // bare string. Aliases that aren't text, or are empty after stripping, are dropped.
    EXPECT_EQ(_names(json::parse(R"({"id":"lin","name":" @ 林晚 ","aliases":"阿晚"})")),
              (std::set<std::string>{"lin", "林晚", "阿晚"}));
    EXPECT_EQ(_names(json::parse(R"({"name":"林","aliases":[3,"小林",""," @ "]})")),
              (std::set<std::string>{"林", "小林"}));
    // An ASCII name matches in any case but not inside a longer ASCII word; Chinese neighbours end
    // a word, so 林LIN_WAN说 matches. The one-character name 林 has to fill a whole JSON string or
    // follow @, while 林晚 matches inside a sentence. The blob is JSON text, so a key such as title
    // matches too.
    struct Case {
        const char* name;
        const char* blob;
        bool expected;
    } cases[] = {
        {"lin_wan", R"(["LIN_WAN 走来"])", true},   {"lin_wan", R"(["林LIN_WAN说"])", true},
        {"lin_wan", R"(["lin_wang"])", false},      {"lin_wan", R"(["xlin_wan"])", false},
        {"Lin", R"(["林(Lin)说"])", true},          {"Lin", R"(["Linda"])", false},
        {"林", R"(["林晚说"])", false},             {"林", R"(["林"])", true},
        {"林", R"(["见@林"])", true},               {"林晚", R"(["她是林晚。"])", true},
        {"title", R"({"title": "x"})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(_mentioned({c.name}, c.blob), c.expected) << c.name << " in " << c.blob;
}

Json bible() {
    return json::parse(R"({"characters":[{"id":"a","name":"林晚"},{"id":"b","name":"周野"},{"id":"c","name":"陈默"},
        {"id":"d","name":"赵雪"},{"id":"e","name":"钱多"},"junk"],
      "logline":"L",
      "relationships":[{"from":"林晚","to":"陈默"},{"from":"陈默","to":"赵雪"},
        {"from":"陈默","to":"赵雪","note":"都怕周野"},{"from":"陈默","to":""},"x"],
      "world_rules":["R"]})");
}

TEST(ScriptBible, ScopesCastAndRelationships) {
    const Json card = json::parse(R"({"episode":2,"premise":"林晚遇到周野"})");
    Json out = script_bible(bible(), card, Json::array(), Json::array());
    // The string entry "junk" disappears once the cast is filtered.
    EXPECT_EQ(ids(out["characters"]), (std::vector<std::string>{"a", "b"}));
    // Of the five relationships, just the plain one from 陈默 to 赵雪 goes. The same pair stays when
    // its note names 周野, and so do the one with an empty `to` and the string "x".
    ASSERT_EQ(out["relationships"].size(), 4u);
    EXPECT_EQ(out["relationships"][1]["note"], "都怕周野");
    EXPECT_EQ(out["relationships"][3], "x");
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    // The two filtered lists come last, behind the untouched keys, although characters was first
    // in the input.
    EXPECT_EQ(keys, (std::vector<std::string>{"logline", "world_rules", "characters", "relationships"}));
}

TEST(ScriptBible, NoMentionKeepsEverythingAndNonObjectsPassThrough) {
    const Json b = bible();
    // 无人 matches no cast name, so nothing is filtered and even "junk" stays.
    Json out = script_bible(b, Json{{"premise", "无人"}}, Json::array(), Json::array());
    EXPECT_EQ(out["characters"], b["characters"]);
    EXPECT_EQ(out["relationships"], b["relationships"]);
    EXPECT_EQ(script_bible(Json::array({1}), Json(), Json(), Json()), Json::array({1}));
    // No empty characters or relationships lists are added to a bible that has none.
    EXPECT_EQ(script_bible(Json::object({{"logline", "L"}}), Json(), Json(), Json()), Json::object({{"logline", "L"}}));
}

Json library() {
    return json::parse(R"({"characters":[{"id":"c1","name":"林晚"},{"id":"c2","name":"周野"},{"id":"c3","name":"陈默"}],
      "locations":[{"id":"l1","name":"医院走廊"},{"id":"l2","name":"天台"},{"id":"l3","name":"码头","first_episode":"第3集"}],
      "props":[{"id":"p1","name":"怀表"},{"id":"p2","name":"钥匙","continuity_rules":"与怀表同放"},
        {"id":"p3","name":"信封","continuity_rules":"装在铁盒里"},{"id":"p4","name":"铁盒"},
        {"id":"p5","name":"照片","continuity_rules":"夹在钥匙圈上"},{"id":"p6","name":"戒指","first_episode":3}],
      "style":"keep out"})");
}

// asset_refs names something the library lacks. The scoped results show that this alone doesn't
// bring back the full lists.
Json one_scene(const Json& scene) {
    return Json{{"scenes", Json::array({scene})}, {"asset_refs", Json::array({"不存在的东西"})}};
}

TEST(StoryboardAssets, ScopesEachKind) {
    const Json script = one_scene(json::parse(R"({"place":" @医院走廊 ","characters":["林晚"],"props":["怀表","信封"],
        "dialogue":[{"speaker":"林晚"}]})"));
    // 周野 isn't in the scene and comes in through the card. 码头 isn't mentioned at all and comes in
    // because its first_episode is the current one, 3.
    Json out = storyboard_assets(library(), script, Json{{"premise", "周野在等"}}, Json::object(), 3);
    EXPECT_EQ(ids(out["characters"]), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(ids(out["locations"]), (std::vector<std::string>{"l1", "l3"}));
    // 钥匙 names 怀表 in its rules; 铁盒 is named in 信封's rules; 照片 only reaches 钥匙; 戒指 starts in episode 3.
    EXPECT_EQ(ids(out["props"]), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p6"}));
    EXPECT_FALSE(out.contains("style"));
}

TEST(StoryboardAssets, UnresolvedSpeakerWidensOnlyItsKind) {
    const Json script = one_scene(json::parse(R"({"place":"天台","characters":["林晚"],"dialogue":[{"speaker":"路人"}]})"));
    // Episode 9 keeps out the records that start in episode 3. 路人 isn't in the library, so the
    // whole cast is kept, while locations and props are still narrowed.
    Json out = storyboard_assets(library(), script, Json(), Json::object(), 9);
    EXPECT_EQ(out["characters"].size(), 3u);
    EXPECT_EQ(ids(out["locations"]), (std::vector<std::string>{"l2"}));
    EXPECT_TRUE(out["props"].empty());
}

TEST(StoryboardAssets, FirstEpisodeForms) {
    for (const char* form : {"3", "\"3\"", "\"第3集\"", "\"03\"", "3.0", "\"第03集\""}) {
        Json lib = json::parse(std::string(R"({"props":[{"id":"p","name":"戒指","first_episode":)") + form + "}]}");
        // These three spellings equal episode 3; 03, 3.0 and 第03集 don't. The prop is named nowhere
        // else in the input, so first_episode alone decides.
        const bool expected = std::string(form) == "3" || std::string(form) == "\"3\"" || std::string(form) == "\"第3集\"";
        Json out = storyboard_assets(lib, one_scene(Json{{"place", "x"}}), Json(), Json(), 3);
        EXPECT_EQ(out["props"].size(), expected ? 1u : 0u) << form;
    }
}

// Without a list of scenes, or with a library that isn't an object, the library is returned as
// given. With a usable scene the three kinds are rebuilt, so the string under characters becomes
// an empty list.
TEST(StoryboardAssets, UnscopedInputsComeBackUnchanged) {
    const Json lib = library();
    EXPECT_EQ(storyboard_assets(lib, Json{{"scenes", "x"}}, Json(), Json(), 1), lib);
    EXPECT_EQ(storyboard_assets(lib, Json::object(), Json(), Json(), 1), lib);
    EXPECT_EQ(storyboard_assets(Json::array(), one_scene(Json{{"place", "天台"}}), Json(), Json(), 1), Json::array());
    Json out = storyboard_assets(Json{{"characters", "x"}}, one_scene(Json{{"place", "天台"}}), Json(), Json(), 1);
    EXPECT_EQ(out, json::parse(R"({"characters":[],"locations":[],"props":[]})"));
}

TEST(StoryboardAssets, AsciiIdInCardIsAWordOfItsOwn) {
    Json lib = json::parse(R"({"props":[{"id":"gun_1","name":"手枪"}]})");
    const Json script = one_scene(Json{{"place", "x"}});
    // The id matches in any case, but gun_12 is a longer word and doesn't count as gun_1.
    EXPECT_EQ(storyboard_assets(lib, script, Json{{"note", "拿起 GUN_1"}}, Json(), 1)["props"].size(), 1u);
    EXPECT_EQ(storyboard_assets(lib, script, Json{{"note", "拿起 gun_12"}}, Json(), 1)["props"].size(), 0u);
}

}  // namespace
}  // namespace vantoro::episode_context
