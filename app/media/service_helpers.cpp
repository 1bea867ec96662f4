/*
 * Turns service replies, downloads and encoded pictures into checked values, or throws instead of
 * handing on something doubtful. An error reply is scrubbed of keys before _json quotes it, and a
 * good one is parsed by the redacting reader. Results reach their place through a temporary file:
 * _download leaves that to the HTTP client and adds its own checks, while write_file_replacing
 * does it here. For polling, poll_read turns a failed read into an empty result and pause waits
 * between reads while watching for a stop. The functions keep no state of their own between calls.
 */
#include "app/project_folders.h"
#include "app/media/service_helpers.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/cancellation.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantoro::media {

namespace fs = std::filesystem;

http::Headers _headers(const std::string& key) {
    // Registered before the header is built, so the redaction module knows the key before a
    // request can carry it.
    redaction::remember_key(key);
    return {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
}

Json _json(const http::Response& response, const std::vector<std::string>& keys) {
    // The status is tested before parsing, so an error page that is not JSON is still reported
    // with its status rather than as a parse failure.
    if (response.status >= 400) {
        // Scrubbed before the cut, so no piece of a key survives at its end; a web page (a
        // proxy's, a gateway's) is named as one, never quoted.
        std::string body = http::is_web_page(response.body, response.headers)
                               ? std::string(WEB_PAGE_ANSWER)
                               : redaction::excerpt(redaction::service_text(response.body, keys), 600, keys);
        throw MediaStatusError("API " + std::to_string(response.status) + ": " + body, response.status);
    }
    Json value;
    try {
        value = redaction::service_json(response.body, keys);
    } catch (const json::ParseError&) {
        std::throw_with_nested(MediaError("媒体接口返回的不是 JSON"));
    }
    if (!value.is_object()) throw MediaError("媒体接口返回格式异常");
    return value;
}

void _download(const std::string& url, const fs::path& target, http::HttpClient* client, const FileCheck& check) {
    // Keeps a client made here alive until the function returns; a client passed in stays the
    // caller's and is only borrowed.
    std::shared_ptr<http::HttpClient> owned;
    if (!client) {
        owned = http::make_curl_client();
        client = owned.get();
    }
    const fs::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        storage::create_folders(folder, ec);
        if (ec) throw MediaError(storage::file_failure_text(storage::FileAction::write, target, ec));
    }
    http::DownloadRequest request;
    request.url = url;
    request.follow_redirects = true;
    request.timeouts = http::Timeouts::uniform(std::chrono::seconds(300));
    // Holds `check` by reference, so this request must not outlive the call. The size is tested
    // first, which means `check` is never given an empty file.
    request.verify = [&check](const fs::path& temp, std::uintmax_t bytes) {
        if (bytes == 0) throw MediaError(EMPTY_DOWNLOAD_MESSAGE);
        if (check) check(temp);
    };
    client->download(request, target, 0);
}

namespace {

std::string candidate_text(const Json* value) {
    if (!value || values::is_empty(*value)) return {};
    if (value->is_string()) return value->get<std::string>();
    // Does not look at the value, so it relies on is_empty having already taken out false.
    if (value->is_boolean()) return "true";
    if (value->is_number()) return values::to_text(*value);
    return json::dump_line(*value);
}

bool is_non_error(const std::string& trimmed) {
    const std::string lower = text::ascii_lower(trimmed);
    return std::find(NON_ERROR_MESSAGES.begin(), NON_ERROR_MESSAGES.end(), lower) != NON_ERROR_MESSAGES.end();
}

using json::member;

}  // namespace

// Collects pointers into `state`, null where a member is absent, and candidate_text turns null
// into an empty text. With {"data": {"error": "OK", "result": {"error": "timeout"}}} the first
// candidate lowers to "ok" and is skipped, and "timeout" is returned.
std::string _apiz_task_error(const Json& state, const std::string& fallback) {
    std::vector<const Json*> candidates;
    const Json* data = member(state, "data");
    if (data && data->is_object()) {
        candidates.push_back(member(*data, "error"));
        for (const char* branch : {"output", "result"}) {
            const Json* b = member(*data, branch);
            if (b && b->is_object()) candidates.push_back(member(*b, "error"));
        }
    }
    if (state.is_object()) candidates.push_back(member(state, "error"));
    for (const Json* c : candidates) {
        std::string t = text::trim(candidate_text(c));
        if (t.empty() || is_non_error(t)) continue;
        return t;
    }
    return fallback;
}

