/*
 * Checks how settings JSON is turned into model configurations and how the automatic step fills in
 * desktop_config.json. The first tests pass JSON or plain values to the builders and compare the
 * resulting fields, labels or messages. The AutoConfig tests go through the disk: they plant a
 * settings file, a profile and keys under a CleanProgram root, run ensure_automatic_model_config,
 * then read the file back. Keys are supplied as files in the credentials folder, as .env files in
 * a folder named by credential_dir, or through the environment. Steps within a test depend on
 * their order, because files and keys planted early still count later on.
 */
#include "app/json.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/settings/model_dialog.h"

#include "app/local_comfy_image/workflow.h"
#include "app/storage.h"
#include "desktop/credential_store.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "tests/desktop/model_config/helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

namespace mw = vantoro::main_window;
namespace cs = vantoro::credential_store;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::CleanProgram;
using vantoro::testing::read_file;
using vantoro::testing::ScopedEnv;
using vantoro::testing::write_file;

namespace {

Json parse(const std::string& s) { return vantoro::json::parse(s); }

// Results are compared as text, so member order, the spaces after colons and commas, and unescaped
// Chinese characters are all part of what is expected.
TEST(VideoExtra, MergesTheAspectChoiceByMode) {
    struct Case { std::string extra; std::string ratio; std::string mode; std::string expected; };
    // In zealman mode the ratio goes into both aspect_ratio and aspect_ratio_2. With "1:1
    // (Square)" stored and "16:9 (Widescreen)" chosen, the first member is replaced where it
    // stands and the second is appended after resolution. In autodl_api mode the trimmed choice
    // becomes resolution, while runninghub ignores "9:16" and only respaces the JSON. Text that
    // does not parse comes back trimmed but otherwise unchanged; with no ratio chosen, an array or
    // an empty object gives an empty string.
    const std::vector<Case> cases = {
        {"", "9:16 (Portrait Widescreen)", "zealman",
         R"j({"aspect_ratio": "9:16 (Portrait Widescreen)", "aspect_ratio_2": "9:16 (Portrait Widescreen)"})j"},
        {R"j({"aspect_ratio": "1:1 (Square)", "resolution": "480p横"})j", "16:9 (Widescreen)", "zealman",
         R"j({"aspect_ratio": "16:9 (Widescreen)", "resolution": "480p横", "aspect_ratio_2": "16:9 (Widescreen)"})j"},
        {"", " 768p竖 ", "autodl_api", R"j({"resolution": "768p竖"})j"},
        {"  {not json  ", "9:16 (Portrait Widescreen)", "zealman", "{not json"},
        {"[1, 2]", "", "zealman", ""},
        {"{}", "", "ark", ""},
        {R"j({"b":1,"a":2})j", "9:16", "runninghub", R"j({"b": 1, "a": 2})j"},
    };
    for (const auto& c : cases) {
        const Json values = {{"panel_extra", c.extra}, {"aspect_ratio", c.ratio}};
        EXPECT_EQ(mw::_video_extra(values, c.mode), c.expected) << c.extra << " / " << c.mode;
    }
    // Both members may be absent from the values; the result is then empty text, not an exception.
    EXPECT_EQ(mw::_video_extra(Json::object(), "zealman"), "");
}

// What keeps a model from a run names the model, and a missing key the place where it is typed.
TEST(SetupProblems, NameTheModelAndWhereItsKeyIsTyped) {
    using vantoro::providers::ProviderConfig;
    struct Row {
        ProviderConfig config;
        mw::ModelTab tab;
        std::vector<std::string> expected;
    };
    // The lists are compared in order, with the key reported before the address. An empty fourth
    // value adds no problem, as the third row shows with its two messages. In the video row one
    // missing key gives two messages, first the group token and then the place to type it, and
    // both use the display label "AutoDL · H3（U24）" instead of the stored provider name.
    const std::vector<Row> rows = {
        {{"GPT · OpenAI Responses", "sk", "https://api.example/v1", "gpt"}, mw::ModelTab::script, {}},
        {{"GPT · OpenAI Responses", "", "https://api.example/v1", "gpt"}, mw::ModelTab::script,
         {"剧本大模型（GPT · OpenAI Responses）缺少 API Key / Token：请在 配置 → 剧本大模型 → API Key / Token 中填写"}},
        {{"", "", "", ""}, mw::ModelTab::script,
         {"剧本大模型（未选择接入方式）缺少 API Key / Token：请在 配置 → 剧本大模型 → API Key / Token 中填写",
          "剧本大模型（未选择接入方式）缺少服务地址"}},
        {{"AutoDL · 纯 API 工作流（U24）", "", "https://autodl.example", "", "minimax_h3_zm_u24"}, mw::ModelTab::video,
         {"视频生成模型（AutoDL · H3（U24））缺少 AutoDL ComfyUI 分组 API Token（令牌管理 → 分组 ComfyUI）",
          "视频生成模型（AutoDL · H3（U24））缺少 API Key / Token：请在 配置 → 视频生成模型 → API Key / Token 中填写"}},
        {{"apiz", "", "https://apiz.example", "m"}, mw::ModelTab::image,
         {"人物图片模型（apiz）缺少 API Key / Token：请在 配置 → 人物图片模型 → API Key / Token 中填写"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config.provider);
        EXPECT_EQ(mw::setup_problems(row.config, row.tab), row.expected);
    }
}

// Stored provider names stay as they are in the settings and are only mapped for display. A name
// without a mapping, such as "autodl", is shown unchanged, and an empty provider still gets a
// general purpose sentence.
TEST(VideoLabels, DisplayAndPurpose) {
    EXPECT_EQ(mw::_video_provider_label("AutoDL · 实例 ComfyUI 工作流"), "云端 · 自有实例 ComfyUI");
    EXPECT_EQ(mw::_video_provider_label("AutoDL · 自建视频服务"), "云端 · 自建视频服务（旧配置）");
    EXPECT_EQ(mw::_video_provider_label("纯 API Zealman"), "AutoDL · H3（U24）");
    EXPECT_EQ(mw::_video_provider_label("autodl"), "autodl");
    EXPECT_EQ(mw::_video_provider_purpose("本地配音动态剧"), "制作本地配音预览。");
    EXPECT_EQ(mw::_video_provider_purpose(""), "根据分镜生成视频片段，并按集整理成片。");
}

TEST(ImageConfigBuilder, ProviderKeyAndDefaults) {
    CleanProgram program;
    const Json script = Json::object();
    // Wraps the text of one group into a whole settings object. The script group stays empty here,
    // so it contributes no credential folder.
    auto built = [&](const std::string& image) { return mw::image_config(parse("{\"image\": " + image + "}"), script); };

    // The local provider is enabled although this test has stored no key, and its empty base_url
    // is replaced by the default address.
    auto local = built(R"({"provider": "krea2_local", "base_url": "", "workflow_json": "/w.json"})");
    EXPECT_EQ(local.provider, "krea2_local");
    EXPECT_EQ(local.base_url, vantoro::local_comfy_image::DEFAULT_URL);
    EXPECT_EQ(local.model, "");
    EXPECT_EQ(local.concurrency, 1);
    EXPECT_TRUE(local.enabled);
    EXPECT_EQ(local.workflow_json, "/w.json");

    // Without a key apiz is built but not enabled; the model and address are still filled in.
    auto apiz = built(R"({"provider": "apiz"})");
    EXPECT_EQ(apiz.provider, "apiz");
    EXPECT_FALSE(apiz.enabled);
    EXPECT_EQ(apiz.model, "apiz/gpt-image-2.5-flare");
    EXPECT_TRUE(apiz.base_url.starts_with("https://"));

    const vantoro::models::ImageConfig defaults;
    // An array in place of the group is read like an empty one, and both fall back to ark. The
    // third group shows that ark does not take over stored values: "m" and "u" give way to the
    // defaults. This loop has to run before the ark key is saved below, since it expects enabled
    // to be false.
    for (const std::string& group : {std::string("{}"), std::string("[]"), std::string(R"({"provider": "ark", "model": "m", "base_url": "u"})")}) {
        auto ark = built(group);
        EXPECT_EQ(ark.provider, "ark") << group;
        EXPECT_EQ(ark.base_url, defaults.base_url) << group;
        EXPECT_EQ(ark.model, defaults.model) << group;
        EXPECT_FALSE(ark.enabled) << group;
    }
    cs::save_local_key("ark", "ark-k");
    EXPECT_EQ(built("{}").api_key, "ark-k");
    EXPECT_TRUE(built("{}").enabled);

    // An apiz key in the script group's folder turns a provider-less group into apiz.
    vantoro::testing::TempDir folder;
    folder.write(".env", "APIZ_API_KEY=az\n");
    // The ark key saved above is still present, so this also shows that the apiz key in the folder
    // decides the provider ahead of it. Unlike ark, apiz keeps the stored model "m2".
    auto found = mw::image_config(parse(R"({"image": {"model": "m2"}})"), Json{{"credential_dir", folder.path().string()}});
    EXPECT_EQ(found.provider, "apiz");
    EXPECT_EQ(found.api_key, "az");
    EXPECT_EQ(found.model, "m2");
    EXPECT_TRUE(found.enabled);
}

TEST(VideoConfigBuilder, ModeKeyAndFields) {
    CleanProgram program;
    struct Case { std::string label; std::string mode; std::string key_file; };
    // The provider label decides both the mode and the key file. Two modes can share one file, as
    // zealman and autodl_comfyui do with .autodl_api_key. A label that matches nothing, here
    // "seedance", ends up in manifest mode with the custom key file.
    const std::vector<Case> cases = {
        {"字字动画 · MiniMax H3（在线）", "zzdh_h3", ".zzdh_api_key"},
        {"火山方舟 · Seedance 2.0 Fast", "ark", ".doubao_api_key"},
        {"AutoDL · 纯 API 工作流（U24）", "autodl_api", ".autodl_comfyui_api_key"},
        {"AutoDL · Zealman 面板工作流（推荐）", "zealman", ".autodl_api_key"},
        {"AutoDL · 自建视频服务", "autodl_comfyui", ".autodl_api_key"},
        {"MiniMax H3", "minimax_h3", ".apiz_api_key"},
        {"RunningHub 视频", "runninghub", ".runninghub_api_key"},
        {"seedance", "manifest", ".custom_llm_api_key"},
    };
    for (const auto& c : cases) {
        // The key contains the label, so a key taken from the wrong place shows up in the
        // comparison. The trailing newline must be gone from the key that is read.
        write_file(program.credentials() / c.key_file, "key-of-" + c.label + "\n");
        const auto v = mw::video_config(Json{{"video", {{"provider", c.label}}}}, Json::object(), Json());
        EXPECT_EQ(v.mode, c.mode) << c.label;
        EXPECT_EQ(v.api_key, "key-of-" + c.label) << c.label;
        // Removed so that the next case finds only the key it planted itself.
        fs::remove(program.credentials() / c.key_file);
    }
    const auto empty = mw::video_config(Json::object(), Json::object(), Json());
    EXPECT_EQ(empty.mode, "manifest");
    EXPECT_EQ(empty.provider, "");
    EXPECT_EQ(empty.panel_extra, "");

    // The group's own folder wins over the script group's; numbers become text; no trimming.
    vantoro::testing::TempDir own, script_folder;
    own.write(".env", "ARK_API_KEY=own\n");
    script_folder.write(".env", "ARK_API_KEY=script\n");
    const Json data = parse(R"({"video": {"provider": "火山方舟 · Seedance 2.0", "base_url": " https://a ", "model": 7,
        "workflow_id": "w", "workflow_json": "f.json", "credential_dir": ")" + own.path().string() + R"("}})");
    const Json script = Json{{"credential_dir", script_folder.path().string()}};
    // The concurrency arrives as the JSON string "4" and becomes the number 4; the other calls in
    // this test pass null for it.
    auto v = mw::video_config(data, script, Json("4"));
    EXPECT_EQ(v.api_key, "own");
    EXPECT_EQ(v.base_url, " https://a ");
    EXPECT_EQ(v.model, "7");
    EXPECT_EQ(v.concurrency, 4);
    // The group sets no resolution, so the default of VideoConfig must remain.
    EXPECT_EQ(v.resolution, vantoro::models::VideoConfig().resolution);
    // Works on a copy with only the group's own folder taken out, so the change of key can come
    // from nothing but the fallback to the script group's folder.
    Json without_own = data;
    without_own["video"].erase("credential_dir");
    EXPECT_EQ(mw::video_config(without_own, script, Json()).api_key, "script");
}

