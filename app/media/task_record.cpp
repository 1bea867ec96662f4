#include "app/project_folders.h"
#include "app/redaction.h"
#include "app/media/task_record.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/file_lock.h"
#include "app/http/url.h"
#include "app/media/creating_reply.h"
#include "app/media/ffmpeg_files.h"
#include "app/media/service_helpers.h"
#include "app/cancellation.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vantoro::media {

namespace fs = std::filesystem;

VideoServiceHooks& video_service_hooks() {
    static VideoServiceHooks hooks;
    return hooks;
}

http::HttpClient& video_http() {
    static std::shared_ptr<http::HttpClient> curl = http::make_curl_client();
    auto& hooks = video_service_hooks();
    return hooks.client ? *hooks.client : *curl;
}

http::Timeouts video_timeouts(std::chrono::milliseconds limit) {
    const auto& hooks = video_service_hooks();
    return http::Timeouts::uniform(hooks.time_limit.count() > 0 ? hooks.time_limit : limit);
}

fs::path task_record_path(const fs::path& target, std::string_view suffix) {
    fs::path p = target;
    p.replace_extension();
    return p.parent_path() / (path_text(p.filename()) + std::string(suffix));
}

std::string encode_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("无法读取文件", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw fs::filesystem_error("无法读取文件", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

fs::path beside(const fs::path& target, const char* suffix) {
    fs::path p = target;
    return p.replace_extension(suffix);
}

std::string ascii_json_line(const Json& value) {
    const std::string line = json::dump_line(value);
    std::string out;
    static const char hex[] = "0123456789abcdef";
    auto unit = [&out](unsigned u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 0xF]);
    };
    for (char32_t cp : text::to_u32(line)) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp >= 0x10000) {
            unsigned v = static_cast<unsigned>(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<unsigned>(cp));
        }
    }
    return out;
}

std::string value_text(const Json* value) {
    if (!value || values::is_empty(*value)) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return values::to_text(*value);
    if (value->is_boolean()) return "true";
    return json::dump_line(*value);
}

std::string member_text(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it == object.end() ? std::string() : value_text(&*it);
}

const Json& object_member(const Json& object, const char* name) {
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    auto it = object.find(name);
    return it != object.end() && it->is_object() ? *it : empty;
}

std::string path_segment(std::string_view task_id) {
    return text::replace_all(http::percent_encode(task_id), ".", "%2E");
}

std::string service_root(const std::string& base_url, const std::string& default_root) {
    std::string root = strip_trailing_slashes(text::trim(base_url));
    if (root.empty()) root = strip_trailing_slashes(default_root);
    if (root.empty()) throw MediaError(NO_SERVICE_ADDRESS_MESSAGE);
    return root;
}

Json reply_object(const http::Response& response, const std::string& key) {
    try {
        return _json(response, {key});
    } catch (const MediaStatusError& e) {
        const std::string message = e.what();
        const std::string clean = redaction::redact(message, {key});
        if (clean == message) throw;
        throw MediaStatusError(clean, e.status);
    } catch (const MediaError& e) {
        const std::string message = e.what();
        const std::string clean = redaction::redact(message, {key});
        if (clean == message) throw;
        throw MediaError(clean);
    }
}

namespace {

std::uintmax_t size_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_number_integer()) return 0;
    const auto value = it->get<std::int64_t>();
    return value > 0 ? static_cast<std::uintmax_t>(value) : 0;
}

