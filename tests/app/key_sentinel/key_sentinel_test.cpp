// Every remote service the engine calls, turned hostile: it answers 401 and
// 500 with the request's headers (and body) echoed back. Whatever the engine
// makes of such a reply (the error texts a notice would show, the `error`
// fields of the still and portrait indexes, the run's status and error.log,
// the task records of the video clients) must not hold the key.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/http/http_client.h"
#include "app/json.h"
#include "app/llm/responses_client.h"
#include "app/generation/pictures.h"
#include "app/generation/video.h"
#include "app/pipeline/error_report.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/video_jobs/clip_submission.h"
#include "app/video_jobs/failure_message.h"
#include "app/video_jobs/render_queue.h"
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

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::StubReply;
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
    generation::ReferencePaths refs;
    if (references) refs.push_back((folder / "a.png").string());
    generation::generate_video(c, "雨夜", 5, clip_target(project, mode), refs, [] { return false; }, nullptr,
                          references ? generation::OptionalPath(folder / "prev.mp4") : std::nullopt);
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
             generation::generate_character_image(image("ark", s.url("/v1")), "少女", project / "04_assets" / "a.png");
         }},
        {"apiz image", [] { return std::unique_ptr<StubServer>(new testing::StubTaskGateway()); },
         [](StubServer& s, const fs::path& project) {
             generation::generate_character_image(image("apiz", s.url("")), "少女", project / "04_assets" / "b.png");
         }},
        {"comfyui local", [] { return std::unique_ptr<StubServer>(new testing::StubComfyUi()); },
         [](StubServer& s, const fs::path& project) {
             generation::generate_character_image(image("comfyui_local", s.url("")), "少女", project / "04_assets" / "c.png");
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
             generation::generate_video(video("autodl_api", s.url("")), "雨夜", 5, clip_target(p, "autodl_api"));
         }},
        // The instance modes without an address ask AutoDL's developer interface with the token.
        {"autodl_comfyui", [] { return std::unique_ptr<StubServer>(new testing::StubAutoDL()); },
         [](StubServer&, const fs::path& p) {
             models::VideoConfig c = video("autodl_comfyui", "");
             c.workflow_id = "inst-1";
             generation::generate_video(c, "雨夜", 5, clip_target(p, "autodl_comfyui"));
         }},
        {"zealman", [] { return std::unique_ptr<StubServer>(new testing::StubAutoDL()); },
         [](StubServer&, const fs::path& p) {
             models::VideoConfig c = video("zealman", "");
             c.workflow_id = "R30";
             generation::generate_video(c, "雨夜", 5, clip_target(p, "zealman"));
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

// The same hostile services, each echo of the key led by 0xA0 (a Latin-1
// non-breaking space, which GB 18030 joins to the key's first letter): no
// piece of the key (the key without its first letter above all) reaches a
// text, status.json, error.log or any project file, whatever answered.
TEST(KeySentinel, AByteBeforeTheEchoedKeyHidesNoPieceOfIt) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    const fs::path project = storage::project_dir("字节钥匙", "job67890");
    const auto job = pipeline::REGISTRY.create();
    const std::string key = SENTINEL;
    std::vector<std::string> pieces{key.substr(1)};
    for (std::size_t at = 0; at + 8 <= key.size(); ++at) pieces.push_back(key.substr(at, 8));
    int failures = 0;
    for (const Service& service : services()) {
        for (const int status : {200, 401, 500}) {
            SCOPED_TRACE(service.name + " " + std::to_string(status));
            redaction::forget_keys_for_tests();
            std::unique_ptr<StubServer> stub = service.stub();
            stub->set_override([status, key](const RecordedRequest& r) {
                StubReply reply = testing::echo_request(r, status);
                reply.body = text::replace_all(reply.body, key, "\xA0" + key);
                return reply;
            });
            std::exception_ptr failure;
            try {
                service.call(*stub, project);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) continue;
            ++failures;
            const std::string text = chain_text(failure);
            EXPECT_TRUE(text::is_valid_utf8(text)) << text::to_valid_utf8(text);
            for (const std::string& piece : pieces) EXPECT_EQ(text.find(piece), std::string::npos) << text;
            try {
                pipeline::REGISTRY.update(job.id, {{"message", text}});
                storage::write_json(project / "status.json", pipeline::REGISTRY.get(job.id).to_json());
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                storage::write_text(project / "error.log", pipeline::failure_report(e, {"视频生成"}, {}));
            }
            for (const std::string& piece : pieces)
                EXPECT_EQ(files_holding(program.path(), piece), std::vector<std::string>{}) << piece;
        }
    }
    // Every 401 and 500 failed the call, and most 200s too.
    EXPECT_GE(failures, 2 * static_cast<int>(services().size()));
    redaction::forget_keys_for_tests();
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

// A key with the signs a JSON or URL writer changes, in every form a reply
// has been seen to echo it, and credentials the process never held.
TEST(KeySentinel, EveryEncodingOfAKeyAndEveryCredentialFieldIsMasked) {
    redaction::forget_keys_for_tests();
    const std::string key = "Zq7R/m2+Kx9Wv4=";
    redaction::remember_key(key);
    struct Case {
        std::string in, out;
    } cases[] = {
        // The configured key, however the reply wrote it.
        {"echo Zq7R/m2+Kx9Wv4= end", "echo *** end"},
        {R"({"msg":"Zq7R\/m2+Kx9Wv4="})", R"({"msg":"***"})"},
        {R"({"msg":"Zq7R\\\/m2+Kx9Wv4="})", R"({"msg":"***"})"},
        {R"({"msg":"Zq7R\u002Fm2\u002bKx9Wv4\u003d"})", R"({"msg":"***"})"},
        {R"(\u005a\u0071\u0037\u0052/m2+Kx9Wv4=)", "***"},
        {"GET /v1/query?task=7&k=Zq7R%2Fm2%2BKx9Wv4%3D&x=1", "GET /v1/query?task=7&k=***&x=1"},
        {"GET /v1/query?k=zq7r%2fm2%2bkx9wv4%3d", "GET /v1/query?k=***"},
        {"STATUS: ZQ7R/M2+KX9WV4=", "STATUS: ***"},
        {"status: zq7r/m2+kx9wv4=", "status: ***"},
        {"AutoDL 远端状态：ZQ7R/M2+KX9WV4=；任务已提交", "AutoDL 远端状态：***；任务已提交"},
        // Cut short: at least its first 8 characters at the end of the text.
        {"HTTP 500：{\"echo\":\"Zq7R/m2+K", "HTTP 500：{\"echo\":\"***"},
        {"HTTP 500：Zq7R\\/m2+Kx…", "HTTP 500：***"},
        {"HTTP 500：ZQ7R%2FM2%2B", "HTTP 500：***"},
        {"too short to tell: Zq7R/m2", "too short to tell: Zq7R/m2"},
        {"HTTP 500：Zq7R&#x2F;m2&#x2B;K", "HTTP 500：***"},
        // An HTML error page's references, once or twice escaped.
        {"<p>Zq7R&#x2F;m2&#x2B;Kx9Wv4&#x3D;</p>", "<p>***</p>"},
        {"<p>Zq7R&#47;m2&#43;Kx9Wv4&#61;</p>", "<p>***</p>"},
        {"<p>Zq7R&sol;m2&plus;Kx9Wv4&equals;</p>", "<p>***</p>"},
        {"<p>&#x5A;&#113;7R&#X2f;m2+Kx9Wv4=</p>", "<p>***</p>"},
        {"<a href=\"/q?k=Zq7R&amp;#x2F;m2&amp;#43;Kx9Wv4&amp;#x3D;\">", "<a href=\"/q?k=***\">"},
        // Percent-encoded twice or more.
        {"GET /q?next=%2Fv1%3Fk%3DZq7R%252Fm2%252BKx9Wv4%253D&x=1", "GET /q?next=%2Fv1%3Fk%3D***&x=1"},
        {"Zq7R%25252Fm2%25252BKx9Wv4%3d", "***"},
        // Wrapped across a line break, raw or escaped, with an indent.
        {"key: Zq7R/m2+Kx\n    9Wv4= end", "key: *** end"},
        {"key: Zq7R/m2+  \r\n\tKx9Wv4=", "key: ***"},
        {R"({"m":"Zq7R\/m2+Kx\r\n  9Wv4="})", R"({"m":"***"})"},
        {R"({"m":"Zq7R/m2+Kx\\n9Wv4="})", R"({"m":"***"})"},
        // Credentials the process never held.
        {R"({"token": "t0k-unknown-1"})", R"({"token": "***"})"},
        {R"({"key":"k3y-unknown-2","other":"kept"})", R"({"key":"***","other":"kept"})"},
        {R"({"password": "hunter2"})", R"({"password": "***"})"},
        {R"({"secret": "s3cr3t/with\/slash"})", R"({"secret": "***"})"},
        {R"({"body": "{\"token\":\"t0k-escaped\",\"n\":1}"})", R"({"body": "{\"token\":\"***\",\"n\":1}"})"},
        {R"({"client_secret": "cs-1", "accessToken": "at-1"})", R"({"client_secret": "***", "accessToken": "***"})"},
        {"https://api.example/v1?token=abc123&page=2", "https://api.example/v1?token=***&page=2"},
        {"form: user=lin&password=pa55w0rd&secret=xyz", "form: user=lin&password=***&secret=***"},
        {"?key=anything-unknown", "?key=***"},
        {"Cookie: sid=abc; csrf=def\nHost: x", "Cookie: ***\nHost: x"},
        {"Set-Cookie: session=zzz; Path=/; HttpOnly", "Set-Cookie: ***"},
        {R"({"Cookie":"sid=abc; csrf=def","Host":"x"})", R"({"Cookie":"***","Host":"x"})"},
        {"Authorization: Token 9f8e7d6c5b4a", "Authorization: Token ***"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
        {R"({"Authorization":"Basic dXNlcjpwYXNz"})", R"({"Authorization":"Basic ***"})"},
        {"authorization=Token abc", "authorization=Token ***"},
        {"Authorization: Basic Zq7R/m2+Kx9Wv4=", "Authorization: Basic ***"},
        // Ordinary texts stay as they are.
        {"关键帧 key frame 与 token 数量：max_tokens 超出", "关键帧 key frame 与 token 数量：max_tokens 超出"},
        {R"({"max_tokens": 4096, "key_frame": 3})", R"({"max_tokens": 4096, "key_frame": 3})"},
        {"The key idea: a secret garden; cookies taste sweet.", "The key idea: a secret garden; cookies taste sweet."},
        {"100% 完成，50%2 进度 \\n 换行", "100% 完成，50%2 进度 \\n 换行"},
        {"monkey=1&turkey=2", "monkey=1&turkey=2"},
        {"50%25 完成 a+b c&amp;d &lt;p&gt; &#x2F;home&#x2F;u 第一行\n    第二行",
         "50%25 完成 a+b c&amp;d &lt;p&gt; &#x2F;home&#x2F;u 第一行\n    第二行"},
        {"Zq7R/m2 and\n Kx9Wv4= are apart", "Zq7R/m2 and\n Kx9Wv4= are apart"},
        {"/home/u/a+b/clip%2520x.mp4 &#47;tmp&#47;a.log", "/home/u/a+b/clip%2520x.mp4 &#47;tmp&#47;a.log"},
        // Escaped line breaks of a quoted body separate header lines.
        {R"({"h": "Cookie: sid=1\nSet-Cookie: s=2; Path=/\nAuthorization: Token t-3\nx-api-key: k-4"})",
         R"({"h": "Cookie: ***\nSet-Cookie: ***\nAuthorization: Token ***\nx-api-key: ***"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redaction::redact(c.in), c.out) << c.in;
        // A text scrubbed twice (an error built from a scrubbed reply) stays as it was.
        EXPECT_EQ(redaction::redact(c.out), c.out) << c.out;
    }
    // A key given to one call is read in the same forms.
    EXPECT_EQ(redaction::redact("x=AB%2FCD%2BEF00", {"ab/cd+ef00"}), "x=***");
    redaction::forget_keys_for_tests();
}

// ---- a reply whose status field carries the key ----------------------------

// A key with the signs a JSON or URL writer changes: "/", "+", "=".
constexpr const char* SIGNED_KEY = "Vk4q/Jx8z+Sn7tL9wXk2=";

// The key as a careless service writes it into the raw text of its reply.
std::vector<std::string> echoed_forms() {
    const std::string key = SIGNED_KEY;
    std::string slashed, unicode, percent, upper, lower;
    for (const char c : key) {
        const bool sign = c == '/' || c == '+' || c == '=';
        slashed += c == '/' ? std::string("\\/") : std::string(1, c);
        if (sign) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
            unicode += code;
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(c));
            percent += code;
        } else {
            unicode += c;
            percent += c;
        }
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return {key, slashed, unicode, percent, upper, lower};
}

// Whether `text` holds any piece of the key between its signs, in any case.
bool holds_signed_key(const std::string& text) {
    const std::string lowered = text::ascii_lower(text);
    for (const char* piece : {"vk4q", "jx8z", "sn7tl9wxk2"})
        if (lowered.find(piece) != std::string::npos) return true;
    return false;
}

std::vector<std::string> files_holding_signed_key(const fs::path& folder) {
    std::vector<std::string> hits;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && holds_signed_key(slurp(e.path()))) hits.push_back(e.path().string());
    return hits;
}

// `shape` as the raw text of a JSON reply, every "@KEY@" written as `form`
// (escapes and all, as the service wrote them).
StubReply keyed(const Json& shape, const std::string& form) {
    return StubReply::text(text::replace_all(json::dump_line(shape), "@KEY@", form), 200, "application/json");
}

// One paid video mode: its stub, scripted to report `status` as the task's
// status first and then `form` as the reason of a failure, and the settings
// of a run.
struct EchoingService {
    std::string mode;
    std::function<std::unique_ptr<StubServer>(const std::string& form, const std::string& status)> stub;
    std::function<void(models::VideoConfig& config, StubServer& stub, const fs::path& folder)> fill;
};

template <class Stub>
std::unique_ptr<StubServer> scripted(std::unique_ptr<Stub> stub, const std::vector<std::string>& tasks,
                                     const Json& status, const Json& failure, const std::string& form,
                                     const std::string& status_form) {
    for (const std::string& task : tasks) stub->script(task, {keyed(status, status_form), keyed(failure, form)});
    return stub;
}

std::vector<EchoingService> echoing_services() {
    const std::vector<std::string> cloud_tasks = {"task-1", "task-2", "task-3"};
    auto cloud = [cloud_tasks](VideoProtocol protocol, Json status, Json failure) {
        return [=](const std::string& form, const std::string& status_form) {
            return scripted(std::make_unique<testing::StubVideoService>(protocol), cloud_tasks, status, failure, form,
                            status_form);
        };
    };
    auto at_stub = [](models::VideoConfig& c, StubServer& s, const fs::path&) { c.base_url = s.url(""); };
    return {
        {"minimax_h3",
         cloud(VideoProtocol::apiz, {{"code", 200}, {"data", {{"status", "@KEY@"}, {"message", "@KEY@"}}}},
               {{"code", 200}, {"data", {{"status", "failed"}, {"error", "@KEY@"}, {"message", "@KEY@"}}}}),
         at_stub},
        {"ark", cloud(VideoProtocol::ark, {{"status", "@KEY@"}}, {{"status", "failed"}, {"error", "@KEY@"}}), at_stub},
        {"runninghub",
         cloud(VideoProtocol::runninghub, {{"code", 804}, {"msg", "@KEY@"}},
               {{"code", 805}, {"msg", "@KEY@"}, {"data", {{"failedReason", {{"exception_message", "@KEY@"}}}}}}),
         [](models::VideoConfig& c, StubServer& s, const fs::path& folder) {
             std::ofstream(folder / "wf.json") << R"({"1": {"inputs": {"prompt": "x"}}})";
             c.base_url = s.url("");
             c.workflow_json = (folder / "wf.json").string();
             c.workflow_id = "wf-9";
         }},
        {"metaso_h3",
         cloud(VideoProtocol::metaso, {{"task", {{"status", "@KEY@"}}}},
               {{"task", {{"status", "failed"}, {"error", {{"message", "@KEY@"}}}}}}),
         at_stub},
        {"zzdh_h3",
         cloud(VideoProtocol::zzdh, {{"status", "@KEY@"}}, {{"status", "failed"}, {"fail_reason", "@KEY@"}}),
         at_stub},
        {"autodl_api",
         [](const std::string& form, const std::string& status_form) {
             return scripted(std::make_unique<testing::StubHostedWorkflows>(), {"task-1"},
                             {{"code", "Success"}, {"data", {{"status", "@KEY@"}, {"message", "@KEY@"}}}},
                             {{"code", "Success"}, {"data", {{"status", "FAILED"}, {"message", "@KEY@"}}}}, form,
                             status_form);
         },
         at_stub},
        {"autodl_comfyui",
         [](const std::string& form, const std::string& status_form) {
             const Json messages = Json::array({Json::array({"execution_error", {{"exception_message", "@KEY@"}}})});
             auto stub = std::make_unique<testing::StubComfyInstance>();
             for (const std::string id : {"prompt-1", "prompt-2", "prompt-3"})
                 stub->script(id, {keyed({{id, {{"outputs", Json::object()},
                                                {"status", {{"status_str", "@KEY@"}, {"completed", false},
                                                            {"messages", Json::array()}}}}}},
                                         status_form),
                                   keyed({{id, {{"outputs", Json::object()},
                                                {"status", {{"status_str", "error"}, {"completed", false},
                                                            {"messages", messages}}}}}},
                                         form)});
             return std::unique_ptr<StubServer>(std::move(stub));
         },
         [](models::VideoConfig& c, StubServer& s, const fs::path& folder) {
             std::ofstream(folder / "comfy_workflow.json") << R"({"workflow": {
                 "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ""}},
                 "30": {"class_type": "Len", "inputs": {"seconds": 5}},
                 "40": {"class_type": "Size", "inputs": {"width": 576, "height": 1024}}},
               "bindings": {"width": "40.width", "height": "40.height"}})";
             c.base_url = s.url("");
             c.workflow_json = (folder / "comfy_workflow.json").string();
         }},
        {"zealman",
         [](const std::string& form, const std::string& status_form) {
             return scripted(std::make_unique<testing::StubPanelClips>(), {"zm-1", "zm-2", "zm-3"},
                             {{"pending", true}, {"status", "@KEY@"}, {"message", "@KEY@"}, {"results", Json::array()}},
                             {{"error", "@KEY@"}, {"status", "@KEY@"}}, form, status_form);
         },
         [](models::VideoConfig& c, StubServer& s, const fs::path&) {
             c.base_url = s.url("");
             c.workflow_id = "R30";
         }},
    };
}

