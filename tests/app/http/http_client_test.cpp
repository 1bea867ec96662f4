#include "app/http/http_client.h"
#include "app/redaction.h"
#include "app/text.h"

#include "tests/support/raw_reply_server.h"
#include "tests/support/resident_size.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <sstream>
#include <thread>

namespace vantoro::http {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::RawReplyServer;
using testing::StubReply;
using testing::StubServer;
using testing::TempDir;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

Ms elapsed_since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<Ms>(SteadyClock::now() - start);
}

// A listening socket on 127.0.0.1 that never reads: the kernel accepts the
// connection and its small receive buffer fills up.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<HttpClient> client = make_curl_client();
    StubServer stub;
};

// A reply whose texts are not UTF-8 (a GBK error text, stray bytes): every
// text read from it is valid UTF-8, member names included, and so is the body
// an error status keeps.
TEST(HttpReplyText, TextsOfAReplyAreValidUtf8WhateverTheServiceSent) {
    Response reply;
    reply.status = 200;
    // {"结果": "显存不足", "\xFF": ["x\xFF", {"msg": "排队中"}], "n": 1}, the Chinese in GBK.
    reply.body = "{\"\xBD\xE1\xB9\xFB\": \"\xCF\xD4\xB4\xE6\xB2\xBB\xD7\xE3\", "
                 "\"\xFF\": [\"x\xFF\", {\"msg\": \"\xC5\xC5\xB6\xD3\xD6\xD0\"}], \"n\": 1}";
    const Json expected = Json::parse(R"({"结果": "显存不足", "\uFFFD": ["x\uFFFD", {"msg": "排队中"}], "n": 1})");
    EXPECT_EQ(reply.json(), expected);

    // An error status keeps its body as text: "任务不存在" in GBK.
    reply.status = 404;
    reply.body = "{\"error\": \"\xC8\xCE\xCE\xF1\xB2\xBB\xB4\xE6\xD4\xDA\"}";
    try {
        reply.raise_for_status();
        ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& e) {
        EXPECT_TRUE(text::is_valid_utf8(e.body));
        EXPECT_EQ(e.body, R"({"error": "任务不存在"})");
    }
}

TEST_F(HttpClientTest, GetSendsEncodedQueryAndReturnsReplyOfAnyStatus) {
    stub.queue("/items", StubReply::text("missing", 404));
    Request req;
    req.url = stub.url("/items");
    req.query = {{"name", "第1集 & more"}, {"page", "2"}};
    Response res = client->send(req);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "missing");
    EXPECT_EQ(res.header("content-type").value_or(""), "text/plain; charset=utf-8");

    auto seen = stub.requests("/items");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "name=%E7%AC%AC1%E9%9B%86%20%26%20more&page=2");
    EXPECT_EQ(seen[0].param("name").value_or(""), "第1集 & more");

    try {
        res.raise_for_status();
        FAIL() << "404 must raise";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.body, "missing");
        EXPECT_STREQ(e.what(), ("服务返回 HTTP 404：" + stub.url("/items")).c_str());
    }
}

TEST_F(HttpClientTest, PostJsonSendsOneLineBodyWithHeadersAndNoQueryOrKeyInErrors) {
    StubReply reply = StubReply::json({{"ok", true}}, 201);
    reply.headers = {{"X-Request-Id", "abc"}};
    stub.queue("/v1/jobs", reply);
    Request req;
    req.method = "POST";
    req.url = stub.url("/v1/jobs");
    req.headers = {{"Authorization", "Bearer sk-test"}, {"X-Trace", "1"}};
    req.json = Json{{"b", 1}, {"a", "镜头"}};
    Response res = client->send(req);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.json()["ok"], true);
    EXPECT_EQ(res.header("x-request-id").value_or(""), "abc");

    auto seen = stub.requests("/v1/jobs");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"b\": 1, \"a\": \"镜头\"}");
    EXPECT_EQ(seen[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(seen[0].header("Authorization").value_or(""), "Bearer sk-test");
    EXPECT_EQ(seen[0].header("X-Trace").value_or(""), "1");
    EXPECT_FALSE(seen[0].header("Expect").has_value());
}

TEST_F(HttpClientTest, OtherMethodsAndRawBodies) {
    stub.queue("/r", StubReply::text("gone", 200));
    stub.queue("/r", StubReply::text("put", 200));
    Request del;
    del.method = "DELETE";
    del.url = stub.url("/r");
    EXPECT_EQ(client->send(del).body, "gone");
    Request put;
    put.method = "PUT";
    put.url = stub.url("/r");
    put.body = "raw text";
    put.headers = {{"Content-Type", "text/plain"}};
    EXPECT_EQ(client->send(put).body, "put");
    auto seen = stub.requests("/r");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "raw text");
}

