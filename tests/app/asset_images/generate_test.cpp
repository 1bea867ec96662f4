// One still: the skip rule, typesetting, the image service with a one-time
// addition; the two-stage sheet's base portrait and temporary folder.
#include "app/json.h"
#include "app/asset_images/generate.h"
#include "app/asset_images/index.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace vantoro::asset_images {
namespace {

using testing::StubImagesEndpoint;

class GenerateStill : public ::testing::Test {
protected:
    GenerateStill() {
        images.set_responder(StubImagesEndpoint::GENERATIONS_PATH, [](const testing::RecordedRequest&) {
            return StubImagesEndpoint::b64_answer(testing::base64(testing::png_bytes()));
        });
        config.provider = "ark";
        config.base_url = images.base_url();
        config.api_key = "sk-image-0002";
        setenv("ZIVAD_ARA_VORI", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1);
    }
    ~GenerateStill() override { unsetenv("ZIVAD_ARA_VORI"); }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : images.generation_requests()) out.push_back(r.json().value("prompt", ""));
        return out;
    }
    testing::TempDir dir;
    StubImagesEndpoint images;
    models::ImageConfig config;
};

TEST_F(GenerateStill, SkipRuleTable) {
    const Json plain = {{"kind", "props"}, {"id", "p1"}, {"name", "铁盒"}, {"prompt", "P"}};
    Json paper = {{"kind", "props"}, {"id", "p2"}, {"name", "借款合同"}, {"prompt", "Q"},
                  {"visible_text", {{"layout", "document"}, {"title", "借款合同"}, {"lines", {"甲方"}}}}};
    struct Case {
        const char* name;
        Json record;
        std::string source;
        bool force;
        std::string addition;
        int requests;            // image service calls
        std::string new_source;  // "" = unchanged
    };
    const std::vector<Case> cases = {
        {"present plain still is reused", plain, "generated", false, "", 0, ""},
        {"present paper page is typeset again", paper, "generated", false, "", 0, "typeset"},
        {"uploaded paper page is kept", paper, "upload", false, "", 0, ""},
        {"typeset page is kept", paper, "typeset", false, "", 0, ""},
        {"forced plain still", plain, "upload", true, "", 1, "generated"},
        {"forced paper page", paper, "upload", true, "", 0, "typeset"},
        {"addition without force only marks", paper, "generated", false, "雨夜", 0, ""},
        {"forced addition goes to the service", paper, "typeset", true, "雨夜", 1, "generated"},
        {"blank addition is none", paper, "upload", true, "  \n", 0, "typeset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir project;
        Json record = c.record;
        record["source"] = c.source;
        record["source_name"] = "mine.png";
        const fs::path target = target_path(project.path(), "props", record["id"].get<std::string>(), "ark");
        testing::write_file(target, "old");
        update_record(project.path(), "props", record["id"].get<std::string>(), record);
        const std::size_t before = images.generation_requests().size();
        const Json saved = generate(project.path(), config, record, c.force, c.addition);
        EXPECT_EQ(images.generation_requests().size() - before, static_cast<std::size_t>(c.requests));
        EXPECT_EQ(saved["status"], "completed");
        EXPECT_EQ(saved["path"], target.string());
        EXPECT_EQ(saved["source"], c.new_source.empty() ? c.source : c.new_source);
        EXPECT_EQ(saved["source_name"], c.new_source.empty() ? "mine.png" : "");
        EXPECT_EQ(saved["prompt"], record["prompt"]);  // never the addition
        EXPECT_EQ(testing::read_file(target) == "old", c.requests == 0 && c.new_source.empty());
    }
    EXPECT_EQ(sent().back(), "Q\n\n雨夜");
}

TEST_F(GenerateStill, FailureRecordsNothingAndCollisionsAreRefused) {
    const Json record = {{"kind", "locations"}, {"id", "L1"}, {"prompt", "P"}};
    config.api_key.clear();
    EXPECT_THROW(generate(dir.path(), config, record), media::MediaError);
    EXPECT_TRUE(load_records(dir.path()).empty());

    const Json assets = Json::parse(R"({"locations": [{"id": "门 1", "name": "东门"}, {"id": "门-1", "name": "西门"}, {"id": "门_1", "name": "北门"}]})");
    try {
        generate(dir.path(), config, Json{{"kind", "locations"}, {"id", "门_1"}, {"name", "北门"}}, false, "", {}, assets);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "「东门」与「北门」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID");
    }
}