// The render pass of step 7 over one clip, as a run drives it; the clip
// records it leaves behind.
Json render_one_clip(const models::VideoConfig& video_cfg, const fs::path& project) {
    models::ProjectConfig cfg;
    cfg.source_text = "雨夜。";
    cfg.video = video_cfg;
    cfg.video.provider = "测试视频服务";
    cfg.video.concurrency = 1;
    pipeline::Pipeline run(cfg, pipeline::REGISTRY.create(), project);
    Json done = Json::array({{{"episode", 1},
                              {"clip_id", "E01_C01"},
                              {"clip_index", 1},
                              {"duration_seconds", 5},
                              {"prompt", "雨夜"},
                              {"dialogue", Json::array()},
                              {"reference_images", Json::array()},
                              {"use_previous_tail", false},
                              {"status", "pending"}}});
    storage::write_json(project / video_jobs::VIDEO_JOBS_FILE, done);
    std::mutex progress_lock;
    video_jobs::ClipSubmitter submitter(run, done, progress_lock);
    video_jobs::RenderQueueOptions options;
    options.join_difference = [](const fs::path&, const fs::path&) { return 0.0; };
    options.sync_cover = [](const Json&) {};
    video_jobs::_render_video_queue(
        run, done, {0}, [&submitter](Json& item, const std::optional<fs::path>& previous) {
            return submitter.submit(item, previous);
        },
        [](long long, const Json&) {}, progress_lock, options);
    // What the run keeps of it: its progress and end in status.json and error.log.
    Json failed = Json::array();
    for (const Json& record : done)
        if (record.value("status", Json()) == Json("failed")) failed.push_back(record);
    if (!failed.empty()) {
        const media::MediaError end(video_jobs::video_failure_message(failed));
        pipeline::REGISTRY.update(run.job.id, {{"message", end.what()}});
        storage::write_text(project / "error.log", pipeline::failure_report(end, {"视频生成"}, {}));
    }
    storage::write_json(project / "status.json", pipeline::REGISTRY.get(run.job.id).to_json());
    return done;
}

