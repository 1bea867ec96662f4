#include "app/project_folders.h"
#include "app/http/http_client.h"
#include "app/http/awaited_answers.h"
#include "app/http/proxy.h"
#include "app/json.h"

#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

namespace vantoro::http {

// ---- plain types ----------------------------------------------------------

namespace {

using text::ascii_lower;

std::string path_text(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
    return values::fixed(static_cast<double>(ms.count()) / 1000.0, 1);
}

// "64 MB", "4 GB", "512 KB" for round sizes, else "1000 字节".
std::string size_text(std::uint64_t bytes) {
    static const std::pair<int, const char*> units[] = {{30, " GB"}, {20, " MB"}, {10, " KB"}};
    for (const auto& [shift, unit] : units) {
        const std::uint64_t size = std::uint64_t{1} << shift;
        if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + unit;
    }
    return std::to_string(bytes) + " 字节";
}

}  // namespace

HttpStatusError::HttpStatusError(int status_, std::string body_, Headers headers_, const std::string& address)
    : HttpError("服务返回 HTTP " + std::to_string(status_) + "：" + address),
      status(status_),
      body(text::is_valid_utf8(body_) ? std::move(body_) : redaction::service_text(body_)),
      headers(std::move(headers_)) {}

bool is_web_page(std::string_view body, const Headers& headers) {
    for (const auto& [name, value] : headers)
        if (ascii_lower(name) == "content-type" && ascii_lower(value).find("text/html") != std::string::npos) return true;
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    const std::string head = ascii_lower(body.substr(start, 16));
    return head.rfind("<!doctype", 0) == 0 || head.rfind("<html", 0) == 0;
}

void CancelHandle::cancel() {
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : wakers_) {
        try {
            entry.second();
        } catch (...) {
        }
    }
}

std::uint64_t CancelHandle::add_waker(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t id = next_id_++;
    wakers_.emplace_back(id, std::move(wake));
    return id;
}

void CancelHandle::remove_waker(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    wakers_.erase(std::remove_if(wakers_.begin(), wakers_.end(), [id](const auto& e) { return e.first == id; }),
                  wakers_.end());
}

FormPart FormPart::field(std::string name, std::string value) {
    FormPart p;
    p.name = std::move(name);
    p.value = std::move(value);
    return p;
}

FormPart FormPart::file_part(std::string name, std::filesystem::path path, std::string content_type,
                             std::string filename) {
    FormPart p;
    p.name = std::move(name);
    p.file = std::move(path);
    p.content_type = std::move(content_type);
    p.filename = std::move(filename);
    return p;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::string wanted = ascii_lower(name);
    for (const auto& [n, v] : headers) {
        if (ascii_lower(n) == wanted) return v;
    }
    return std::nullopt;
}

Json Response::json() const { return redaction::service_json(body); }

void Response::raise_for_status() const {
    if (status >= 400) throw HttpStatusError(status, body, headers, address);
}

void Response::raise_unless_success() const {
    if (status < 200 || status >= 300) throw HttpStatusError(status, body, headers, address);
}

bool is_credential_header(std::string_view name) {
    static const char* const names[] = {"authorization", "proxy-authorization", "x-api-key", "api-key",
                                        "apikey",        "x-auth-token",        "x-goog-api-key", "cookie"};
    std::string lower = ascii_lower(name);
    for (const char* n : names) {
        if (lower == n) return true;
    }
    return false;
}

bool carries_key(const Request& request) {
    if (request.carries_key) return true;
    for (const auto& h : request.headers) {
        if (is_credential_header(h.first)) return true;
    }
    return false;
}

void check_address(const std::string& url, bool keyed) {
    UrlParts parts = parse_url(url);
    if (parts.scheme != "http" && parts.scheme != "https") {
        throw HttpUnsafeRequest("只支持 http:// 或 https:// 开头的服务地址，当前地址的协议是 " + parts.scheme);
    }
    keyed = keyed || parts.has_user_info;
    if (keyed && parts.scheme == "http" && !is_loopback_host(parts.host)) {
        throw HttpUnsafeRequest("为保护 API Key，密钥只通过 https 发送（本机地址除外）；当前地址 " + describe_url(url) +
                                " 使用明文 http，请改用 https 地址");
    }
}

// ---- libcurl --------------------------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

// The most redirects a request follows.
constexpr long MAX_REDIRECTS = 10;

// The receive buffer of a download (the curl tool's size).
constexpr long DOWNLOAD_BUFFER_BYTES = 100L * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// State shared with the libcurl callbacks. All callbacks run on the thread
// that drives the transfer, so nothing here needs a lock.
struct Transfer {
    std::string body;
    std::FILE* file = nullptr;
    bool file_failed = false;
    std::uintmax_t file_bytes = 0;
    Headers headers;
    bool connected = false;
    int status_lines = 0;  // HTTP status lines received
    SteadyClock::time_point connected_at{};
    SteadyClock::time_point last_recv{};
    CancelHandle* cancel = nullptr;
    const std::function<bool()>* stop = nullptr;  // the request's stop, when it has one
    // A request that creates a paid task (Request::creates_task), and whether it ended before
    // its body's last byte left, no reply byte come: then the service cannot have acted on it.
    bool creates_task = false;
    bool body_unsent = false;
    // A download's slowest pace (bytes a second over each `read` span once connected); 0: none.
    std::uint64_t min_pace = 0;
    std::uint64_t slow_bytes = 0;  // when the pace failed: the bytes of the span that failed it

    // The byte limit of the whole reply, and the bytes received so far: the
    // lines of each response head (on_header) and every byte after it as it
    // came over the wire, framing included (on_debug).
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;

    // The head of the current response has ended: header lines now are trailers.
    bool head_done = false;

    // Bytes of a request went out to the service (its head or body, on any
    // connection once it was ready), and the redirects libcurl followed, with
    // the address of the last one. Bytes sent before the first connection was
    // ready went to a proxy asked for a tunnel (CONNECT): `asked_proxy`.
    bool request_sent = false;
    bool asked_proxy = false;
    // When the transfer ended: the peer of the last connection ("ip:port") and
    // the status a proxy answered to a tunnel request (0: none).
    std::string peer;
    long proxy_answer = 0;
    long proxy_error = 0;  // libcurl's CURLINFO_PROXY_ERROR: what a SOCKS proxy's handshake met
    ProxyChoice proxy;     // the proxy the request goes through (none: direct)
    long redirects = 0;
    std::string final_url;

