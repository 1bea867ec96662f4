// A raw TCP peer on 127.0.0.1 for replies no HTTP library would send: it
// answers its first connection with fixed bytes, whatever was asked, so a
// test can serve malformed framing, odd header forms or a reply with no end.
#pragma once

#include "tests/support/scoped_environment.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantoro::testing {

// A listening TCP socket on 127.0.0.1 at a free port; its port is written to `port`.
int loopback_listener(int backlog, int& port);

class RawReplyServer {
public:
    // Sends `reply`, then `repeat` again and again while the client reads (a
    // reply with no end, cut by the server only after `give_up_after` bytes so
    // that a client with no limit of its own fails its test instead of hanging
    // it), then closes the connection.
    explicit RawReplyServer(std::string reply, std::string repeat = {},
                            std::uint64_t give_up_after = std::uint64_t{512} << 20);
    // Sends `reply` and keeps the connection open, as a server keeping it alive
    // for the next request would, until the client closes it or the server ends.
    struct KeepOpen {};
    RawReplyServer(KeepOpen, std::string reply);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/v1/chat/completions") const;

private:
    void listen_on_loopback();
    void serve(std::string reply, std::string repeat, std::uint64_t give_up_after, bool keep_open);

    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> conn_{-1};
    std::thread thread_;
};

// The counts a peer's connection threads change and a test waits on: every change wakes each
// wait, which then asks its question again.
class WatchedCounts {
public:
    // Makes `change` (if any) to the counts under the lock and wakes every wait.
    void note(const std::function<void()>& change);
    // One count, read under the lock.
    int read(const int& count) const;
    // Waits until `done` holds (true), or `ms` have passed (false); `done` is asked without
    // the lock held, so it may read the counts through read().
    bool wait_until(const std::function<bool()>& done, int ms) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    long long changes_ = 0;
};

// Listens on 127.0.0.1 at a free port and serves each connection on a thread of
// its own with `serve` (given the connection's socket). When it goes it stops
// listening, shuts every connection down and waits for their threads.
class LoopbackConnections {
public:
    explicit LoopbackConnections(std::function<void(int conn)> serve);
    ~LoopbackConnections();
    LoopbackConnections(const LoopbackConnections&) = delete;
    LoopbackConnections& operator=(const LoopbackConnections&) = delete;

    int port() const { return port_; }
    // No connection is taken after this one (a peer gone); those taken go on.
    void stop_listening();

private:
    void accept_loop();

    std::function<void(int conn)> serve_;
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A raw HTTP/1.1 peer on 127.0.0.1 that stands for a service at one path and
// counts the requests that reach it there (a paid creating request): each
// arrival there is answered by `answer` (called with its number, 1 first),
// whose bytes are sent and the connection then kept for the next request or
// closed; `vanish` then stops listening for good (a service gone). An answer
// can also be drawn out: its bytes sent one each `pace`, or nothing sent at all
// (a silence), while the peer waits at most `hold` for the client to close the
// connection first. Every other request is relayed to the stub server at
// `upstream_port` (when not 0) and its reply passed back on a connection then
// closed.
class CountingPeer {
public:
    struct Answer {
        std::string reply;       // bytes sent back; nothing: the connection closes unanswered
        bool keep_open = false;  // the connection stays open for the next request
        bool vanish = false;     // the peer stops listening after this answer
        // When `hold` is positive: `reply` goes out at once, then `trickle` one byte each
        // `pace` (nothing more for a silence), the first one `pace` after the request,
        // until the client closes the connection (a hang-up) or `hold` has passed since the
        // request (the peer then gives up and closes it itself).
        std::string trickle;
        std::chrono::milliseconds pace{0};
        std::chrono::milliseconds hold{0};
        // When positive, the answer waits that long after the request (a client that closes
        // the connection first is a hang-up), then goes as above; with `relay` the request
        // is then passed on to the upstream stub, whose reply comes back (a service that
        // answers its create late).
        std::chrono::milliseconds delay{0};
        bool relay = false;
    };
    using Script = std::function<Answer(int arrival)>;

    CountingPeer(std::string path, Script answer, int upstream_port = 0);

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }
    int arrivals() const { return arrivals_.load(); }
    // Drawn-out answers whose connection the client closed before `hold` had passed, and
    // those the peer gave up on.
    int hang_ups() const;
    int give_ups() const;
    // Bytes of drawn-out answers sent so far.
    int drawn_bytes() const;
    // Waits until `done` holds for the peer's counts (true), or `ms` have passed (false).
    bool wait_until(const std::function<bool(const CountingPeer&)>& done, int ms = 60000) const;

private:
    void serve(int conn);
    void relay(int conn, const std::string& request);
    // Sends `answer` drawn out; false when the client hung up first.
    bool draw_out(int conn, const Answer& answer);

    std::string path_;
    Script answer_;
    int upstream_port_;
    std::atomic<int> arrivals_{0};
    WatchedCounts counts_;
    int hang_ups_ = 0;
    int give_ups_ = 0;
    int drawn_bytes_ = 0;
    LoopbackConnections connections_;  // last: its threads end before the members they use
};

// A proxy on 127.0.0.1 as a client finds it in its environment (https_proxy,
// http_proxy). A tunnel request (CONNECT) is answered with `connect_reply`;
// the first bytes then sent through the tunnel are answered with `inside`
// (a peer that breaks the TLS handshake), and the connection is closed; with
// no reply it is closed unanswered. With a `tunnel_port` the tunnel request
// is answered 200 instead and the tunnel's bytes relayed to and from that
// port on 127.0.0.1 (whatever host the client named). A plain
// request (plain http through the proxy) is read whole, counted, and its
// connection closed unanswered: a proxy that forwarded it and then failed.
class TestProxy {
public:
    explicit TestProxy(std::string connect_reply, std::string inside = {}, int tunnel_port = 0);

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }
    int port() const { return connections_.port(); }
    int tunnel_requests() const { return tunnels_.load(); }
    int plain_requests() const { return plain_.load(); }

private:
    void serve(int conn);

    std::string connect_reply_;
    std::string inside_;
    int tunnel_port_;
    std::atomic<int> tunnels_{0};
    std::atomic<int> plain_{0};
    LoopbackConnections connections_;  // last: its threads end before the members they use
};

// For its scope, every request of this process to a host that is not loopback
// goes through `proxy` (https_proxy and http_proxy set, no no_proxy list),
// as a desktop proxy tool arranges; the environment is restored after.
class ScopedProxyEnvironment : public ScopedEnvironment {
public:
    explicit ScopedProxyEnvironment(const std::string& proxy);
};

}  // namespace vantoro::testing