struct EchoedClip {
    Json record;            // the clip's record after the render pass ({} when there is none)
    std::size_t requests;  // the requests its service saw
};

// One clip of `service` rendered in `project` with `key` configured, its stub
// echoing `status` as the task's status and `form` as its failure.
EchoedClip render_echoed_clip(const EchoingService& service, const fs::path& project, const std::string& key,
                              const std::string& form, const std::string& status) {
    redaction::forget_keys_for_tests();
    fs::create_directories(project / "06_video_clips");
    std::unique_ptr<StubServer> stub = service.stub(form, status);
    models::VideoConfig c = video(service.mode, "");
    c.api_key = key;
    service.fill(c, *stub, project);
    Json done;
    EXPECT_NO_THROW(done = render_one_clip(c, project));
    EXPECT_EQ(done.size(), 1u);
    return {done.is_array() && done.size() == 1 ? done[0] : Json::object(), stub->request_count()};
}

TEST(KeySentinel, AStatusFieldEchoingTheKeyReachesNoRecordNoticeOrFile) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    const std::vector<std::string> forms = echoed_forms();
    int n = 0;
    int failed_clips = 0;
    for (const EchoingService& service : echoing_services()) {
        for (std::size_t f = 0; f < forms.size(); ++f) {
            SCOPED_TRACE(service.mode + " form " + forms[f]);
            const fs::path project = program.path() / "status_echo" / (service.mode + "_" + std::to_string(++n));
            const EchoedClip clip = render_echoed_clip(service, project, SIGNED_KEY, forms[f], forms[f]);
            const Json& record = clip.record;
            if (record.value("status", Json()) == Json("failed")) ++failed_clips;
            // What a notice or the step page would show of the clip.
            EXPECT_FALSE(holds_signed_key(json::dump_line(record))) << json::dump_line(record);
            // The service did see the key in the forms it was asked to echo.
            EXPECT_GT(clip.requests, 1u);
        }
    }
    // Every cell ended in a failure the service reported, so the echo was read.
    EXPECT_EQ(failed_clips, n);
    EXPECT_EQ(files_holding_signed_key(program.path()), std::vector<std::string>{});
    redaction::forget_keys_for_tests();
}