// The record at `path` when it is a readable JSON object.
std::optional<Json> read_record(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    try {
        const std::string bytes = read_file_bytes(path);
        if (!text::is_valid_utf8(bytes)) return std::nullopt;
        Json record = json::parse(bytes);
        if (record.is_object()) return record;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The files of a hosted mode beside a clip: its submit marker, its task
// record and the lock it holds on the clip while it reads or rewrites them.
struct HostedFiles {
    std::string_view marker;
    std::string_view record;
    std::string_view lock;
};
constexpr std::array<HostedFiles, 3> HOSTED_FILES = {{
    {".autodl_api_submit_pending.json", ".autodl_api_task.json", ".autodl_api.lock"},
    {".comfy_submit_pending.json", ".comfy_task.json", ".comfy.lock"},
    {".zealman_submit_pending.json", ".zealman_task.json", ".zealman.lock"},
}};

// The lock a hosted mode holds on the clip while it reads or rewrites the
// record of `record_suffix`; "" for the cloud modes (the project's run lock
// is theirs).
std::string_view hosted_clip_lock_suffix(std::string_view record_suffix) {
    for (const HostedFiles& files : HOSTED_FILES)
        if (record_suffix == files.record) return files.lock;
    return {};
}

}  // namespace

bool has_video_signature(std::string_view head) {
    const bool iso_media = head.size() >= 8 && head.substr(4, 4) == "ftyp";
    const bool webm = head.size() >= 4 && head.substr(0, 4) == std::string_view("\x1A\x45\xDF\xA3", 4);
    return iso_media || webm;
}

namespace {

// The first 12 bytes of `file`; fewer when it is shorter or unreadable.
std::string file_head(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(12, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

}  // namespace

bool is_video_file(const fs::path& file) noexcept {
    try {
        return has_video_signature(file_head(file));
    } catch (...) {
        return false;
    }
}

void check_video_file(const fs::path& file) {
    if (!is_video_file(file)) throw MediaError(NOT_A_VIDEO_MESSAGE);
}

std::string masked_address(const std::string& url, const std::string& key) {
    return redaction::redact(url, {key});
}

bool clip_file_complete(const fs::path& target, std::uintmax_t size, std::uintmax_t rewritten_size) {
    std::error_code ec;
    if (size == 0 || !fs::is_regular_file(target, ec)) return false;
    const std::uintmax_t actual = fs::file_size(target, ec);
    if (ec || (actual != size && (rewritten_size == 0 || actual != rewritten_size))) return false;
    const std::string head = file_head(target);
    return head.size() == 12 && has_video_signature(head);
}

bool is_finished_record(const Json& record) {
    if (!record.is_object()) return false;
    return member_text(record, "state") == FINISHED_STATE || size_member(record, "downloaded_size") > 0;
}

bool is_failed_record(const Json& record) {
    return record.is_object() && member_text(record, "state") == FAILED_STATE;
}

bool finished_clip_present(const Json& record, const fs::path& target) {
    if (!is_finished_record(record)) return false;
    std::uintmax_t size = size_member(record, "size");
    if (size == 0) size = size_member(record, "downloaded_size");
    return clip_file_complete(target, size, size_member(record, "rewritten_size"));
}

void add_finished_state(Json& record, const fs::path& target) {
    record["state"] = FINISHED_STATE;
    record["path"] = path_text(target);
    record["size"] = static_cast<std::int64_t>(fs::file_size(target));
}

void remove_finished_records(const fs::path& target) noexcept {
    try {
        // The markers first, while the records they may name are still there.
        for (const HostedFiles& files : HOSTED_FILES) {
            const fs::path marker = task_record_path(target, files.marker);
            std::error_code ec;
            if (!fs::is_regular_file(marker, ec)) continue;
            const auto held = storage::FileLock::try_lock(task_record_path(target, files.lock), "片段锁文件");
            if (!held || !fs::is_regular_file(marker, ec)) continue;
            if (is_obsolete_marker(marker)) {
                fs::remove(marker, ec);
            } else {
                archive_beside(marker, UNCONFIRMED_SUBMITS_FOLDER);
            }
        }
    } catch (...) {
        // A marker left behind is judged again by the next pass over the clip.
    }
    try {
        for (std::string_view suffix : CLIP_RECORD_SUFFIXES) {
            const fs::path path = task_record_path(target, suffix);
            const auto closed = [](const std::optional<Json>& record) {
                return record && (is_finished_record(*record) || is_failed_record(*record));
            };
            if (!closed(read_record(path))) continue;
            // A hosted record is judged again under the clip's lock: a window
            // or run working on the clip keeps it until the next pass.
            std::optional<storage::FileLock> held;
            if (const std::string_view lock = hosted_clip_lock_suffix(suffix); !lock.empty()) {
                held = storage::FileLock::try_lock(task_record_path(target, lock), "片段锁文件");
                if (!held) continue;
                if (!closed(read_record(path))) continue;
            }
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } catch (...) {
        // A record left behind is removed by the next pass over the clip.
    }
}

void note_clip_rewrite(const fs::path& target, std::string_view suffix, std::uintmax_t size) {
    const fs::path path = task_record_path(target, suffix);
    std::optional<Json> record = read_record(path);
    if (!record || !is_finished_record(*record)) return;
    (*record)["rewritten_size"] = static_cast<std::int64_t>(size);
    storage::write_text(path, ascii_json_line(*record));
}

bool clip_was_rewritten(const fs::path& target, std::string_view suffix) {
    const std::optional<Json> record = read_record(task_record_path(target, suffix));
    if (!record || !is_finished_record(*record)) return false;
    const std::uintmax_t rewritten = size_member(*record, "rewritten_size");
    std::error_code ec;
    return rewritten > 0 && fs::file_size(target, ec) == rewritten && !ec;
}

bool is_open_payment_file(const fs::path& file) {
    const std::string name = path_text(file.filename());
    if (text::ends_with(name, "_submit_pending.json")) return !is_obsolete_marker(file);
    if (name.find(PICTURE_ANSWER_INFIX) != std::string::npos) return true;
    if (!text::ends_with(name, "task.json")) return false;
    const std::optional<Json> record = read_record(file);
    return !record || !(is_finished_record(*record) || is_failed_record(*record));
}

bool is_obsolete_marker(const fs::path& marker) noexcept {
    try {
        const std::string name = path_text(marker.filename());
        for (const HostedFiles& files : HOSTED_FILES) {
            if (!text::ends_with(name, files.marker)) continue;
            const std::string stem = name.substr(0, name.size() - files.marker.size());
            const std::optional<Json> marked = read_record(marker);
            const std::optional<Json> recorded = read_record(marker.parent_path() / (stem + std::string(files.record)));
            if (!marked || !recorded) return false;
            const std::string inputs = member_text(*marked, "fingerprint");
            if (inputs.empty() || member_text(*recorded, "fingerprint") != inputs) return false;
            if (member_text(*recorded, "task_id").empty() && member_text(*recorded, "prompt_id").empty()) return false;
            return is_finished_record(*recorded) || !is_failed_record(*recorded);
        }
    } catch (...) {
    }
    return false;
}

void remove_obsolete_marker(const fs::path& marker) noexcept {
    if (!is_obsolete_marker(marker)) return;
    std::error_code ignored;
    fs::remove(marker, ignored);
}

std::string paid_clip_gone_message(std::string_view service, const fs::path& record, std::string_view reason) {
    std::string cause = redaction::excerpt(text::to_valid_utf8(std::string(reason)), 200);
    return std::string(service) + " 片段此前已付费生成并下载过，但本地视频文件已丢失或不完整，且无法再次获取" +
           (cause.empty() ? std::string() : "（" + cause + "）") +
           "；为避免重复扣费，不会自动重新购买。任务记录：" + path_text(record.filename()) +
           "；如需重新购买此片段，请删除该记录文件后重新运行第7步（视频生成），或在第7步点「重新生成」重做全部片段";
}

namespace {

bool passing_status(int status) { return status == 408 || status == 429 || status >= 500; }

// `text` scrubbed of keys whole, then cut to `limit` characters.
std::string cut_answer(std::string_view text, std::size_t limit) {
    return redaction::excerpt(text::to_valid_utf8(std::string(text)), limit);
}

// The status and body of an error status: `error` itself or one nested in it. A web page (a web
// server's, a proxy's or a gateway's) is named as one, never quoted.
std::optional<std::string> status_reply(const std::exception& error) {
    if (const auto* s = dynamic_cast<const http::HttpStatusError*>(&error))
        return "HTTP " + std::to_string(s->status) + "：" +
               (http::is_web_page(s->body, s->headers) ? std::string(WEB_PAGE_ANSWER) : s->body);
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        return status_reply(inner);
    } catch (...) {
    }
    return std::nullopt;
}

// The way out of a kept record of a task the service may no longer hold.
constexpr const char* NO_TASK_WAY_OUT =
    "如服务上已没有此任务，删除该记录文件后，下次运行将提交新任务（会重新计费）";

// What the failed request of a paid task answered: the first error status in
// `error`'s chain (its own or a nested one) with its body, whether the chain
// holds the service's word that the task is gone, and whether the status came
// from the address of the task's result (fetch_result) and on which origin.
struct Answered {
    int status = 0;
    std::string body;
    bool gone = false;
    bool at_result = false;
    bool service_origin = true;
};

// The body of a MediaStatusError: its message is "API <status>: <body>" (_json).
std::string status_error_body(const MediaStatusError& error) {
    const std::string message = error.what();
    const std::string lead = "API " + std::to_string(error.status) + ": ";
    return text::starts_with(message, lead) ? message.substr(lead.size()) : message;
}

void read_answer(const std::exception& error, Answered& answered) {
    if (dynamic_cast<const MediaTaskGone*>(&error)) answered.gone = true;
    if (const auto* result = dynamic_cast<const MediaResultError*>(&error); result && answered.status == 0) {
        answered.at_result = true;
        answered.service_origin = result->service_origin;
    }
    if (answered.status == 0) {
        if (const auto* s = dynamic_cast<const http::HttpStatusError*>(&error)) {
            answered.status = s->status;
            answered.body = s->body;
        } else if (const auto* s = dynamic_cast<const MediaStatusError*>(&error)) {
            answered.status = s->status;
            answered.body = status_error_body(*s);
        }
    }
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        read_answer(inner, answered);
    } catch (...) {
    }
}

Answered answer_of(const std::exception& error) noexcept {
    Answered answered;
    try {
        read_answer(error, answered);
    } catch (...) {
    }
    return answered;
}

// True when `body` is in the form every one of the services answers in, a
// JSON object; a web page, a bare text or nothing is someone else's answer.
bool is_service_form(std::string_view body) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && body[start] == '{';
}

bool not_found_status(int status) { return status == 404 || status == 410; }

bool says_gone(const Answered& answered) {
    if (answered.gone) return true;
    if (!not_found_status(answered.status)) return false;
    return answered.at_result || is_service_form(answered.body);
}

// A 404 or 410 of the service's interface that is not in its form: the
// address leads elsewhere (a wrong service address, a proxy, a gateway).
bool not_the_services_answer(const Answered& answered) {
    return !answered.gone && not_found_status(answered.status) && !answered.at_result &&
           !is_service_form(answered.body);
}

// What the service answered in a failed fetch: the error's text, and the body
// of an error status when the text does not hold it.
std::string fetch_answer(const std::exception& error) {
    std::string said = error.what();
    if (const auto* status = dynamic_cast<const http::HttpStatusError*>(&error); status && status->body.empty())
        return said;
    if (const std::optional<std::string> reply = status_reply(error); reply && said.find(*reply) == std::string::npos)
        said += "（" + *reply + "）";
    return said;
}

bool mentions(const std::string& lower, std::initializer_list<std::string_view> words) {
    for (const std::string_view w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// `text` without the member names of the JSON in it (a quoted text followed
// by ":"), also of JSON quoted inside a text: what an answer states, not what
// its fields are called.
std::string stated_text(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        std::size_t close = i + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        const std::size_t end = std::min(close + 1, text.size());
        std::size_t next = end;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n'))
            ++next;
        if (next >= text.size() || text[next] != ':') {
            const std::string_view inner = text.substr(i + 1, std::min(close, text.size()) - (i + 1));
            out += ' ';
            out += inner.find("\\\"") == std::string_view::npos ? std::string(inner)
                                                                 : stated_text(text::replace_all(std::string(inner), "\\\"", "\""));
            out += ' ';
        }
        i = end;
    }
    return out;
}

// What the user fixes when `answer` says so: the balance, or the key. Only
// what the answer states counts (an error code or message, not the name of a
// member such as "remaining_quota"), and a refusal counts for the key only
// where the key goes (`key_origin`: the service's own origin, not a storage
// link on another host). `status` is the answer's status; 0 when unknown, and
// then a status standing in the text as a number of its own counts.
// `lower` without the codes that a service prefixes with "apikey_" for every
// answer of a keyed call ("apikey_task_failed", "apikey_task_is_running"):
// such a code speaks of the key only when its rest does ("apikey_invalid",
// "apikey_unauthorized", "apikey_not_found", "apikey_expired").
std::string without_key_scoped_codes(const std::string& lower) {
    static constexpr std::string_view PREFIX = "apikey_";
    static constexpr std::array<std::string_view, 5> ABOUT_THE_KEY = {"invalid", "unauthorized", "not_found",
                                                                      "expired", "forbidden"};
    const auto code_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lower.find(PREFIX); at != std::string::npos; at = lower.find(PREFIX, from)) {
        if (at > 0 && code_letter(lower[at - 1])) {
            out.append(lower, from, at + PREFIX.size() - from);
            from = at + PREFIX.size();
            continue;
        }
        std::size_t end = at + PREFIX.size();
        while (end < lower.size() && code_letter(lower[end])) ++end;
        const std::string_view rest = std::string_view(lower).substr(at + PREFIX.size(), end - at - PREFIX.size());
        const bool about_key = std::find(ABOUT_THE_KEY.begin(), ABOUT_THE_KEY.end(), rest) != ABOUT_THE_KEY.end();
        out.append(lower, from, (about_key ? end : at) - from);
        from = end;
    }
    out.append(lower, from, std::string::npos);
    return out;
}

NamedFix fix_named_by(int status, std::string_view answer, bool key_origin) {
    // The HTTP layer's own refusal to send a key (an address without https, a
    // redirect to another host) is no answer of a service.
    if (answer.find("为保护 API Key，") != std::string_view::npos) return NamedFix::none;
    const std::string said = text::ascii_lower(stated_text(answer));
    const auto answered = [&](int code) {
        return status != 0 ? status == code : holds_number(said, std::to_string(code));
    };
    if (answered(402) || mentions(said, {"余额", "欠费", "充值", "balance", "insufficient", "quota", "arrear"}))
        return NamedFix::balance;
    if (!key_origin) return NamedFix::none;
    if (answered(401) || answered(403) ||
        mentions(without_key_scoped_codes(said),
                 {"api key", "apikey", "api_key", "unauthorized", "forbidden", "密钥", "鉴权", "令牌"}))
        return NamedFix::key;
    return NamedFix::none;
}

// The sentences with which a kept record's message names what to fix: an
// opening that tells them apart, then what to do.
struct FixSentence {
    NamedFix fix;
    std::string_view opening;
    std::string_view rest;
};
constexpr std::array<FixSentence, 3> FIX_SENTENCES = {{
    {NamedFix::address, "该回答是网页或其他内容，不是服务对任务的答复，",
     "多为服务地址有误或代理、网关出错：请检查工程配置里的视频服务地址（video.base_url），修正后重新运行第7步。"},
    {NamedFix::balance, "服务答复账户余额不足：", "请到服务平台充值后重新运行第7步。"},
    {NamedFix::key, "服务拒绝了所用的密钥：",
     "请在设置中检查该服务的 API Key / Token（可能已过期或没有权限），修正后重新运行第7步。"},
}};

// What the failed fetch of a paid clip in `error`, which answered `answer`,
// names to fix: the service address for a 404 or 410 page that is not the
// service's; nothing for a passing fault; else what the answer states (fix_named_by).
NamedFix kept_fix(const std::exception& error, const std::string& answer) {
    const Answered answered = answer_of(error);
    if (not_the_services_answer(answered)) return NamedFix::address;
    if (is_passing_fault(error)) return NamedFix::none;
    // Read as it is shown, scrubbed of keys.
    return fix_named_by(answered.status, redaction::redact(answer), !answered.at_result || answered.service_origin);
}

std::string fix_sentence(NamedFix fix) {
    for (const FixSentence& sentence : FIX_SENTENCES)
        if (sentence.fix == fix) return std::string(sentence.opening) + std::string(sentence.rest);
    return {};
}

// The sentence every message that keeps a record for a fetch from its task says.
constexpr const char* KEPT_FOR_FREE_FETCH = "已保留，下次运行将再次从该任务免费获取，不会重复扣费；";

// The end of such a message: the `record` kept, the free fetch and the way out.
std::string kept_record_tail(const fs::path& record) {
    return "任务记录 " + path_text(record.filename()) + " " + KEPT_FOR_FREE_FETCH + NO_TASK_WAY_OUT;
}

}  // namespace

bool holds_number(std::string_view text, std::string_view number) {
    if (number.empty()) return false;
    const auto word = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    for (std::size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
        const std::size_t end = at + number.size();
        if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) return true;
    }
    return false;
}

