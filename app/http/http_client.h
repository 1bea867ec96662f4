// The synchronous HTTP client every service client of the engine uses.
//
// `HttpClient` is the seam: service clients take one, tests hand them a fake
// or point the real one at a stub server on 127.0.0.1. `make_curl_client`
// returns the real implementation on libcurl (one easy handle per request,
// TLS certificate verification always on).
//
// Rules every request follows:
// - Only http and https addresses are accepted.
// - A request that carries a key (an Authorization-like header, or
//   `carries_key` set because the key sits in the body or query) goes only
//   over https, or over plain http to a loopback address; anything else is
//   refused before sending.
// - A redirect is followed only when asked. A keyed request (as above, or one
//   whose headers or body hold a key this process remembered, see
//   `redaction::remember_key`) follows a redirect only within its own origin
//   (scheme, host and port): a redirect elsewhere stops it with
//   HttpTransportError before anything is sent there.
// - A request that `creates_task` (a paid task) reaches the wire at most once
//   per call: it goes over HTTP/1.1 on a new connection that no other request
//   shares and that is closed after it, so libcurl never sends it again (it
//   resends a request only on a reused connection), and a redirect is never
//   followed, whatever `follow_redirects` says: the 3xx reply is returned as
//   is, for the caller to read as unconfirmed.
// - A failure after any byte of a request went out is HttpSentUnanswered (or
//   another failure of the exchange), never HttpNotConnected: the service may
//   have acted on it. A connection that failed after a redirect is named by
//   the address it was redirected to.
//   A byte counts as sent once the connection to the service is ready, as
//   libcurl reports it (a proxy's tunnel and the TLS handshake made): a proxy
//   (from the environment: https_proxy, ...) that refuses or drops the tunnel
//   request (an HTTP proxy's CONNECT, a SOCKS proxy's handshake), or a TLS
//   handshake inside the tunnel that fails, is
//   HttpNotConnected naming the proxy and what it answered. A plain-http
//   request that a proxy took went out, unless the proxy answered 407 itself.
// - The proxy is chosen here from the environment (see app/http/proxy.h) and
//   handed to libcurl. A proxy that is not running, whose name is not found,
//   or that wants (or refused) its user name and password (407, or 401 to a
//   tunnel request) is HttpNotConnected, named "无法连接到代理服务器：<proxy>"
//   or "代理服务器 <proxy> …" with the variable that set it and "请求未发出，
//   不会扣费"; its user name and password are never in a message.
// - Time limits are per phase: establishing the connection, sending the
//   request (no upload progress for `write`), and waiting for the reply (no
//   byte received for `read`). The whole exchange is bounded too, so a reply
//   whose every byte comes just in time for its phase still ends: `total`
//   when set, else for `send` exchange_limit (its phases once each, and its
//   upload at the slowest pace taken; none when a phase has no limit), and for a download the slowest pace
//   taken (DOWNLOAD_MIN_BYTES_PER_SECOND over any `read` span once the
//   connection is ready): a file that trickles ends with HttpReadTimeout.
// - Every reply has a byte limit (`max_bytes`: 64 MB for `send`, whose
//   replies are read into memory, 4 GB for a download), counted over all
//   the bytes received (headers, and bodies as they came over the wire,
//   chunked framing, extensions and trailers included). Passing it, or a
//   reply announcing a larger body, ends the request with HttpReplyTooLarge;
//   a download's partial file is removed. So does a line of a reply's head
//   longer than libcurl takes (100 KB): the message says the head is too long.
// - The body is the one libcurl frames: libcurl alone decides whether a reply
//   is chunked and takes the framing off (the client reads no framing of its
//   own). Replies are otherwise kept as the service sent them: no
//   Accept-Encoding is sent and no compression is undone, whether named in
//   Content-Encoding or in Transfer-Encoding (a libcurl that cannot keep a
//   compressing Transfer-Encoding as sent refuses the reply instead).
//   Trailers of a chunked body are not among `Response::headers`.
// - A download reads in 100 KB pieces (as the curl tool does).
// - A `CancelHandle` aborts a live request from another thread; the waiting
//   caller is freed at once with HttpCancelled. So does a request's (or a
//   download's) `stop`, or a ScopedStop of the calling thread, once it says
//   true: it is asked while the exchange runs, every 0.25 s. Aborted before
//   any byte of the request reached the service (the connection, a TLS
//   handshake or a proxy's tunnel still under way; a proxy's CONNECT is not
//   the request), the failure is HttpCancelledUnsent: nothing was sent.
// - A request that `creates_task` is not cut by a stop once its body has
//   wholly left (libcurl counted its last byte sent) or its answer began:
//   the service may be making the task, and only its answer says which. The
//   answer is awaited (app/http/awaited_answers.h), up to
//   AWAITED_ANSWER_BOUND after the stop and within the request's own limits,
//   and returned as if no stop had come; stop_awaiting ends the wait with
//   HttpCancelled. Stopped before its body's last byte left, it is
//   HttpCancelledUnsent: a request whose body did not all leave creates
//   nothing. So is its send phase running out of time (HttpRequestUnsent).
//   A CancelHandle still cuts it at once.
//
// Status codes are not errors for `send`: the caller reads `Response::status`
// or calls `raise_for_status`.
#pragma once

