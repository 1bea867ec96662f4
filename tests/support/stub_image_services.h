// Scripted stand-ins for the three image services, on top of StubServer (all
// on 127.0.0.1, every request recorded):
//
//   StubImagesEndpoint  an OpenAI-compatible "/v1/images/generations" with
//                       `url` or `b64_json` answers and a file route to download
//   StubTaskGateway     the apiz task gateway: creations counted, each task
//                       answered by its scripted status sequence or held
//                       "running" until the test releases it
//   StubComfyUi         ComfyUI's "/upload/image", "/prompt", "/history/<id>"
//                       and "/view", each queued per test
#pragma once

#include "tests/support/stub_server.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantoro::testing {

// Whole PNG, JPEG and WebP images (the smallest forms the image checks take), and an HTML page.
std::string png_bytes();
std::string jpeg_bytes();
std::string webp_bytes();
std::string html_page();
std::string base64(std::string_view bytes);

class StubImagesEndpoint : public StubServer {
public:
    static constexpr const char* GENERATIONS_PATH = "/v1/images/generations";

    std::string base_url() const { return url("/v1"); }
    void queue_generation(StubReply reply) { queue(GENERATIONS_PATH, std::move(reply)); }
    std::vector<RecordedRequest> generation_requests() const { return requests(GENERATIONS_PATH); }

    // Serves `body` at "/files/<name>" and returns its address.
    std::string serve_file(const std::string& name, std::string body, std::string content_type = "image/png");

    // {"data": [{"url": url}]} and {"data": [{"b64_json": text}]}.
    static StubReply url_answer(const std::string& address);
    static StubReply b64_answer(const std::string& text);
};

class StubTaskGateway : public StubServer {
public:
    static constexpr const char* CREATE_PATH = "/api/v3/tasks/create";
    static constexpr const char* QUERY_PATH = "/api/v3/tasks/query";

    // Every creation that reaches the responder makes "task-<n>" (n from 1);
    // a reply queued on CREATE_PATH answers instead and creates nothing.
    StubTaskGateway();

    std::string base_url() const { return url(""); }
    int creations() const;
    // Accepted creations are answered only after `delay` (the task exists meanwhile).
    void set_creation_delay(std::chrono::milliseconds delay);

    // The query answers of a task, in order; the last one repeats. A task
    // without a script completes at once with its image at image_url(task).
    void script(const std::string& task_id, std::vector<StubReply> answers);
    // Answers "running" for the task until release(); then its script (or completion).
    void hold(const std::string& task_id);
    void release(const std::string& task_id);

    // The address of a task's image (PNG bytes).
    std::string image_url(const std::string& task_id) const { return url("/files/" + task_id + ".png"); }
    std::vector<RecordedRequest> creation_requests() const { return requests(CREATE_PATH); }
    std::vector<RecordedRequest> query_requests() const { return requests(QUERY_PATH); }

    // {"code": 200, "data": {"status": status}} with `data` members merged in.
    static StubReply status_answer(const std::string& status, const Json& data = Json::object());
    // A completed task whose image sits under data.output.images[0].url.
    static StubReply completed_answer(const std::string& address);

private:
    StubReply answer_query(const RecordedRequest& request);

    mutable std::mutex mutex_;
    int creations_ = 0;
    std::chrono::milliseconds creation_delay_{0};
    std::map<std::string, std::vector<StubReply>> scripts_;
    std::map<std::string, std::size_t> served_;
    std::set<std::string> held_;
};

class StubComfyUi : public StubServer {
public:
    static constexpr const char* UPLOAD_PATH = "/upload/image";
    static constexpr const char* PROMPT_PATH = "/prompt";
    static constexpr const char* VIEW_PATH = "/view";

    std::string base_url() const { return url(""); }
    static std::string history_path(const std::string& prompt_id) { return "/history/" + prompt_id; }

    // {"name": name, "subfolder": subfolder, "type": "input"}.
    static StubReply upload_answer(const std::string& name, const std::string& subfolder = "vantoro_refs");
    // {"prompt_id": id, "number": 1, "node_errors": {}}.
    static StubReply prompt_answer(const std::string& prompt_id);
    // {id: entry}.
    static StubReply history_answer(const std::string& prompt_id, const Json& entry);
    // A finished entry whose node `node` holds one image record.
    static Json finished_entry(const std::string& node, const Json& image_record);
    static Json image_record(const std::string& filename, const std::string& subfolder = "",
                             const std::string& type = "output");
    // A failed entry with the given messages.
    static Json failed_entry(const Json& messages);

    // One whole successful exchange: prompt id, history entry of `node`, image bytes.
    void script_success(const std::string& prompt_id, const std::string& node = "9",
                        std::string image = png_bytes());
};

}  // namespace vantoro::testing
