// Replies whose framing a reader of its own could take differently from
// libcurl, served raw: the body is always the one libcurl frames (what the
// curl tool prints without --compressed), and no compression named in
// Content-Encoding or Transfer-Encoding is undone.
#include "app/http/http_client.h"

#include "tests/support/raw_reply_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantoro::http {
namespace {

TEST(HttpFraming, TheBodyIsTheOneLibcurlFramesAndNoCodingIsUndone) {
    using testing::RawReplyServer;
    // {"ok": true}, gzip.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcf\x56\xb2\x52\x28\x29\x2a\x4d\xad\x05\x00\xc6\x19\xab"
        "\x17\x0c\x00\x00\x00",
        32);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const std::string framed_text = "b\r\nhello world\r\n0\r\n\r\n";
    const std::string framed_gzip = "20\r\n" + gzipped + "\r\n0\r\n\r\n";

    struct Case {
        const char* name;
        std::string reply;
        bool keep_open;  // the server keeps the connection for another request
        std::string body;
    } cases[] = {
        {"a blank before the colon, with a Content-Length",
         head + "Transfer-Encoding : chunked\r\nContent-Length: 11\r\n\r\nhello world", true, "hello world"},
        {"chunked followed by a vertical tab", head + "Transfer-Encoding: chunked\x0b\r\n\r\n" + framed_text, true,
         "hello world"},
        {"a folded Transfer-Encoding line, with a Content-Length",
         head + "X-Note: a\r\n Transfer-Encoding: chunked\r\nContent-Length: 11\r\n\r\nhello world", true,
         "hello world"},
        {"gzip, chunked on a kept-alive connection", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + framed_gzip,
         true, gzipped},
        {"gzip alone in Transfer-Encoding", head + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipped,
         false, gzipped},
        {"gzip in Content-Encoding", head + "Content-Encoding: gzip\r\nContent-Length: 32\r\n\r\n" + gzipped, true,
         gzipped},
        {"gzip in Content-Encoding, chunked",
         head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + framed_gzip, true, gzipped},
    };
    auto client = make_curl_client();
    testing::TempDir dir;
    // A reader that waits for an end libcurl already saw fails fast instead of hanging.
    const Timeouts short_wait = Timeouts::uniform(std::chrono::seconds(5));
    for (const Case& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (download ? ", download" : ", send"));
            auto peer = c.keep_open ? std::make_unique<RawReplyServer>(RawReplyServer::KeepOpen{}, c.reply)
                                    : std::make_unique<RawReplyServer>(c.reply);
            try {
                if (download) {
                    DownloadRequest req;
                    req.url = peer->url("/reply.bin");
                    req.timeouts = short_wait;
                    client->download(req, dir / "reply.bin", 1);
                    EXPECT_EQ(testing::read_file(dir / "reply.bin"), c.body);
                } else {
                    Request req;
                    req.url = peer->url();
                    req.timeouts = short_wait;
                    const Response res = client->send(req);
                    EXPECT_EQ(res.status, 200);
                    EXPECT_EQ(res.body, c.body);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace vantoro::http
