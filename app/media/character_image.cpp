/*
 * Produces one character picture on the target by one of three routes: the local generator, the
 * apiz provider or a plain images endpoint. The configuration picks the route, with local tested
 * first and the endpoint as the fallback. The endpoint route wraps its paid request in a
 * submission record, which is removed once the service has answered, and then stores the picture
 * from an address or from base64 data.
 */
#include "app/media/character_image.h"

#include "app/local_comfy_image/run.h"
#include "app/media/apiz_image.h"
#include "app/media/creating_reply.h"
#include "app/hashing.h"
#include "app/json.h"
#include "app/media/picture_submission.h"
#include "app/storage.h"
#include "app/values.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds ENDPOINT_TIME_LIMIT{1200};

std::string run_images_endpoint(const models::ImageConfig& config, const std::string& prompt,
                                const fs::path& target, const ImageRequestOptions& options) {
    http::Request request;
    request.method = "POST";
    request.url = images_endpoint_address(config.base_url);
    request.headers = _headers(config.api_key);
    request.json = images_endpoint_body(config, prompt);
    request.timeouts = options.timeouts(ENDPOINT_TIME_LIMIT);
    // Comes before the submission record is created, so a run already stopped neither opens one
    // nor pays.
    ensure_not_stopped(options.stop);
    // Each picture is paid for: sent as a creating request under its submit marker (the
    // picture's place and the request body as its fingerprint), its outcome sorted as every
    // one is.
    const TaskRecord submission(
        images_submission_path(target), "图片生成",
        hashing::sha256_hex(apiz_request_place(target) + "\n" + json::dump_line(*request.json)).substr(0, 32));
    // The fingerprint covers place and body, cut to 32 hex digits (128 bits). This check has to
    // precede the sending, as a throw here still costs nothing.
    refuse_open_picture_submission(submission);
    const CreatingExchange x = send_picture_creating(submission, options, request, {config.api_key});
    // These throws come before submission.remove(), so this function leaves the marker in place.
    // _json is called for the error it may raise from the response; if it returns, the exchange's
    // own reason is thrown.
    if (x.outcome == CreatingExchange::Outcome::unconfirmed) {
        if (x.response.status >= 300 && x.response.status < 400) throw MediaError("人物图片接口返回 " + x.reason);
        _json(x.response, {config.api_key});
        throw MediaError(x.reason);
    }
    // The service answered: its picture is in the answer, nothing is open any more.
    submission.remove();
    const Json& answer = x.reply;

    auto data = answer.find("data");
    // The tests run in this order so that front() is not called on an empty array. Entries after
    // the first are ignored.
    if (data == answer.end() || !data->is_array() || data->empty() || !data->front().is_object()) {
        throw MediaError("人物图片接口没有返回图像");
    }
    const Json& first = data->front();
    auto text_of = [&first](const char* name) {
        auto it = first.find(name);
        return it == first.end() ? std::string() : values::text_or_empty(*it);
    };
    // An address wins when both members are present; base64 is the fallback although the body asks
    // for "url".
    if (std::string url = text_of("url"); !url.empty()) {
        _download(url, target, &options.http(), check_image_file);
    } else if (std::string b64 = text_of("b64_json"); !b64.empty()) {
        const std::string bytes = decode_base64(b64);
        // Checked before the write, so bytes that fail do not replace an earlier picture.
        check_image_bytes(bytes);
        write_file_replacing(target, bytes);
    } else {
        throw MediaError("人物图片结果缺少 url/b64_json");
    }
    return path_text(target);
}

}  // namespace

std::string images_endpoint_address(const std::string& base_url) {
    // A base address with or without a closing slash gives the same result.
    return strip_trailing_slashes(base_url) + "/images/generations";
}

// Its serialized form is part of the submission fingerprint, so a changed field makes a different
// submission.
Json images_endpoint_body(const models::ImageConfig& config, const std::string& prompt) {
    Json body = Json::object();
    body["model"] = config.model;
    body["prompt"] = prompt;
    body["size"] = "2K";
    body["response_format"] = "url";
    body["watermark"] = false;
    return body;
}

std::string generate_character_image(const models::ImageConfig& config, const std::optional<std::string>& prompt,
                                     const fs::path& target, const std::optional<fs::path>& reference,
                                     const ImageRequestOptions& options) {
    if (!config.is_configured()) throw MediaError("未配置人物图片模型密钥：请在 配置 → 人物图片模型 → API Key / Token 中填写");
    // The run's stop reaches every exchange of the picture (its creating request, status
    // reads, the download) within a fraction of a second.
    const http::ScopedStop stop_scope(options.stop);
    if (config.is_local()) {
        try {
            return local_comfy_image::generate(config, prompt, target, reference, options);
        } catch (const MediaError&) {
            // Already the type callers handle, so it passes unwrapped; the handlers below nest the
            // original exception inside a MediaError.
            throw;
        } catch (const std::invalid_argument& e) {
            std::throw_with_nested(MediaError(e.what()));
        } catch (const local_comfy_image::ImageFileError& e) {
            std::throw_with_nested(MediaError(e.what()));
        } catch (const fs::filesystem_error& e) {
            std::throw_with_nested(MediaError(storage::failure_message(e)));
        }
    }
    // A missing prompt becomes an empty one here, and these two routes do not use the reference
    // picture; the local route receives both as given.
    const std::string text = prompt.value_or(std::string());
    if (config.provider == "apiz") return generate_apiz_image(config, text, target, options);
    return run_images_endpoint(config, text, target, options);
}

}  // namespace vantoro::media