TEST_F(HttpClientTest, UnsafeRequestsAreRefusedBeforeSending) {
    Request keyed;
    keyed.method = "POST";
    keyed.url = "http://10.0.0.7:8000/v1/chat/completions";
    keyed.headers = {{"Authorization", "Bearer sk-leak"}};
    keyed.json = Json{{"secret_prompt", "body text"}};
    try {
        client->send(keyed);
        FAIL() << "keyed plain http must be refused";
    } catch (const HttpUnsafeRequest& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("https"), std::string::npos);
        EXPECT_EQ(msg.find("sk-leak"), std::string::npos);
        EXPECT_EQ(msg.find("body text"), std::string::npos);
    }

    Request in_body;
    in_body.method = "POST";
    in_body.url = "http://10.0.0.7:8000/task/create";
    in_body.json = Json{{"apiKey", "rh-secret"}};
    in_body.carries_key = true;
    EXPECT_THROW(client->send(in_body), HttpUnsafeRequest);

    Request injected;
    injected.url = stub.url("/x");
    injected.headers = {{"Authorization", "Bearer sk\r\nX-Evil: 1"}};
    try {
        client->send(injected);
        FAIL() << "a header with a line break must be refused";
    } catch (const HttpUnsafeRequest& e) {
        EXPECT_EQ(std::string(e.what()).find("sk"), std::string::npos);
    }

    Request ftp;
    ftp.url = "ftp://127.0.0.1/x";
    EXPECT_THROW(client->send(ftp), HttpUnsafeRequest);
    EXPECT_EQ(stub.request_count(), 0u);

    // A keyed request to the loopback stub over plain http is allowed.
    stub.queue("/ok", StubReply::text("fine"));
    Request local = keyed;
    local.url = stub.url("/ok");
    EXPECT_EQ(client->send(local).body, "fine");
}

TEST_F(HttpClientTest, FailuresHaveDistinctTypes) {
    Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1?key=sk-q";
    try {
        client->send(refused);
        FAIL();
    } catch (const HttpNotConnected& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("无法连接到服务"), std::string::npos);
        EXPECT_EQ(msg.find("sk-q"), std::string::npos);
    }

    stub.queue("/drop", StubReply::dropped());
    Request dropped;
    dropped.url = stub.url("/drop");
    try {
        client->send(dropped);
        FAIL();
    } catch (const HttpCancelled&) {
        FAIL() << "a dropped connection is not a cancel";
    } catch (const HttpTransportError& e) {
        EXPECT_NE(std::string(e.what()).find("网络传输失败"), std::string::npos);
    }
}