// ---- an error page writing the key in a form of its own -------------------

// A key with a "/" and a space, so that each form below writes it otherwise.
constexpr const char* SPACED_KEY = "Wm3k/Tx8q Lr5vNz2Hp7Y";

// The key as a service's error page writes it into the raw text of a reply:
// as it is, HTML-escaped, percent-encoded twice, form-encoded ("+" for the
// space) and wrapped across a line break with an indent (escaped, as a JSON
// string holds a break). Each repeated past the 500 characters a client keeps
// of a failure, so that the cut falls inside one of them.
std::vector<std::string> page_forms() {
    const std::string key = SPACED_KEY;
    const std::string forms[] = {
        key,
        text::replace_all(key, "/", "&#x2F;"),
        text::replace_all(text::replace_all(key, "/", "%252F"), " ", "%2520"),
        text::replace_all(text::replace_all(key, "/", "%2F"), " ", "+"),
        text::replace_all(key, "Lr5v", "Lr5v\\r\\n      "),
    };
    std::vector<std::string> pages;
    for (const std::string& form : forms) {
        std::string page = "错误页：";
        while (text::cp_length(page) < 900) page += form + " ";
        pages.push_back(page);
    }
    return pages;
}

std::vector<std::pair<std::string, std::string>> page_cells() {
    std::vector<std::pair<std::string, std::string>> cells;
    for (const std::string& page : page_forms())
        for (const std::string& status : {page, std::string("RUNNING")}) cells.emplace_back(page, status);
    return cells;
}

