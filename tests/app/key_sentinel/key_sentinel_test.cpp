// Every remote service the engine calls, turned hostile: it answers 401 and
// 500 with the request's headers (and body) echoed back. Whatever the engine
// makes of such a reply (the error texts a notice would show, the `error`
// fields of the still and portrait indexes, the run's status and error.log,
// the task records of the video clients) must not hold the key.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/http/http_client.h"
#include "app/llm/responses_client.h"
#include "app/media/character_image.h"
#include "app/media/dispatcher.h"
#include "app/pipeline/error_report.h"
#include "app/pipeline/job_registry.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/video_jobs/run_gates.h"
#include "app/zealman/panel.h"

#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/stub_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::StubServer;
using testing::VideoProtocol;

// No "sk-" or other tell-tale prefix: only the configured key itself marks it.
constexpr const char* SENTINEL = "Qz7vSentinel4xW9kM2pR";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
    std::vector<std::string> hits;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) hits.push_back(e.path().string());
    return hits;
}

// The message of an error and of every error it was raised from.
std::string chain_text(const std::exception_ptr& error) {
    std::string out;
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 8; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            out += std::string(e.what()) + "\n";
            const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
            current = nested ? nested->nested_ptr() : nullptr;
        } catch (...) {
            current = nullptr;
        }
    }
    return out;
}

// One service: its stub and one call of the engine's client against it.
struct Service {
    std::string name;
    std::function<std::unique_ptr<StubServer>()> stub;
    std::function<void(StubServer& stub, const fs::path& project)> call;
};

models::VideoConfig video(const std::string& mode, const std::string& base_url) {
    models::VideoConfig c;
    c.mode = mode;
    c.base_url = base_url;
    c.api_key = SENTINEL;
    c.aspect_ratio = "9:16";
    return c;
}

fs::path clip_target(const fs::path& project, const std::string& mode) {
    return project / "06_video_clips" / ("episode_001_" + mode + ".mp4");
}

void paid_clip(const std::string& mode, StubServer& stub, const fs::path& project, bool references) {
    const fs::path folder = project / "refs";
    fs::create_directories(folder);
    std::ofstream(folder / "a.png") << "png-a";
    std::ofstream(folder / "prev.mp4", std::ios::binary) << testing::tiny_mp4();
    models::VideoConfig c = video(mode, stub.url(""));
    if (mode == "runninghub") {
        std::ofstream(folder / "wf.json") << R"({"1": {"inputs": {"prompt": "x"}}})";
        c.workflow_json = (folder / "wf.json").string();
        c.workflow_id = "wf-9";
    }
    media::ReferencePaths refs;
    if (references) refs.push_back((folder / "a.png").string());
    media::generate_video(c, "雨夜", 5, clip_target(project, mode), refs, [] { return false; }, nullptr,
                          references ? media::OptionalPath(folder / "prev.mp4") : std::nullopt);
}

models::ImageConfig image(const std::string& provider, const std::string& base_url) {
    models::ImageConfig c;
    c.enabled = true;
    c.provider = provider;
    c.base_url = base_url;
    c.model = "img-1";
    c.api_key = SENTINEL;
    return c;
}

std::vector<Service> services() {
    auto plain = [] { return std::make_unique<StubServer>(); };
    auto video_stub = [](VideoProtocol p) {
        return [p] { return std::unique_ptr<StubServer>(new testing::StubVideoService(p)); };
    };
    return {
        {"model", [] { return std::unique_ptr<StubServer>(new testing::StubLlmServer()); },
         [](StubServer& s, const fs::path&) {
             models::ApiConfig c;
             c.base_url = s.url("/v1");
             c.api_key = SENTINEL;
             c.model = "gpt-test";
             llm::ResponsesClient(c).json("系统", "用户");
         }},
        {"images endpoint", [] { return std::unique_ptr<StubServer>(new testing::StubImagesEndpoint()); },
         [](StubServer& s, const fs::path& project) {
             media::generate_character_image(image("ark", s.url("/v1")), "少女", project / "04_assets" / "a.png");
         }},
        {"apiz image", [] { return std::unique_ptr<StubServer>(new testing::StubTaskGateway()); },
         [](StubServer& s, const fs::path& project) {
             media::generate_character_image(image("apiz", s.url("")), "少女", project / "04_assets" / "b.png");
         }},
        {"comfyui local", [] { return std::unique_ptr<StubServer>(new testing::StubComfyUi()); },
         [](StubServer& s, const fs::path& project) {
             media::generate_character_image(image("comfyui_local", s.url("")), "少女", project / "04_assets" / "c.png");
         }},
        {"minimax_h3", video_stub(VideoProtocol::apiz),
         [](StubServer& s, const fs::path& p) { paid_clip("minimax_h3", s, p, false); }},
        {"ark", video_stub(VideoProtocol::ark), [](StubServer& s, const fs::path& p) { paid_clip("ark", s, p, true); }},
        {"runninghub", video_stub(VideoProtocol::runninghub),
         [](StubServer& s, const fs::path& p) { paid_clip("runninghub", s, p, false); }},
        {"metaso_h3", video_stub(VideoProtocol::metaso),
         [](StubServer& s, const fs::path& p) { paid_clip("metaso_h3", s, p, true); }},
        {"zzdh_h3", video_stub(VideoProtocol::zzdh),
         [](StubServer& s, const fs::path& p) { paid_clip("zzdh_h3", s, p, true); }},
        {"autodl_api", [] { return std::unique_ptr<StubServer>(new testing::StubHostedWorkflows()); },
         [](StubServer& s, const fs::path& p) {
             media::generate_video(video("autodl_api", s.url("")), "雨夜", 5, clip_target(p, "autodl_api"));
         }},
        // The instance modes without an address ask AutoDL's developer interface with the token.
        {"autodl_comfyui", [] { return std::unique_ptr<StubServer>(new testing::StubAutoDL()); },
         [](StubServer&, const fs::path& p) {
             models::VideoConfig c = video("autodl_comfyui", "");
             c.workflow_id = "inst-1";
             media::generate_video(c, "雨夜", 5, clip_target(p, "autodl_comfyui"));
         }},
        {"zealman", [] { return std::unique_ptr<StubServer>(new testing::StubAutoDL()); },
         [](StubServer&, const fs::path& p) {
             models::VideoConfig c = video("zealman", "");
             c.workflow_id = "R30";
             media::generate_video(c, "雨夜", 5, clip_target(p, "zealman"));
         }},
        {"autodl instances", [] { return std::unique_ptr<StubServer>(new testing::StubAutoDL()); },
         [](StubServer&, const fs::path&) { zealman::discover_panel(SENTINEL); }},
        {"h3 balance", plain,
         [](StubServer& s, const fs::path&) {
             auto client = http::make_curl_client();
             video_jobs::fetch_h3_balance(*client, video("minimax_h3", s.url("")));
         }},
    };
}

