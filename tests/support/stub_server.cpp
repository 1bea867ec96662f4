/*
 * Runs an HTTP server on its own thread and answers requests from scripts that the test fills in.
 * A request goes through Impl::handle(), which records it, picks a reply or a responder under the
 * lock, runs the responder without it, waits out the delay and sends the body in one of four ways:
 * cut off, unsized, in timed pieces or plain. One mutex guards the scripts and the record, and one
 * condition variable signals both arrivals and the stop. stop() raises its flag before joining the
 * thread, so that waiting handlers end early.
 */
#include "tests/support/stub_server.h"
#include "app/json.h"

#include "app/text.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantoro::testing {

StubReply StubReply::json(const Json& value, int status) {
    StubReply r;
    r.status = status;
    r.body = vantoro::json::dump_line(value);
    return r;
}

StubReply StubReply::text(std::string body, int status, std::string content_type) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

StubReply StubReply::unsized_text(std::string body, std::string content_type) {
    StubReply r = text(std::move(body), 200, std::move(content_type));
    r.unsized = true;
    return r;
}

// The body is never sent, but its 17 bytes are the length handle() announces before it cuts the
// connection.
StubReply StubReply::dropped() {
    StubReply r;
    r.drop = true;
    r.body = "{\"never\": \"sent\"}";
    return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    std::string wanted = text::ascii_lower(name);
    for (const auto& [n, v] : headers) {
        if (text::ascii_lower(n) == wanted) return v;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [n, v] : params) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// The pointer leads into this request's `parts`; requests() hands out copies, so keep the copy
// while using it.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
    for (const auto& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

Json RecordedRequest::json() const { return vantoro::json::parse(body); }

// State shared by the test and the handler threads. `mutex` guards the fields below it and is not
// recursive, so code holding it must not call a responder or a StubServer method that locks.
struct StubServer::Impl {
    httplib::Server server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, std::deque<StubReply>> queues;
    std::map<std::string, std::map<std::size_t, StubReply>> numbered;  // path -> (n-th request -> reply)
    std::map<std::string, std::size_t> arrived;                        // requests per path so far
    std::map<std::string, StubReply> fallbacks;
    std::map<std::string, StubServer::Responder> responders;
    // Tried in the order added, and a later match replaces an earlier one.
    std::vector<std::pair<std::string, StubServer::Responder>> prefix_responders;
    StubServer::Responder override_responder;
    std::vector<std::string> stripped_prefixes;
    std::vector<RecordedRequest> recorded;

    // Waits `d` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        // Without a delay `stopping` is not looked at, so such a reply still goes out during a
        // stop.
        if (d.count() <= 0) return true;
        std::unique_lock<std::mutex> lock(mutex);
        return !changed.wait_for(lock, d, [this] { return stopping; });
    }

    // `path` without a prefix a proxy in front of the service strips.
    std::string served_path(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex);
        // Removes at most one prefix, the first that matches. With "/gw" stripped, "/gw/v1"
        // becomes "/v1", while "/gwx" stays, as the "/" is part of the test.
        for (const std::string& prefix : stripped_prefixes)
            if (path.rfind(prefix + "/", 0) == 0) return path.substr(prefix.size());
        return path;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.at = std::chrono::steady_clock::now();
        rec.method = req.method;
        const std::string path = served_path(req.path);
        rec.path = path;
        if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
        // Parameters in the order they were sent.
        if (!rec.query.empty()) {
            size_t start = 0;
            // "a=1&&b" gives ("a", "1") and ("b", ""): empty pieces are skipped, and a name
            // without "=" gets an empty value. `<=` lets a trailing "&" end in an empty piece.
            while (start <= rec.query.size()) {
                size_t amp = rec.query.find('&', start);
                std::string piece = rec.query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
                if (!piece.empty()) {
                    size_t eq = piece.find('=');
                    std::string name = piece.substr(0, eq);
                    std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
                    // Decoding comes after the split, so an encoded "&" or "=" stays inside its
                    // value; `true` turns "+" into a space.
                    rec.params.emplace_back(httplib::detail::decode_url(name, true),
                                            httplib::detail::decode_url(value, true));
                }
                if (amp == std::string::npos) break;
                start = amp + 1;
            }
        }
        for (const auto& [n, v] : req.headers) rec.headers.emplace_back(n, v);
        rec.body = req.body;
        for (const auto& [name, file] : req.files) {
            rec.parts.push_back({file.name, file.filename, file.content_type, file.content});
        }

        StubReply reply;
        StubServer::Responder responder;
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(rec);
            auto& q = queues[path];
            // Counts requests however they are answered. With A and B queued and X set for request
            // 2, the replies are A, X, B: X leaves the queue untouched.
            const std::size_t number = ++arrived[path];
            auto& by_number = numbered[path];
            if (override_responder) {
                // Copied, since the call happens after the lock is released, when a setter may
                // already have replaced the original.
                responder = override_responder;
            } else if (auto n = by_number.find(number); n != by_number.end()) {
                reply = std::move(n->second);
                by_number.erase(n);
            } else if (!q.empty()) {
                reply = std::move(q.front());
                q.pop_front();
            } else if (auto r = responders.find(path); r != responders.end()) {
                responder = r->second;
            } else if (auto f = fallbacks.find(path); f != fallbacks.end()) {
                reply = f->second;
            } else {
                reply = StubReply::text("stub: no reply scripted for " + path, 500);
                for (const auto& [prefix, answer] : prefix_responders) {
                    if (path.rfind(prefix, 0) == 0) responder = answer;
                }
            }
        }
        // Comes before the responder and the delay, so wait_for_requests() can return while the
        // reply is still pending.
        changed.notify_all();
        // Runs unlocked, so a responder may itself queue replies or read the record.
        if (responder) reply = responder(rec);

        if (!pause(reply.delay)) {
            reply.drop = true;
        }
        res.status = reply.status;
        for (const auto& [n, v] : reply.headers) res.set_header(n, v);
        if (reply.drop) {
            // A length of 0 would make the reply complete without a body, so an empty one is
            // announced as 16 bytes. The provider then fails at once.
            size_t announced = reply.body.empty() ? 16 : reply.body.size();
            res.set_content_provider(announced, reply.content_type,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (reply.unsized) {
            // The provider runs after handle() has returned and `reply` is gone, so it shares
            // ownership of the text.
            auto body = std::make_shared<std::string>(reply.body);
            res.set_header("Connection", "close");
            // Ending the provider with false closes the connection at once, right
            // after the body.
            res.set_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
                return false;
            });
            return;
        }
        if (!reply.chunks.empty()) {
            size_t total = 0;
            for (const auto& c : reply.chunks) total += c.second.size();
            auto chunks = std::make_shared<std::vector<std::pair<std::chrono::milliseconds, std::string>>>(reply.chunks);
            // Each provider call sends one piece, so the position has to outlive the call.
            auto next = std::make_shared<size_t>(0);
            res.set_content_provider(total, reply.content_type,
                                     [this, chunks, next](size_t, size_t, httplib::DataSink& sink) {
                                         if (*next >= chunks->size()) return false;
                                         const auto& [wait, data] = (*chunks)[(*next)++];
                                         if (!pause(wait)) return false;
                                         // An empty piece is only a pause; true asks for the next
                                         // call.
                                         if (data.empty()) return true;
                                         return sink.write(data.data(), data.size());
                                     });
            return;
        }
        res.set_content(reply.body, reply.content_type);
    }
};

