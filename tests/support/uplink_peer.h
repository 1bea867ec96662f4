// A peer on 127.0.0.1 behind a slow uplink: it takes a request's body at a set pace (or not at
// all past its head), through a small receive buffer, so that a large body leaves the client as
// slowly as over a poor connection; once the whole body arrived it sends its reply.
#pragma once

#include "tests/support/raw_reply_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantoro::testing {

class UplinkPeer {
public:
    // `bytes_per_second` 0: nothing of a body is read (the uplink stalls) until the client
    // closes the connection or `hold` passed.
    UplinkPeer(std::uint64_t bytes_per_second, std::string reply,
               std::chrono::milliseconds hold = std::chrono::seconds(60));

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }
    // Requests whose head arrived, and those whose whole body did.
    int heads() const;
    int whole_requests() const;
    // Connections the client closed before its body was all read (seen only while the body
    // is read: one the uplink stalls holds the client's close behind its unread bytes).
    int hang_ups() const;
    // Waits until `done` holds for the peer's counts (true), or `ms` have passed (false).
    bool wait_until(const std::function<bool(const UplinkPeer&)>& done, int ms = 60000) const;

private:
    void serve(int conn);

    std::uint64_t pace_;
    std::string reply_;
    std::chrono::milliseconds hold_;
    WatchedCounts counts_;
    int heads_ = 0;
    int whole_ = 0;
    int hang_ups_ = 0;
    LoopbackConnections connections_;  // last: its threads end before the members they use
};

}  // namespace vantoro::testing