    // Redirects are followed (by libcurl, while the proxy stays the same). libcurl takes one
    // proxy for every address of a transfer; the proxy is chosen for each address, so a
    // redirect to an address that goes another way (another proxy, or none) ends the hop at
    // its reply's head: `next_hop` is where the request goes on, through `next_proxy`, and
    // `hops` counts the redirects so followed here.
    bool follows = false;
    int reply_status = 0;  // the status of the response being read
    std::string location;  // its Location header
    std::string next_hop;
    ProxyChoice next_proxy;
    long hops = 0;

    // When not empty, requests may go only to this origin (a keyed request
    // following redirects); `refused` then names the address refused.
    CURL* easy = nullptr;
    std::string origin;
    std::string refused;

    // Counts `len` more bytes received; false once the reply passed its limit.
    bool count(std::uint64_t len) {
        received += len;
        if (received > max_bytes) too_large = true;
        return !too_large;
    }
};

// The body as libcurl framed it (its bytes were counted by on_debug as they came).
size_t on_body(char* ptr, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    t->last_recv = SteadyClock::now();
    if (t->too_large) return 0;
    const std::string_view content(ptr, len);
    if (t->file) {
        if (std::fwrite(content.data(), 1, content.size(), t->file) != content.size()) {
            t->file_failed = true;
            return 0;
        }
        t->file_bytes += content.size();
    } else {
        t->body.append(content);
    }
    return len;
}

std::string trim_blanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// At the end of a reply's head: true when libcurl is about to follow a redirect to an address
// that goes another way than the current one (see Transfer::next_hop), which is then noted.
// A redirect that leaves a keyed request's origin is refused here too, before any connection.
bool goes_on_elsewhere(Transfer& t) {
    if (!t.follows || t.location.empty()) return false;
    const int s = t.reply_status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return false;
    char* current = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::string next = resolve_url(current ? current : "", t.location);
    if (next.empty()) return false;
    UrlParts parts;
    try {
        parts = parse_url(next);
    } catch (const HttpError&) {
        return false;  // libcurl refuses it itself
    }
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    ProxyChoice proxy = environment_proxy(parts);
    if (proxy.url == t.proxy.url && proxy.unusable() == t.proxy.unusable()) return false;
    if (!t.origin.empty() && origin_of(next) != t.origin) {
        t.refused = describe_url(next);
        return true;
    }
    t.next_hop = next;
    t.next_proxy = std::move(proxy);
    return true;
}

size_t on_header(char* buf, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    t->last_recv = SteadyClock::now();
    std::string_view line(buf, len);
    const bool status_line = line.rfind("HTTP/", 0) == 0;
    // A trailer after a chunked body: its bytes were counted with the body, and
    // it is not one of the response's headers.
    if (t->head_done && !status_line) return t->too_large ? 0 : len;
    if (!t->count(len)) return 0;
    if (status_line) {
        // A new response begins (after a redirect or an interim 1xx reply).
        t->headers.clear();
        t->head_done = false;
        ++t->status_lines;
        t->location.clear();
        t->reply_status = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos)
            for (std::size_t at = space + 1; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
                t->reply_status = t->reply_status * 10 + (line[at] - '0');
        return len;
    }
    if (trim_blanks(line).empty()) {
        t->head_done = true;
        return goes_on_elsewhere(*t) ? 0 : len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->headers.emplace_back(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
        if (ascii_lower(t->headers.back().first) == "location") t->location = t->headers.back().second;
    }
    return len;
}

// Counts every byte received after a response head as it came over the wire,
// before libcurl takes off its framing: a reply that sends framing with no end
// (an endless chunk extension, endless trailers) reaches its limit like one
// that sends a body with no end. The limit then ends the transfer through
// on_progress (this callback cannot stop it).
int on_debug(CURL*, curl_infotype type, char*, size_t len, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl hands a request's head and body here once they were written.
    // Before the connection is ready (on_connected: the proxy's tunnel and the
    // TLS handshake inside it done) they can only be a tunnel request to a
    // proxy: nothing of the request reached the service.
    if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && len > 0) {
        if (t->connected) {
            t->request_sent = true;
        } else {
            t->asked_proxy = true;
        }
    }
    if (type != CURLINFO_DATA_IN) return 0;
    t->last_recv = SteadyClock::now();
    t->count(len);
    return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl's own count of the body (a followed redirect's included) bounds
    // the reply too, whatever on_debug was handed.
    if (received > 0 && static_cast<std::uint64_t>(received) > t->max_bytes) t->too_large = true;
    return (t->too_large || (t->cancel && t->cancel->cancelled())) ? 1 : 0;
}