bool is_kept_record_message(std::string_view message) {
    return message.find(KEPT_FOR_FREE_FETCH) != std::string_view::npos;
}

NamedFix fix_named_in(std::string_view message) {
    if (!is_kept_record_message(message)) return fix_named_by(0, message, true);
    // The fix stands after the quoted answer, right before the record is named.
    const std::string_view said = message.substr(0, message.find(KEPT_FOR_FREE_FETCH));
    const std::size_t quoted = said.rfind("）。");
    const std::string_view after = quoted == std::string_view::npos ? said : said.substr(quoted);
    for (const FixSentence& sentence : FIX_SENTENCES)
        if (after.find(sentence.opening) != std::string_view::npos) return sentence.fix;
    return NamedFix::none;
}

bool is_passing_fault(const std::exception& error) noexcept {
    if (dynamic_cast<const http::HttpUnsafeRequest*>(&error)) return false;
    if (const auto* s = dynamic_cast<const http::HttpStatusError*>(&error)) return passing_status(s->status);
    if (const auto* s = dynamic_cast<const MediaStatusError*>(&error)) return passing_status(s->status);
    if (dynamic_cast<const http::HttpError*>(&error) || dynamic_cast<const json::ParseError*>(&error)) return true;
    // A local file error is no answer of the service either.
    if (dynamic_cast<const std::system_error*>(&error)) return true;
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        return is_passing_fault(inner);
    } catch (...) {
    }
    return false;
}

