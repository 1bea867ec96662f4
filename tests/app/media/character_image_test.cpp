#include "app/json.h"
#include "app/generation/pictures.h"
#include "app/media/images_endpoint.h"
#include "app/media/task_record.h"
#include "app/http/awaited_answers.h"
#include "app/pipeline/job_registry.h"

#include "tests/support/fake_clock.h"
#include "tests/support/raw_reply_server.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uplink_peer.h"

#include "tests/support/forked_child.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/polled_wait.h"

#include <signal.h>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using testing::StubImagesEndpoint;
using testing::StubReply;
using testing::StubServer;
using testing::TempDir;

using vantoro::testing::names_in;

models::ImageConfig ark_config(const std::string& base_url) {
    models::ImageConfig c;
    c.provider = "ark";
    c.base_url = base_url;
    c.model = "seedream-4";
    c.api_key = "ark-secret";
    return c;
}

// A character picture generated on a thread of its own, and how that ended: "returned",
// "stopped" (the run's stop), the message of a purchase left unconfirmed, or "other: " and
// what went wrong.
std::future<std::string> character_image_call(const models::ImageConfig& config, std::string prompt, fs::path target,
                                              const ImageRequestOptions& options) {
    return std::async(std::launch::async,
                      [&config, prompt = std::move(prompt), target = std::move(target), &options]() -> std::string {
                          try {
                              generation::generate_character_image(config, prompt, target, std::nullopt, options);
                              return "returned";
                          } catch (const MediaSubmissionUnconfirmed& e) {
                              return e.what();
                          } catch (const pipeline::PipelineCancelled&) {
                              return "stopped";
                          } catch (const std::exception& e) {
                              return std::string("other: ") + e.what();
                          }
                      });
}

TEST(CharacterImageRouting, ExactProviderTextChoosesTheService) {
    struct Case {
        std::string provider;
        std::string first_path;
    } cases[] = {
        {"comfyui_local", "/prompt"},
        {"krea2_local", "/prompt"},
        {"apiz", "/api/v3/tasks/create"},
        {"ark", "/images/generations"},
        {"Apiz", "/images/generations"},
        {"comfyui", "/images/generations"},
        {"", "/images/generations"},
    };
    for (const auto& c : cases) {
        testing::ScopedFakeClock fake;
        StubServer any;  // answers 500 to everything
        TempDir dir;
        models::ImageConfig config = ark_config(any.url(""));
        config.provider = c.provider;
        EXPECT_ANY_THROW(generation::generate_character_image(config, "少女", dir / "p.png"));
        ASSERT_GE(any.requests().size(), 1u) << c.provider;
        EXPECT_EQ(any.requests()[0].path, c.first_path) << c.provider;
    }
}

// A paid picture's creating request that the service takes and never answers
// (the service gone afterwards) went out once and is never sent again, nor
// read as "not connected".
TEST(CharacterImagePaidOnce, ARequestTakenAndNeverAnsweredIsSentOnce) {
    for (const char* provider : {"apiz", "ark"}) {
        SCOPED_TRACE(provider);
        testing::ScopedFakeClock fake;
        TempDir dir;
        const std::string path = std::string(provider) == "apiz" ? "/api/v3/tasks/create" : "/images/generations";
        testing::CountingPeer peer(path, [](int) { return testing::CountingPeer::Answer{"", false, true}; });
        models::ImageConfig config = ark_config(peer.base_url());
        config.provider = provider;
        try {
            generation::generate_character_image(config, "少女", dir / "p.png");
            ADD_FAILURE() << "no failure";
        } catch (const http::HttpNotConnected& e) {
            ADD_FAILURE() << e.what();
        } catch (const MediaSubmissionUnconfirmed& e) {
            // Its submit marker stays and is named, so the next call does not buy it again.
            const std::string marker = std::string(provider) == "apiz" ? "p.task.json" : "p.images_submit_pending.json";
            testing::expect_unconfirmed_way_out(e.what(), marker);
            EXPECT_TRUE(fs::exists(dir / marker));
        }
        EXPECT_EQ(peer.arrivals(), 1);
    }
}