// Runs once a connection is ready (through a proxy's tunnel and the TLS
// handshake, when there are), before each request (the first one and every
// redirect) is sent on it.
int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->connected_at = SteadyClock::now();
    if (!t->origin.empty()) {
        char* current = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
        const std::string url = current ? current : "";
        if (origin_of(url) != t->origin) {
            t->refused = describe_url(url);
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

void check_header_text(const std::string& text) {
    if (text.find('\r') != std::string::npos || text.find('\n') != std::string::npos ||
        text.find('\0') != std::string::npos) {
        throw HttpUnsafeRequest("请求头含有换行或空字符，已拒绝发送");
    }
}

void check_method(const std::string& method) {
    if (method.empty()) throw HttpUnsafeRequest("请求方法为空");
    for (char c : method) {
        if (c < 'A' || c > 'Z') throw HttpUnsafeRequest("请求方法无效：" + method.substr(0, 16));
    }
}

enum class Abort {
    none,
    cancelled,
    write_timeout,
    read_timeout,
    too_slow,
    total_not_connected,
    total_sending,
    total_reading,
    unusable_proxy,  // the proxy's setting cannot be used: nothing was sent
    answer_after_stop
};

// How often a request's stop is asked while its exchange runs, first once that long has
// passed (its caller asked it just before sending).
constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{250};

// A stop check, asked; a check that throws says nothing.
bool says_stop(const std::function<bool()>& stop) {
    if (!stop) return false;
    try {
        return stop();
    } catch (...) {
        return false;
    }
}

thread_local ScopedStop* innermost_stop = nullptr;

// The request's stop, or a ScopedStop of the calling thread, asked.
bool asked_to_stop(const Transfer& t) {
    if (t.stop != nullptr && says_stop(*t.stop)) return true;
    return ScopedStop::asked_here();
}

// Configures what every transfer shares: protocols, TLS, proxy, time limits,
// the byte limit and callbacks. A request that `keeps_origin` follows
// redirects only within the origin of `url`.
void setup_common(CURL* e, Transfer& t, const std::string& url, const UrlParts& parts, bool keeps_origin,
                  bool follow_redirects, const Timeouts& timeouts, std::uint64_t max_bytes, char* errbuf) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    t.easy = e;
    t.follows = follow_redirects;
    if (keeps_origin && follow_redirects) t.origin = origin_of(url);
    // The body is the one libcurl frames (it takes off the chunked framing
    // itself), and no compression is undone, whether named in Content-Encoding
    // or in Transfer-Encoding: with content decoding off libcurl inflates
    // neither (a newer libcurl refuses a compressing Transfer-Encoding instead).
    curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    t.max_bytes = max_bytes;
    // Every byte received counts against the limit, framing included: libcurl
    // hands the raw bytes after each response head to its debug callback.
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    // A reply that announces a larger body is refused before it is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<curl_off_t>::max())));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer ended during a name look-up (a stop, a time limit) does not wait for libcurl's
    // resolver thread to come back: the thread ends by itself when the look-up does.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
    // The proxy of the environment, chosen here (loopback traffic never goes through one) so
    // that a failure can name it; libcurl takes the choice as it is. A setting that cannot be
    // used is never handed on: the transfer ends before it begins (run_transfer).
    t.proxy = environment_proxy(parts);
    curl_easy_setopt(e, CURLOPT_PROXY, t.proxy.unusable() ? "" : t.proxy.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    // A proxy's answer to a tunnel request is not the service's reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (timeouts.connect.count() > 0) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
}

// Goes on with a transfer whose hop ended at a redirect to `t.next_hop`: the same request
// there, through the proxy chosen for that address, with the method libcurl would send (a
// POST turned into a GET for 301, 302 and 303, any method but HEAD for 303). Returns
// CURLE_OK when it goes on, CURLE_TOO_MANY_REDIRECTS past the limit (as libcurl's own
// following would end), or CURLE_COULDNT_RESOLVE_PROXY when the new address's proxy setting
// cannot be used (nothing goes there).
CURLcode follow_elsewhere(CURLM* m, CURL* e, Transfer& t) {
    long followed = 0;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &followed);
    char* method = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_METHOD, &method);
    const std::string sent = method ? method : "GET";
    curl_multi_remove_handle(m, e);
    t.hops += followed;
    if (t.hops + 1 > MAX_REDIRECTS) return CURLE_TOO_MANY_REDIRECTS;
    ++t.hops;
    t.proxy = std::move(t.next_proxy);
    t.next_proxy = ProxyChoice{};
    const std::string next = std::move(t.next_hop);
    t.next_hop.clear();
    t.final_url = next;
    if (t.proxy.unusable()) return CURLE_COULDNT_RESOLVE_PROXY;
    curl_easy_setopt(e, CURLOPT_URL, next.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, t.proxy.url.c_str());
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS - t.hops);
    const int s = t.reply_status;
    if ((sent == "POST" && (s == 301 || s == 302 || s == 303)) || (s == 303 && sent != "GET" && sent != "HEAD")) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_multi_add_handle(m, e);
    return CURLE_OK;
}

// Runs the transfer on a private multi handle so that the wait can be woken
// by a cancel and the per-phase limits can be watched. Returns the libcurl
// result, or sets `abort` when the transfer was stopped here.
CURLcode run_transfer(CURL* e, Transfer& t, const Timeouts& timeouts, Abort& abort) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return CURLE_FAILED_INIT;

    CURLM* m = multi.get();
    std::uint64_t waker = 0;
    if (t.cancel) waker = t.cancel->add_waker([m] { curl_multi_wakeup(m); });

    const auto start = SteadyClock::now();
    SteadyClock::time_point stop_checked = start;
    SteadyClock::time_point pace_mark{};  // where the current span of a download's pace began
    std::uint64_t pace_mark_bytes = 0;
    SteadyClock::time_point phase_connected{};  // connection the phase state belongs to
    curl_off_t last_up = -1;
    SteadyClock::time_point last_up_change{};
    bool upload_done = false;
    SteadyClock::time_point upload_done_at{};

    CURLcode result = CURLE_OK;
    bool stopped_at_redirect = false;
    abort = Abort::none;
    // What this thread's last creating request was answered is in its caller's hands by now.
    answer_taken_up();
    // A creating request whose body wholly left is on its way: a stop then waits for its
    // answer (up to AWAITED_ANSWER_BOUND after the stop) instead of cutting it.
    std::unique_ptr<AnswerOnItsWay> on_its_way;
    bool stop_came = false;
    SteadyClock::time_point stop_came_at{};
    // A scope's stop given before the exchange began, or a proxy's setting that cannot be used:
    // nothing is sent.
    if (ScopedStop::asked_here() || t.proxy.unusable()) {
        abort = t.proxy.unusable() ? Abort::unusable_proxy : Abort::cancelled;
        if (t.cancel) t.cancel->remove_waker(waker);
        curl_multi_remove_handle(m, e);
        return result;
    }
    while (true) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool finished = running == 0;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        // A redirect to an address that goes another way: the request goes on there, through
        // the proxy chosen for it, as libcurl would have followed it.
        if (finished && !t.next_hop.empty() && t.refused.empty()) {
            const CURLcode followed = follow_elsewhere(m, e, t);
            if (followed != CURLE_OK) {
                // The transfer ended where it was redirected: its redirects are all counted.
                stopped_at_redirect = true;
                if (followed == CURLE_COULDNT_RESOLVE_PROXY) abort = Abort::unusable_proxy;
                result = followed;
                break;
            }
            result = CURLE_OK;
            continue;
        }
        // A reply that is complete is returned even when a cancel came in at the same moment.
        if (finished) break;
        if (t.cancel && t.cancel->cancelled()) {
            abort = Abort::cancelled;
            break;
        }

        const auto now = SteadyClock::now();
        // A creating request's body has wholly left once libcurl counted its last byte sent (a
        // request without a body, once its head left).
        bool body_left = false;
        bool replied = t.connected && t.last_recv > t.connected_at;
        if (t.creates_task && t.connected && t.request_sent) {
            curl_off_t up = 0, up_total = -1;
            curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &up_total);
            body_left = up_total <= 0 || up >= up_total;
        }
        if ((body_left || replied) && t.creates_task && !on_its_way) on_its_way = std::make_unique<AnswerOnItsWay>();
        if (on_its_way && on_its_way->given_up()) {
            abort = Abort::cancelled;
            break;
        }
        if (now - stop_checked >= STOP_CHECK_INTERVAL) {
            stop_checked = now;
            if (!stop_came && asked_to_stop(t)) {
                if (!on_its_way) {
                    // Before the body's last byte left, a creating request has made nothing.
                    if (t.creates_task && !replied) t.body_unsent = true;
                    abort = Abort::cancelled;
                    break;
                }
                stop_came = true;
                stop_came_at = now;
                on_its_way->stop_came();
            }
        }
        if (stop_came && now - stop_came_at > AWAITED_ANSWER_BOUND) {
            abort = Abort::answer_after_stop;
            break;
        }
        bool uploading = false;
        if (t.connected) {
            if (t.connected_at != phase_connected) {
                // A new connection (first one, or after a redirect): phases start again.
                phase_connected = t.connected_at;
                last_up = -1;
                last_up_change = t.connected_at;
                upload_done = false;
            }
            curl_off_t up = 0, up_total = -1;
            curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &up_total);
            uploading = !upload_done && !replied && up_total > 0 && up < up_total;
            if (uploading) {
                if (up != last_up) {
                    last_up = up;
                    last_up_change = now;
                }
                if (timeouts.write.count() > 0 && now - last_up_change > timeouts.write) {
                    t.body_unsent = t.creates_task;
                    abort = Abort::write_timeout;
                    break;
                }
            } else {
                if (!upload_done) {
                    upload_done = true;
                    upload_done_at = now;
                }
                auto since = std::max(upload_done_at, t.last_recv);
                if (timeouts.read.count() > 0 && now - since > timeouts.read) {
                    abort = Abort::read_timeout;
                    break;
                }
            }
            // A download gets at least its slowest pace over every span of `read`: bytes that
            // trickle in, each just in time for the wait for data, end it too.
            if (t.min_pace > 0 && timeouts.read.count() > 0) {
                if (pace_mark == SteadyClock::time_point{}) {
                    pace_mark = t.connected_at;
                    pace_mark_bytes = t.received;
                }
                if (now - pace_mark >= timeouts.read) {
                    const std::uint64_t got = t.received - pace_mark_bytes;
                    const auto span_ms = static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - pace_mark).count());
                    if (got * 1000 < t.min_pace * span_ms) {
                        t.slow_bytes = got;
                        abort = Abort::too_slow;
                        break;
                    }
                    pace_mark = now;
                    pace_mark_bytes = t.received;
                }
            }
        }
        if (timeouts.total.count() > 0 && now - start > timeouts.total) {
            abort = !t.connected ? Abort::total_not_connected
                                 : (uploading ? Abort::total_sending : Abort::total_reading);
            if (abort == Abort::total_sending) t.body_unsent = t.creates_task;
            break;
        }
        curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }

    if (t.cancel) t.cancel->remove_waker(waker);
    // An answer that came is handed to the caller, held for it until it was recorded.
    if (on_its_way && abort == Abort::none && result == CURLE_OK) on_its_way->answered();
    char* final_url = nullptr;
    t.redirects = t.hops;
    if (!stopped_at_redirect) {
        long followed = 0;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &followed);
        t.redirects += followed;
        if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) t.final_url = final_url;
    }
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && ip[0]) {
        t.peer = std::string(ip).find(':') != std::string::npos ? "[" + std::string(ip) + "]" : std::string(ip);
        if (curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) t.peer += ":" + std::to_string(port);
    }
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &t.proxy_answer);
    curl_easy_getinfo(e, CURLINFO_PROXY_ERROR, &t.proxy_error);
    curl_multi_remove_handle(m, e);
    return result;
}

