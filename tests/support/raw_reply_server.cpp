#include "tests/support/raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantoro::testing {

RawReplyServer::RawReplyServer(std::string reply, std::string repeat, std::uint64_t give_up_after) {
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
    if (int conn = conn_.load(); conn >= 0) ::shutdown(conn, SHUT_RDWR);
    thread_.join();
    if (int conn = conn_.load(); conn >= 0) ::close(conn);
    ::close(fd_);
}

std::string RawReplyServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawReplyServer::listen_on_loopback() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

void RawReplyServer::serve(std::string reply, std::string repeat, std::uint64_t give_up_after, bool keep_open) {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    conn_.store(conn);
    char buf[4096];
    (void)::recv(conn, buf, sizeof buf, 0);
    bool open = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    for (std::uint64_t sent = 0; open && !repeat.empty() && sent < give_up_after; sent += repeat.size()) {
        open = ::send(conn, repeat.data(), repeat.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(repeat.size());
    }
    // Kept open: whatever the client sends next is read until it closes (or
    // the destructor shuts the connection down).
    while (open && keep_open && ::recv(conn, buf, sizeof buf, 0) > 0) {
    }
    ::shutdown(conn, SHUT_RDWR);
}

}  // namespace vantoro::testing