bool is_task_gone(const std::exception& error) noexcept {
    try {
        return says_gone(answer_of(error));
    } catch (...) {
        return false;
    }
}

bool on_service_origin(std::string_view root, std::string_view url) noexcept {
    try {
        if (url.find("://") == std::string_view::npos) return true;
        const std::string origin = http::origin_of(std::string(url));
        return !origin.empty() && origin == http::origin_of(std::string(root));
    } catch (...) {
        return false;
    }
}

bool is_result_answer(const std::exception& error) noexcept {
    const int status = answer_of(error).status;
    return status == 401 || status == 403 || not_found_status(status);
}

RefetchFailure refetch_failure(std::string_view service, const fs::path& record, std::string_view task_id,
                               const std::exception& error) {
    const std::string answer = fetch_answer(error);
    const std::string tried = "已向服务查询任务 " + std::string(task_id) + " 并尝试重新下载：" + answer;
    const Answered answered = answer_of(error);
    if (says_gone(answered)) return {false, paid_clip_gone_message(service, record, tried)};
    const NamedFix fix = kept_fix(error, answer);
    const char* what = is_passing_fault(error)      ? "服务暂时未能答复"
                       : fix == NamedFix::address ? "未收到服务对该任务的答复"
                                                  : "服务未提供视频";
    return {true, std::string(service) + " 片段此前已付费生成并下载过，本地视频文件已丢失或不完整；重新获取时" + what +
                      "（" + cut_answer(tried, 300) + "）。" + fix_sentence(fix) + kept_record_tail(record)};
}

