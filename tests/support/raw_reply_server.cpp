/*
 * Runs small scripted TCP peers on blocking loopback sockets. The one-shot server has one thread
 * and one connection; the counting peer and the proxy hand their serve method to a shared
 * acceptor, which gives every connection its own thread. Those handlers cut whole requests from a
 * per-connection buffer and end by shutting the socket down, while the descriptor is closed by the
 * owner's destructor after the threads are joined. The counting peer also signals its count
 * changes, so a test can block on them.
 */
#include "tests/support/raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vantoro::testing {

RawReplyServer::RawReplyServer(std::string reply, std::string repeat, std::uint64_t give_up_after) {
    // Listening starts before the thread does, so port_ is set when the constructor returns and an
    // early client waits in the backlog.
    listen_on_loopback();
    thread_ = std::thread([this, reply = std::move(reply), repeat = std::move(repeat), give_up_after]() mutable {
        serve(std::move(reply), std::move(repeat), give_up_after, false);
    });
}

RawReplyServer::RawReplyServer(KeepOpen, std::string reply) {
    listen_on_loopback();
    thread_ = std::thread([this, reply = std::move(reply)]() mutable { serve(std::move(reply), {}, 0, true); });
}

RawReplyServer::~RawReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    // Shutdown wakes a thread blocked in accept, recv or send; closing waits until after the join,
    // so the descriptor number cannot be reused while the thread still holds it.
    if (int conn = conn_.load(); conn >= 0) ::shutdown(conn, SHUT_RDWR);
    thread_.join();
    if (int conn = conn_.load(); conn >= 0) ::close(conn);
    ::close(fd_);
}