StubServer::StubServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // Handlers sleep in pause() and may block in responders, so up to 32 can do so before further
    // requests have to wait.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    const std::string any = ".*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    // Binding first makes the port known, and a failure throws before there is a thread to join.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stub server: cannot bind 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits at most about a second (500 times 2 ms) for the loop to run, so that requests and an
    // early stop() meet a running server.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubServer::~StubServer() { stop(); }

// A second call, such as the base destructor's after a derived one's, finds no joinable thread and
// does nothing. Must not be called from a responder, as the join would wait for that same handler.
void StubServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Set under the lock, so that pause() cannot miss it between its check and its wait, and
        // before the join, which would otherwise last as long as the delays still running.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string StubServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// `path` is compared with the recorded path: decoded, stripped and without the query. All HTTP
// methods share the queue.
void StubServer::queue(const std::string& path, StubReply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queues[path].push_back(std::move(reply));
}

void StubServer::answer_request(const std::string& path, std::size_t n, StubReply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A second call for the same `n` replaces the first; an `n` already passed is never used.
    impl_->numbered[path][n] = std::move(reply);
}

void StubServer::set_fallback(const std::string& path, StubReply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fallbacks[path] = std::move(reply);
}

void StubServer::set_override(Responder responder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Queued replies are not consumed while the override is set and are served once it ends.
    impl_->override_responder = std::move(responder);
}

StubReply echo_request(const RecordedRequest& request, int status) {
    std::string lines;
    Json headers = Json::object();
    Json values = Json::array();
    for (const auto& [name, value] : request.headers) {
        lines += name + ": " + value + "\n";
        // A repeated header name keeps its last value here, while `lines` and `values` hold each
        // one.
        headers[name] = value;
        const std::string bare = value.rfind("Bearer ", 0) == 0 ? value.substr(7) : value;
        values.push_back(bare);
    }
    Json body = Json::object();
    body["error"] = Json{{"message", "unauthorised request:\n" + lines}, {"code", status}};
    body["message"] = "request was " + lines;
    body["msg"] = "seen " + json::dump_line(values);
    body["code"] = status;
    body["headers"] = headers;
    body["values"] = values;
    body["body"] = request.body;
    return StubReply::json(body, status);
}

// Pass the prefix without a trailing slash; served_path() adds one.
void StubServer::strip_prefix(std::string prefix) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stripped_prefixes.push_back(std::move(prefix));
}

void StubServer::set_prefix_responder(const std::string& prefix, Responder responder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->prefix_responders.emplace_back(prefix, std::move(responder));
}

void StubServer::set_responder(const std::string& path, Responder responder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->responders[path] = std::move(responder);
}

std::vector<RecordedRequest> StubServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> StubServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->recorded) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

std::size_t StubServer::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded.size();
}

bool StubServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname()
    // reads back. The socket never listens and is closed, so connections are refused as long as no
    // other program takes the port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace vantoro::testing