std::string download_failure(std::string_view service, const fs::path& record, std::string_view task_id,
                             const std::exception& error) {
    const std::string answer = fetch_answer(error);
    return std::string(service) + " 任务 " + std::string(task_id) + " 已生成完毕，但视频未能下载保存（" +
           cut_answer(answer, 300) + "）。" + fix_sentence(kept_fix(error, answer)) + kept_record_tail(record);
}

std::string task_unresolved_message(std::string_view lead, const fs::path& record, std::string_view task_id,
                                    std::string_view answer) {
    std::string said = cut_answer(answer, 300);
    if (said.empty()) said = "无";
    return std::string(lead) + "。任务记录：" + path_text(record.filename()) + "（任务编号 " + std::string(task_id) +
           "），服务最后的回答：" + said + "。记录已保留，下次运行会继续查询同一任务，不会重复扣费；" + NO_TASK_WAY_OUT;
}

std::string failure_answer(const std::exception& error) { return status_reply(error).value_or(error.what()); }

bool stands_for_paid_task(const Json& record) {
    if (!record.is_object() || is_failed_record(record)) return false;
    // An open submission, or one answered whose thing bought is not saved yet.
    if (const std::string state = member_text(record, "state"); state == "submitting" || state == "answered")
        return true;
    return !member_text(record, "task_id").empty() || !member_text(record, "prompt_id").empty();
}