void check_image_bytes(std::string_view bytes) {
    // The signature goes first so that foreign content raises plain MediaError; only bytes that
    // begin as an image can raise MediaImageIncomplete, which callers can catch apart.
    if (!has_image_signature(bytes)) throw MediaError(NOT_AN_IMAGE_MESSAGE);
    if (!image_is_whole(bytes)) throw MediaImageIncomplete(INCOMPLETE_IMAGE_MESSAGE);
}

void check_image_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes here and is then refused as not being an image.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check_image_bytes(bytes);
}

// Packs four 6-bit values into 24 bits and emits up to three bytes. "TWE=" gives 19, 22, 4 and one
// pad, so n is 0x4D6100 and the output is "Ma". "TWF=" gives 0x4D6140, whose dropped low byte is
// not zero, and is refused. Empty text decodes to empty bytes.
std::string decode_base64(std::string_view text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) throw MediaError(BAD_BASE64_MESSAGE);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the last group, since one byte needs
            // at least two characters. Any other "=" falls through to value_of, gets -1 and is
            // refused.
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) throw MediaError(BAD_BASE64_MESSAGE);  // data after padding
            v[k] = value_of(c);
            if (v[k] < 0) throw MediaError(BAD_BASE64_MESSAGE);
        }
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        // Bits that padding drops must be zero in canonical Base64.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) throw MediaError(BAD_BASE64_MESSAGE);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

std::string random_hex(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw MediaError("系统安全随机数不可用");
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    // Read as unsigned char so that bytes from 0x80 up cannot become negative indexes into
    // `digits`. The high half goes first: 0x0A becomes "0a".
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

void write_file_replacing(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        storage::create_folders(folder, ec);
        if (ec) throw MediaError(storage::file_failure_text(storage::FileAction::write, target, ec));
    }
    // Placed in the target's own folder, so the rename stays within one directory; the random part
    // keeps parallel writers off each other's file.
    const fs::path temp = folder / ("." + path_text(target.filename()) + "." + random_hex(6) + ".part");
    // Runs on every way out, including a throw. After a successful rename the temporary name no
    // longer exists and the removal does nothing.
    struct Cleanup {
        const fs::path& p;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(p, ignored);
        }
    } cleanup{temp};
    {
        // Cleared so that an error left by earlier code is not reported as the cause; if the
        // stream fails without setting errno, EIO stands in.
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test because buffered bytes may be written only now, and a full disk
        // would otherwise go unnoticed until after the rename.
        out.close();
        if (!out) throw MediaError(storage::file_failure_text(storage::FileAction::write, target, errno ? errno : EIO));
    }
    fs::rename(temp, target, ec);
    if (ec) throw MediaError(storage::file_failure_text(storage::FileAction::write, target, ec));
}

std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

void ensure_not_stopped(const StopCheck& stop) {
    if (stop && stop()) throw Cancelled();
}

void pause(double seconds, const StopCheck& stop) {
    if (seconds <= 0) return;
    const Clock& c = clock();
    if (!stop) {
        c.sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    // A fixed end time keeps oversleeping slices from adding up. A wait of 0.25 s sleeps about
    // 0.1, 0.1 and 0.05 s, and `stop` is asked before each slice and once more at the end.
    const auto end = c.mono_now() + std::chrono::duration_cast<Clock::MonoTime::duration>(
                                        std::chrono::duration<double>(seconds));
    while (true) {
        ensure_not_stopped(stop);
        const std::chrono::duration<double> left = end - clock().mono_now();
        if (left.count() <= 0) return;
        clock().sleep_for(std::chrono::duration<double>(std::min(0.1, left.count())));
    }
}

// `failure` is written only when a read fails, so after a success it still holds whatever text it
// had before.
std::optional<Json> poll_read(const std::function<Json()>& read, std::string* failure) {
    try {
        // Handlers are tried in order, so the one for unsafe requests must stay ahead of HttpError
        // or a refusal could be swallowed as a passing fault.
        return read();
    } catch (const http::HttpUnsafeRequest&) {
        throw;
    } catch (const http::HttpError& e) {
        if (failure) *failure = e.what();
    } catch (const MediaError& e) {
        if (failure) *failure = e.what();
    }
    return std::nullopt;
}

}  // namespace vantoro::media
