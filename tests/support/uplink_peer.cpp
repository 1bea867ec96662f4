#include "tests/support/uplink_peer.h"

#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace vantoro::testing {

namespace {

using Clock = std::chrono::steady_clock;

// How often a paced body is read.
constexpr std::chrono::milliseconds SLICE{50};

}  // namespace

UplinkPeer::UplinkPeer(std::uint64_t bytes_per_second, std::string reply, std::chrono::milliseconds hold)
    : pace_(bytes_per_second),
      reply_(std::move(reply)),
      hold_(hold),
      connections_([this](int conn) { serve(conn); }) {}

int UplinkPeer::heads() const { return counts_.read(heads_); }

int UplinkPeer::whole_requests() const { return counts_.read(whole_); }

int UplinkPeer::hang_ups() const { return counts_.read(hang_ups_); }

bool UplinkPeer::wait_until(const std::function<bool(const UplinkPeer&)>& done, int ms) const {
    return counts_.wait_until([&] { return done(*this); }, ms);
}

void UplinkPeer::serve(int conn) {
    // A small window: the client's bytes leave only as fast as they are read here.
    const int small = 64 * 1024;
    ::setsockopt(conn, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(conn, &byte, 1, 0) <= 0) {
            ::shutdown(conn, SHUT_RDWR);
            return;
        }
        head.push_back(byte);
    }
    counts_.note([this] { ++heads_; });
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::uint64_t left = 0;
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        left = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    const Clock::time_point until = Clock::now() + hold_;
    const std::uint64_t per_slice = std::max<std::uint64_t>(1, pace_ * SLICE.count() / 1000);
    std::string buf(64 * 1024, '\0');
    while (left > 0) {
        if (Clock::now() >= until) break;
        if (pace_ == 0) {
            // Nothing is read: only the client's hang-up is watched for.
            pollfd fd{conn, POLLRDHUP, 0};
            if (::poll(&fd, 1, static_cast<int>(SLICE.count())) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                counts_.note([this] { ++hang_ups_; });
                break;
            }
            continue;
        }
        const Clock::time_point next = Clock::now() + SLICE;
        std::uint64_t slice = std::min(left, per_slice);
        bool closed = false;
        while (slice > 0) {
            const ssize_t got = ::recv(conn, buf.data(), std::min<std::uint64_t>(slice, buf.size()), 0);
            if (got <= 0) {
                closed = true;
                break;
            }
            slice -= static_cast<std::uint64_t>(got);
            left -= static_cast<std::uint64_t>(got);
        }
        if (closed) {
            counts_.note([this] { ++hang_ups_; });
            break;
        }
        std::this_thread::sleep_until(next);
    }
    if (left == 0) {
        counts_.note([this] { ++whole_; });
        (void)::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::shutdown(conn, SHUT_RDWR);
}

}  // namespace vantoro::testing