std::string RawReplyServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int loopback_listener(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    // Port 0 in the bind lets the kernel choose a free port, which is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void RawReplyServer::listen_on_loopback() { fd_ = loopback_listener(4, port_); }

void RawReplyServer::serve(std::string reply, std::string repeat, std::uint64_t give_up_after, bool keep_open) {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    conn_.store(conn);
    char buf[4096];
    (void)::recv(conn, buf, sizeof buf, 0);
    bool open = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    // The limit counts repeat bytes and is tested before a send, so the total rounds up: 1000-byte
    // repeats with a limit of 2500 send 3000 bytes.
    for (std::uint64_t sent = 0; open && !repeat.empty() && sent < give_up_after; sent += repeat.size()) {
        open = ::send(conn, repeat.data(), repeat.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(repeat.size());
    }
    // Kept open: whatever the client sends next is read until it closes (or
    // the destructor shuts the connection down).
    while (open && keep_open && ::recv(conn, buf, sizeof buf, 0) > 0) {
    }
    ::shutdown(conn, SHUT_RDWR);
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads one whole request (head and body, sized or chunked) from `conn` into
// `request`, keeping what follows in `pending`; false when the peer closed first.
bool read_request(int conn, std::string& pending, std::string& request) {
    auto fill = [&] {
        char buf[8192];
        const ssize_t got = ::recv(conn, buf, sizeof buf, 0);
        if (got <= 0) return false;
        pending.append(buf, static_cast<size_t>(got));
        return true;
    };
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return false;
    // Lower-cased because header names may come in any case; the body stays out of the copy, so
    // text in it cannot pass for a header.
    const std::string head = lower(pending.substr(0, head_end + 4));
    size_t end = head_end + 4;
    if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, CR LF included. With head_end 96 and a length of
        // 20, the body starts at 100 and end is 120.
        end += std::strtoull(head.c_str() + at + 17, nullptr, 10);
        while (pending.size() < end)
            if (!fill()) return false;
    } else if (head.find("transfer-encoding: chunked") != std::string::npos) {
        size_t last;
        // Searching from head_end lets the head's final CR LF open the match, so an empty chunked
        // body is found at head_end + 2. The 7 bytes matched are the last of the request.
        while ((last = pending.find("\r\n0\r\n\r\n", head_end)) == std::string::npos)
            if (!fill()) return false;
        end = last + 7;
    }
    request = pending.substr(0, end);
    // Bytes past this request stay for the next call: a pipelined request, or the first tunnel
    // bytes after a CONNECT.
    pending.erase(0, end);
    return true;
}

bool send_all(int conn, const std::string& bytes) {
    return ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Waits `span` on `conn`, reading (and dropping) what comes; false when the client closed it first.
bool quiet_for(int conn, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    for (;;) {
        // Worked out afresh on each pass, so bytes that arrive do not lengthen the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fd{conn, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
            char buf[4096];
            if (::recv(conn, buf, sizeof buf, 0) <= 0) return false;
        }
    }
}

}  // namespace

LoopbackConnections::LoopbackConnections(std::function<void(int conn)> serve) : serve_(std::move(serve)) {
    fd_ = loopback_listener(16, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no connection or thread is added while the lists are walked.
// Shutting the sockets down then wakes handlers blocked on them, and the descriptors are closed
// once no thread can use them.
LoopbackConnections::~LoopbackConnections() {
    stop_listening();
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int conn : connections_) ::shutdown(conn, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int conn : connections_) ::close(conn);
    ::close(fd_);
}

// Shut down rather than closed: the blocked accept fails and ends the loop, while fd_ stays valid
// for the destructor, which calls this again even after a vanish.
void LoopbackConnections::stop_listening() { ::shutdown(fd_, SHUT_RDWR); }

void LoopbackConnections::accept_loop() {
    for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;  // shut down: no more connections
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(conn);
        threads_.emplace_back([this, conn] { serve_(conn); });
    }
}

// A connection may be served as soon as connections_ is built, so the members serve uses must be
// initialised before it.
CountingPeer::CountingPeer(std::string path, Script answer, int upstream_port)
    : path_(std::move(path)),
      answer_(std::move(answer)),
      upstream_port_(upstream_port),
      connections_([this](int conn) { serve(conn); }) {}

void CountingPeer::serve(int conn) {
    std::string pending, request;
    while (read_request(conn, pending, request)) {
        const size_t start = request.find(' ') + 1;
        std::string target = request.substr(start, request.find(' ', start) - start);
        // "POST /v1/x?y=1 HTTP/1.1" gives "/v1/x"; with no '?', find returns npos and the whole
        // target is kept.
        target = target.substr(0, target.find('?'));
        if (target != path_) {
            relay(conn, request);
            break;
        }
        const int arrival = ++arrivals_;
        // arrivals_ is atomic and changed outside the lock, so this empty change is what wakes
        // tests waiting on it.
        counts_.note({});
        const Answer answer = answer_(arrival);
        if (answer.delay.count() > 0 && !quiet_for(conn, answer.delay)) {
            counts_.note([this] { ++hang_ups_; });
            break;
        }
        if (answer.relay) {
            relay(conn, request);
            break;
        }
        if (answer.hold.count() > 0) {
            draw_out(conn, answer);
            break;
        }
        // An empty reply counts as sent, so keep_open alone decides whether the connection goes
        // on.
        const bool sent = answer.reply.empty() || send_all(conn, answer.reply);
        if (answer.vanish) connections_.stop_listening();
        if (!sent || !answer.keep_open) break;
    }
    ::shutdown(conn, SHUT_RDWR);
}

bool CountingPeer::draw_out(int conn, const Answer& answer) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + answer.hold;
    // A zero pace is replaced by hold, so that next still moves forward when it is advanced.
    const auto pace = answer.pace.count() > 0 ? answer.pace : answer.hold;
    Clock::time_point next = Clock::now() + pace;
    std::size_t sent = 0;
    if (!answer.reply.empty()) send_all(conn, answer.reply);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            counts_.note([this] { ++give_ups_; });
            return true;
        }
        // The client closing its end reads as the end of its stream.
        pollfd fd{conn, POLLIN, 0};
        // Wakes for whichever comes first, the next byte or the end of hold. Less than a
        // millisecond left truncates to 0, which the minimum of 1 below turns into a real wait
        // instead of a busy loop.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until, next) - now);
        if (::poll(&fd, 1, static_cast<int>(std::max<long long>(1, wait.count()))) > 0) {
            char buf[4096];
            if (::recv(conn, buf, sizeof buf, 0) <= 0) {
                counts_.note([this] { ++hang_ups_; });
                return false;
            }
        }
        if (Clock::now() >= next && sent < answer.trickle.size()) {
            if (!send_all(conn, answer.trickle.substr(sent, 1))) continue;  // the next poll sees the hang-up
            ++sent;
            counts_.note([this] { ++drawn_bytes_; });
        }
        // Advanced from the schedule, not from the present time, so a late wake does not add up:
        // with a pace of 100 ms, a byte sent at 130 is still followed by one due at 200.
        if (Clock::now() >= next) next += pace;
    }
}

