// Small pieces every cloud client of the media services shares: request
// headers of a keyed JSON service, the uniform reading of a reply into a JSON
// object, the streamed download of a finished result onto its target, the
// failure reason of a task-gateway answer, and the checks, pauses and file
// writes of the image clients.
//
// Failures these helpers detect themselves are MediaError with a Chinese
// message; errors of the HTTP layer pass through unchanged.
#pragma once

#include "app/http/http_client.h"
#include "app/json.h"
#include "app/json_type.h"
#include "app/media/errors.h"
#include "app/media/pictures.h"
#include "app/text.h"

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::media {

// Asked before and during every wait of an engine run; true ends the wait
// with the run's cancellation (vantoro::Cancelled).
using StopCheck = std::function<bool()>;

// Texts a gateway answer may carry in an "error" member although nothing
// failed (compared in lower case).
inline constexpr std::array<std::string_view, 7> NON_ERROR_MESSAGES = {
    "success", "ok", "查询完成", "成功", "查询成功", "提交成功", "创建成功"};

inline constexpr const char* EMPTY_DOWNLOAD_MESSAGE = "媒体下载结果为空";
// What a message says of an error answer that is a web page (http::is_web_page), in place of it.
inline constexpr const char* WEB_PAGE_ANSWER = "返回的是一个网页，不是服务的答复";
inline constexpr const char* NOT_AN_IMAGE_MESSAGE = "图片服务返回的不是有效图片（PNG/JPEG/WebP）";
inline constexpr const char* BAD_BASE64_MESSAGE = "图片结果的 Base64 内容无效";
inline constexpr const char* INCOMPLETE_IMAGE_MESSAGE = "图片下载不完整（连接提前断开），未保存";

// An image that begins as one but stops before its end (a download cut short):
// a passing fault, not an answer of the service.
class MediaImageIncomplete : public MediaError {
public:
    using MediaError::MediaError;
};

// Authorization: "Bearer <key>" (the key as given) and Content-Type: application/json.
http::Headers _headers(const std::string& key);

// The reply body as a JSON object. Status 400 or more: MediaStatusError "API <status>: "
// and the first 600 characters of the body, redacted (of `keys` too) before the cut; a body
// that is not JSON: "媒体接口返回的不是 JSON" (the parse error nested as its cause); JSON
// that is not an object: "媒体接口返回格式异常".
Json _json(const http::Response& response, const std::vector<std::string>& keys = {});

// One status read of a polling loop: the reply, or nothing when the read failed in a way
// a later poll may get past (transport or status error, a reply that is not usable).
// A request refused as unsafe is never tried again: that error passes through.
// `failure`, when given, receives the text of a failed read.
std::optional<Json> poll_read(const std::function<Json()>& read, std::string* failure = nullptr);

// Checks the complete downloaded file before it replaces the target; throws to refuse it.
using FileCheck = std::function<void(const std::filesystem::path& file)>;

// Streams a GET of `url` (http or https only, no credentials, redirects within
// those schemes, 300 s for connecting, sending and each wait for data) into a
// hidden temporary sibling of `target` that replaces the target in one rename
// once it is complete, not empty and accepted by `check`. The target's folder
// is created first. On any failure the temporary file is removed and the
// target stays as it was. An empty body: MediaError "媒体下载结果为空"; other
// failures are the HTTP layer's own errors (or what `check` throws).
void _download(const std::string& url, const std::filesystem::path& target, http::HttpClient* client = nullptr,
               const FileCheck& check = {});

// The first real failure reason of a task-gateway answer: data.error,
// data.output.error, data.result.error, then the answer's own error, each
// trimmed and skipped when empty or one of NON_ERROR_MESSAGES; else `fallback`.
std::string _apiz_task_error(const Json& state, const std::string& fallback);

// --- shared by the image clients -------------------------------------------

// Refuses bytes that do not begin with a PNG, JPEG or WebP signature
// (MediaError NOT_AN_IMAGE_MESSAGE) or whose decoder cannot read them to the
// image's end (image_is_whole; MediaImageIncomplete INCOMPLETE_IMAGE_MESSAGE).
void check_image_bytes(std::string_view bytes);
// check_image_bytes on a file's whole content.
void check_image_file(const std::filesystem::path& file);

// Strict standard Base64 (length a multiple of 4, padding only at the end,
// no other characters); MediaError BAD_BASE64_MESSAGE otherwise.
std::string decode_base64(std::string_view text);

// `count` bytes from OpenSSL's RAND_bytes as lower-case hex.
std::string random_hex(std::size_t count);

// Writes `bytes` to ".<name>.<12 hex>.part" beside `target` and renames it over
// the target in one step (the folder is created first). The temporary file is
// gone afterwards whatever happens; a failure is a MediaError naming the file.
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// The path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// The extra inputs a video setting holds (its `panel_extra`): {} when blank, else the JSON object
// the text holds; anything else raises `Error` saying so (a reader's failure nested).
template <class Error>
Json extra_inputs_object(std::string_view panel_extra) {
    const std::string raw = text::trim(panel_extra);
    if (raw.empty()) return Json::object();
    Json value;
    try {
        value = json::parse(raw);
    } catch (const json::ParseError& e) {
        std::throw_with_nested(Error(std::string("附加输入参数须为 JSON 对象：") + e.what()));
    }
    if (!value.is_object()) throw Error("附加输入参数须为 JSON 对象");
    return value;
}

// `text` without any trailing "/".
std::string strip_trailing_slashes(std::string_view text);

// Throws vantoro::Cancelled when `stop` is set and says so.
void ensure_not_stopped(const StopCheck& stop);

// Waits `seconds` on the process clock. With a stop check the wait runs in
// slices of at most 0.1 s and ends with the run's cancellation once it asks
// to stop; without one it is a single sleep.
void pause(double seconds, const StopCheck& stop);

}  // namespace vantoro::media