// A connection that could not be made, named by the address it was for: the
// one the request was redirected to, if it was (scrubbed like any text taken
// from a reply). Once a byte of the request went out, the service may have
// acted on it: sent but unanswered then, never "not connected".
[[noreturn]] void throw_not_connected(const Transfer& t, const std::string& address, const std::string& what,
                                      const std::string& reason) {
    const bool redirected = t.redirects > 0 && !t.final_url.empty();
    const std::string failed = redirected ? describe_url(t.final_url) : address;
    const std::string said = what + "：" + failed + "（" + reason + "）";
    if (redirected)
        throw HttpSentUnanswered(redaction::redact("服务把 " + address + " 重定向到了 " + failed + "，" + said));
    if (t.request_sent) throw HttpSentUnanswered("请求已发出，但未收到回复：" + said);
    throw HttpNotConnected(said);
}

// The proxy of a transfer, for messages: as set, else the peer libcurl was connected to.
std::string proxy_name(const Transfer& t) {
    if (t.proxy.used()) return t.proxy.address;
    return t.peer.empty() ? std::string("（地址未知）") : t.peer;
}

// The proxy itself could not be reached (its name not found, nothing listening at its port, no
// connection within the limit): nothing went anywhere.
[[noreturn]] void throw_proxy_unreachable(CURLcode rc, const Transfer& t, const Timeouts& timeouts,
                                          const std::string& address) {
    const std::string why = rc == CURLE_COULDNT_RESOLVE_PROXY ? std::string("找不到代理服务器的主机名")
                            : rc == CURLE_OPERATION_TIMEDOUT
                                ? seconds_text(timeouts.connect) + " 秒内未能连上代理服务器"
                                : std::string("连接被拒绝：该地址上没有代理服务器在运行，或连接被防火墙拦下");
    const std::string said = "无法连接到代理服务器：" + proxy_name(t) + "（" + why + "），未能连接到 " + address +
                             proxy_not_sent_tail(t.proxy);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpConnectTimeout(said);
    throw HttpNotConnected(said);
}

// The service's certificate did not pass the check (untrusted, expired, not the address's).
bool is_certificate_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

bool is_tls_failure(CURLcode rc) {
    return is_certificate_failure(rc) || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM ||
           rc == CURLE_SSL_CIPHER;
}

// An https:// proxy with which no secure connection could be made (its handshake failed, or
// its certificate was not trusted): nothing was asked of it, nothing reached the service.
[[noreturn]] void throw_proxy_tls_failure(CURLcode rc, const Transfer& t, const std::string& address) {
    const bool certificate = rc != CURLE_SSL_CONNECT_ERROR && rc != CURLE_SSL_CIPHER && rc != CURLE_SSL_CERTPROBLEM;
    const std::string why = certificate
                                ? std::string("代理服务器的 TLS 证书未通过校验（证书不受信任、已过期或与地址不符）")
                                : std::string("安全连接（TLS）握手失败：该地址上的代理可能不是 https:// 代理，或连接在中途被截断");
    throw HttpNotConnected("无法与代理服务器 " + proxy_name(t) + " 建立安全连接（" + why + "），未能连接到 " + address +
                           proxy_not_sent_tail(t.proxy));
}