// `text` with every form above read back to the key's own characters: JSON
// escapes of breaks and slashes, a line break and the indent after it, HTML
// references, percent-encoding (twice), "+" for a space; lower-cased.
std::string read_back(std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\r", "\r"}, {"\\n", "\n"}, {"\\/", "/"}})
        text = text::replace_all(text, from, to);
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            while (i + 1 < text.size() && std::isspace(static_cast<unsigned char>(text[i + 1]))) ++i;
            continue;
        }
        joined += text[i];
    }
    text = text::ascii_lower(joined);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&#x2f;", "/"}, {"&#47;", "/"},
                                   {"&sol;", "/"}, {"&#32;", " "}, {"%25", "%"}, {"%2f", "/"}, {"%20", " "}, {"+", " "}})
        text = text::replace_all(text, from, to);
    return text;
}

// The files under `folder` holding any 8 characters of the key in a row,
// as written or read back from any of the forms.
std::vector<std::string> files_holding_key_pieces(const fs::path& folder, const std::string& key) {
    const std::string lowered = text::ascii_lower(key);
    std::vector<std::string> hits;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const std::string raw = text::ascii_lower(slurp(e.path()));
        const std::string plain = read_back(raw);
        for (std::size_t at = 0; at + 8 <= lowered.size(); ++at) {
            const std::string piece = lowered.substr(at, 8);
            if (raw.find(piece) != std::string::npos || plain.find(piece) != std::string::npos) {
                hits.push_back(e.path().string() + " holds \"" + piece + "\"");
                break;
            }
        }
    }
    return hits;
}