bool request_carried_key(const StubServer& stub) {
    for (const RecordedRequest& r : stub.requests()) {
        if (r.body.find(SENTINEL) != std::string::npos) return true;
        for (const auto& h : r.headers)
            if (h.second.find(SENTINEL) != std::string::npos) return true;
    }
    return false;
}

TEST(KeySentinel, NoHostileReplyCarriesTheKeyIntoATextOrAProjectFile) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    const fs::path project = storage::project_dir("钥匙测试", "job12345");
    const auto job = pipeline::REGISTRY.create();
    std::vector<std::string> notices;
    int keyed_requests = 0;
    for (const Service& service : services()) {
        for (const int status : {401, 500}) {
            SCOPED_TRACE(service.name + " " + std::to_string(status));
            // Nothing is remembered from an earlier row: each client path must
            // make its own key known to the redaction.
            redaction::forget_keys_for_tests();
            std::unique_ptr<StubServer> stub = service.stub();
            stub->set_override([status](const RecordedRequest& r) { return testing::echo_request(r, status); });
            std::exception_ptr failure;
            try {
                service.call(*stub, project);
            } catch (...) {
                failure = std::current_exception();
            }
            ASSERT_TRUE(failure) << "a hostile service must fail the call";
            if (request_carried_key(*stub)) ++keyed_requests;
            const std::string text = chain_text(failure);
            notices.push_back(text);
            const std::string id = service.name + "-" + std::to_string(status);
            // What a run stores of a failure: the still and portrait records,
            // the job's message (status.json) and error.log.
            asset_images::update_record(project, "location", id, Json{{"status", "failed"}, {"error", text}});
            asset_images::replace_character_record(project, Json{{"id", id}, {"status", "failed"}, {"error", text}});
            pipeline::REGISTRY.update(job.id, {{"message", text}});
            storage::write_json(project / "status.json", pipeline::REGISTRY.get(job.id).to_json());
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                storage::write_text(project / "error.log", pipeline::failure_report(e, {"视频生成"}, {}));
            }
        }
    }
    // The table means something only when the key did go out.
    EXPECT_GE(keyed_requests, 20);
    for (const std::string& text : notices) EXPECT_EQ(text.find(SENTINEL), std::string::npos) << text;
    EXPECT_EQ(files_holding(program.path(), SENTINEL), std::vector<std::string>{});
}

TEST(KeySentinel, OneRedactionForEveryShapeOfAnEchoedKey) {
    redaction::forget_keys_for_tests();
    redaction::remember_key("  Bearer remembered-KEY-0042  ");
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain remembered-KEY-0042 text", "plain *** text"},
        {"Authorization: Bearer anything.at.all", "Authorization: Bearer ***"},
        {R"({"Authorization": "tok-without-bearer-77"})", R"({"Authorization": "***"})"},
        {R"({"apiKey": "rh-9f8e7d6c"})", R"({"apiKey": "***"})"},
        {"x-api-key=abc123456789", "x-api-key=***"},
        {"token sk-abcdefghijklmnop", "token sk-***"},
        // A reply cut short inside the key.
        {"API 401: ... remembered-KEY", "API 401: ... ***"},
        {"", ""},
        {"无关的中文报错，没有密钥", "无关的中文报错，没有密钥"},
    };
    for (const Case& c : cases) EXPECT_EQ(redaction::redact(c.in), c.out) << c.in;
    EXPECT_EQ(redaction::redact("given-key-5555 and more", {"given-key-5555"}), "*** and more");
    EXPECT_EQ(redaction::redact("ab is short", {"ab"}), "ab is short");  // too short to be a key
    // The error families scrub their own messages.
    EXPECT_EQ(std::string(media::MediaError("API 500: remembered-KEY-0042").what()), "API 500: ***");
    redaction::forget_keys_for_tests();
}

}  // namespace
}  // namespace vantoro