TEST_F(HttpClientTest, AReplyThatIsNotHttpHasItsOwnError) {
    // Another protocol, a bare page without a status line, a status line that is not one.
    for (const char* reply : {"SSH-2.0-OpenSSH_9.2p1\r\n", "<html><body>gateway</body></html>\n",
                              "HTTP/1.1 abc\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        RawReplyServer peer(reply);
        Request req;
        req.method = "POST";
        req.url = peer.url();
        req.headers = {{"Authorization", "Bearer sk-r"}};
        req.body = "{}";
        try {
            client->send(req);
            FAIL();
        } catch (const HttpNotHttpReply& e) {
            EXPECT_NE(std::string(e.what()).find("服务返回的不是 HTTP 响应"), std::string::npos) << e.what();
        }
    }
}

TEST_F(HttpClientTest, ReadTimeoutCountsSilenceNotTotalTime) {
    StubReply slow = StubReply::text("late");
    slow.delay = 3s;
    stub.queue("/slow", slow);
    Request req;
    req.url = stub.url("/slow");
    req.timeouts = Timeouts::uniform(300ms);
    auto start = SteadyClock::now();
    try {
        client->send(req);
        FAIL();
    } catch (const HttpReadTimeout& e) {
        EXPECT_NE(std::string(e.what()).find("0.3 秒内没有收到数据"), std::string::npos) << e.what();
    }
    EXPECT_LT(elapsed_since(start), 2s);

    // A body that keeps trickling in within the limit is not cut off, even
    // though the whole exchange takes longer than the limit.
    StubReply trickle;
    for (int i = 0; i < 6; ++i) trickle.chunks.emplace_back(150ms, "ab");
    stub.queue("/trickle", trickle);
    Request t;
    t.url = stub.url("/trickle");
    t.timeouts = Timeouts::uniform(500ms);
    EXPECT_EQ(client->send(t).body, "abababababab");

    // A stall in the middle of the body is a read time-out.
    StubReply stall;
    stall.chunks = {{0ms, "first"}, {3s, "never"}};
    stub.queue("/stall", stall);
    Request s;
    s.url = stub.url("/stall");
    s.timeouts = Timeouts::uniform(300ms);
    EXPECT_THROW(client->send(s), HttpReadTimeout);
}

TEST_F(HttpClientTest, WriteTimeoutWhenThePeerStopsReading) {
    SilentListener silent;
    Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/upload";
    req.body.assign(64u << 20, 'x');
    req.timeouts = Timeouts::uniform(400ms);
    try {
        client->send(req);
        FAIL();
    } catch (const HttpWriteTimeout& e) {
        EXPECT_NE(std::string(e.what()).find("发送请求超时"), std::string::npos);
    }
}

TEST_F(HttpClientTest, TotalLimitBoundsTheWholeExchange) {
    StubReply trickle;
    for (int i = 0; i < 20; ++i) trickle.chunks.emplace_back(100ms, "x");
    stub.queue("/trickle", trickle);
    Request req;
    req.url = stub.url("/trickle");
    req.timeouts = Timeouts::uniform(1s);
    req.timeouts.total = 500ms;
    EXPECT_THROW(client->send(req), HttpReadTimeout);
}

TEST_F(HttpClientTest, CancelFromAnotherThreadFreesTheCallerPromptly) {
    StubReply slow = StubReply::text("late");
    slow.delay = 10s;
    stub.queue("/slow", slow);
    auto handle = std::make_shared<CancelHandle>();
    Request req;
    req.url = stub.url("/slow");
    req.cancel = handle;
    req.timeouts = Timeouts::uniform(30s);

    auto result = std::async(std::launch::async, [&] {
        try {
            client->send(req);
            return std::string("returned");
        } catch (const HttpCancelled& e) {
            return std::string(e.what());
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
    });
    ASSERT_TRUE(stub.wait_for_requests(1));
    std::this_thread::sleep_for(100ms);
    auto cancelled_at = SteadyClock::now();
    handle->cancel();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    auto freed_after = elapsed_since(cancelled_at);
    EXPECT_EQ(result.get(), "请求已取消：" + stub.url("/slow"));
    EXPECT_LT(freed_after, 200ms);

    // A cancelled handle refuses the next request before it is sent.
    Request again;
    again.url = stub.url("/slow");
    again.cancel = handle;
    EXPECT_THROW(client->send(again), HttpCancelled);
    EXPECT_EQ(stub.request_count(), 1u);
}

TEST_F(HttpClientTest, MultipartSendsFieldsAndFiles) {
    TempDir dir;
    auto image = dir.write("参考图.png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    stub.queue("/upload", StubReply::json({{"name", "ok"}}));
    Request req;
    req.method = "POST";
    req.url = stub.url("/upload");
    req.form = {FormPart::field("type", "input"), FormPart::field("overwrite", "true"),
                FormPart::file_part("image", image, "image/png")};
    Response res = client->send(req);
    EXPECT_EQ(res.status, 200);
    auto seen = stub.requests("/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].header("Content-Type").value_or("").find("multipart/form-data"), std::string::npos);
    ASSERT_NE(seen[0].part("type"), nullptr);
    EXPECT_EQ(seen[0].part("type")->content, "input");
    EXPECT_EQ(seen[0].part("overwrite")->content, "true");
    const auto* file = seen[0].part("image");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "参考图.png");
    EXPECT_EQ(file->content_type, "image/png");
    EXPECT_EQ(file->content, std::string("\x89PNG\r\n\x1a\n\0\x01", 10));

    Request missing = req;
    missing.form = {FormPart::file_part("image", dir / "absent.png")};
    EXPECT_THROW(client->send(missing), HttpTransportError);
}

class DownloadTest : public HttpClientTest {
protected:
    TempDir dir;
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DownloadTest, StreamsToATemporarySiblingThenRenames) {
    std::string content(300000, 'v');
    StubReply reply = StubReply::text("", 200, "video/mp4");
    reply.chunks = {{0ms, content.substr(0, 100000)}, {600ms, content.substr(100000)}};
    stub.queue("/clip.mp4", reply);
    DownloadRequest req;
    req.url = stub.url("/clip.mp4");
    auto target = dir / "E01_C01.mp4";
    auto pending = std::async(std::launch::async, [&] { return client->download(req, target, 1000); });

    // While the body is on its way only the temporary sibling exists.
    ASSERT_TRUE(stub.wait_for_requests(1));
    std::this_thread::sleep_for(250ms);
    auto during = folder_entries();
    ASSERT_EQ(during.size(), 1u);
    static const text::Regex temp_name(R"(\.E01_C01\.mp4-[a-z0-9]{8}\.part)");
    EXPECT_TRUE(temp_name.fullmatch(during[0])) << during[0];

    DownloadResult res = pending.get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.bytes, content.size());
    EXPECT_EQ(testing::read_file(target), content);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"E01_C01.mp4"});
    auto seen = stub.requests("/clip.mp4");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
}

