#include "tests/support/stalled_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vantoro::testing {

FullBacklogListener::FullBacklogListener() {
    fd_ = loopback_listener(0, port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // Connections that fill the queue (its length is the backlog plus one); the ones
    // beyond it are dropped unanswered, as the client's will be.
    for (int& filler : fillers_) {
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
}

FullBacklogListener::~FullBacklogListener() {
    for (int filler : fillers_)
        if (filler >= 0) ::close(filler);
    ::close(fd_);
}

SilentPeer::SilentPeer() : connections_([this](int conn) { serve(conn); }) {}

void SilentPeer::serve(int conn) {
    char buf[4096];
    bool first = true;
    for (;;) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) return;  // the client closed, or the peer ends
        if (first) {
            first = false;
            const std::string head(buf, static_cast<std::size_t>(n));
            const bool http = head.rfind("GET ", 0) == 0 || head.rfind("POST ", 0) == 0 || head.rfind("PUT ", 0) == 0;
            if (http) ++http_requests_;
            ++heard_;
        }
    }
}

}  // namespace vantoro::testing