// The program ends (the end's bound runs out) while a paid picture's creating request waits
// for its answer: the service may hold the picture, so the next call for it buys nothing by
// itself and names the marker the request left before it was sent. Killing the process that
// waits stands for the program's end; the service answers only after it.
TEST(CharacterImagePaidOnce, ARequestLeftWaitingAtTheProgramsEndIsNotBoughtAgain) {
    for (const char* provider : {"apiz", "ark"}) {
        SCOPED_TRACE(provider);
        TempDir dir;
        const bool apiz = std::string(provider) == "apiz";
        const std::string path = apiz ? "/api/v3/tasks/create" : "/images/generations";
        // A silence far longer than the child lives.
        testing::CountingPeer peer(path, [](int) {
            return testing::CountingPeer::Answer{"", false, false, "", std::chrono::milliseconds(0),
                                                 std::chrono::seconds(60)};
        });
        models::ImageConfig config = ark_config(peer.base_url());
        config.provider = provider;
        const fs::path target = dir / "p.png";
        const pid_t child = fork();
        if (child == 0) {
            try {
                generation::generate_character_image(config, "少女", target);
            } catch (...) {
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
        const bool waiting = peer.wait_until([](const testing::CountingPeer& p) { return p.arrivals() == 1; });
        kill(child, SIGKILL);
        testing::wait_child(child);
        ASSERT_TRUE(waiting);

        const std::string marker = apiz ? "p.task.json" : "p.images_submit_pending.json";
        try {
            generation::generate_character_image(config, "少女", target);
            ADD_FAILURE() << "no failure";
        } catch (const MediaSubmissionUnconfirmed& e) {
            EXPECT_NE(std::string(e.what()).find("上次提交尚未确认"), std::string::npos) << e.what();
            testing::expect_unconfirmed_way_out(e.what(), marker);
        }
        EXPECT_EQ(peer.arrivals(), 1);
        EXPECT_TRUE(fs::exists(dir / marker));
    }
}

// The run's stop that comes once a picture's creating request reached the service (both
// picture services) waits for its answer instead of cutting it: an answer that comes is the
// caller's, as if no stop had come (the apiz task kept, the next generation fetches it free);
// when the user stops waiting, the submit marker is kept and named.
TEST(CharacterImagePaidOnce, ARunsStopAfterTheCreatingRequestLeftAwaitsItsAnswer) {
    const struct Row {
        const char* name;
        bool answers;
    } rows[] = {
        {"the service answers 3 s after the create", true},
        {"the user stops waiting for an answer that does not come", false},
    };
    for (const Row& row : rows) {
        for (const char* provider : {"apiz", "ark"}) {
            SCOPED_TRACE(std::string(provider) + ": " + row.name);
            TempDir dir;
            const bool apiz = std::string(provider) == "apiz";
            testing::StubTaskGateway gateway;
            StubImagesEndpoint endpoint;
            endpoint.queue_generation(StubImagesEndpoint::url_answer(endpoint.serve_file("p.png", testing::png_bytes())));
            testing::CountingPeer peer(
                apiz ? "/api/v3/tasks/create" : "/v1/images/generations",
                [&row](int) {
                    testing::CountingPeer::Answer answer;
                    if (row.answers) {
                        answer.delay = std::chrono::seconds(3);
                        answer.relay = true;
                    } else {
                        answer.hold = std::chrono::seconds(60);
                    }
                    return answer;
                },
                apiz ? gateway.port() : endpoint.port());
            models::ImageConfig config = ark_config(apiz ? peer.base_url() : peer.base_url() + "/v1");
            config.provider = provider;
            std::atomic<bool> stop{false};
            ImageRequestOptions options;
            options.stop = [&stop] { return stop.load(); };
            auto call = character_image_call(config, "少女", dir / "p.png", options);
            ASSERT_TRUE(peer.wait_until([](const testing::CountingPeer& p) { return p.arrivals() == 1; }));
            stop = true;
            if (!row.answers) {
                testing::polled_until([] { return http::awaited_answers() > 0; }, std::chrono::seconds(30));
                http::stop_awaiting();
            }
            ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const std::string message = call.get();
            const std::string marker = apiz ? "p.task.json" : "p.images_submit_pending.json";
            EXPECT_EQ(peer.arrivals(), 1);
            if (row.answers) {
                // The answer was the caller's: nothing is left unconfirmed by the stop.
                EXPECT_EQ(message.find("未确认"), std::string::npos) << message;
                EXPECT_EQ(peer.hang_ups(), 0);
                EXPECT_EQ(apiz ? gateway.creations() : static_cast<int>(endpoint.generation_requests().size()), 1);
                if (apiz) {
                    // The next generation fetches the task that was bought, free.
                    config.base_url = gateway.base_url();
                    generation::generate_character_image(config, "少女", dir / "p.png");
                    EXPECT_TRUE(fs::exists(dir / "p.png"));
                    EXPECT_EQ(gateway.creations(), 1);
                }
            } else {
                testing::expect_unconfirmed_way_out(message, marker);
                EXPECT_TRUE(peer.wait_until([](const testing::CountingPeer& p) { return p.hang_ups() == 1; }));
                EXPECT_TRUE(fs::exists(dir / marker));
            }
        }
    }
}

// The run's stop while a picture's creating request is still going out (a 16 MB prompt into an
// uplink that takes nothing past the head), in both picture services: nothing was bought, so no
// marker stays, and the next generation buys the picture once.
TEST(CharacterImagePaidOnce, ARunsStopBeforeTheBodyLeftBuysNothing) {
    const std::string prompt(16u << 20, 'p');
    for (const char* provider : {"apiz", "ark"}) {
        SCOPED_TRACE(provider);
        TempDir dir;
        const bool apiz = std::string(provider) == "apiz";
        testing::UplinkPeer uplink(0, "");
        models::ImageConfig config = ark_config(uplink.base_url());
        config.provider = provider;
        std::atomic<bool> stop{false};
        ImageRequestOptions options;
        options.stop = [&stop] { return stop.load(); };
        auto call = character_image_call(config, prompt, dir / "p.png", options);
        ASSERT_TRUE(uplink.wait_until([](const testing::UplinkPeer& p) { return p.heads() == 1; }));
        stop = true;
        ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(call.get(), "stopped");
        EXPECT_EQ(uplink.whole_requests(), 0);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});

        // The next generation, the service reachable, buys the picture once.
        testing::StubTaskGateway gateway;
        StubImagesEndpoint endpoint;
        endpoint.queue_generation(StubImagesEndpoint::url_answer(endpoint.serve_file("p.png", testing::png_bytes())));
        config.base_url = apiz ? gateway.base_url() : endpoint.base_url();
        generation::generate_character_image(config, prompt, dir / "p.png");
        EXPECT_TRUE(fs::exists(dir / "p.png"));
        EXPECT_EQ(apiz ? gateway.creations() : static_cast<int>(endpoint.generation_requests().size()), 1);
    }
}