// A failure before a proxy's tunnel to the service was ready (an HTTP proxy's
// CONNECT, a SOCKS proxy's handshake): nothing of the request reached the
// service. Names the proxy (the peer libcurl was connected to) and what it
// answered to the tunnel request.
[[noreturn]] void throw_proxy_failure(CURLcode rc, const Transfer& t, const Timeouts& timeouts,
                                      const std::string& address, const std::string& reason) {
    const long answer = t.proxy_answer;
    const std::string proxy = proxy_name(t);
    const std::string lead = "代理服务器 " + proxy + " ";
    const std::string tail = proxy_not_sent_tail(t.proxy);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        throw HttpConnectTimeout(lead + "在 " + seconds_text(timeouts.connect) + " 秒内未建立到 " + address + " 的连接" +
                                 tail);
    }
    if (rc == CURLE_PROXY && t.proxy_error == CURLPX_RESOLVE_HOST) {
        // A SOCKS proxy handed an address (socks5, socks4): this machine looked the name up.
        const std::string remote = t.proxy.scheme == "socks4" ? "socks4a" : "socks5h";
        throw HttpNotConnected("无法解析服务地址的主机名：" + address + "（本机找不到该主机名；" + lead + "是 " +
                               (t.proxy.scheme.empty() ? std::string("SOCKS") : t.proxy.scheme) +
                               " 代理，服务的主机名由本机查找，" + remote + " 代理才交给代理服务器查找）" + tail);
    }
    // A SOCKS proxy that wants a user name and password (it accepts no way in without one), or
    // refused the ones set; one that accepts neither way this program offers says so (reason).
    if (rc == CURLE_PROXY && (t.proxy_error == CURLPX_NO_AUTH || t.proxy_error == CURLPX_USER_REJECTED) &&
        (!t.proxy.has_credentials || t.proxy_error == CURLPX_USER_REJECTED)) {
        throw HttpNotConnected(proxy_credentials_text(
            t.proxy, proxy,
            t.proxy.has_credentials ? "SOCKS 代理未接受所填的用户名和密码" : "SOCKS 代理要求以用户名和密码认证", address));
    }
    if (rc == CURLE_PROXY) {
        throw HttpNotConnected(lead + "未能建立到 " + address + " 的连接（" + reason + "）" + tail);
    }
    if (answer == 407 || answer == 401) throw HttpNotConnected(proxy_credentials_text(t.proxy, proxy, answer, address));
    if (answer >= 200 && answer < 300) {
        throw HttpNotConnected("经" + lead + "与服务建立安全连接失败：" + address + "（" + reason + "）" + tail);
    }
    if (answer > 0) {
        throw HttpNotConnected(lead + "拒绝建立到 " + address + " 的连接（代理回复 HTTP " + std::to_string(answer) + "）" +
                               tail);
    }
    throw HttpNotConnected(lead + "未回复就断开了连接，未能连接到 " + address + "（" + reason + "）" + tail);
}

// A request stopped (its cancel handle or a stop): before any byte of it reached the service
// (the connection, a TLS handshake or a proxy's tunnel still under way, no redirect followed),
// nothing was sent.
[[noreturn]] void throw_cancelled(const Transfer& t, const std::string& address) {
    if (!t.request_sent && t.redirects == 0) throw HttpCancelledUnsent("请求已取消（尚未发出，不会扣费）：" + address);
    if (t.body_unsent) throw HttpCancelledUnsent("请求已取消（请求未发完，不会扣费）：" + address);
    throw HttpCancelled("请求已取消：" + address);
}

// Why an exchange failed, in the user's words: one wording per kind of libcurl failure, which
// every message of a failed exchange gives. libcurl's own text (English, naming ports, timings
// and the TLS library's internals) stays out of the window; it goes to standard error, scrubbed
// like any text of an exchange, for whoever looks into the failure.
std::string failure_reason(CURLcode rc, const Transfer& t, const std::string& address, const char* errbuf) {
    std::string detail = (errbuf && errbuf[0]) ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The proxy's setting may hold its user name and password: it is named by its address only.
    if (t.proxy.used()) {
        const std::string shown = t.proxy.scheme + "://" + t.proxy.address;
        for (auto at = detail.find(t.proxy.url); at != std::string::npos; at = detail.find(t.proxy.url, at + shown.size()))
            detail.replace(at, t.proxy.url.size(), shown);
    }
    std::fprintf(stderr, "网络请求失败：%s（libcurl %d：%s）\n", address.c_str(), static_cast<int>(rc),
                 redaction::redact(detail).c_str());
    if (is_certificate_failure(rc)) return "服务的 TLS 证书未通过校验（证书不受信任、已过期或与地址不符）";
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
            return "连接被拒绝：该地址上没有服务在运行，或连接被防火墙拦下";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "找不到该主机名，请检查地址是否写对、网络是否可用";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "找不到代理服务器的主机名，请检查代理设置（代理软件或 https_proxy 等环境变量）";
        case CURLE_OPERATION_TIMEDOUT:
            return "连接超时";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return "安全连接（TLS）握手失败：对方可能不是 HTTPS 服务，或连接在中途被截断";
        case CURLE_PROXY:
            switch (t.proxy_error) {
                case CURLPX_NO_AUTH:
                case CURLPX_USER_REJECTED:
                case CURLPX_SEND_AUTH:
                case CURLPX_RECV_AUTH:
                case CURLPX_GSSAPI:
                case CURLPX_GSSAPI_PERMSG:
                case CURLPX_GSSAPI_PROTECTION:
                case CURLPX_IDENTD:
                case CURLPX_IDENTD_DIFFER:
                    return "代理服务器不接受本程序的认证方式";
                case CURLPX_REPLY_CONNECTION_REFUSED:
                    return "代理服务器报告服务拒绝连接";
                case CURLPX_REPLY_HOST_UNREACHABLE:
                    // socks5h, socks4a: the proxy looks the service's name up itself.
                    if (t.proxy.resolves_names()) return "代理服务器找不到该服务的主机名，或无法到达该服务";
                    return "代理服务器无法到达该服务";
                case CURLPX_REPLY_NETWORK_UNREACHABLE:
                case CURLPX_REPLY_TTL_EXPIRED:
                    return "代理服务器无法到达该服务";
                case CURLPX_RESOLVE_HOST:
                    // socks5, socks4: the proxy is handed an address this machine looked up.
                    return "本机找不到服务的主机名";
                case CURLPX_REPLY_NOT_ALLOWED:
                    return "代理服务器的规则不允许这个连接";
                case CURLPX_CLOSED:
                case CURLPX_RECV_ADDRESS:
                case CURLPX_RECV_CONNECT:
                case CURLPX_RECV_REQACK:
                    return "代理服务器在握手中途断开了连接";
                case CURLPX_BAD_VERSION:
                    return "代理服务器使用的 SOCKS 协议版本不符";
                default:
                    return "与代理服务器的 SOCKS 握手失败";
            }
        case CURLE_GOT_NOTHING:
            return "对方没有返回任何数据就断开了连接";
        case CURLE_PARTIAL_FILE:
            return "回复没有收完，连接就断开了";
        case CURLE_RECV_ERROR:
            return "接收数据时连接中断";
        case CURLE_SEND_ERROR:
            return "发送数据时连接中断";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return "HTTP/2 传输出错";
        case CURLE_WEIRD_SERVER_REPLY:
            return "服务的回复格式异常";
        case CURLE_BAD_CONTENT_ENCODING:
            return "回复的压缩编码无法解开";
        default:
            return "网络错误（错误码 " + std::to_string(static_cast<int>(rc)) + "）";
    }
}