#include "app/http/errors.h"
#include "app/http/url.h"
#include "app/json_type.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::http {

// Lets another thread abort the requests that use this handle. Once
// cancelled it stays cancelled: a request started with it fails at once.
class CancelHandle {
public:
    void cancel();
    bool cancelled() const noexcept { return cancelled_.load(); }

    // For HTTP client implementations: `wake` is called (under the handle's
    // lock) when `cancel` runs while the request is live. Returns an id for
    // `remove_waker`; after `remove_waker` returns, `wake` is never called again.
    std::uint64_t add_waker(std::function<void()> wake);
    void remove_waker(std::uint64_t id);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers_;
};

// The default byte limits of a reply (see `max_bytes` below): a reply read
// into memory is a service's JSON answer, a download a clip or a picture.
inline constexpr std::uint64_t REPLY_BYTE_LIMIT = std::uint64_t{64} << 20;
inline constexpr std::uint64_t DOWNLOAD_BYTE_LIMIT = std::uint64_t{4} << 30;

// The slowest pace a download is given (see the rules above): a clip or a
// picture that comes slower than this over a whole `read` span is cut off.
inline constexpr std::uint64_t DOWNLOAD_MIN_BYTES_PER_SECOND = 1024;
// The slowest upload pace a `send` is given by exchange_limit.
inline constexpr std::uint64_t UPLOAD_MIN_BYTES_PER_SECOND = 16 * 1024;

struct Timeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    std::chrono::milliseconds write{std::chrono::seconds(60)};
    std::chrono::milliseconds read{std::chrono::seconds(60)};
    std::chrono::milliseconds total{0};  // 0: no limit on the whole exchange

    // One limit for connecting, sending and every wait for data.
    static Timeouts uniform(std::chrono::milliseconds limit) { return {limit, limit, limit, std::chrono::milliseconds(0)}; }
};

// One part of a multipart/form-data body: a plain field, or a file streamed
// from disk when `file` is set.
struct FormPart {
    std::string name;
    std::string value;                           // plain field value
    std::optional<std::filesystem::path> file;   // file part
    std::string filename;                        // file part: name sent; default the file's own name
    std::string content_type;                    // file part: default application/octet-stream

    static FormPart field(std::string name, std::string value);
    static FormPart file_part(std::string name, std::filesystem::path path, std::string content_type = "",
                              std::string filename = "");
};

struct Request {
    std::string method = "GET";
    std::string url;
    Query query;                   // appended to `url`, percent-encoded
    Headers headers;
    std::optional<Json> json;      // body as one-line JSON; sets Content-Type: application/json
    std::string body;              // raw body (used when `json` and `form` are empty)
    std::vector<FormPart> form;    // multipart/form-data body when non-empty
    bool carries_key = false;      // the key travels in the body or query (not in a header)
    bool follow_redirects = false;
    // The request creates a paid task (see the rules above): it goes out at
    // most once, on a connection of its own, and a redirect is not followed.
    bool creates_task = false;
    Timeouts timeouts;
    std::uint64_t max_bytes = REPLY_BYTE_LIMIT;  // bytes the reply may take (see the rules above)
    std::shared_ptr<CancelHandle> cancel;
    // Asked on the sending thread while the exchange runs (every 0.25 s, the first time
    // 0.25 s after it began, whatever the service sends); true aborts it with
    // HttpCancelled, as a cancel does. A check that throws counts as false.
    std::function<bool()> stop;
};

struct Response {
    int status = 0;
    std::string body;
    Headers headers;    // of the final response, in arrival order
    std::string address;  // describe_url of the request, for messages

    // First header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON (json::ParseError when it is not JSON), every text in
    // it (member names too) read by redaction::service_text: valid UTF-8 (a
    // text that is not is decoded as GB 18030, else its bad bytes replaced),
    // no remembered key hidden in it by a byte around it.
    Json json() const;
    // Throws HttpStatusError when status >= 400.
    void raise_for_status() const;
    // Throws HttpStatusError unless the status is 2xx (for services whose other answers are unusable).
    void raise_unless_success() const;
};

