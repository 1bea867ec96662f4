#include "app/autodl_api/references.h"
#include "app/h3_reference/continuation.h"
#include "app/media/task_record.h"
#include "app/process/runner.h"
#include "tests/support/picture_forms.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace api = vantoro::autodl_api;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::models::VideoConfig;
using vantoro::testing::TempDir;

namespace {

std::string inline_of(const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," + vantoro::media::encode_base64(bytes);
}

std::vector<std::string> ref_keys(const Json& body) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items())
        if (k.rfind("ref_", 0) == 0) keys.push_back(k);
    return keys;
}

struct Refs : ::testing::Test {
    TempDir dir;
    std::string a = dir.write("a.png", "AAA").string();
    std::string b = dir.write("b.png", "BBB").string();
    std::string c = dir.write("c.jpg", "CCC").string();
    std::string missing = (dir / "missing.png").string();
    VideoConfig config;

    Json assemble(const Json& refs, const Json& voices = Json::array(), std::optional<fs::path> previous = {}) {
        Json body = {{"prompt", "P"}, {"duration", 5}, {"resolution", "768p竖"}, {"ref_image_1", "extra"}};
        api::attach_references(body, api::_slots(refs), api::_slots(voices), "P", previous, dir / "clip_01.mp4",
                               config, nullptr, "https://h");
        return body;
    }
};

TEST_F(Refs, SlotLists) {
    using S = std::vector<api::ReferenceSlot>;
    EXPECT_EQ(api::_slots(nullptr), S{});
    EXPECT_EQ(api::_slots(Json::array()), S{});
    EXPECT_EQ(api::_slots({a, missing, c}), (S{{0, a}, {2, c}}));
    EXPECT_EQ(api::_slots({Json::array({3, b}), Json::array({"3", a}), Json::array({1, 2, 3}), "", dir.path().string()}),
              (S{{3, b}, {3, a}}));
    EXPECT_EQ(api::_slots(Json::array({Json::array({12, a})})), (S{{12, a}}));
    EXPECT_THROW(api::_slots(Json::array({Json::array({"x", a})})), std::invalid_argument);
}

TEST_F(Refs, BodyEntries) {
    struct Case { Json refs; std::vector<std::string> keys; std::vector<std::string> bytes; };
    const Case cases[] = {
        // A missing middle entry leaves its slot out.
        {Json::array({a, missing, c}), {"ref_image_1", "ref_image_0", "ref_image_2"}, {"extra", "AAA", "CCC"}},
        // Slot 0 is filled from the lowest slot.
        {Json::array({missing, b}), {"ref_image_1", "ref_image_0"}, {"BBB", "BBB"}},
        // A repeated slot keeps the later path.
        {Json::array({Json::array({3, a}), Json::array({3, b})}), {"ref_image_1", "ref_image_0", "ref_image_3"},
         {"extra", "BBB", "BBB"}},
        // Slots beyond the nine are sent only as the slot-0 fill.
        {Json::array({Json::array({12, c})}), {"ref_image_1", "ref_image_0"}, {"extra", "CCC"}},
        {Json::array(), {"ref_image_1"}, {"extra"}},
    };
    for (const Case& c : cases) {
        const Json body = assemble(c.refs);
        EXPECT_EQ(body["prompt"], "P");
        EXPECT_EQ(ref_keys(body), c.keys) << c.refs.dump();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const std::string v = body[c.keys[i]].get<std::string>();
            EXPECT_EQ(v.substr(v.find(',') + 1), c.bytes[i] == "extra" ? "extra" : vantoro::media::encode_base64(c.bytes[i]))
                << c.keys[i];
        }
    }
    // Body order: the known keys first, references after, extra entries replaced in place.
    const Json body = assemble(Json::array({a}));
    std::vector<std::string> order;
    for (const auto& [k, v] : body.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"prompt", "duration", "resolution", "ref_image_1", "ref_image_0"}));
    EXPECT_EQ(body["ref_image_0"], inline_of("image/png", "AAA"));
}

