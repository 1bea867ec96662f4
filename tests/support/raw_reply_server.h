// A raw TCP peer on 127.0.0.1 for replies no HTTP library would send: it
// answers its first connection with fixed bytes, whatever was asked, so a
// test can serve malformed framing, odd header forms or a reply with no end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vantoro::testing {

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

}  // namespace vantoro::testing