// The two picture services that buy a picture, each behind a stub of its own that counts the
// creating requests it received and serves the picture at `picture_path` as `serving` says.
struct PaidPictureService {
    enum class Serving { whole, trickle, refuse };

    const char* provider;
    std::unique_ptr<StubServer> server;
    std::string creating_path;
    std::string picture_path;
    std::string marker;  // the submit marker's file name beside "p.png"
    std::pair<std::string, std::string> answer;  // the member of the marker that keeps the answer
    models::ImageConfig config;
    std::shared_ptr<std::atomic<Serving>> serving = std::make_shared<std::atomic<Serving>>(Serving::whole);

    static PaidPictureService make(const char* provider) {
        PaidPictureService s{provider, nullptr, "", "", "", {}, {}};
        if (std::string(provider) == "apiz") {
            auto gateway = std::make_unique<testing::StubTaskGateway>();
            s.creating_path = testing::StubTaskGateway::CREATE_PATH;
            s.picture_path = "/files/task-1.png";
            s.marker = "p.task.json";
            s.answer = {"task_id", "task-1"};
            s.config = ark_config(gateway->base_url());
            s.server = std::move(gateway);
        } else {
            auto endpoint = std::make_unique<StubImagesEndpoint>();
            s.creating_path = StubImagesEndpoint::GENERATIONS_PATH;
            s.picture_path = "/files/p.png";
            s.marker = "p.images_submit_pending.json";
            s.answer = {"url", endpoint->url(s.picture_path)};
            s.config = ark_config(endpoint->base_url());
            // One answer only: a second creating request would be answered 500.
            endpoint->queue_generation(StubImagesEndpoint::url_answer(endpoint->url(s.picture_path)));
            s.server = std::move(endpoint);
        }
        s.config.provider = provider;
        s.server->set_responder(s.picture_path, [serving = s.serving](const testing::RecordedRequest&) {
            switch (serving->load()) {
                case Serving::whole: break;
                case Serving::refuse: return StubReply::text("<Error><Code>AccessDenied</Code></Error>", 403, "application/xml");
                case Serving::trickle: {
                    StubReply trickle;
                    trickle.content_type = "image/png";
                    for (int i = 0; i < 240; ++i) trickle.chunks.emplace_back(std::chrono::milliseconds(500), "\x89");
                    return trickle;
                }
            }
            return StubReply::text(testing::png_bytes(), 200, "image/png");
        });
        return s;
    }
    std::size_t creations() const { return server->requests(creating_path).size(); }
    bool picture_asked() const {
        for (int i = 0; i < 3000; ++i) {
            if (!server->requests(picture_path).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Downloads through libcurl, with one fault of the picture's download put in.
class PictureDownloadFault : public http::HttpClient {
public:
    enum class Fault { slow_pace, kill_before_rename };
    explicit PictureDownloadFault(Fault fault) : fault_(fault), inner_(http::make_curl_client()) {}
    http::Response send(const http::Request& request) override { return inner_->send(request); }
    http::DownloadResult download(const http::DownloadRequest& request, const fs::path& target,
                                  std::uintmax_t min_bytes) override {
        http::DownloadRequest r = request;
        // The pace floor judged over 1 s instead of the download's wait for data.
        if (fault_ == Fault::slow_pace) r.timeouts = http::Timeouts::uniform(std::chrono::seconds(1));
        if (fault_ == Fault::kill_before_rename) {
            r.verify = [verify = request.verify](const fs::path& temp, std::uintmax_t bytes) {
                if (verify) verify(temp, bytes);
                raise(SIGKILL);  // the whole picture is on disk, not yet in place
            };
        }
        return inner_->download(r, target, min_bytes);
    }

private:
    Fault fault_;
    std::shared_ptr<http::HttpClient> inner_;
};

// A picture the service answered for is kept until it is saved in place: whatever ends its
// download (the run's stop, a kill, a refusal, a pace under the floor, a kill just before the
// picture's rename), the next generation fetches the same answer, free. One creating request.
TEST(CharacterImagePaidOnce, AnAnsweredPictureIsKeptUntilItIsSaved) {
    using Serving = PaidPictureService::Serving;
    using Fault = PictureDownloadFault::Fault;
    enum class End { stop, kill_when_asked, fail, kill_in_child };
    const struct Row {
        const char* moment;
        Serving serving;
        std::optional<Fault> fault;
        End end;
    } rows[] = {
        {"the run's stop during the download", Serving::trickle, std::nullopt, End::stop},
        {"SIGKILL during the download", Serving::trickle, std::nullopt, End::kill_when_asked},
        {"the download refused", Serving::refuse, std::nullopt, End::fail},
        {"the download under the pace floor", Serving::trickle, Fault::slow_pace, End::fail},
        {"SIGKILL just before the picture is renamed into place", Serving::whole, Fault::kill_before_rename,
         End::kill_in_child},
    };
    for (const Row& row : rows) {
        for (const char* provider : {"apiz", "ark"}) {
            SCOPED_TRACE(std::string(row.moment) + " / " + provider);
            PaidPictureService service = PaidPictureService::make(provider);
            TempDir dir;
            const fs::path target = dir / "p.png";
            service.serving->store(row.serving);
            ImageRequestOptions options;
            if (row.fault) options.client = std::make_shared<PictureDownloadFault>(*row.fault);
            if (row.end == End::stop) {
                std::atomic<bool> stop{false};
                options.stop = [&stop] { return stop.load(); };
                auto call = character_image_call(service.config, "少女", target, options);
                EXPECT_TRUE(service.picture_asked());
                stop = true;
                ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
                EXPECT_EQ(call.get(), "stopped");
            } else if (row.end == End::fail) {
                testing::ScopedFakeClock fake;  // the gateway's pauses between download attempts
                try {
                    generation::generate_character_image(service.config, "少女", target, std::nullopt, options);
                    ADD_FAILURE() << "no failure";
                } catch (const MediaSubmissionUnconfirmed& e) {
                    ADD_FAILURE() << e.what();
                } catch (const MediaError& e) {
                    // One message naming the marker kept, and the way on.
                    EXPECT_NE(std::string(e.what()).find(service.marker), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find("已保留"), std::string::npos) << e.what();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "not told with the marker: " << e.what();
                }
            } else {
                const pid_t child = fork();
                if (child == 0) {
                    try {
                        generation::generate_character_image(service.config, "少女", target, std::nullopt, options);
                    } catch (...) {
                    }
                    _exit(0);
                }
                ASSERT_GT(child, 0);
                if (row.end == End::kill_when_asked) {
                    EXPECT_TRUE(service.picture_asked());
                    kill(child, SIGKILL);
                }
                EXPECT_EQ(testing::wait_child(child), -1);  // died of its signal
            }
            ASSERT_TRUE(fs::exists(dir / service.marker));
            EXPECT_EQ(json::parse(testing::read_file(dir / service.marker)).value(service.answer.first, ""),
                      service.answer.second);
            EXPECT_EQ(service.creations(), 1u);

            // The next generation: the kept answer is fetched, nothing is bought.
            service.serving->store(Serving::whole);
            try {
                EXPECT_EQ(generation::generate_character_image(service.config, "少女", target), target.string());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_EQ(fs::exists(target) ? testing::read_file(target) : "(none)", testing::png_bytes());
            EXPECT_EQ(service.creations(), 1u);
            EXPECT_FALSE(fs::exists(dir / service.marker));
        }
    }
}

// A creating request answered in a way that proves nothing (a 5xx, a 408, a 3xx, a 2xx that
// is no JSON object or names no picture) may have bought the picture: the call ends keeping
// its marker with the answer, sends nothing again, and the next call is refused naming it.
TEST(CharacterImagePaidOnce, AnAnswerThatProvesNothingKeepsTheMarker) {
    const struct Row {
        const char* what;
        StubReply reply;
        const char* said;  // in the message
    } rows[] = {
        {"503", StubReply::text("busy", 503), "HTTP 503"},
        {"500 with a JSON body", StubReply::json(Json{{"error", "upstream"}}, 500), "HTTP 500"},
        {"408", StubReply::text("timeout", 408), "HTTP 408"},
        {"302", [] { StubReply r = StubReply::text("", 302); r.headers = {{"Location", "/elsewhere"}}; return r; }(),
         "HTTP 302"},
        {"2xx web page", StubReply::text("<html>ok</html>", 200, "text/html"), "服务返回的内容不是 JSON"},
        {"2xx array", StubReply::json(Json::array({1})), "服务返回的内容格式异常"},
        {"2xx naming nothing", StubReply::json(Json::object()), "提交结果未确认"},
    };
    for (const Row& row : rows) {
        for (const char* provider : {"apiz", "ark"}) {
            SCOPED_TRACE(std::string(row.what) + " / " + provider);
            testing::ScopedFakeClock fake;
            PaidPictureService service = PaidPictureService::make(provider);
            service.server->answer_request(service.creating_path, 1, row.reply);
            TempDir dir;
            const fs::path target = dir / "p.png";
            try {
                generation::generate_character_image(service.config, "少女", target);
                ADD_FAILURE() << "no failure";
            } catch (const MediaSubmissionUnconfirmed& e) {
                EXPECT_NE(std::string(e.what()).find(row.said), std::string::npos) << e.what();
                testing::expect_unconfirmed_way_out(e.what(), service.marker);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_EQ(service.creations(), 1u);
            EXPECT_TRUE(fs::exists(dir / service.marker));

            try {
                generation::generate_character_image(service.config, "少女", target);
                ADD_FAILURE() << "no failure";
            } catch (const MediaSubmissionUnconfirmed& e) {
                EXPECT_NE(std::string(e.what()).find("上次提交尚未确认"), std::string::npos) << e.what();
                testing::expect_unconfirmed_way_out(e.what(), service.marker);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_EQ(service.creations(), 1u);
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

TEST(CharacterImageRouting, UnconfiguredImagesSendNothing) {
    StubServer any;
    TempDir dir;
    models::ImageConfig local = ark_config(any.url(""));
    local.provider = "comfyui_local";
    local.enabled = false;
    models::ImageConfig keyless = ark_config(any.url(""));
    keyless.api_key.clear();
    for (const auto& config : {local, keyless}) {
        try {
            generation::generate_character_image(config, "少女", dir / "p.png");
            ADD_FAILURE();
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), "未配置人物图片模型密钥：请在 配置 → 人物图片模型 → API Key / Token 中填写");
        }
    }
    EXPECT_EQ(any.request_count(), 0u);
}

TEST(ImagesEndpoint, AddressAndBody) {
    EXPECT_EQ(images_endpoint_address("https://ark.example/api/v3///"), "https://ark.example/api/v3/images/generations");
    EXPECT_EQ(images_endpoint_address(""), "/images/generations");
    EXPECT_EQ(json::dump_line(images_endpoint_body(ark_config(""), "雨夜，长街")),
              R"({"model": "seedream-4", "prompt": "雨夜，长街", "size": "2K", "response_format": "url", "watermark": false})");
}

class ImagesEndpointTest : public ::testing::Test {
protected:
    StubImagesEndpoint service;
    TempDir dir;
    fs::path target = dir / "stills" / "street.png";
    models::ImageConfig config = ark_config(service.base_url() + "//");

    std::string failure() {
        try {
            generation::generate_character_image(config, "雨夜，长街", target);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(ImagesEndpointTest, DownloadsTheFirstImageAddress) {
    const std::string url = service.serve_file("a.webp", testing::webp_bytes(), "image/webp");
    Json answer = {{"data", Json::array({Json{{"url", url}, {"b64_json", "!!not read!!"}}, "second"})}};
    service.queue_generation(StubReply::json(answer));
    const fs::path reference = dir.write("ref.png", testing::png_bytes());
    EXPECT_EQ(generation::generate_character_image(config, "雨夜，长街", target, reference), target.string());
    EXPECT_EQ(testing::read_file(target), testing::webp_bytes());

    auto sent = service.generation_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), images_endpoint_body(config, "雨夜，长街"));
    EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer ark-secret");
    EXPECT_EQ(service.request_count(), 2u);  // the generation and the download, no reference upload
}

TEST_F(ImagesEndpointTest, Base64AnswerIsWrittenCreatingFolders) {
    service.queue_generation(StubReply::json(Json{{"data", Json::array({Json{{"url", ""}, {"b64_json",
                                                                            testing::base64(testing::jpeg_bytes())}}})}}));
    generation::generate_character_image(config, "雨夜，长街", target);
    EXPECT_EQ(testing::read_file(target), testing::jpeg_bytes());
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"street.png"});
}

// Every bad answer leaves the earlier picture and keeps the submit marker, as the picture
// may have been paid for: an answer that names no whole picture keeps it unconfirmed, with the
// answer; a picture address that does not give one keeps the address for a free fetch.
TEST_F(ImagesEndpointTest, BadAnswersLeaveTheEarlierPicture) {
    const std::string page = service.serve_file("page", testing::html_page(), "text/html");
    const std::string empty = service.serve_file("empty.png", "", "image/png");
    // 40 bytes of a PNG, no length header, then the connection closes.
    service.set_fallback("/files/cut.png", StubReply::unsized_text(testing::png_bytes().substr(0, 40), "image/png"));
    const std::string long_body(900, 'e');
    const fs::path marker = target.parent_path() / "street.images_submit_pending.json";
    enum class Kept { unconfirmed, address };
    struct Case {
        StubReply reply;
        std::string message;  // in the error
        Kept kept;
    } cases[] = {
        {StubReply::text(long_body, 500), "图片生成提交结果未确认（HTTP 500）", Kept::unconfirmed},
        {StubReply::text("<html>", 200, "text/html"), "服务返回的内容不是 JSON", Kept::unconfirmed},
        {StubReply::json(Json::array()), "服务返回的内容格式异常", Kept::unconfirmed},
        {StubReply::json(Json{{"data", Json::array()}}), "人物图片接口没有返回图像", Kept::unconfirmed},
        {StubReply::json(Json{{"data", "image"}}), "人物图片接口没有返回图像", Kept::unconfirmed},
        {StubReply::json(Json{{"data", Json::array({"http://x/y.png"})}}), "人物图片接口没有返回图像", Kept::unconfirmed},
        {StubReply::json(Json{{"created", 1}}), "人物图片接口没有返回图像", Kept::unconfirmed},
        {StubReply::json(Json{{"data", Json::array({Json{{"revised_prompt", "x"}}})}}), "人物图片结果缺少 url/b64_json",
         Kept::unconfirmed},
        {StubImagesEndpoint::b64_answer("iVBORw0K*=="), BAD_BASE64_MESSAGE, Kept::unconfirmed},
        {StubImagesEndpoint::b64_answer(testing::base64(testing::html_page())), NOT_AN_IMAGE_MESSAGE, Kept::unconfirmed},
        {StubImagesEndpoint::url_answer(page), NOT_AN_IMAGE_MESSAGE, Kept::address},
        {StubImagesEndpoint::url_answer(empty), EMPTY_DOWNLOAD_MESSAGE, Kept::address},
        {StubImagesEndpoint::url_answer(service.url("/files/cut.png")), INCOMPLETE_IMAGE_MESSAGE, Kept::address},
        {StubImagesEndpoint::b64_answer(testing::base64(testing::jpeg_bytes().substr(0, 11))), INCOMPLETE_IMAGE_MESSAGE,
         Kept::unconfirmed},
    };
    for (auto& c : cases) {
        testing::write_file(target, "earlier still");
        const std::size_t before = service.generation_requests().size();
        service.queue_generation(c.reply);
        const std::string message = failure();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (c.kept == Kept::unconfirmed) {
            vantoro::testing::expect_unconfirmed_way_out(message, "street.images_submit_pending.json");
        } else {
            EXPECT_NE(message.find("提交记录 street.images_submit_pending.json 已保留，下次生成会免费重新获取该图片"),
                      std::string::npos)
                << message;
        }
        EXPECT_EQ(service.generation_requests().size(), before + 1) << c.message;
        EXPECT_EQ(testing::read_file(target), "earlier still") << c.message;
        EXPECT_EQ(names_in(target.parent_path()),
                  (std::vector<std::string>{"street.images_submit_pending.json", "street.png"}))
            << c.message;
        fs::remove(marker);  // the user's way on
    }
}

// A kept picture address that no longer gives the picture is told once, naming the marker
// and the way to buy it anew; the HTTP layer's failure is nested. Nothing is bought again.
TEST_F(ImagesEndpointTest, AKeptAddressThatNoLongerServesNamesTheMarker) {
    const fs::path marker = target.parent_path() / "street.images_submit_pending.json";
    struct Case {
        StubReply reply;
        std::string lead;
    } cases[] = {
        {StubReply::text("missing", 404), "人物图片接口此前已付费生成的图片无法再从服务给出的结果获取（HTTP 404：missing）"},
        {StubReply::text("<Error>Request has expired</Error>", 403, "application/xml"),
         "人物图片接口已付费生成的图片未能下载保存（HTTP 403：<Error>Request has expired</Error>）"},
    };
    for (auto& c : cases) {
        const std::size_t bought = service.generation_requests().size();
        service.set_fallback("/files/gone.png", c.reply);
        service.queue_generation(StubImagesEndpoint::url_answer(service.url("/files/gone.png")));
        for (int call = 0; call < 2; ++call) {
            try {
                generation::generate_character_image(config, "雨夜，长街", target);
                ADD_FAILURE() << "no failure";
            } catch (const MediaError& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.rfind(c.lead, 0), 0u) << message;
                EXPECT_NE(message.find("street.images_submit_pending.json"), std::string::npos) << message;
                EXPECT_NE(message.find("删除该记录文件后重新生成（会重新计费）"), std::string::npos) << message;
                EXPECT_THROW(std::rethrow_if_nested(e), MediaError);
            }
        }
        EXPECT_EQ(service.generation_requests().size(), bought + 1);
        EXPECT_TRUE(fs::exists(marker));
        fs::remove(marker);
    }
}

// Picture bytes in the answer are written beside the marker first: a picture that could not
// be put in its place (here a folder stands there) is saved by the next generation from them,
// free, and then nothing of the purchase is left beside it.
TEST_F(ImagesEndpointTest, AnsweredBytesAreKeptUntilThePictureIsSaved) {
    service.queue_generation(StubImagesEndpoint::b64_answer(testing::base64(testing::jpeg_bytes())));
    fs::create_directories(target / "taken");
    const std::string message = failure();
    EXPECT_NE(message.find("提交记录 street.images_submit_pending.json 已保留，下次生成会免费重新获取该图片"),
              std::string::npos)
        << message;
    // Kept with its marker by a reset of the step, as money spent.
    const std::vector<std::string> beside = names_in(target.parent_path());
    const auto bytes = std::find_if(beside.begin(), beside.end(),
                                    [](const std::string& name) { return name.find(".images_answer.") != std::string::npos; });
    ASSERT_NE(bytes, beside.end());
    EXPECT_TRUE(is_open_payment_file(target.parent_path() / *bytes));
    EXPECT_TRUE(is_open_payment_file(target.parent_path() / "street.images_submit_pending.json"));
    fs::remove_all(target);

    EXPECT_EQ(generation::generate_character_image(config, "雨夜，长街", target), target.string());
    EXPECT_EQ(testing::read_file(target), testing::jpeg_bytes());
    EXPECT_EQ(service.generation_requests().size(), 1u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"street.png"});
}

TEST_F(ImagesEndpointTest, ServiceNotReachableIsTheHttpLayersOwn) {
    config.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_THROW(generation::generate_character_image(config, "雨夜，长街", target), http::HttpNotConnected);
    EXPECT_FALSE(fs::exists(target.parent_path() / "street.images_submit_pending.json"));
}

TEST(CharacterImageLocal, WorkflowAndFileErrorsBecomeMediaErrors) {
    testing::StubComfyUi comfy;
    TempDir dir;
    models::ImageConfig config;
    config.provider = "comfyui_local";
    config.base_url = comfy.base_url();
    config.workflow_json = (dir / "missing.json").string();
    try {
        generation::generate_character_image(config, "少女", dir / "p.png");
        FAIL();
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("无法读取 ComfyUI 工作流：missing.json（", 0), 0u) << e.what();
        EXPECT_THROW(std::rethrow_if_nested(e), std::invalid_argument);
    }
    config.workflow_json.clear();
    try {
        generation::generate_character_image(config, "少女", dir / "p.png", dir / "no-portrait.png");
        FAIL();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "无法读取参考图片：no-portrait.png");
    }
    EXPECT_EQ(comfy.request_count(), 0u);

    comfy.queue(testing::StubComfyUi::UPLOAD_PATH, testing::StubComfyUi::upload_answer("r.png"));
    comfy.script_success("p-1", "14");
    const fs::path reference = dir.write("portrait.png", testing::png_bytes());
    EXPECT_EQ(generation::generate_character_image(config, "少女", dir / "views.png", reference), (dir / "views.png").string());
}

TEST(CharacterImageApiz, ReferenceIsNotSent) {
    testing::ScopedFakeClock fake;
    testing::StubTaskGateway gateway;
    TempDir dir;
    models::ImageConfig config = ark_config(gateway.base_url());
    config.provider = "apiz";
    const fs::path target = dir / "p.png";
    EXPECT_EQ(generation::generate_character_image(config, "少女", target, dir.write("ref.png", "x")), target.string());
    EXPECT_EQ(testing::read_file(target), testing::png_bytes());
    EXPECT_EQ(gateway.creation_requests().at(0).body.find("ref.png"), std::string::npos);
}

}  // namespace
}  // namespace vantoro::media