[[noreturn]] void throw_failure(CURLcode rc, Abort abort, const Transfer& t, const Timeouts& timeouts,
                                const std::string& address, const char* errbuf) {
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        if (t.file) {
            throw HttpReplyTooLarge("下载的文件超过 " + size_text(t.max_bytes) + " 上限，已中止并删除未完成的文件：" + address);
        }
        throw HttpReplyTooLarge("服务的回复超过 " + size_text(t.max_bytes) + " 上限，已中止：" + address);
    }
    if (!t.refused.empty()) {
        // The refused address comes from the reply: scrubbed like any text built from one.
        throw HttpTransportError(redaction::redact("为保护 API Key，带密钥的请求不会跟随重定向到其他地址：服务把 " + address +
                                                   " 重定向到了 " + t.refused + "，已停止，未向该地址发送请求"));
    }
    switch (abort) {
        case Abort::cancelled:
            throw_cancelled(t, address);
        case Abort::too_slow:
            throw HttpReadTimeout("下载过慢，已中止并删除未完成的文件：" + seconds_text(timeouts.read) + " 秒内只收到 " +
                                  std::to_string(t.slow_bytes) + " 字节，低于每秒 " + size_text(t.min_pace) + "（" +
                                  address + "）");
        case Abort::write_timeout:
            if (t.body_unsent)
                throw HttpRequestUnsent("请求未发完：" + seconds_text(timeouts.write) + " 秒内没有发出数据，服务没有收到完整的请求，不会扣费（" +
                                        address + "）");
            throw HttpWriteTimeout("发送请求超时：" + seconds_text(timeouts.write) + " 秒内没有发出数据（" + address + "）");
        case Abort::read_timeout:
            throw HttpReadTimeout("等待响应超时：" + seconds_text(timeouts.read) + " 秒内没有收到数据（" + address +
                                  "）");
        case Abort::total_not_connected:
            throw HttpConnectTimeout("连接服务超时，未能建立连接：" + address);
        case Abort::total_sending:
            if (t.body_unsent)
                throw HttpRequestUnsent("请求未发完：" + seconds_text(timeouts.total) + " 秒内未能发完请求，服务没有收到完整的请求，不会扣费（" +
                                        address + "）");
            throw HttpWriteTimeout("发送请求超时：" + seconds_text(timeouts.total) + " 秒内未能发完请求（" + address +
                                   "）");
        case Abort::total_reading:
            throw HttpReadTimeout("等待响应超时：" + seconds_text(timeouts.total) + " 秒内未收完服务的回复（" +
                                  address + "）");
        case Abort::unusable_proxy:
            if (t.redirects > 0) {
                const std::string failed = describe_url(t.final_url);
                throw HttpSentUnanswered(redaction::redact("服务把 " + address + " 重定向到了 " + failed + "，" +
                                                           proxy_setting_text(t.proxy, failed, true)));
            }
            throw HttpNotConnected(proxy_setting_text(t.proxy, address));
        case Abort::answer_after_stop:
            throw HttpReadTimeout("等待响应超时：停止后 " + seconds_text(AWAITED_ANSWER_BOUND) + " 秒内未收到服务的回复（" +
                                  address + "）");
        case Abort::none:
            break;
    }
    // A failure of libcurl's own (the ones above are this client's and say why themselves).
    const std::string reason = failure_reason(rc, t, address, errbuf);
    // An https:// proxy's own TLS failed: before anything was asked of it.
    if (t.proxy.scheme == "https" && !t.connected && !t.asked_proxy && !t.request_sent && t.redirects == 0 &&
        is_tls_failure(rc))
        throw_proxy_tls_failure(rc, t, address);
    // libcurl's own code for a SOCKS proxy's failure (it sends no HTTP head to one).
    if (!t.connected && (t.asked_proxy || rc == CURLE_PROXY)) throw_proxy_failure(rc, t, timeouts, address, reason);
    // libcurl's own code when the proxy's name is not found; one that found nothing listening,
    // or no connection in time, before anything was asked of it is the proxy's failure too.
    if (rc == CURLE_COULDNT_RESOLVE_PROXY ||
        (t.proxy.used() && !t.connected && !t.asked_proxy && !t.request_sent && t.redirects == 0 &&
         (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT)))
        throw_proxy_unreachable(rc, t, timeouts, address);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            throw_not_connected(t, address, "无法解析服务地址的主机名", reason);
        case CURLE_COULDNT_CONNECT:
            throw_not_connected(t, address, "无法连接到服务", reason);
        case CURLE_OPERATION_TIMEDOUT:
            if (!t.connected) {
                throw HttpConnectTimeout("连接服务超时：" + seconds_text(timeouts.connect) + " 秒内未能建立连接（" +
                                       address + "）");
            }
            throw HttpReadTimeout("等待响应超时：服务未在时限内回复（" + address + "）");
        case CURLE_SSL_CONNECT_ERROR:
            throw_not_connected(t, address, "与服务建立安全连接失败", reason);
        case CURLE_PEER_FAILED_VERIFICATION:
            throw_not_connected(t, address, "服务的 TLS 证书校验失败", reason);
        case CURLE_OUT_OF_MEMORY:
            // libcurl's limit of one header line (100 KB): a line that never ends.
            if (t.connected) throw HttpReplyTooLarge("服务回复的头部过长（有一行超过 100 KB 仍未结束），已中止：" + address);
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.cancel && t.cancel->cancelled()) throw_cancelled(t, address);
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            // Before any status line, either code means the peer does not speak HTTP
            // (libcurl reports a reply without a status line as HTTP/0.9, which it refuses).
            if (t.connected && t.status_lines == 0) throw HttpNotHttpReply("服务返回的不是 HTTP 响应：" + address);
            if (rc == CURLE_WEIRD_SERVER_REPLY) break;
            throw HttpTransportError("服务重定向到了不允许的地址（只接受 http 和 https）：" + address);
        case CURLE_TOO_MANY_REDIRECTS:
            throw HttpTransportError("服务重定向次数过多：" + address);
        case CURLE_WRITE_ERROR:
            if (t.file_failed) throw HttpTransportError("写入下载文件失败：" + address);
            break;
        default:
            break;
    }
    // The connection went through a proxy: it may be the proxy that broke it.
    if (t.proxy.used() && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
                           rc == CURLE_GOT_NOTHING || rc == CURLE_HTTP2 || rc == CURLE_HTTP2_STREAM)) {
        const std::string said = "经代理服务器 " + proxy_name(t) + " 的网络传输中断：" + address + "（" + reason +
                                 "）；可能是代理服务器断开了连接，请检查代理服务器是否仍在运行（代理由" +
                                 (t.proxy.variable.empty() ? std::string("代理设置") : "环境变量 " + t.proxy.variable) +
                                 " 设置）后重试";
        if (t.request_sent) throw HttpSentUnanswered(said);
        throw HttpTransportError(said);
    }
    if (t.request_sent) throw HttpSentUnanswered("网络传输失败：" + address + "（" + reason + "）");
    throw HttpTransportError("网络传输失败：" + address + "（" + reason + "）");
}

