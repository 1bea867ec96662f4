#include "app/http/http_client.h"
#include "app/http/url.h"

#include <gtest/gtest.h>

namespace vantoro::http {
namespace {

TEST(HttpUrl, QueryIsPercentEncodedInOrderAndKeepsExistingQueryAndFragment) {
    EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
    EXPECT_EQ(with_query("https://h/p", {{"b", "2"}, {"a", "x y&z=1"}}), "https://h/p?b=2&a=x%20y%26z%3D1");
    EXPECT_EQ(with_query("https://h/p?k=1", {{"q", "剧"}}), "https://h/p?k=1&q=%E5%89%A7");
    EXPECT_EQ(with_query("https://h/p?", {{"q", "~._-"}}), "https://h/p?q=~._-");
    EXPECT_EQ(with_query("https://h/p#top", {{"q", "/"}}), "https://h/p?q=%2F#top");
    EXPECT_EQ(percent_encode("task/../1?x"), "task%2F..%2F1%3Fx");
}

TEST(HttpUrl, DescriptionDropsUserInfoQueryAndFragment) {
    EXPECT_EQ(describe_url("https://user:secret@api.example.com:8443/v1/x?key=sk-1#f"),
              "https://api.example.com:8443/v1/x");
    EXPECT_EQ(describe_url("http://[::1]:9/a"), "http://[::1]:9/a");
    EXPECT_EQ(describe_url("https://api.example.com"), "https://api.example.com/");
    EXPECT_EQ(describe_url("not a url"), "（无效地址）");
}

TEST(HttpUrl, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},      {"LOCALHOST", true},         {"127.0.0.1", true},
        {"127.200.3.4", true},    {"::1", true},               {"[::1]", true},
        {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},       {"127.0.0.1.example.com", false},
        {"localhost.example", false}, {"10.0.0.1", false},     {"::2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(HttpUrl, KeyGoesOnlyOverHttpsOrToLoopback) {
    EXPECT_NO_THROW(check_address("https://api.example.com/v1", true));
    EXPECT_NO_THROW(check_address("http://127.0.0.1:8188/v1", true));
    EXPECT_NO_THROW(check_address("http://localhost/v1", true));
    EXPECT_NO_THROW(check_address("http://[::1]:80/v1", true));
    // Without a key plain http is fine (local model servers on the network).
    EXPECT_NO_THROW(check_address("http://192.168.1.20:11434/v1", false));
    try {
        check_address("http://api.example.com/v1?key=sk-secret", true);
        FAIL() << "keyed plain http to a remote host must be refused";
    } catch (const HttpUnsafeRequest& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("https"), std::string::npos);
        EXPECT_NE(msg.find("http://api.example.com/v1"), std::string::npos);
        EXPECT_EQ(msg.find("sk-secret"), std::string::npos);
    }
    // User info in the address is a credential too.
    EXPECT_THROW(check_address("http://user:pw@10.0.0.2/v1", false), HttpUnsafeRequest);
    EXPECT_NO_THROW(check_address("https://user:pw@api.example.com/v1", false));
    EXPECT_THROW(check_address("ftp://127.0.0.1/file", false), HttpUnsafeRequest);
    EXPECT_THROW(check_address("file:///etc/passwd", false), HttpUnsafeRequest);
    EXPECT_THROW(check_address("no scheme at all", false), HttpUnsafeRequest);
}

TEST(HttpUrl, CredentialHeadersMakeARequestKeyed) {
    Request r;
    EXPECT_FALSE(carries_key(r));
    r.headers = {{"Accept", "application/json"}};
    EXPECT_FALSE(carries_key(r));
    for (const char* name : {"Authorization", "x-api-key", "Api-Key", "Cookie", "PROXY-AUTHORIZATION"}) {
        Request k;
        k.headers = {{name, "v"}};
        EXPECT_TRUE(carries_key(k)) << name;
    }
    r.carries_key = true;
    EXPECT_TRUE(carries_key(r));
}

}  // namespace
}  // namespace vantoro::http