void set_aside_before_submission(const fs::path& record) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(record, ec))) return;
    const std::optional<Json> stored = read_record(record);
    if (stored && !stands_for_paid_task(*stored)) return;
    // A name of its own, so no record set aside earlier is ever replaced.
    const fs::path folder = record.parent_path() / UNCONFIRMED_SUBMITS_FOLDER;
    std::string stem = path_text(record.filename());
    if (text::ends_with(stem, ".json")) stem.resize(stem.size() - 5);
    std::error_code failed;
    storage::create_folders(folder, failed);
    if (!failed) fs::rename(record, folder / (stem + "." + unique_token() + ".json"), failed);
    if (failed)
        throw storage::FileFailure(storage::FileAction::write, record, failed,
                                   "无法把任务记录 " + path_text(record.filename()) + " 移入 " +
                                       UNCONFIRMED_SUBMITS_FOLDER + "/ 保留，未提交新任务");
}

std::string status_answer(const std::string& status, const Json& reply) {
    return status.empty() ? json::dump_line(reply) : "任务状态 " + status;
}

std::string kept_reply(const Json& reply) { return cut_answer(json::dump_line(reply), 2000); }

Json unparsed_reply(std::string_view body, const std::vector<std::string>& keys) {
    return Json(redaction::service_text(body, keys));
}

Json body_reply(std::string_view body, const std::vector<std::string>& keys) {
    try {
        return redaction::service_json(body, keys);
    } catch (const json::ParseError&) {
        return unparsed_reply(body, keys);
    }
}

namespace {
constexpr std::string_view KEPT_RECORD = "，已保留提交记录 ";
constexpr std::string_view NOT_SENT_AGAIN = "，不会自动重复提交";
}  // namespace

std::string unconfirmed_message(std::string_view lead, const fs::path& file, std::string_view reply) {
    const std::string quoted = cut_answer(reply, 300);
    return std::string(lead) + std::string(KEPT_RECORD) + path_text(file.filename()) + std::string(NOT_SENT_AGAIN) +
           (quoted.empty() ? std::string() : "。服务的创建回复：" + quoted) +
           "。请先到服务平台核对任务是否已创建，避免重复扣费；核对后删除该文件，下次运行将重新提交（可能再次扣费）";
}