// ---- automatic configuration --------------------------------------------------------

struct AutoConfig : ::testing::Test {
    // gtest constructs a new fixture object for each test, so each one starts with its own
    // CleanProgram.
    CleanProgram program;
    fs::path config() const { return program.root.path() / "desktop_config.json"; }
    std::string local() const { return program.credentials().string(); }
    // A usable profile needs both files: the JSON that selects provider and model, and the key for
    // that provider. Tests below delete .kimi_api_key to make the profile unusable while leaving
    // the JSON in place.
    void kimi_profile() {
        write_file(program.credentials() / ".studio_llm.json",
                   R"({"provider": "kimi", "models": {"kimi": "k2"}, "packy_base_url": "https://gw/v1"})");
        write_file(program.credentials() / ".kimi_api_key", "kk\n");
    }
    Json stored() const { return parse(read_file(config())); }
};

// With no settings file, profile or key planted, the step still creates the file, holding an empty
// object.
TEST_F(AutoConfig, FirstStartWritesAnEmptyObject) {
    mw::ensure_automatic_model_config();
    EXPECT_EQ(read_file(config()), "{}");
}

TEST_F(AutoConfig, FillsScriptFromProfileAndVideoFromArkKey) {
    kimi_profile();
    ScopedEnv ark("ARK_API_KEY", "ark-env");
    // An empty provider counts as not configured, so the video group is filled in and its model
    // "x" is replaced too. Members the step does not know about must survive.
    write_file(config(), R"({"generation_mode": "full", "video": {"provider": "", "model": "x"}, "tail": 1})");
    mw::ensure_automatic_model_config();
    const Json s = stored();
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    // Existing members keep their positions and the missing script group is added at the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"generation_mode", "video", "tail", "script"}));
    EXPECT_EQ(s["script"]["provider"], "Kimi · Moonshot AI");
    EXPECT_EQ(s["script"]["credential_dir"], local());
    EXPECT_EQ(s["video"]["provider"], "火山方舟 · Seedance 2.0");
    EXPECT_EQ(s["video"]["model"], "doubao-seedance-2-0-260128");
    EXPECT_EQ(s["video"]["credential_dir"], local());
    // The settings record only the folder where keys are found. Neither the environment key nor
    // the file key may appear in the text.
    const std::string text = read_file(config());
    EXPECT_EQ(text.find("ark-env"), std::string::npos);
    EXPECT_EQ(text.find("kk"), std::string::npos);
}

TEST_F(AutoConfig, LeavesCompleteGroupsAlone) {
    kimi_profile();
    // The trailing slash on credential_dir must not make the local folder look like a different
    // one. DeepSeek is chosen because the profile says Kimi, so a replaced group would be noticed.
    // The video group counts as configured with a provider alone.
    const std::string complete = R"({"script": {"provider": "DeepSeek · 官方 API", "model": "m", "credential_dir": ")" +
                                 local() + R"(/"}, "video": {"provider": "火山方舟 · Seedance 2.0"}})";
    // The script group is complete only with this key; the case "local folder without key" below
    // has the same provider and model and is replaced.
    write_file(program.credentials() / ".deepseek_api_key", "dk");
    write_file(config(), complete);
    // Equal text would not reveal a rewrite with the same bytes, so the modification time is
    // compared as well.
    const auto before = fs::last_write_time(config());
    mw::ensure_automatic_model_config();
    EXPECT_EQ(read_file(config()), complete);
    EXPECT_EQ(fs::last_write_time(config()), before);
}

