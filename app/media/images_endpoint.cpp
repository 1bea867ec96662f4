#include "app/media/images_endpoint.h"

#include "app/media/apiz_image.h"
#include "app/media/creating_reply.h"
#include "app/hashing.h"
#include "app/json.h"
#include "app/media/picture_submission.h"
#include "app/storage.h"
#include "app/values.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds ENDPOINT_TIME_LIMIT{1200};

}  // namespace

std::string run_images_endpoint(const models::ImageConfig& config, const std::string& prompt,
                                const fs::path& target, const ImageRequestOptions& options) {
    http::Request request;
    request.method = "POST";
    request.url = images_endpoint_address(config.base_url);
    request.headers = _headers(config.api_key);
    request.json = images_endpoint_body(config, prompt);
    request.timeouts = options.timeouts(ENDPOINT_TIME_LIMIT);
    ensure_not_stopped(options.stop);
    // Each picture is paid for: sent as a creating request under its submit marker (the
    // picture's place and the request body as its fingerprint), its outcome sorted as every
    // one is, and its answer kept with the marker until the picture is saved in place.
    const TaskRecord submission(
        images_submission_path(target), "图片生成",
        hashing::sha256_hex(apiz_request_place(target) + "\n" + json::dump_line(*request.json)).substr(0, 32));
    // An answer paid for and not saved yet: fetched again, free.
    if (const std::optional<PictureAnswer> kept = kept_picture_answer(submission)) {
        save_kept_picture(submission, *kept, target, options, config.base_url);
        return path_text(target);
    }
    refuse_open_picture_submission(submission);
    const CreatingExchange x = send_picture_creating(submission, options, request, {config.api_key});
    const Json& answer = x.reply;

    const Json* data = json::member(answer, "data");
    const Json* first = data && data->is_array() && !data->empty() && data->front().is_object() ? &data->front() : nullptr;
    auto text_of = [first](const char* name) {
        const Json* it = first ? json::member(*first, name) : nullptr;
        return it ? values::text_or_empty(*it) : std::string();
    };
    const std::string url = text_of("url");
    const std::string b64 = url.empty() ? text_of("b64_json") : std::string();
    // The picture's bytes, when the answer holds them: a whole image, or no picture named.
    std::string bytes;
    std::string unnamed = !first ? "人物图片接口没有返回图像" : "人物图片结果缺少 url/b64_json";
    if (!b64.empty()) {
        try {
            bytes = decode_base64(b64);
            check_image_bytes(bytes);
        } catch (const MediaError& e) {
            unnamed = e.what();
            bytes.clear();
        }
    }
    const std::string said = member_text(answer, "message");
    read_picture_reply(submission, !url.empty() || !bytes.empty(), answer,
                       "人物图片接口拒绝了请求" + (said.empty() ? std::string() : "：" + said), unnamed);
    PictureAnswer picture;
    if (!url.empty()) {
        picture.url = url;
    } else {
        // The bytes are written beside the marker first, so a kill before the picture is in
        // place loses nothing that was paid for.
        picture.file = picture_answer_file(target, submission.fingerprint());
        write_file_replacing(picture.file, bytes);
    }
    keep_picture_answer(submission, picture, config.api_key);
    save_kept_picture(submission, picture, target, options, config.base_url);
    return path_text(target);
}

std::string images_endpoint_address(const std::string& base_url) {
    return strip_trailing_slashes(base_url) + "/images/generations";
}

Json images_endpoint_body(const models::ImageConfig& config, const std::string& prompt) {
    Json body = Json::object();
    body["model"] = config.model;
    body["prompt"] = prompt;
    body["size"] = "2K";
    body["response_format"] = "url";
    body["watermark"] = false;
    return body;
}

}  // namespace vantoro::media