std::string unconfirmed_file_named_in(std::string_view message) {
    // The file's name is the project's own ("episode_001_E01_C01.task.json"), so the first
    // ending after it is its own.
    const std::size_t at = message.find(KEPT_RECORD);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + KEPT_RECORD.size();
    const std::size_t end = message.find(NOT_SENT_AGAIN, start);
    if (end == std::string_view::npos || end == start) return {};
    return std::string(message.substr(start, end - start));
}

std::string stored_reply(const fs::path& file) noexcept {
    try {
        const std::optional<Json> stored = read_record(file);
        return stored ? member_text(*stored, "reply") : std::string();
    } catch (...) {
        return {};
    }
}

TaskRecord::TaskRecord(fs::path path, std::string service, std::string fingerprint)
    : path_(std::move(path)), service_(std::move(service)), fingerprint_(std::move(fingerprint)) {}

std::optional<Json> TaskRecord::read() const {
    std::error_code ec;
    if (!fs::exists(path_, ec)) return std::nullopt;
    const std::string name = path_text(path_.filename());
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw storage::FileFailure(storage::FileAction::read, path_, errno ? errno : EIO);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json record;
    bool ok = text::is_valid_utf8(bytes);
    if (ok) {
        try {
            record = json::parse(bytes);
        } catch (const json::ParseError&) {
            ok = false;
        }
    }
    if (!ok || !record.is_object()) {
        throw std::invalid_argument("任务记录 " + name + " 格式异常（不是 JSON 对象），未提交任务；请核对服务平台上的任务后删除该文件");
    }
    return record;
}

std::string TaskRecord::resume_or_submit() const {
    const std::optional<Json> stored = read();
    if (!stored) return {};
    const Json& record = *stored;
    const std::string task_id = member_text(record, "task_id");
    auto fp = record.find("input_fingerprint");
    const bool same_inputs = fp == record.end() || value_text(&*fp) == fingerprint_;
    const std::string state = member_text(record, "state");
    // A failed task produced nothing: a new one is submitted over its record.
    if (state == FAILED_STATE) return {};
    // Finished and still here: the caller did not adopt the clip, so its file is gone.
    if (same_inputs && is_finished_record(record)) throw MediaPaidClipMissing(paid_clip_gone_message(service_, path_, {}));
    if (!task_id.empty()) return same_inputs ? task_id : std::string();
    // A submission of other inputs stays on file for the user to check: set
    // aside when the new one is sent (mark_submitting).
    if (state == "submitting" && same_inputs) unconfirmed("上次提交尚未确认");
    return {};
}

std::optional<std::string> TaskRecord::paid_task() const {
    const std::optional<Json> stored = read();
    if (!stored || !is_finished_record(*stored)) return std::nullopt;
    auto fp = stored->find("input_fingerprint");
    if (fp != stored->end() && value_text(&*fp) != fingerprint_) return std::nullopt;
    std::string task_id = member_text(*stored, "task_id");
    if (task_id.empty()) return std::nullopt;
    return task_id;
}

Json TaskRecord::refetch(const std::string& task_id, const std::function<Json()>& fetch) const {
    // The user stopped: nothing is said about the clip.
    return refetch_paid_clip<MediaError, MediaPaidClipMissing, MediaCancelled, Cancelled>(service_, path_, task_id,
                                                                                           fetch);
}

Json TaskRecord::download(const std::string& task_id, const std::function<Json()>& fetch) const {
    try {
        return fetch();
    } catch (const MediaCancelled&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw_download_failure<MediaError>(service_, path_, task_id, e);
    }
}

void TaskRecord::unresolved(std::string_view lead, const std::string& task_id, const std::string& answer) const {
    throw MediaError(task_unresolved_message(lead, path_, task_id, answer));
}

Json TaskRecord::read_status(std::string_view lead, const std::string& task_id,
                             const std::function<Json()>& read) const {
    try {
        return read();
    } catch (const http::HttpUnsafeRequest&) {
        throw;
    } catch (const std::exception& e) {
        throw_unresolved<MediaError>(lead, path_, task_id, e);
    }
}

std::optional<std::pair<std::string, std::string>> TaskRecord::adopt(const fs::path& target) const {
    const std::optional<Json> stored = read();
    if (!stored || member_text(*stored, "state") != FINISHED_STATE) return std::nullopt;
    auto fp = stored->find("input_fingerprint");
    if (fp != stored->end() && value_text(&*fp) != fingerprint_) return std::nullopt;
    const std::string task_id = member_text(*stored, "task_id");
    if (task_id.empty() || !finished_clip_present(*stored, target)) return std::nullopt;
    return std::make_pair(task_id, member_text(*stored, "url"));
}