TEST_F(DownloadTest, FailuresLeaveTheTargetUntouchedAndNoTemporaryFile) {
    auto target = dir.write("E01_C01.mp4", "old clip");

    stub.queue("/small", StubReply::text("tiny", 200, "video/mp4"));
    DownloadRequest small;
    small.url = stub.url("/small");
    try {
        client->download(small, target, 1024);
        FAIL();
    } catch (const HttpTransportError& e) {
        EXPECT_NE(std::string(e.what()).find("只收到 4 字节，至少应有 1024 字节"), std::string::npos) << e.what();
    }

    stub.queue("/missing", StubReply::json({{"error", "not found"}}, 404));
    DownloadRequest missing;
    missing.url = stub.url("/missing");
    try {
        client->download(missing, target, 1);
        FAIL();
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.body, "{\"error\": \"not found\"}");
    }

    stub.queue("/drop", StubReply::dropped());
    DownloadRequest dropped;
    dropped.url = stub.url("/drop");
    EXPECT_THROW(client->download(dropped, target, 1), HttpTransportError);

    StubReply stall;
    stall.chunks = {{0ms, std::string(5000, 'a')}, {3s, "b"}};
    stub.queue("/stall", stall);
    DownloadRequest stalled;
    stalled.url = stub.url("/stall");
    stalled.timeouts = Timeouts::uniform(300ms);
    EXPECT_THROW(client->download(stalled, target, 1), HttpReadTimeout);

    EXPECT_EQ(testing::read_file(target), "old clip");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"E01_C01.mp4"});
}