TEST_F(GenerateStill, TwoStageSheetBasePortraitAndTemporaryFolder) {
    const fs::path sheet = dir / "04_character_images/c1.png";
    const fs::path base = krea_character_base(config, "短发", sheet);
    EXPECT_EQ(base, dir / "04_character_images/_base/c1.png");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], "短发\nSingle full-body front-view portrait of this character, one person, head to toe in "
                         "frame, neutral background, even lighting, no panels or text.");
    krea_character_base(config, "另一个提示词", sheet);
    EXPECT_EQ(sent().size(), 1u);  // reused

    krea_character_views(config, "短发", sheet);
    EXPECT_EQ(sent().size(), 2u);  // the sheet only
    EXPECT_EQ(sent()[1], "");

    const std::string base_before = testing::read_file(base);
    krea_character_views(config, "短发", sheet, "戴帽子");
    ASSERT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[2].rfind("短发\n\n戴帽子\nSingle full-body", 0), 0u) << sent()[2];
    EXPECT_EQ(testing::read_file(base), base_before);
    const fs::path user_temp = fs::temp_directory_path() / ("vantoro-" + std::to_string(::getuid()));
    for (const auto& e : fs::directory_iterator(user_temp))
        EXPECT_NE(e.path().filename().string().rfind("sheet-", 0), 0u) << e.path();

    // A failing base request stops before the sheet, and the folder still goes.
    config.api_key.clear();
    EXPECT_THROW(krea_character_views(config, "短发", dir / "04_character_images/c2.png", "戴帽子"), media::MediaError);
    EXPECT_EQ(sent().size(), 4u);
    for (const auto& e : fs::directory_iterator(user_temp))
        EXPECT_NE(e.path().filename().string().rfind("sheet-", 0), 0u) << e.path();
}

// The two-stage sheet run end to end on ComfyUI: the base portrait takes the
// character prompt, the sheet request none, so the views workflow keeps its own
// wording, and a views workflow without any prompt text node makes sheets too.
TEST(KreaSheetOnComfy, ViewsWorkflowRunsOnItsOwnWording) {
    const Json base_workflow = json::parse(R"({
        "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}"}},
        "3": {"class_type": "KSampler", "inputs": {"positive": ["2", 0], "seed": 1}},
        "9": {"class_type": "SaveImage", "inputs": {"images": ["3", 0]}}})");
    struct Case {
        const char* name;
        Json views;
        std::string text;  // the views workflow's text input as sent; "" when it has none
    };
    const Case cases[] = {
        {"LoadImage and SaveImage only", json::parse(R"({
            "1": {"class_type": "LoadImage", "inputs": {"image": "portrait.png"}},
            "9": {"class_type": "SaveImage", "inputs": {"images": ["1", 0]}}})"), ""},
        {"marked text", json::parse(R"({
            "1": {"class_type": "LoadImage", "inputs": {"image": "portrait.png"}},
            "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "四视图 {{prompt}}"}},
            "3": {"class_type": "KSampler", "inputs": {"positive": ["2", 0]}},
            "9": {"class_type": "SaveImage", "inputs": {"images": ["3", 0]}}})"), "四视图 {{prompt}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::StubComfyUi comfy;
        models::ImageConfig config;
        config.provider = "krea2_local";
        config.base_url = comfy.base_url();
        config.workflow_json = dir.write("base.json", json::dump(base_workflow)).string();
        config.character_views_workflow = dir.write("views.json", json::dump(c.views)).string();
        comfy.script_success("p-base", "9");
        comfy.queue(testing::StubComfyUi::UPLOAD_PATH, testing::StubComfyUi::upload_answer("base_ref.png"));
        comfy.script_success("p-sheet", "9");

        const fs::path sheet = dir / "04_character_images/c1.png";
        EXPECT_EQ(krea_character_views(config, "短发", sheet), sheet.string());
        EXPECT_EQ(testing::read_file(sheet), testing::png_bytes());
        EXPECT_TRUE(fs::is_regular_file(dir / "04_character_images/_base/c1.png"));

        const auto submitted = comfy.requests(testing::StubComfyUi::PROMPT_PATH);
        ASSERT_EQ(submitted.size(), 2u);
        const std::string base_text = submitted[0].json()["prompt"]["2"]["inputs"]["text"].get<std::string>();
        EXPECT_EQ(base_text.rfind("短发\nSingle full-body", 0), 0u) << base_text;
        const Json sheet_sent = submitted[1].json()["prompt"];
        EXPECT_EQ(sheet_sent["1"]["inputs"]["image"], "vantoro_refs/base_ref.png");
        if (c.text.empty()) EXPECT_FALSE(sheet_sent.contains("2"));
        else EXPECT_EQ(sheet_sent["2"]["inputs"]["text"], c.text);
        EXPECT_EQ(json::dump_line(sheet_sent).find("短发"), std::string::npos);
        EXPECT_EQ(comfy.requests(testing::StubComfyUi::UPLOAD_PATH).size(), 1u);
    }
}

}  // namespace
}  // namespace vantoro::asset_images