// A download: no headers and no credentials are ever sent with it (an address
// with user info is refused).
struct DownloadRequest {
    std::string url;
    Query query;
    bool follow_redirects = true;
    Timeouts timeouts;
    std::uint64_t max_bytes = DOWNLOAD_BYTE_LIMIT;  // bytes the reply may take (see the rules above)
    std::shared_ptr<CancelHandle> cancel;
    // Asked as a Request's `stop` is; true aborts the download with HttpCancelled.
    std::function<bool()> stop;
    // When set, called with the complete temporary file and its size after the
    // status and size checks, before it replaces the target. Throwing refuses
    // the file: it is removed, the target stays as it was, the error passes on.
    std::function<void(const std::filesystem::path& temp, std::uintmax_t bytes)> verify;
};

struct DownloadResult {
    int status = 0;
    std::uintmax_t bytes = 0;
    Headers headers;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends one request and returns the reply whatever its status. Throws the
    // HttpError family for everything else.
    virtual Response send(const Request& request) = 0;

    // Streams the reply body into a temporary sibling of `target`
    // (".<name>-<8 characters>.part"), checks it holds at least `min_bytes`,
    // then renames it over `target`. A status of 300 or more (after any
    // followed redirect) raises HttpStatusError; on any failure the temporary
    // file is removed and `target` is left as it was.
    virtual DownloadResult download(const DownloadRequest& request, const std::filesystem::path& target,
                                    std::uintmax_t min_bytes = 1) = 0;
};

// While it lives, every request and download of the calling thread also ends
// with HttpCancelled (HttpCancelledUnsent before anything was sent) once
// `stop` says true, asked as a request's own `stop` is: a run's stop reaches
// every exchange made on its behalf (status reads, downloads, workflow reads)
// without each caller passing it on. A scope that says stop before an exchange
// begins keeps it from starting (HttpCancelledUnsent). Scopes of one thread nest; any one that
// says true stops. A check that throws counts as false.
class ScopedStop {
public:
    explicit ScopedStop(std::function<bool()> stop);
    ~ScopedStop();
    ScopedStop(const ScopedStop&) = delete;
    ScopedStop& operator=(const ScopedStop&) = delete;

    // True when a scope of the calling thread says to stop.
    static bool asked_here();

    // While it lives, the calling thread's scopes are set aside: for the one
    // exchange a stop itself calls for (telling the service to cancel a task).
    class Lifted {
    public:
        Lifted();
        ~Lifted();
        Lifted(const Lifted&) = delete;
        Lifted& operator=(const Lifted&) = delete;

    private:
        ScopedStop* hidden_;
    };

private:
    std::function<bool()> stop_;
    ScopedStop* outer_;
};

// The bound of a whole `send` whose request leaves none (Timeouts::total 0):
// each phase's limit once (connecting, sending, waiting for the reply), plus
// `upload_bytes` at UPLOAD_MIN_BYTES_PER_SECOND.
std::chrono::milliseconds exchange_limit(const Timeouts& timeouts, std::uint64_t upload_bytes = 0);

// The bytes of `request`'s body as `send` sends it (its JSON, raw body or form parts, files
// included): what exchange_limit allows its upload for.
std::uint64_t upload_size(const Request& request);

// True when `name` has the form of download()'s temporary files
// (".<name>-<8 characters of [a-z0-9]>.part", the name not empty).
bool is_download_temporary_name(std::string_view name);

// Removes download()'s temporary files left behind by a process killed
// mid-download: files of that name form only, in `folder` and every folder
// below it (links are not followed), last changed more than `min_age` ago on
// the process clock. Returns the files removed; failures are skipped.
std::vector<std::filesystem::path> remove_stale_downloads(const std::filesystem::path& folder,
                                                          std::chrono::seconds min_age);

// The libcurl implementation. Thread-safe: one instance may serve many
// threads at once.
std::shared_ptr<HttpClient> make_curl_client();

// True when `name` is a header that carries a credential (Authorization,
// Proxy-Authorization, X-Api-Key, Api-Key, Cookie ...), case-insensitive.
bool is_credential_header(std::string_view name);

// Whether `request` carries a key (see the rules above).
bool carries_key(const Request& request);

// Throws HttpUnsafeRequest when `url` may not be used: not http or https, or
// plain http to a non-loopback host while `keyed` (user info in the address
// counts as a key).
void check_address(const std::string& url, bool keyed);

}  // namespace vantoro::http
