// A scripted HTTP server for tests: cpp-httplib bound to 127.0.0.1 on a free
// port, served from its own thread.
//
// Each test queues the replies of a path in order (status, body, headers, a
// delay before answering, a body sent in timed chunks, or a dropped
// connection); a path whose queue is empty answers with its fallback reply,
// or 500 with a note when none was set. Every request is recorded (method,
// path, raw query, decoded parameters, headers, body, multipart parts) before
// its reply is prepared, so a test can wait for a request to arrive.
#pragma once

#include "app/json_type.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct StubReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    Pairs headers;
    // Wait this long before sending anything.
    std::chrono::milliseconds delay{0};
    // Send the status line and headers (announcing a body), then close the
    // connection without the body.
    bool drop = false;
    // Send `body` with neither a Content-Length nor chunked coding and close the
    // connection after it: the client takes the closed connection for the end of the
    // body, so a body cut short reads as complete.
    bool unsized = false;
    // When set, the body is these pieces, each sent after its pause (the
    // Content-Length covers all of them); `body` is ignored.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks;

    static StubReply json(const Json& value, int status = 200);
    static StubReply text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
    static StubReply dropped();
    // `body` sent unsized (see `unsized`).
    static StubReply unsized_text(std::string body, std::string content_type);
};

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;   // decoded path, without the query
    std::string query;  // raw query text after "?", as sent
    Pairs params;       // decoded query parameters
    Pairs headers;
    std::string body;
    std::vector<RecordedPart> parts;  // multipart/form-data parts
    std::chrono::steady_clock::time_point at{};  // when the request arrived

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
    const RecordedPart* part(std::string_view name) const;
    // The body parsed as JSON (fails the test by throwing when it is not JSON).
    Json json() const;
};

class StubServer {
public:
    StubServer();
    virtual ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

    void queue(const std::string& path, StubReply reply);
    // The `n`-th request of `path` (counted from 1 over every request of the path) is answered
    // with `reply`, ahead of the path's queue, responder and fallback.
    void answer_request(const std::string& path, std::size_t n, StubReply reply);
    void set_fallback(const std::string& path, StubReply reply);
    // Computes the reply of `path` from the request when its queue is empty
    // (before any fallback). Called on a server thread, without the server's lock.
    using Responder = std::function<StubReply(const RecordedRequest&)>;
    void set_responder(const std::string& path, Responder responder);

    // Computes the reply of every path that starts with `prefix` and has no
    // queued reply, responder or fallback of its own.
    void set_prefix_responder(const std::string& prefix, Responder responder);

    // Answers every request of every path through `responder`, ahead of queued
    // replies, responders and fallbacks (a service turned hostile); an empty
    // function ends that.
    void set_override(Responder responder);

    // Serves every path that starts with `prefix` + "/" as the path without
    // `prefix`, as a proxy in front of the service that strips it does; such a
    // request is recorded under the stripped path.
    void strip_prefix(std::string prefix);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    std::size_t request_count() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Stops serving; waits cut short. Called by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// A reply of `status` that echoes the request the way a careless service does:
// every header as "Name: value" lines and as a JSON object, every header value
// alone, and the request body.
StubReply echo_request(const RecordedRequest& request, int status);

// A port on 127.0.0.1 with nothing listening on it (for refused connections).
int closed_port();

}  // namespace vantoro::testing