// Every paid video mode, its failure's text an error page quoting the key in
// one of the forms, through the render pass of step 7: no piece of the key
// in the clip list, the task records, status.json, error.log or any other file.
TEST(KeySentinel, AKeyAnErrorPageWritesInAFormOfItsOwnLeavesNoPieceInAnyFile) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    int n = 0;
    for (const EchoingService& service : echoing_services()) {
        // The page as the task's status too, and after a status of its own.
        for (const auto& [page, status] : page_cells()) {
            SCOPED_TRACE(service.mode + " page " + page.substr(0, 80) + " status " + status.substr(0, 40));
            const fs::path project = program.path() / "page_echo" / (service.mode + "_" + std::to_string(++n));
            const Json record = render_echoed_clip(service, project, SPACED_KEY, page, status).record;
            // The clip ended in the failure the page reported, the key masked in it.
            EXPECT_EQ(record.value("status", Json()), Json("failed"));
            EXPECT_NE(record.value("error", std::string()).find("***"), std::string::npos) << record.dump();
            EXPECT_EQ(files_holding_key_pieces(project, SPACED_KEY), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(files_holding_key_pieces(program.path(), SPACED_KEY), std::vector<std::string>{});
    redaction::forget_keys_for_tests();
}

// The images and the instance list report a status of their own.
TEST(KeySentinel, AnImageOrInstanceStatusEchoingTheKeyReachesNoTextOrFile) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    const fs::path project = storage::project_dir("状态回显", "job54321");
    int n = 0;
    for (const std::string& form : echoed_forms()) {
        SCOPED_TRACE(form);
        redaction::forget_keys_for_tests();
        std::vector<std::string> texts;
        {
            testing::StubTaskGateway gateway;
            // A task that fails is tried once more with a new one.
            for (const char* task : {"task-1", "task-2"})
                gateway.script(task, {keyed({{"code", 200}, {"data", {{"status", "@KEY@"}}}}, form),
                                      keyed({{"code", 200}, {"data", {{"status", "failed"}, {"message", "@KEY@"},
                                                                       {"error", "@KEY@"}}}},
                                            form)});
            models::ImageConfig c = image("apiz", gateway.url(""));
            c.api_key = SIGNED_KEY;
            try {
                generation::generate_character_image(c, "少女", project / "04_assets" / "a.png");
                ADD_FAILURE() << "a failed task must fail the image";
            } catch (...) {
                texts.push_back(chain_text(std::current_exception()));
            }
        }
        {
            testing::StubComfyUi comfy;
            comfy.set_fallback(testing::StubComfyUi::PROMPT_PATH, testing::StubComfyUi::prompt_answer("p-1"));
            const Json messages = Json::array({Json::array({"execution_error", {{"exception_message", "@KEY@"}}})});
            comfy.set_fallback(testing::StubComfyUi::history_path("p-1"),
                               keyed({{"p-1", {{"outputs", Json::object()},
                                               {"status", {{"status_str", "error"}, {"completed", false},
                                                           {"messages", messages}}}}}},
                                     form));
            models::ImageConfig c = image("comfyui_local", comfy.url(""));
            c.api_key = SIGNED_KEY;
            c.workflow_json = (program.path() / "wf.json").string();
            storage::write_text(c.workflow_json, R"({
                "1": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}"}},
                "2": {"class_type": "SaveImage", "inputs": {"images": ["1", 0]}}})");
            redaction::remember_key(SIGNED_KEY);  // a run remembers the keys of its settings
            try {
                generation::generate_character_image(c, "少女", project / "04_assets" / "b.png");
                ADD_FAILURE() << "a failed prompt must fail the image";
            } catch (...) {
                texts.push_back(chain_text(std::current_exception()));
            }
        }
        {
            testing::StubAutoDL autodl;
            autodl.set_instances(Json::parse(text::replace_all(
                R"([{"uuid": "u-1", "status": "@KEY@", "region_name": "北京"}])", "@KEY@", form)));
            autodl.queue_snapshot({{"service_6008_domain", "panel.example"}, {"service_6006_domain", "comfy.example"}});
            for (const Json& record : zealman::discover_panel(SIGNED_KEY, false)) texts.push_back(json::dump_line(record));
            EXPECT_EQ(texts.size(), 3u) << "the instance must be listed";
        }
        // Both image services' failures were read from the echo, and masked.
        EXPECT_NE(texts[0].find("***"), std::string::npos) << texts[0];
        EXPECT_NE(texts[1].find("ComfyUI 生图失败：***"), std::string::npos) << texts[1];
        for (const std::string& t : texts) {
            EXPECT_FALSE(holds_signed_key(t)) << t;
            const std::string id = "echo-" + std::to_string(++n);
            asset_images::update_record(project, "location", id, Json{{"status", "failed"}, {"error", t}});
        }
    }
    EXPECT_EQ(files_holding_signed_key(program.path()), std::vector<std::string>{});
    redaction::forget_keys_for_tests();
}

