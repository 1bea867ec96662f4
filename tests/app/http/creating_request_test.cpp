// A request that creates a paid task reaches the wire at most once per call,
// whatever the peer does with it; and a failure after any byte of a request
// went out is never "not connected" and names the address that failed.
#include "app/http/http_client.h"

#include "tests/support/raw_reply_server.h"
#include "tests/support/stub_server.h"

#include <gtest/gtest.h>

#include <string>

namespace vantoro::http {
namespace {

using testing::closed_port;
using testing::CountingPeer;
using testing::RawReplyServer;
using testing::StubReply;
using testing::StubServer;
using Answer = CountingPeer::Answer;

constexpr const char* CREATE = "/v1/tasks";

std::string redirect(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + CREATE + "\r\nContent-Length: 0\r\n\r\n";
}

// The peer answers the creating POST, or takes it and closes unanswered; a
// redirected request taken on the same connection is closed unanswered (the
// peer still up, or gone). The request arrives once and the call ends with the
// redirect returned, or as sent but unanswered.
TEST(CreatingRequest, ReachesTheWireOnceWhateverThePeerDoes) {
    const struct Row {
        const char* name;
        Answer first;
        Answer then;
        int status;  // 0: HttpSentUnanswered
    } rows[] = {
        {"307, the redirected request taken, then closed", {redirect(307), true, false}, {}, 307},
        {"308, the redirected request taken, then closed", {redirect(308), true, false}, {}, 308},
        {"307, the redirected request taken, then the service gone", {redirect(307), true, false}, {"", false, true}, 307},
        {"taken, then closed unanswered", {}, {}, 0},
        {"taken, then the service gone", {"", false, true}, {}, 0},
    };
    auto client = make_curl_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingPeer peer(CREATE, [&row](int arrival) { return arrival == 1 ? row.first : row.then; });
        Request request;
        request.method = "POST";
        request.url = peer.base_url() + CREATE;
        request.headers = {{"Authorization", "Bearer sk-paid-1"}};
        request.json = Json{{"prompt", "P"}};
        request.follow_redirects = true;
        request.creates_task = true;
        if (row.status) {
            EXPECT_EQ(client->send(request).status, row.status);
        } else {
            try {
                client->send(request);
                ADD_FAILURE() << "no failure";
            } catch (const HttpNotConnected& e) {
                ADD_FAILURE() << "sent, yet not connected: " << e.what();
            } catch (const HttpSentUnanswered& e) {
                EXPECT_NE(std::string(e.what()).find(describe_url(request.url)), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(peer.arrivals(), 1);
    }
}

// A request redirected to an address that cannot be reached went out: sent but
// unanswered, named by the address that failed (a closed port, a TLS peer that
// fails its handshake). A reply head with a line that never ends says so.
TEST(CreatingRequest, AFailureAfterSendingNamesWhereItFailed) {
    auto client = make_curl_client();
    StubServer stub;
    RawReplyServer not_tls("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const std::string tls_address = "https://127.0.0.1:" + std::to_string(not_tls.port()) + "/tls";
    const std::string closed_address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
    for (const std::string& target : {closed_address, tls_address}) {
        SCOPED_TRACE(target);
        StubReply moved = StubReply::text("", 307);
        moved.headers = {{"Location", target}};
        stub.queue("/old", moved);
        Request request;
        request.method = "POST";
        request.url = stub.url("/old");
        request.body = "{}";
        request.follow_redirects = true;
        try {
            client->send(request);
            ADD_FAILURE() << "no failure";
        } catch (const HttpNotConnected& e) {
            ADD_FAILURE() << "sent, yet not connected: " << e.what();
        } catch (const HttpSentUnanswered& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("重定向到了 " + target), std::string::npos) << message;
            EXPECT_NE(message.find((target == tls_address ? "安全连接失败：" : "无法连接到服务：") + target),
                      std::string::npos)
                << message;
        }
    }

    RawReplyServer endless("HTTP/1.1 200 OK\r\nX-Note: ", std::string(4096, 'a'), std::uint64_t{4} << 20);
    Request request;
    request.url = endless.url();
    try {
        client->send(request);
        ADD_FAILURE() << "no failure";
    } catch (const HttpReplyTooLarge& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("服务回复的头部过长"), std::string::npos) << message;
        EXPECT_EQ(message.find("memory"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace vantoro::http