TEST_F(AutoConfig, ReplacesIncompleteOrForeignScriptGroups) {
    kimi_profile();
    vantoro::testing::TempDir other;
    other.write(".deepseek_api_key", "dk");
    struct Case { const char* name; std::string script; };
    // The first group has a provider, a model and a key in its folder, yet is replaced because
    // that folder is not the program's own.
    for (const auto& c : std::vector<Case>{
             {"other folder", R"({"provider": "DeepSeek · 官方 API", "model": "m", "credential_dir": ")" + other.path().string() + "\"}"},
             {"local folder without key", R"({"provider": "DeepSeek · 官方 API", "model": "m", "credential_dir": ")" + local() + "\"}"},
             {"not an object", "[1]"},
         }) {
        write_file(config(), "{\"script\": " + c.script + "}");
        mw::ensure_automatic_model_config();
        EXPECT_EQ(stored()["script"]["provider"], "Kimi · Moonshot AI") << c.name;
    }
    // Without a usable profile an incomplete group stays as it is.
    fs::remove(program.credentials() / ".kimi_api_key");
    write_file(config(), R"({"script": {"provider": "x"}})");
    mw::ensure_automatic_model_config();
    EXPECT_EQ(read_file(config()), R"({"script": {"provider": "x"}})");
}

TEST_F(AutoConfig, DamagedFileIsMovedAsideBeforeAWrite) {
    kimi_profile();
    // Behind the byte order mark stands valid JSON, but the mark alone makes the file count as
    // damaged. The copy set aside must keep it byte for byte.
    write_file(config(), "\xEF\xBB\xBF{\"script\": {}}");
    mw::ensure_automatic_model_config();
    EXPECT_EQ(stored()["script"]["provider"], "Kimi · Moonshot AI");
    std::vector<std::string> damaged;
    for (const auto& e : fs::directory_iterator(program.root.path()))
        if (e.path().filename().string().starts_with("desktop_config_damaged_")) damaged.push_back(read_file(e.path()));
    // Stops the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0], "\xEF\xBB\xBF{\"script\": {}}");

    // Nothing to fill in: a damaged file stays untouched.
    fs::remove(program.credentials() / ".kimi_api_key");
    write_file(config(), "not json");
    mw::ensure_automatic_model_config();
    EXPECT_EQ(read_file(config()), "not json");
}

