#include "tests/support/stub_image_services.h"

namespace vantoro::testing {

// A whole 1x1 grey PNG: signature, IHDR, IDAT and IEND chunks.
std::string png_bytes() {
    // The length is given because the data holds zero bytes, and a string built from the pointer
    // alone would end at the first one. It must change together with the bytes: too small cuts the
    // image, too large reads past the literal.
    return std::string(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
        "\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00"
        "\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        67);
}
// A whole 1x1 grey baseline JPEG (JFIF), from its start marker to its end marker.
std::string jpeg_bytes() {
    return std::string(
        "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43"
        "\x00\x10\x0b\x0c\x0e\x0c\x0a\x10\x0e\x0d\x0e\x12\x11\x10\x13\x18\x28\x1a\x18\x16\x16\x18\x31\x23"
        "\x25\x1d\x28\x3a\x33\x3d\x3c\x39\x33\x38\x37\x40\x48\x5c\x4e\x40\x44\x57\x45\x37\x38\x50\x6d\x51"
        "\x57\x5f\x62\x67\x68\x67\x3e\x4d\x71\x79\x70\x64\x78\x5c\x65\x67\x63\xff\xc0\x00\x0b\x08\x00\x01"
        "\x00\x01\x01\x01\x11\x00\xff\xc4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x01\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x1f\xff\xd9",
        159);
}
// A whole 1x1 grey lossless WebP.
std::string webp_bytes() {
    return std::string(
        "\x52\x49\x46\x46\x1e\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x11\x00\x00\x00\x2f\x00\x00\x00"
        "\x00\x07\x50\xbf\xfa\xd5\xaf\xff\x81\x88\xe8\x7f\x00\x00",
        38);
}
std::string html_page() { return "<!DOCTYPE html><html><body>404 页面不存在</body></html>"; }

// Standard alphabet with padding: "Man" becomes "TWFu", "Ma" becomes "TWE=" and "M" becomes
// "TQ==". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 3 <= size() because size() - 3 would wrap around for inputs shorter than
    // three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would turn negative, and in
        // second or third place its sign bits would overwrite the bytes before it.
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(table[(n >> s) & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left; the missing ones count as zero bits, and the characters that
        // would hold nothing else become '='.
        unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0u);
        out.push_back(table[(n >> 18) & 63]);
        out.push_back(table[(n >> 12) & 63]);
        out.push_back(rest == 2 ? table[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// ---- images endpoint ---------------------------------------------------------

std::string StubImagesEndpoint::serve_file(const std::string& name, std::string body, std::string content_type) {
    set_fallback("/files/" + name, StubReply::text(std::move(body), 200, std::move(content_type)));
    return url("/files/" + name);
}

StubReply StubImagesEndpoint::url_answer(const std::string& address) {
    return StubReply::json(Json{{"created", 1}, {"data", Json::array({Json{{"url", address}}})}});
}

// The text goes in as given, not encoded here: pass base64(png_bytes()) for a real image, or other
// text to test a client's decoding.
StubReply StubImagesEndpoint::b64_answer(const std::string& text) {
    return StubReply::json(Json{{"created", 1}, {"data", Json::array({Json{{"b64_json", text}}})}});
}

// ---- task gateway ------------------------------------------------------------

StubTaskGateway::StubTaskGateway() {
    set_responder(CREATE_PATH, [this](const RecordedRequest&) {
        std::string task_id;
        std::chrono::milliseconds delay;
        {
            // Number and delay are read together under the lock, which ends before set_fallback()
            // is called. A later set_creation_delay() therefore leaves this creation's delay
            // unchanged.
            std::lock_guard<std::mutex> lock(mutex_);
            task_id = "task-" + std::to_string(++creations_);
            delay = creation_delay_;
        }
        // The image route is registered before the reply is built, so the address works by the
        // time a client learns the task id.
        set_fallback("/files/" + task_id + ".png", StubReply::text(png_bytes(), 200, "image/png"));
        StubReply reply = StubReply::json(Json{{"code", 200}, {"message", "创建成功"}, {"data", {{"task_id", task_id}}}});
        reply.delay = delay;
        return reply;
    });
    set_responder(QUERY_PATH, [this](const RecordedRequest& request) { return answer_query(request); });
}

int StubTaskGateway::creations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
}

void StubTaskGateway::set_creation_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    creation_delay_ = delay;
}

void StubTaskGateway::script(const std::string& task_id, std::vector<StubReply> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[task_id] = std::move(answers);
    served_[task_id] = 0;
}

// The id need not exist yet, so a test can hold task-1 before it is created. Holding twice still
// takes one release(), as held_ is a set.
void StubTaskGateway::hold(const std::string& task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(task_id);
}

void StubTaskGateway::release(const std::string& task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(task_id);
}

// Ids are not checked against creations: a task that is neither held nor scripted is reported
// completed, even if it was never created.
StubReply StubTaskGateway::answer_query(const RecordedRequest& request) {
    std::string task_id;
    // Covers a body that is not valid JSON as well as a task_id that is not a string, for which
    // value() throws.
    try {
        task_id = request.json().value("task_id", std::string());
    } catch (...) {
        return StubReply::json(Json{{"code", 400}, {"message", "bad query"}}, 400);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns before served_ is touched, so polls during a hold use up no scripted answers: after
    // three held polls, the first one after release() still gets the script's first answer.
    if (held_.count(task_id)) return status_answer("running");
    auto it = scripts_.find(task_id);
    if (it == scripts_.end() || it->second.empty()) return completed_answer(image_url(task_id));
    std::size_t& next = served_[task_id];
    // The reference points into scripts_, which is fine because the returned copy is made before
    // the lock is released.
    const StubReply& reply = it->second[std::min(next, it->second.size() - 1)];
    ++next;
    return reply;
}

StubReply StubTaskGateway::status_answer(const std::string& status, const Json& data) {
    Json body_data = Json{{"status", status}};
    // Members of data are added beside status, and one that is itself named status would replace
    // it.
    for (const auto& [k, v] : data.items()) body_data[k] = v;
    return StubReply::json(Json{{"code", 200}, {"message", "查询成功"}, {"data", body_data}});
}

StubReply StubTaskGateway::completed_answer(const std::string& address) {
    return status_answer("completed", Json{{"output", {{"images", Json::array({Json{{"url", address}}})}}}});
}

// ---- ComfyUI -----------------------------------------------------------------

StubReply StubComfyUi::upload_answer(const std::string& name, const std::string& subfolder) {
    return StubReply::json(Json{{"name", name}, {"subfolder", subfolder}, {"type", "input"}});
}

StubReply StubComfyUi::prompt_answer(const std::string& prompt_id) {
    return StubReply::json(Json{{"prompt_id", prompt_id}, {"number", 1}, {"node_errors", Json::object()}});
}

StubReply StubComfyUi::history_answer(const std::string& prompt_id, const Json& entry) {
    Json body = Json::object();
    body[prompt_id] = entry;
    return StubReply::json(body);
}

Json StubComfyUi::image_record(const std::string& filename, const std::string& subfolder, const std::string& type) {
    return Json{{"filename", filename}, {"subfolder", subfolder}, {"type", type}};
}

Json StubComfyUi::finished_entry(const std::string& node, const Json& image_record) {
    Json outputs = Json::object();
    outputs[node] = Json{{"images", Json::array({image_record})}};
    return Json{{"prompt", Json::array()},
                {"outputs", outputs},
                {"status", {{"status_str", "success"}, {"completed", true}, {"messages", Json::array()}}}};
}

Json StubComfyUi::failed_entry(const Json& messages) {
    return Json{{"outputs", Json::object()},
                {"status", {{"status_str", "error"}, {"completed", false}, {"messages", messages}}}};
}

// Queues one reply for each step, with the history entry already finished, so the first poll
// succeeds. Uploads are not covered: a test that sends reference images queues upload_answer()
// itself. The bytes are labelled image/png whatever image holds.
void StubComfyUi::script_success(const std::string& prompt_id, const std::string& node, std::string image) {
    queue(PROMPT_PATH, prompt_answer(prompt_id));
    queue(history_path(prompt_id), history_answer(prompt_id, finished_entry(node, image_record("out_00001_.png"))));
    queue(VIEW_PATH, StubReply::text(std::move(image), 200, "image/png"));
}

}  // namespace vantoro::testing