// The apiz gateway turned hostile the careless way: its 401 and 500 replies
// quote the key escaped, percent-encoded and case-changed, and credentials
// the program never held (token, password, secret and key fields, cookies,
// Authorization Token and Basic).
TEST(KeySentinel, AnApizErrorQuotingKeysInEveryFormShowsNone) {
    testing::ScopedFakeClock fake;
    testing::ScopedProgramRoot program;
    const fs::path project = storage::project_dir("回显形式", "job67890");
    const std::string body = R"({"error": {"message": "bad key Vk4q\/Jx8z+Sn7tL9wXk2= for GET /v1?key=Vk4q%2FJx8z%2BSn7tL9wXk2%3D"},)"
                             R"( "echo": "Vk4q\u002FJx8z\u002BSn7tL9wXk2\u003D", "upper": "VK4Q/JX8Z+SN7TL9WXK2=",)"
                             R"( "lower": "vk4q/jx8z+sn7tl9wxk2=", "token": "t0k-never-held-1", "password": "hunter2-never",)"
                             R"( "secret": "s3cr3t-never", "key": "k3y-never-held", "headers": "Cookie: sid=never-held-cookie\n)"
                             R"(Set-Cookie: sess=never-held-2; Path=/\nAuthorization: Token never-held-tok\n)"
                             R"(Authorization: Basic bmV2ZXItaGVsZA==", "message": "Vk4q\/Jx8z+Sn7"})";
    const std::vector<std::string> never_held = {"t0k-never-held", "hunter2-never", "s3cr3t-never",  "k3y-never-held",
                                                 "never-held-cookie", "never-held-2", "never-held-tok", "bmV2ZXItaGVsZA"};
    const auto leaks = [&](const std::string& text) {
        if (holds_signed_key(text)) return true;
        return std::any_of(never_held.begin(), never_held.end(),
                           [&](const std::string& s) { return text.find(s) != std::string::npos; });
    };
    int n = 0;
    for (const int status : {401, 500}) {
        SCOPED_TRACE(status);
        std::vector<std::string> texts;
        const auto hostile = [&body, status](const RecordedRequest&) {
            return StubReply::text(body, status, "application/json");
        };
        redaction::forget_keys_for_tests();
        {
            testing::StubVideoService gateway(VideoProtocol::apiz);
            gateway.set_override(hostile);
            models::VideoConfig c = video("minimax_h3", gateway.url(""));
            c.api_key = SIGNED_KEY;
            try {
                generation::generate_video(c, "雨夜", 5, clip_target(project, "minimax_h3"));
                ADD_FAILURE() << "a hostile gateway must fail the clip";
            } catch (...) {
                texts.push_back(chain_text(std::current_exception()));
            }
        }
        redaction::forget_keys_for_tests();
        {
            testing::StubTaskGateway gateway;
            gateway.set_override(hostile);
            models::ImageConfig c = image("apiz", gateway.url(""));
            c.api_key = SIGNED_KEY;
            try {
                generation::generate_character_image(c, "少女", project / "04_assets" / "a.png");
                ADD_FAILURE() << "a hostile gateway must fail the image";
            } catch (...) {
                texts.push_back(chain_text(std::current_exception()));
            }
        }
        for (const std::string& t : texts) {
            EXPECT_FALSE(leaks(t)) << t;
            EXPECT_NE(t.find("***"), std::string::npos) << "the reply must reach the text: " << t;
            asset_images::update_record(project, "location", "apiz-" + std::to_string(++n),
                                        Json{{"status", "failed"}, {"error", t}});
            try {
                throw media::MediaError(t);
            } catch (const std::exception& e) {
                storage::write_text(project / "error.log", pipeline::failure_report(e, {"视频生成"}, {}));
            }
        }
    }
    for (const auto& e : fs::recursive_directory_iterator(program.path())) {
        if (e.is_regular_file()) {
            EXPECT_FALSE(leaks(slurp(e.path()))) << e.path();
        }
    }
    redaction::forget_keys_for_tests();
}

}  // namespace
}  // namespace vantoro