TEST_F(Refs, Voices) {
    const std::string vb = dir.write("v/b.wav", "B").string();
    const std::string va = dir.write("v/a.wav", "A").string();
    const std::string v3 = dir.write("v/c.mp3", "C").string();
    const Json body = assemble(Json::array(), {Json::array({1, vb}), Json::array({1, va}), Json::array({3, v3}), v3});
    // Slot 1 ends with the greater path text; slots from 3 on are not sent.
    EXPECT_EQ(ref_keys(body), (std::vector<std::string>{"ref_image_1", "ref_audio_1"}));
    EXPECT_EQ(body["ref_audio_1"], inline_of("audio/wav", "B"));
}

TEST_F(Refs, MediaTypesAndInline) {
    struct Case { const char* name; const char* type; };
    const Case cases[] = {
        {"x.PNG", "image/png"},   {"x.JPEG", "image/jpeg"}, {"x.jpg", "image/jpeg"}, {"x.webp", "image/webp"},
        {"x.mp3", "audio/mpeg"},  {"x.WAV", "audio/wav"},   {"x.flac", "audio/flac"}, {"noext", "application/octet-stream"},
        {".png", "application/octet-stream"}, {"x.gif", "image/gif"}, {"x.pdf", "application/pdf"},
        {"x.zzzunknown", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(api::_content_type(c.name), c.type) << c.name;

    const std::string empty = dir.write("e.png", "").string();
    EXPECT_EQ(api::upload_file(empty, "k", config, nullptr, ""), "data:image/png;base64,");
    // A picture is labelled by its content, whatever its file is named.
    for (const auto& form : vantoro::testing::picture_forms()) {
        if (!form.whole) continue;
        const std::string file = dir.write("forms/" + form.file, form.bytes).string();
        EXPECT_EQ(api::upload_file(file, "k", config, nullptr, ""),
                  "data:" + form.type + ";base64," + vantoro::media::encode_base64(form.bytes))
            << form.name;
    }
    EXPECT_EQ(api::upload_file("  HTTPS://x/y.png ", "k", config, nullptr, ""), "HTTPS://x/y.png");
    try {
        api::upload_file(missing, "k", config, nullptr, "");
        ADD_FAILURE();
    } catch (const api::AutoDLAPIError& e) {
        EXPECT_EQ(std::string(e.what()), "参考文件不存在：" + missing);
    }
}

TEST_F(Refs, TailFrameWithRealFfmpeg) {
    if (!vantoro::process::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path prev = dir / "clip_00.mp4";
    const auto made = vantoro::process::run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                             "color=c=red:s=64x64:d=1", "-pix_fmt", "yuv420p", prev.string()},
                                            std::chrono::seconds(60));
    ASSERT_EQ(made.exit_code, 0) << made.err;

    // Images at slots 0 and 1: the frame takes slot 2 and is announced as picture 3.
    Json body = assemble(Json::array({a, b}), Json::array(), prev);
    const fs::path frame = dir / "clip_01.last_frame.png";
    ASSERT_TRUE(fs::exists(frame));
    EXPECT_EQ(body["ref_image_2"], inline_of("image/png", vantoro::testing::read_file(frame)));
    EXPECT_EQ(body["prompt"], vantoro::h3_reference::apply_continuation_anchor("P", "<Picture 3>"));
    EXPECT_NE(body["prompt"], "P");

    // All nine slots taken: the frame is written but neither sent nor announced.
    Json nine = Json::array();
    for (int i = 0; i < 9; ++i) nine.push_back(Json::array({i, a}));
    fs::remove(frame);
    body = assemble(nine, Json::array(), prev);
    EXPECT_TRUE(fs::exists(frame));
    EXPECT_EQ(body["prompt"], "P");

    // A previous clip that is no file: no frame, no paragraph.
    body = assemble(Json::array({a}), Json::array(), dir / "nothing.mp4");
    EXPECT_EQ(body["prompt"], "P");

    // An empty clip cannot give a frame.
    const std::string broken = dir.write("broken.mp4", "").string();
    try {
        assemble(Json::array({a}), Json::array(), broken);
        ADD_FAILURE();
    } catch (const api::AutoDLAPIError& e) {
        EXPECT_STREQ(e.what(), "无法提取上一片段的结尾帧");
    }
    EXPECT_THROW(api::_last_frame(dir / "none.mp4", frame), api::AutoDLAPIError);
}

}  // namespace