// A plain-http request's proxy answers 407 itself (no tunnel was asked for: libcurl reports no
// CONNECT reply): it wants its user name and password, or refused the ones set, and passed
// nothing on.
void throw_if_proxy_wants_credentials(const Transfer& t, long status, const std::string& address) {
    if (status != 407 || !t.proxy.used() || t.proxy.socks() || t.proxy_answer != 0 || t.redirects > 0) return;
    throw HttpNotConnected(proxy_credentials_text(t.proxy, proxy_name(t), status, address));
}

// A request that creates a paid task goes out at most once: libcurl sends a
// request again only when a reused connection died before answering (or an
// HTTP/2 stream was refused), and follows a redirect by sending it anew. So it
// goes over HTTP/1.1, on a connection of its own that is closed after it, and
// its redirect comes back as the reply.
void sent_once(CURL* e) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

std::string random_suffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, 35);
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(alphabet[pick(rd)]);
    return out;
}

std::FILE* open_new_file(const std::filesystem::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"wbx");
#else
    return std::fopen(p.c_str(), "wbx");
#endif
}

// The bytes of `request`'s form parts (its fields and files).
std::uint64_t form_bytes(const Request& request) {
    std::uint64_t bytes = 0;
    for (const auto& part : request.form) {
        std::error_code ec;
        const auto size = part.file ? std::filesystem::file_size(*part.file, ec) : part.value.size();
        if (!ec) bytes += size;
    }
    return bytes;
}