int CountingPeer::hang_ups() const { return counts_.read(hang_ups_); }

int CountingPeer::give_ups() const { return counts_.read(give_ups_); }

int CountingPeer::drawn_bytes() const { return counts_.read(drawn_bytes_); }

bool CountingPeer::wait_until(const std::function<bool(const CountingPeer&)>& done, int ms) const {
    return counts_.wait_until([&] { return done(*this); }, ms);
}

// `change` runs with the mutex held, so it must not call note() or read(), which lock it again.
// changes_ grows even for an empty change, because the waits compare that number.
void WatchedCounts::note(const std::function<void()>& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (change) change();
    ++changes_;
    changed_.notify_all();
}

int WatchedCounts::read(const int& count) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count;
}

bool WatchedCounts::wait_until(const std::function<bool()>& done, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Taken before the question is asked: a change made while `done` runs unlocked makes
        // changes_ differ from seen, so the wait returns at once and the wake-up is not lost.
        const long long seen = changes_;
        lock.unlock();
        const bool met = done();
        lock.lock();
        if (met) return true;
        if (!changed_.wait_until(lock, until, [&] { return changes_ != seen; })) return false;
    }
}

// Passes `request` to the upstream server, asking it to close after its reply,
// and that reply back.
void CountingPeer::relay(int conn, const std::string& request) {
    // With no upstream nothing is sent, and serve then closes the connection unanswered.
    if (upstream_port_ == 0) return;
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(upstream_port_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The header goes in right after the request line. The upstream's closing then marks the
        // end of the reply, so the loop below needs no parsing of its length.
        const size_t line_end = request.find("\r\n") + 2;
        if (send_all(up, request.substr(0, line_end) + "Connection: close\r\n" + request.substr(line_end))) {
            char buf[8192];
            ssize_t got;
            while ((got = ::recv(up, buf, sizeof buf, 0)) > 0)
                if (!send_all(conn, std::string(buf, static_cast<size_t>(got)))) break;
        }
    }
    ::close(up);
}

namespace {

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways between `a` and `b` until either side closes.
void relay_both_ways(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are read as well, since recv then reports the end that stops the
            // relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
            // 1 - i is the other side: what is read from `a` (0) goes to `b` (1), and the reverse.
            if (got <= 0 || !send_all(fds[1 - i].fd, std::string(buf, static_cast<size_t>(got)))) return;
        }
    }
}

}  // namespace

TestProxy::TestProxy(std::string connect_reply, std::string inside, int tunnel_port)
    : connect_reply_(std::move(connect_reply)),
      inside_(std::move(inside)),
      tunnel_port_(tunnel_port),
      connections_([this](int conn) { serve(conn); }) {}

void TestProxy::serve(int conn) {
    std::string pending, request;
    if (read_request(conn, pending, request)) {
        if (request.rfind("CONNECT ", 0) != 0) {
            ++plain_;
        } else {
            ++tunnels_;
            if (tunnel_port_ != 0) {
                const int up = connect_loopback(tunnel_port_);
                // Tunnel bytes that arrived along with the CONNECT are already in pending, so they
                // must go upstream before the relay starts or they would be lost.
                if (up >= 0 && send_all(conn, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                    (pending.empty() || send_all(up, pending))) {
                    relay_both_ways(conn, up);
                }
                if (up >= 0) ::close(up);
            } else if (!connect_reply_.empty() && send_all(conn, connect_reply_) && !inside_.empty()) {
                char buf[4096];
                // Waits for the client's first tunnel bytes unless they came with the CONNECT;
                // another recv could then block on a client that is itself waiting.
                if (pending.empty()) (void)::recv(conn, buf, sizeof buf, 0);
                send_all(conn, inside_);
            }
        }
    }
    ::shutdown(conn, SHUT_RDWR);
}

// The other spellings and the exclusion lists are unset, so values inherited from the machine
// cannot override or bypass `proxy`.
ScopedProxyEnvironment::ScopedProxyEnvironment(const std::string& proxy)
    : ScopedEnvironment({{"https_proxy", proxy},
                         {"http_proxy", proxy},
                         {"HTTPS_PROXY", std::nullopt},
                         {"all_proxy", std::nullopt},
                         {"ALL_PROXY", std::nullopt},
                         {"no_proxy", std::nullopt},
                         {"NO_PROXY", std::nullopt}}) {}

}  // namespace vantoro::testing