// A process killed mid-download leaves its temporary sibling; the sweep takes
// old ones of exactly that name form, wherever downloads land in a project.
TEST_F(DownloadTest, StaleTemporariesOfCutOffDownloadsAreSweptByTheirNameOnly) {
    StubReply slow = StubReply::text("", 200, "video/mp4");
    slow.chunks = {{0ms, std::string(5000, 'a')}, {800ms, "b"}};
    stub.queue("/slow.mp4", slow);
    DownloadRequest req;
    req.url = stub.url("/slow.mp4");
    auto pending = std::async(std::launch::async, [&] { return client->download(req, dir / "E01_C09.mp4", 1); });
    ASSERT_TRUE(stub.wait_for_requests(1));
    std::this_thread::sleep_for(250ms);
    const auto during = folder_entries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(is_download_temporary_name(during[0])) << during[0];
    EXPECT_TRUE(remove_stale_downloads(dir.path(), std::chrono::minutes(10)).empty()) << "a live download is young";
    pending.get();
    std::filesystem::remove(dir / "E01_C09.mp4");

    struct Case {
        std::string path;
        int age_minutes;
        bool removed;
    } cases[] = {
        {"06_video_clips/.episode_001_E01_C01.mp4-a1b2c3d4.part", 11, true},
        {"04_asset_images/.location_l1.png-zzzzzzzz.part", 60, true},
        {"06_video_clips/..E01_C02.part-a1b2c3d4e5.mp4-00000000.part", 60, true},  // into a render's partial
        {".x-01234567.part", 600, true},
        {"06_video_clips/.E01_C03.mp4-a1b2c3d4.part", 9, false},  // may be a live download
        {"06_video_clips/E01_C03.mp4-a1b2c3d4.part", 60, false},  // not hidden
        {".E01_C03.mp4-a1b2c3d.part", 60, false},                 // seven characters
        {".E01_C03.mp4-a1b2c3d4e.part", 60, false},               // nine
        {".E01_C03.mp4-A1B2C3D4.part", 60, false},                // upper case
        {".E01_C03.mp4-a1b2_3d4.part", 60, false},                // the atomic writer's alphabet
        {".E01_C03.mp4-a1b2c3d4.tmp", 60, false},                 // the atomic writer's
        {".E01_C03.part-a1b2c3d4e5.mp4", 60, false},              // a render's partial
        {".-a1b2c3d4.part", 60, false},                           // no name before the suffix
        {"E01_C03.mp4.part", 60, false},
    };
    for (const Case& c : cases) {
        const auto p = dir / c.path;
        std::filesystem::create_directories(p.parent_path());
        testing::write_file(p, "partial");
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() -
                                                std::chrono::minutes(c.age_minutes));
    }
    // A folder and a link of that name form are left alone.
    std::filesystem::create_directories(dir / ".folder-abcdefgh.part");
    std::filesystem::create_symlink(dir / "E01_C03.mp4.part", dir / ".link-abcdefgh.part");
    for (const auto& p : {dir / ".folder-abcdefgh.part", dir / ".link-abcdefgh.part"}) {
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }

    remove_stale_downloads(dir.path(), std::chrono::minutes(10));
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.path), !c.removed) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".folder-abcdefgh.part"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".link-abcdefgh.part"));
    EXPECT_TRUE(remove_stale_downloads(dir / "missing", std::chrono::minutes(10)).empty());
}

TEST_F(DownloadTest, RedirectsStayOnHttpAndHttps) {
    StubReply to_file = StubReply::text("", 302);
    to_file.headers = {{"Location", stub.url("/real.png")}};
    stub.queue("/go", to_file);
    stub.queue("/real.png", StubReply::text("PNGDATA", 200, "image/png"));
    DownloadRequest req;
    req.url = stub.url("/go");
    client->download(req, dir / "a.png", 1);
    EXPECT_EQ(testing::read_file(dir / "a.png"), "PNGDATA");

    StubReply to_file_scheme = StubReply::text("", 302);
    to_file_scheme.headers = {{"Location", "file:///etc/passwd"}};
    stub.queue("/evil", to_file_scheme);
    DownloadRequest evil;
    evil.url = stub.url("/evil");
    EXPECT_THROW(client->download(evil, dir / "b.png", 1), HttpTransportError);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));

    for (std::string host : {"127.0.0.1:" + std::to_string(stub.port()), std::string("203.0.113.9")}) {
        DownloadRequest with_user;
        with_user.url = "http://user:s3cret@" + host + "/real.png";
        try {
            client->download(with_user, dir / "d.png", 1);
            ADD_FAILURE() << host;
        } catch (const HttpUnsafeRequest& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find("下载地址不能带用户名或密码"), std::string::npos) << msg;
            EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
        }
    }
    EXPECT_EQ(stub.requests("/real.png").size(), 1u);

    DownloadRequest bad_scheme;
    bad_scheme.url = "file:///etc/passwd";
    EXPECT_THROW(client->download(bad_scheme, dir / "c.png", 1), HttpUnsafeRequest);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    StubReply moved = StubReply::text("", 302);
    moved.headers = {{"Location", stub.url("/new")}};
    stub.set_fallback("/old", moved);
    stub.set_fallback("/new", StubReply::text("here"));

    Request plain;
    plain.url = stub.url("/old");
    EXPECT_EQ(client->send(plain).status, 302);
    plain.follow_redirects = true;
    EXPECT_EQ(client->send(plain).body, "here");
    EXPECT_EQ(stub.requests("/new").size(), 1u);
}

