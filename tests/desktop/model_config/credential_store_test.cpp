/*
 * Checks how a service key is found, how a key file is written, how labels map to ids and how a
 * folder's profile becomes a script configuration, by calling credential_store directly. Tests
 * that touch the program folder build a CleanProgram first, and a TempDir plays the external
 * folder. Environment variables are set through ScopedEnv, so they last as long as the enclosing
 * scope. In the lookup and save tests each step builds on the files left by the step before, so
 * the order of the lines is part of what is checked.
 */
#include "app/json.h"
#include "desktop/credential_store.h"

#include "app/storage.h"
#include "tests/desktop/model_config/helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace cs = vantoro::credential_store;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::CleanProgram;
using vantoro::testing::read_file;
using vantoro::testing::ScopedEnv;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

// The mask keeps the permission bits and drops the file type, so a regular file of mode 0100600
// gives 0600. For a missing path the zeroed struct gives 0, which matches neither mode expected
// below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(Dotenv, ReadsAssignmentsLineByLine) {
    TempDir dir;
    // Vertical tab and U+2028 end a line here as a newline does: "H=first\vH=second" is two
    // assignments of which the later wins, and J stays empty while K becomes a name of its own.
    const auto file = dir.write(".env",
                                "\xEF\xBB\xBF# comment\n"
                                "export  A = \"quoted value\" \r\n"
                                "B=\"mixed'\n"
                                "C=\"\n"
                                "D=x # not a comment\n"
                                "E=\"q\" # c\n"
                                "F=a=b=c\n"
                                "=ignored\n"
                                "export\tG=tab\n"
                                "H=first\vH=second\n"
                                "I=' inner '\n"
                                "J=\xE2\x80\xA8K=sep\n"
                                "no equals sign\n");
    const auto values = cs::_read_env_file(file);
    const std::map<std::string, std::string> expected = {
        {"A", "quoted value"}, {"B", "\"mixed'"}, {"C", ""},          {"D", "x # not a comment"},
        {"E", "\"q\" # c"},     {"F", "a=b=c"},   {"export\tG", "tab"}, {"H", "second"},
        {"I", " inner "},       {"J", ""},        {"K", "sep"},
    };
    EXPECT_EQ(values, expected);
    EXPECT_TRUE(cs::_read_env_file(dir / "missing.env").empty());
    // The lone byte E9 is not valid UTF-8, and it voids the whole file instead of one value.
    EXPECT_TRUE(cs::_read_env_file(dir.write("latin.env", "A=caf\xE9\n")).empty());
}

// The rank this builds up, highest first: environment variable, external .env, project .env,
// external key file, local key file. resolve_key passes over a source without a usable value,
// while key_source names a key file as soon as it exists, so the two can point at different files.
TEST(KeyLookup, SourcesInOrderWithTheirLabels) {
    CleanProgram program;
    TempDir external;
    const auto& root = program.root.path();
    // Each step adds a source that outranks the ones before it.
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), std::nullopt);
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "未配置");

    write_file(program.credentials() / ".openai_api_key", "");
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), std::nullopt);  // empty file: no key
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "本机配置 .openai_api_key");  // but it exists
    write_file(program.credentials() / ".openai_api_key", " local\n");
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "local");

    write_file(external / ".openai_api_key", "");
    // The empty external file already takes the label, though the key still comes from the local
    // one.
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "外部配置 .openai_api_key");
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "local");
    write_file(external / ".openai_api_key", "\xEF\xBB\xBF" "ext\nline2\n");
    // Trimming touches the outer whitespace alone: the byte-order mark and the inner line break
    // stay in the key, whereas a .env file is read past its mark.
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "\xEF\xBB\xBF" "ext\nline2");
    EXPECT_EQ(cs::resolve_key("chatgpt"), "local");  // no external folder: its files are not asked

    write_file(root / ".env", "OPENAI_API_KEY=project\n");
    // Any .env entry beats any key file, so the project's own .env wins over the external folder's
    // key file.
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "project");
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "项目 .env · OPENAI_API_KEY");

    write_file(external / ".env", "OPENAI_API_KEY=\n");  // an empty value does not hide the project's
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "project");
    write_file(external / ".env", "OPENAI_API_KEY=external\n");
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "external");
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "外部 .env · OPENAI_API_KEY");

    {
        // A variable made of blanks counts as unset. The inner block takes it away before the real
        // value is set below.
        ScopedEnv blank("OPENAI_API_KEY", "   ");
        EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "external");
    }
    ScopedEnv env("OPENAI_API_KEY", " from-env ");
    EXPECT_EQ(cs::resolve_key("chatgpt", external.path()), "from-env");
    EXPECT_EQ(cs::key_source("chatgpt", external.path()), "环境变量 OPENAI_API_KEY");

    // A key file that is not UTF-8 holds no key.
    write_file(program.credentials() / ".kimi_api_key", "\xFF\xFE");
    // Asked for kimi, because the variable set above would still answer for chatgpt.
    EXPECT_EQ(cs::resolve_key("kimi"), std::nullopt);
}

