// Peers on 127.0.0.1 that keep a connection from ever being made, for tests of a stop
// that comes while a client is still connecting: nothing of its request can have left.
#pragma once

#include "tests/support/raw_reply_server.h"

#include <atomic>
#include <string>

namespace vantoro::testing {

// A listening socket whose queue of connections is full and never taken: the
// kernel drops every further connection request (as a port behind a firewall
// that drops them), so a client's connect waits until it gives up.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[4] = {-1, -1, -1, -1};
};

// Accepts every connection and reads what comes, but never answers: a TLS
// handshake that never ends (its address given as https), or a proxy that takes
// a tunnel request (CONNECT) and never answers it.
class SilentPeer {
public:
    SilentPeer();
    int port() const { return connections_.port(); }
    std::string https_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
    std::string proxy_address() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Connections that sent at least one byte (a ClientHello, a CONNECT line).
    int heard() const { return heard_.load(); }
    // Connections whose first bytes were an HTTP request line other than CONNECT.
    int http_requests() const { return http_requests_.load(); }

private:
    void serve(int conn);
    std::atomic<int> heard_{0};
    std::atomic<int> http_requests_{0};
    LoopbackConnections connections_;  // last: its threads end before the members they use
};

}  // namespace vantoro::testing