// True when a header, the body or a form field of `request` holds a key this
// process remembered, or any text that reads as a credential.
bool holds_key(const Request& request, const std::string& body_text) {
    auto holds = [](const std::string& text) { return !text.empty() && redaction::redact(text) != text; };
    for (const auto& [name, value] : request.headers) {
        if (holds(name + ": " + value)) return true;
    }
    for (const auto& part : request.form) {
        if (!part.file && holds(part.value)) return true;
    }
    return holds(body_text);
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { global_init(); }

    Response send(const Request& request) override {
        const std::string url = with_query(request.url, request.query);
        const UrlParts parts = parse_url(url);
        const bool keyed = carries_key(request) || parts.has_user_info;
        check_address(url, keyed);
        check_method(request.method);
        const std::string address = describe_url(url);
        for (const auto& h : request.headers) {
            check_header_text(h.first);
            check_header_text(h.second);
            // Whatever a reply echoes of a credential sent here is scrubbed from
            // every text built from it.
            if (is_credential_header(h.first)) redaction::remember_key(h.second);
        }
        if (request.cancel && request.cancel->cancelled()) throw HttpCancelled("请求已取消：" + address);

        std::string body_text;
        bool has_body = false;
        if (request.json) {
            body_text = vantoro::json::dump_line(*request.json);
            has_body = true;
        } else if (request.form.empty() && !request.body.empty()) {
            body_text = request.body;
            has_body = true;
        }
        for (const auto& part : request.form) {
            if (part.file) {
                std::ifstream probe(*part.file, std::ios::binary);
                if (!probe) {
                    throw HttpTransportError("无法读取要上传的文件：" + path_text(part.file->filename()));
                }
            }
        }

        Transfer t;
        t.cancel = request.cancel.get();
        t.stop = &request.stop;
        t.creates_task = request.creates_task;
        char errbuf[CURL_ERROR_SIZE] = {0};

        std::unique_ptr<curl_slist, SlistDeleter> header_list;
        std::unique_ptr<curl_mime, MimeDeleter> mime;
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) throw HttpTransportError("无法创建网络请求");
        CURL* e = easy.get();
        // A keyed request stays on its origin: libcurl itself keeps only
        // Authorization and cookies from another host.
        const bool keeps_origin = keyed || (request.follow_redirects && holds_key(request, body_text));
        setup_common(e, t, url, parts, keeps_origin, request.follow_redirects, request.timeouts, request.max_bytes,
                     errbuf);

        auto append_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
            if (!next) throw HttpTransportError("无法创建网络请求");
            header_list.release();
            header_list.reset(next);
        };
        bool has_content_type = false;
        for (const auto& [name, value] : request.headers) {
            if (ascii_lower(name) == "content-type") has_content_type = true;
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            append_header(value.empty() ? name + ";" : name + ": " + value);
        }
        if (request.json && !has_content_type) append_header("Content-Type: application/json");
        append_header("Expect:");  // no 100-continue round trip before large bodies
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());

        if (!request.form.empty()) {
            mime.reset(curl_mime_init(e));
            for (const auto& part : request.form) {
                curl_mimepart* mp = curl_mime_addpart(mime.get());
                curl_mime_name(mp, part.name.c_str());
                if (part.file) {
                    curl_mime_filedata(mp, path_text(*part.file).c_str());
                    std::string filename = part.filename.empty() ? path_text(part.file->filename()) : part.filename;
                    curl_mime_filename(mp, filename.c_str());
                    curl_mime_type(mp, part.content_type.empty() ? "application/octet-stream"
                                                                 : part.content_type.c_str());
                } else {
                    curl_mime_data(mp, part.value.data(), part.value.size());
                }
            }
            curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
            if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method == "GET" && !has_body) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (has_body || request.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_text.c_str());
            if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        if (request.creates_task) {
            sent_once(e);
            t.follows = false;
        }

        // The whole exchange is bounded, by the request or else by its phases and its size.
        Timeouts timeouts = request.timeouts;
        // A phase without a limit leaves the whole without one.
        const bool phases_bounded =
            timeouts.connect.count() > 0 && timeouts.write.count() > 0 && timeouts.read.count() > 0;
        if (timeouts.total.count() <= 0 && phases_bounded)
            timeouts.total = exchange_limit(timeouts, body_text.size() + form_bytes(request));
        Abort abort = Abort::none;
        CURLcode rc = run_transfer(e, t, timeouts, abort);
        if (abort != Abort::none || rc != CURLE_OK) throw_failure(rc, abort, t, timeouts, address, errbuf);

        Response response;
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        throw_if_proxy_wants_credentials(t, status, address);
        response.status = static_cast<int>(status);
        response.body = std::move(t.body);
        response.headers = std::move(t.headers);
        response.address = address;
        return response;
    }

    DownloadResult download(const DownloadRequest& request, const std::filesystem::path& target,
                            std::uintmax_t min_bytes) override {
        const std::string url = with_query(request.url, request.query);
        const UrlParts parts = parse_url(url);
        const std::string address = describe_url(url);
        if (parts.has_user_info) throw HttpUnsafeRequest("下载地址不能带用户名或密码：" + address);
        check_address(url, false);
        if (request.cancel && request.cancel->cancelled()) throw HttpCancelled("请求已取消：" + address);

        std::filesystem::path folder = target.parent_path();
        if (!folder.empty()) {
            std::error_code ec;
            storage::create_folders(folder, ec);
        }
        std::filesystem::path temp;
        std::FILE* file = nullptr;
        int open_error = 0;
        for (int attempt = 0; attempt < 8 && !file; ++attempt) {
            temp = folder / ("." + path_text(target.filename()) + "-" + random_suffix() + ".part");
            errno = 0;
            file = open_new_file(temp);
            open_error = errno;
            if (!file && open_error != EEXIST) break;  // only a name taken is worth another try
        }
        // Named by the file the download is for, never its temporary.
        if (!file)
            throw HttpTransportError(storage::file_failure_text(storage::FileAction::write, target,
                                                                open_error ? open_error : EIO));

        auto discard = [&temp] {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
        };

        Transfer t;
        t.file = file;
        t.cancel = request.cancel.get();
        t.stop = &request.stop;
        t.min_pace = DOWNLOAD_MIN_BYTES_PER_SECOND;
        char errbuf[CURL_ERROR_SIZE] = {0};
        Abort abort = Abort::none;
        CURLcode rc = CURLE_OK;
        long status = 0;
        {
            std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
            if (!easy) {
                std::fclose(file);
                discard();
                throw HttpTransportError("无法创建网络请求");
            }
            CURL* e = easy.get();
            setup_common(e, t, url, parts, false, request.follow_redirects, request.timeouts, request.max_bytes, errbuf);
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            // Large reads for large files: libcurl's default 16 KB costs a clip or
            // a picture a third more CPU than the curl tool's 100 KB.
            curl_easy_setopt(e, CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER_BYTES);
            rc = run_transfer(e, t, request.timeouts, abort);
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        }
        bool close_failed = std::fclose(file) != 0;
        try {
            if (abort != Abort::none || rc != CURLE_OK) throw_failure(rc, abort, t, request.timeouts, address, errbuf);
            if (close_failed) throw HttpTransportError("写入下载文件失败：" + address);
            throw_if_proxy_wants_credentials(t, status, address);
            if (status >= 300) {
                std::string body;
                std::ifstream in(temp, std::ios::binary);
                body.resize(64 * 1024);
                in.read(body.data(), static_cast<std::streamsize>(body.size()));
                body.resize(static_cast<size_t>(in.gcount()));
                throw HttpStatusError(static_cast<int>(status), std::move(body), t.headers, address);
            }
            if (t.file_bytes < min_bytes) {
                throw HttpTransportError("下载的文件不完整：只收到 " + std::to_string(t.file_bytes) + " 字节，至少应有 " +
                                         std::to_string(min_bytes) + " 字节（" + address + "）");
            }
            if (request.verify) request.verify(temp, t.file_bytes);
            std::error_code ec;
            std::filesystem::rename(temp, target, ec);
            if (ec) throw HttpTransportError(storage::file_failure_text(storage::FileAction::write, target, ec));
        } catch (...) {
            discard();
            throw;
        }
        DownloadResult result;
        result.status = static_cast<int>(status);
        result.bytes = t.file_bytes;
        result.headers = std::move(t.headers);
        return result;
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_client() { return std::make_shared<CurlHttpClient>(); }

ScopedStop::ScopedStop(std::function<bool()> stop) : stop_(std::move(stop)), outer_(innermost_stop) {
    innermost_stop = this;
}

ScopedStop::~ScopedStop() { innermost_stop = outer_; }

ScopedStop::Lifted::Lifted() : hidden_(innermost_stop) { innermost_stop = nullptr; }

ScopedStop::Lifted::~Lifted() { innermost_stop = hidden_; }

bool ScopedStop::asked_here() {
    for (const ScopedStop* scope = innermost_stop; scope != nullptr; scope = scope->outer_)
        if (says_stop(scope->stop_)) return true;
    return false;
}

std::uint64_t upload_size(const Request& request) {
    if (request.json) return vantoro::json::dump_line(*request.json).size() + form_bytes(request);
    return (request.form.empty() ? request.body.size() : 0) + form_bytes(request);
}

std::chrono::milliseconds exchange_limit(const Timeouts& timeouts, std::uint64_t upload_bytes) {
    return timeouts.connect + timeouts.write + timeouts.read +
           std::chrono::milliseconds(upload_bytes * 1000 / UPLOAD_MIN_BYTES_PER_SECOND);
}

bool is_download_temporary_name(std::string_view name) {
    // "." + name + "-" + 8 suffix characters (random_suffix) + ".part"
    constexpr std::size_t tail = 1 + 8 + 5;
    if (name.size() < 2 + tail || name[0] != '.' || !text::ends_with(name, ".part")) return false;
    const std::size_t dash = name.size() - tail;
    if (name[dash] != '-') return false;
    for (char c : name.substr(dash + 1, 8))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::vector<std::filesystem::path> remove_stale_downloads(const std::filesystem::path& folder,
                                                          std::chrono::seconds min_age) {
    return storage::remove_stale_files(folder, min_age, is_download_temporary_name);
}

}  // namespace vantoro::http