// Several ids share one key file: a key saved for zealman answers for autodl, and one saved for
// ark answers for doubao and video_ark. An empty or unknown id falls to the custom file, where the
// key of comfyui_local lands too.
TEST(KeyLookup, SharedRowsAndUnknownIds) {
    CleanProgram program;
    cs::save_local_key("zealman", "z-key");
    EXPECT_EQ(cs::resolve_key("autodl"), "z-key");
    cs::save_local_key("ark", "ark-key");
    EXPECT_EQ(cs::resolve_key("doubao"), "ark-key");
    EXPECT_EQ(cs::resolve_key("video_ark"), "ark-key");
    cs::save_local_key("comfyui_local", "c");
    EXPECT_EQ(cs::resolve_key(""), "c");
    EXPECT_EQ(cs::key_source("whatever"), "本机配置 .custom_llm_api_key");
}

TEST(SaveLocalKey, OwnerOnlyAtomicAndNeverBlank) {
    CleanProgram program;
    cs::save_local_key("deepseek", "   ");
    // A blank key returns before anything is created, the folder included.
    EXPECT_FALSE(fs::exists(program.credentials()));

    const auto file = program.credentials() / ".deepseek_api_key";
    cs::save_local_key("deepseek", "  sk-1  ");
    EXPECT_EQ(read_file(file), "sk-1\n");
    EXPECT_EQ(mode_of(program.credentials()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    ::chmod(file.c_str(), 0644);
    // The mode loosened by hand does not survive the next save.
    cs::save_local_key("deepseek", "sk-2");
    EXPECT_EQ(mode_of(file), 0600u);
    cs::save_local_key("deepseek", "");
    // Saving an empty key is no way to delete one: the stored key stays.
    EXPECT_EQ(read_file(file), "sk-2\n");

    // Makes the step that puts the new file in place fail. The call returns the function it
    // displaced, which has to be set again before later code writes through storage.
    auto previous = vantoro::storage::set_replace_function(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); });
    EXPECT_ANY_THROW(cs::save_local_key("deepseek", "sk-3"));
    vantoro::storage::set_replace_function(previous);
    EXPECT_EQ(read_file(file), "sk-2\n");
    for (const auto& e : fs::directory_iterator(program.credentials()))
        EXPECT_EQ(e.path().filename(), ".deepseek_api_key");  // no temporary file left
}

TEST(Labels, ScriptAndVideoIds) {
    struct Case { std::string label; std::string id; };
    // Script labels must match exactly: one leading blank turns the doubao label into "custom".
    for (const auto& c : std::vector<Case>{{"GPT · OpenAI Responses", "chatgpt"}, {"Kimi · Moonshot AI", "kimi"},
                                           {"DeepSeek · 官方 API", "deepseek"}, {"豆包 · 火山方舟", "doubao"},
                                           {" 豆包 · 火山方舟", "custom"}, {"", "custom"}})
        EXPECT_EQ(cs::provider_id(c.label), c.id) << c.label;
    // Video labels match by parts of the text, with regard to case: "Seedance x" is enough for
    // video_ark, but "metaso" in small letters is not MetaSo. A label that names apiz goes to apiz
    // although it also holds "MiniMax H3", which the zzdh label shares.
    for (const auto& c : std::vector<Case>{{"字字动画 · MiniMax H3（在线）", "zzdh"},
                                           {"AutoDL · 纯 API 工作流（U24）", "autodl_api"},
                                           {"AutoDL · Zealman 面板工作流（推荐）", "zealman"},
                                           {"AutoDL · 实例 ComfyUI 工作流", "autodl"},
                                           {"火山方舟 · Seedance 2.0", "video_ark"},
                                           {"Seedance x", "video_ark"},
                                           {"MiniMax H3 · apiz", "apiz"},
                                           {"RunningHub 视频", "runninghub"},
                                           {"MetaSo H3", "metaso"},
                                           {"metaso", "custom"}})
        EXPECT_EQ(cs::video_provider_id(c.label), c.id) << c.label;
    // Asserted first, as the loop indexes both tables up to 3. Both must list the services in the
    // same order.
    ASSERT_EQ(cs::ID_TO_LABEL.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cs::LABEL_TO_ID[i].first, cs::ID_TO_LABEL[i].second);
        EXPECT_TRUE(cs::default_base_url(cs::ID_TO_LABEL[i].first).starts_with("https://"));
    }
}