bool TaskRecord::would_submit() const noexcept {
    try {
        const std::optional<Json> stored = read();
        if (!stored) return true;
        auto fp = stored->find("input_fingerprint");
        const bool same_inputs = fp == stored->end() || value_text(&*fp) == fingerprint_;
        if (!same_inputs || is_failed_record(*stored)) return true;
        return member_text(*stored, "task_id").empty() && member_text(*stored, "state") != "submitting";
    } catch (...) {
        return false;
    }
}

void TaskRecord::mark_downloaded(const std::string& task_id, const fs::path& target, const std::string& url) const {
    Json value = Json::object();
    value["task_id"] = task_id;
    value["input_fingerprint"] = fingerprint_;
    add_finished_state(value, target);
    if (!url.empty()) value["url"] = url;
    storage::write_text(path_, ascii_json_line(value));
}

void TaskRecord::write(const std::string& task_id, const char* state) const {
    Json value = Json::object();
    value["task_id"] = task_id;
    value["input_fingerprint"] = fingerprint_;
    value["state"] = state;
    storage::write_text(path_, ascii_json_line(value));
}

void TaskRecord::mark_submitting() const {
    set_aside_before_submission(path_);
    write("", "submitting");
    if (const auto& hook = video_service_hooks().before_submit) hook(path_);
}

void TaskRecord::mark_submitted(const std::string& task_id) const { write(task_id, "submitted"); }

void TaskRecord::mark_failed(const std::string& task_id, const std::string& reason) const {
    Json value = Json::object();
    value["task_id"] = task_id;
    value["input_fingerprint"] = fingerprint_;
    value["state"] = FAILED_STATE;
    value["error"] = redaction::excerpt(text::to_valid_utf8(reason), 200);
    storage::write_text(path_, ascii_json_line(value));
}

void TaskRecord::remove() const noexcept {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void TaskRecord::unconfirmed(const std::string& reason, const Json* reply) const {
    std::string said;
    if (reply) {
        // The reply may name the task where this client does not look: kept
        // with the record, so the task can be found on the platform.
        said = kept_reply(*reply);
        Json value = Json::object();
        value["task_id"] = "";
        value["input_fingerprint"] = fingerprint_;
        value["state"] = "submitting";
        value["reply"] = said;
        try {
            storage::write_text(path_, ascii_json_line(value));
        } catch (const std::exception&) {
            // The "submitting" record stays as it was; the message still quotes the reply.
        }
    } else {
        said = stored_reply(path_);
    }
    throw MediaSubmissionUnconfirmed(unconfirmed_message(service_ + "提交结果未确认（" + reason + "）", path_, said));
}

CreatingExchange TaskRecord::submit(http::HttpClient& client, http::Request request,
                                    const std::vector<std::string>& keys) const {
    mark_submitting();
    CreatingExchange x = send_creating(client, std::move(request), keys);
    switch (x.outcome) {
        case CreatingExchange::Outcome::answered: return x;
        case CreatingExchange::Outcome::not_sent: remove(); x.rethrow();
        case CreatingExchange::Outcome::refused: remove(); return x;
        case CreatingExchange::Outcome::unconfirmed: break;
    }
    unconfirmed(x.reason, x.kept ? &*x.kept : nullptr);
}

Json submit_create(const TaskRecord& record, http::Request request, const std::string& key, const CancelCheck& stop) {
    request.stop = stop;
    CreatingExchange x = record.submit(video_http(), std::move(request), {key});
    if (x.outcome == CreatingExchange::Outcome::refused) return reply_object(x.response, key);  // throws the API message
    return std::move(x.reply);
}

http::Request video_request(const char* method, const std::string& url, const http::Headers& headers,
                            std::chrono::milliseconds limit) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers = headers;
    r.timeouts = video_timeouts(limit);
    return r;
}

namespace {

std::string archive_stamp() {
    const auto now = clock().wall_now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d_%02d%02d%02d_%06lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros % 1000000));
    return buffer;
}

}  // namespace

fs::path archive_beside(const fs::path& file, std::string_view folder_name) {
    const fs::path folder = file.parent_path() / std::string(folder_name);
    storage::create_folders(folder);
    std::string name = file.filename().string();
    if (text::ends_with(name, ".json")) name.resize(name.size() - 5);
    const fs::path destination = folder / (name + "." + archive_stamp() + ".json");
    fs::rename(file, destination);
    return destination;
}

}  // namespace vantoro::media