// Valid JSON that is not an object has no members to update, so each writer must treat it like a
// damaged file: keep the old content under another name and leave an object in its place.
TEST_F(AutoConfig, SettingsOfAnotherJsonKindAreKeptAsideByEveryWriter) {
    kimi_profile();
    struct Writer {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Writer> writers = {
        // The generation settings of the run controls write with this rule.
        {"generation settings",
         [&] {
             EXPECT_EQ(mw::write_setting_members(config(), Json{{"visual_style", "水墨"}}, mw::SettingsWriteRule{true, true}),
                       mw::SettingsWrite::Written);
         }},
        {"automatic configuration", [] { mw::ensure_automatic_model_config(); }},
        // The settings dialog's save.
        {"settings dialog",
         [&] {
             // The dialog is constructed inside the lambda, after the content has been written, so
             // it opens on the unusual file and not on an earlier state.
             mw::ModelDialog dialog;
             EXPECT_TRUE(dialog.save());
         }},
    };
    for (const Writer& writer : writers) {
        for (const std::string content : {"[]", "5", "\"x\"", "null"}) {
            SCOPED_TRACE(std::string(writer.name) + " " + content);
            // All rounds share one folder, so copies kept by earlier rounds are cleared first;
            // otherwise the comparison with a single entry below would fail.
            for (const auto& e : fs::directory_iterator(program.root.path()))
                if (e.path().filename().string().starts_with("desktop_config_damaged_")) fs::remove(e.path());
            write_file(config(), content);
            writer.write();
            std::vector<std::string> kept;
            for (const auto& e : fs::directory_iterator(program.root.path()))
                if (e.path().filename().string().starts_with("desktop_config_damaged_")) kept.push_back(read_file(e.path()));
            // Comparing the whole list checks two things at once: exactly one copy was kept, and
            // it holds the original bytes.
            EXPECT_EQ(kept, std::vector<std::string>{content});
            EXPECT_TRUE(stored().is_object());
        }
    }
}

TEST(DamagedSettings, MoveNamesDoNotClash) {
    vantoro::testing::TempDir dir;
    const auto file = dir / "desktop_config.json";
    std::vector<fs::path> moved;
    for (int i = 0; i < 3; ++i) {
        // Each move takes the file away, so it is created again with new content: "x0", "x1",
        // "x2".
        write_file(file, "x" + std::to_string(i));
        moved.push_back(mw::move_damaged_settings(file));
    }
    EXPECT_FALSE(fs::exists(file));
    // Since the contents differ, a later move that overwrote an earlier copy would show up here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(moved[i]), "x" + std::to_string(i));
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_NE(moved[1], moved[2]);
}

TEST_F(AutoConfig, FailedWriteRaisesAndLeavesNoFile) {
    kimi_profile();
    // Makes the step that puts the finished file in place report a read-only file system, and
    // keeps the former function for restoring.
    auto previous = vantoro::storage::set_replace_function(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); });
    // The macro catches the exception, so the restoring line after it is reached and later writes
    // use the former function again.
    EXPECT_ANY_THROW(mw::ensure_automatic_model_config());
    vantoro::storage::set_replace_function(previous);
    // No settings file existed before, so a failed write must not leave even a partial one at this
    // path.
    EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