TEST(Profile, ModelsAddressesAndAutomaticGroup) {
    CleanProgram program;
    TempDir folder;
    const std::string kimi_profile =
        R"({"provider": " kimi ", "models": {"kimi": " k2 ", "chatgpt": 5}, "packy_base_url": "https://gw/v1",)"
        R"( "ark_base_url": "https://ark/api/v3"})";
    folder.write(".studio_llm.json", kimi_profile);
    // Model names are passed on with their blanks, and a number becomes its text, so 5 gives "5".
    EXPECT_EQ(cs::profile_model("kimi", folder.path()), " k2 ");
    EXPECT_EQ(cs::profile_model("chatgpt", folder.path()), "5");
    EXPECT_EQ(cs::profile_model("deepseek", folder.path()), "");
    // Each address member serves certain services: packy_base_url goes to kimi, ark_base_url to
    // doubao, and chatgpt takes neither.
    EXPECT_EQ(cs::profile_base_url("kimi", folder.path()), "https://gw/v1");
    EXPECT_EQ(cs::profile_base_url("doubao", folder.path()), "https://ark/api/v3");
    EXPECT_EQ(cs::profile_base_url("chatgpt", folder.path()), "");
    EXPECT_EQ(cs::profile_model("kimi", {}), "");

    EXPECT_EQ(cs::automatic_script_config(folder.path()), Json::object());  // no key yet
    folder.write(".env", "KIMI_API_KEY=secret\n");
    const Json group = cs::automatic_script_config(folder.path().string() + "/");
    // Comparing the dumped line pins the order of the members as well as their values. The folder
    // was passed with a trailing slash, and credential_dir comes back without it.
    EXPECT_EQ(vantoro::json::dump_line(group),
              R"({"provider": "Kimi · Moonshot AI", "base_url": "https://gw/v1", "model": " k2 ", "credential_dir": ")" +
                  folder.path().string() + R"(", "workflow_id": "", "workflow_json": ""})");
    EXPECT_EQ(vantoro::json::dump_line(group).find("secret"), std::string::npos);

    struct Case { const char* name; std::string profile; };
    // The kimi key is still in .env, so each row fails through its profile alone. The byte-order
    // mark row is the profile that worked above with three bytes put in front.
    for (const auto& c : std::vector<Case>{
             {"array", "[]"},
             {"byte-order mark", "\xEF\xBB\xBF" + kimi_profile},
             {"other case", R"({"provider": "Kimi", "models": {"kimi": "k2"}})"},
             {"custom", R"({"provider": "custom", "models": {"custom": "m"}})"},
             {"numeric provider", R"({"provider": 3, "models": {"3": "m"}})"},
             {"no model entry", R"({"provider": "kimi", "models": {"chatgpt": "m"}})"},
             {"models is a list", R"({"provider": "kimi", "models": ["k2"]})"},
         }) {
        folder.write(".studio_llm.json", c.profile);
        EXPECT_EQ(cs::automatic_script_config(folder.path()), Json::object()) << c.name;
    }
    // chatgpt and deepseek always take the default address; kimi falls back to it.
    ScopedEnv key("OPENAI_API_KEY", "k");
    folder.write(".studio_llm.json", R"({"provider": "chatgpt", "models": {"chatgpt": "g"}, "packy_base_url": "x"})");
    EXPECT_EQ(cs::automatic_script_config(folder.path())["base_url"], cs::default_base_url("chatgpt"));
    EXPECT_EQ(cs::read_profile(folder / "missing"), Json::object());
    EXPECT_EQ(cs::read_profile(folder / ".studio_llm.json"), Json::object());  // a file, not a folder
}

}  // namespace