// Redirects of a request that holds a key, by where the key sits: it follows
// one within its own scheme, host and port, and stops before anything reaches
// another origin. A request without a key goes wherever it is sent.
TEST_F(HttpClientTest, AKeyedRequestNeverFollowsARedirectToAnotherOrigin) {
    redaction::forget_keys_for_tests();
    redaction::remember_key("remembered-key-7788");
    StubServer other;
    other.set_fallback("/new", StubReply::text("elsewhere"));
    stub.set_fallback("/new", StubReply::text("here"));

    struct Case {
        const char* name;
        int status;
        bool same_origin;
        Headers headers;
        std::string body;
        bool carries_key;
        bool followed;
    } cases[] = {
        {"X-Api-Key, 302", 302, false, {{"X-Api-Key", "xk-secret-1"}}, "", false, false},
        {"Api-Key, 307", 307, false, {{"Api-Key", "ak-secret-2"}}, R"({"a":1})", false, false},
        {"key in the body, 307", 307, false, {}, R"({"apikey":"rh-secret-3"})", true, false},
        {"remembered key in the body, 307", 307, false, {}, R"({"x":"remembered-key-7788"})", false, false},
        {"remembered key in a header, 302", 302, false, {{"X-Trace", "remembered-key-7788"}}, "", false, false},
        {"no key, 307", 307, false, {{"X-Trace", "t-1"}}, R"({"a":1})", false, true},
        {"X-Api-Key, same origin, 307", 307, true, {{"X-Api-Key", "xk-secret-1"}}, R"({"a":1})", false, true},
        {"Authorization, same origin, 302", 302, true, {{"Authorization", "Bearer sk-r"}}, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.same_origin ? stub.url("/new") : other.url("/new");
        StubReply moved = StubReply::text("", c.status);
        moved.headers = {{"Location", target}};
        stub.queue("/old", moved);
        const std::size_t here_before = stub.requests("/new").size();
        const std::size_t other_before = other.requests().size();

        Request req;
        req.method = c.body.empty() ? "GET" : "POST";
        req.url = stub.url("/old");
        req.headers = c.headers;
        req.body = c.body;
        req.carries_key = c.carries_key;
        req.follow_redirects = true;
        if (c.followed) {
            EXPECT_EQ(client->send(req).body, c.same_origin ? "here" : "elsewhere");
            auto& server = c.same_origin ? stub : other;
            auto seen = server.requests("/new");
            ASSERT_FALSE(seen.empty());
            if (c.status == 307) {
                EXPECT_EQ(seen.back().body, c.body);
            }
        } else {
            try {
                client->send(req);
                ADD_FAILURE() << "followed to " << target;
            } catch (const HttpTransportError& e) {
                const std::string msg = e.what();
                EXPECT_NE(msg.find("不会跟随重定向到其他地址"), std::string::npos) << msg;
                EXPECT_NE(msg.find(describe_url(target)), std::string::npos) << msg;
                EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
            }
            EXPECT_EQ(other.requests().size(), other_before) << "nothing reaches the other origin";
            EXPECT_EQ(stub.requests("/new").size(), here_before);
        }
    }
    redaction::forget_keys_for_tests();
}

// Replies that never end or that inflate: `send` and `download` stop at their
// byte limit with the partial file removed (the framing's own bytes count), and
// a body is kept as it came, whatever coding its Transfer-Encoding names (only
// the chunked framing goes).
TEST_F(DownloadTest, HostileRepliesAreBoundedAndKeptAsTheyCame) {
    // {"ok": true} 1000 times, gzip: 76 bytes that would inflate to 12000.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc6\x31\x0d\x00\x20\x0c\x00\x30\x2b\x64\x32\xf0\xc3\xc5\x41"
        "\x42\xc6\xb5\xe0\x1d\x19\x3c\xed\xd5\x8a\x35\xa3\xb7\xdc\x67\xdc\x72\x77\x77\x77\x77\x77\x77\x77\x77\x77"
        "\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\xff\xf4\x07\xb0\xc1\x08\xe5\xe0\x2e\x00\x00",
        76);
    auto chunk = [](const std::string& data, const std::string& extension = "") {
        std::ostringstream out;
        out << std::hex << data.size() << extension << "\r\n" << data << "\r\n";
        return out.str();
    };
    const std::string piece(64 * 1024, 'x');
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string unsized_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    const std::uint64_t one_mb = std::uint64_t{1} << 20;
    const std::uint64_t keep_default = 0;

    struct Case {
        const char* name;
        bool download;
        std::string reply;
        std::string repeat;  // sent again and again after `reply`
        std::uint64_t max_bytes;  // keep_default: the request's default limit
        std::string too_large;    // the message when the limit ends it, else empty
        std::string kept;         // else the body or file kept
    } cases[] = {
        {"send, endless chunked", false, chunked_head, chunk(piece), one_mb, "服务的回复超过 1 MB 上限，已中止", ""},
        {"send, endless unsized", false, unsized_head, piece, one_mb, "服务的回复超过 1 MB 上限，已中止", ""},
        {"send, endless, default limit", false, chunked_head, chunk(piece), keep_default, "服务的回复超过 64 MB 上限", ""},
        {"send, announced too long", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", piece, one_mb, "服务的回复超过 1 MB 上限", ""},
        {"download, endless", true, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk(piece), one_mb, "下载的文件超过 1 MB 上限，已中止并删除未完成的文件", ""},
        {"send, endless chunk extension", false, chunked_head + "1;", piece, one_mb, "服务的回复超过 1 MB 上限，已中止",
         ""},
        {"download, endless chunk extension", true,
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n1;", piece, one_mb,
         "下载的文件超过 1 MB 上限，已中止并删除未完成的文件", ""},
        {"send, endless trailers", false, chunked_head + chunk("abc") + "0\r\n", "X-Trailer: t\r\n", one_mb,
         "服务的回复超过 1 MB 上限，已中止", ""},
        {"download, announced beyond the default limit", true,
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 10737418240\r\n\r\n", piece, keep_default,
         "下载的文件超过 4 GB 上限", ""},
        {"send, gzip in Transfer-Encoding", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" +
             chunk(gzipped.substr(0, 10), ";n=1") + chunk(gzipped.substr(10)) + "0\r\n\r\n",
         "", one_mb, "", gzipped},
        {"download, gzip in Transfer-Encoding", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" + chunk(gzipped) +
             "0\r\nX-Trailer: t\r\n\r\n",
         "", keep_default, "", gzipped},
        {"send, gzip in Content-Encoding", false,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 76\r\n\r\n" + gzipped, "", keep_default, "",
         gzipped},
        {"send, chunked within the limit", false, chunked_head + chunk("abc") + chunk("defgh", " ; x=\"y\"") + "0\r\n\r\n",
         "", 256, "", "abcdefgh"},
    };
    const auto target = dir.write("E01_C01.mp4", "old clip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer peer(c.reply, c.repeat);
        const long resident_before = testing::resident_kb();
        try {
            std::string kept;
            if (c.download) {
                DownloadRequest req;
                req.url = peer.url("/clip.mp4");
                if (c.max_bytes != keep_default) req.max_bytes = c.max_bytes;
                client->download(req, target, 1);
                kept = testing::read_file(target);
                testing::write_file(target, "old clip");
            } else {
                Request req;
                req.url = peer.url();
                req.headers = {{"Authorization", "Bearer sk-hostile"}};
                if (c.max_bytes != keep_default) req.max_bytes = c.max_bytes;
                kept = client->send(req).body;
            }
            EXPECT_TRUE(c.too_large.empty()) << "no limit stopped it";
            EXPECT_EQ(kept, c.kept);
        } catch (const HttpReplyTooLarge& e) {
            EXPECT_NE(std::string(e.what()).find(c.too_large), std::string::npos) << e.what();
            EXPECT_FALSE(c.too_large.empty()) << e.what();
        }
        // Far below the gigabytes a reply without a limit reached (the default
        // limit of `send` reads 64 MB into memory).
        EXPECT_LT(testing::resident_kb() - resident_before, 400 * 1024);
        EXPECT_EQ(testing::read_file(target), "old clip");
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"E01_C01.mp4"}) << "the partial file is removed";
    }
}

}  // namespace
}  // namespace vantoro::http
