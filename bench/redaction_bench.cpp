// The redaction every reply text passes: a short error of an HTTP status, a
// 4 KB echoed reply (headers, body, escaped key), a 64 KB Chinese text
// without any secret and a 64 KB HTML error page (references, a query encoded
// twice, the key wrapped across a line), each with 3 remembered keys and 40.
// Counter "MB/s": text scrubbed per second.
//
// Then reply-like texts of 1, 10 and 50 MB (prose, JSON with credential
// fields, header lines, paths, values of 4 KB to 256 KB) scrubbed with 3
// remembered keys, beside a plain std::string::find of one key over the same
// text: "MB/s" and "s/MB" of each; the ratio of the two is the redaction's
// cost over the least any scan of the text takes. A plain copy of the text
// shows what returning a new text of that size costs by itself.
#include "app/redaction.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using vantoro::redaction::redact;
using vantoro::redaction::remember_key;

const std::string KEY = "Zq7R/m2+Kx9Wv4Lp0sTq=";

std::string short_error() { return "服务返回 HTTP 401：{\"error\":{\"message\":\"invalid api key\",\"code\":401}}"; }

std::string echoed_reply() {
    std::string out;
    while (out.size() < 4096)
        out += "{\"headers\":{\"Authorization\":\"Bearer Zq7R\\/m2+Kx9Wv4Lp0sTq=\",\"Cookie\":\"sid=abc\"},"
               "\"url\":\"/v1/q?key=Zq7R%2Fm2%2BKx9Wv4Lp0sTq%3D\",\"status\":\"ZQ7R/M2+KX9WV4LP0STQ=\","
               "\"body\":\"{\\\"token\\\":\\\"t-1\\\",\\\"prompt\\\":\\\"雨夜里她推开门\\\"}\"}\n";
    return out;
}

std::string plain_prose() {
    std::string out;
    while (out.size() < 65536)
        out += "第3集 E03_C07 · 雨夜里她推开门，关键帧 key frame 停在她的眼睛上 · 已等待 2分15秒 · 任务 task-123\n";
    return out;
}

// A service's HTML error page: references everywhere ("&lt;", "&#x2F;"),
// an address quoted with its query encoded twice, and the key wrapped across
// a line break.
std::string html_page() {
    std::string out;
    while (out.size() < 65536)
        out += "<p class=&quot;err&quot;>请求 &#x2F;v1&#x2F;video 失败 &amp; 已重试 &lt;3&gt; 次</p>\n"
               "<a href=\"/retry?next=%252Fv1%252Fq&amp;k=Zq7R%252Fm2%252BKx9Wv4Lp0sTq%253D\">重试</a>\n"
               "<pre>Zq7R&#x2F;m2+Kx9Wv4\r\n    Lp0sTq= 50%25 完成 a+b c&#47;d</pre>\n";
    return out;
}

void remember(int count) {
    vantoro::redaction::forget_keys_for_tests();
    remember_key(KEY);
    for (int i = 1; i < count; ++i) remember_key("sk-proj-bench-key-" + std::to_string(i * 7919) + "-abcdefgh");
}

void run(benchmark::State& state, const std::string& text) {
    remember(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = redact(text);
        benchmark::DoNotOptimize(out);
        bytes += text.size();
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

// One block of a reply-like text; every 16th block carries a long value.
std::string reply_block(std::size_t n) {
    std::string out =
        "第3集 E03_C07 · 雨夜里她推开门，关键帧 key frame 停在她的眼睛上 · the bearer of bad news · 任务 task-123\n"
        "HTTP 401：{\"error\":{\"message\":\"invalid api key Zq7R\\/m2+Kx9Wv4Lp0sTq=\",\"code\":401},"
        "\"token\":\"t0k-" + std::to_string(n) + "-abcdef\",\"max_tokens\":4096,\"api_key\":\"k-unknown\","
        "\"body\":\"{\\\"client_secret\\\":\\\"cs-1\\\",\\\"prompt\\\":\\\"雨夜\\\"}\"}\n"
        "GET /v1/q?task=7&token=abc" + std::to_string(n) + "&page=2 · /home/u/key=abc/clip.mp4\n"
        "Authorization: Bearer sk-live-0123456789abcdef\nCookie: sid=abc; csrf=def\n";
    if (n % 16 == 0) {
        const std::size_t size = std::size_t{4096} << (n / 16 % 7);  // 4 KB to 256 KB
        out += "{\"password\": \"" + std::string(size, 'p') + "\"}\n";
    }
    return out;
}

const std::string& reply_text(std::size_t megabytes) {
    static std::map<std::size_t, std::string> texts;
    std::string& text = texts[megabytes];
    for (std::size_t n = 0; text.size() < megabytes * 1000000; ++n) text += reply_block(n);
    return text;
}

// "MB/s" of text and its inverse, "s/MB" (printed with a unit prefix: 2.1m is 2.1 ms).
void per_megabyte(benchmark::State& state, std::size_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
    state.counters["s/MB"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReplyText(benchmark::State& state) {
    const std::string& text = reply_text(static_cast<std::size_t>(state.range(0)));
    remember(3);
    for (auto _ : state) {
        std::string out = redact(text);
        benchmark::DoNotOptimize(out);
    }
    per_megabyte(state, text.size());
}

// The least a scan takes: every place of one key in the same text.
void BM_FindKey(benchmark::State& state) {
    const std::string& text = reply_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t found = 0;
        for (std::size_t at = text.find(KEY); at != std::string::npos; at = text.find(KEY, at + 1)) ++found;
        benchmark::DoNotOptimize(found);
    }
    per_megabyte(state, text.size());
}

// What any function that returns a new text of that size pays: one copy.
void BM_CopyText(benchmark::State& state) {
    const std::string& text = reply_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out = text;
        benchmark::DoNotOptimize(out);
    }
    per_megabyte(state, text.size());
}

void BM_ShortError(benchmark::State& state) { run(state, short_error()); }
void BM_EchoedReply(benchmark::State& state) { run(state, echoed_reply()); }
void BM_PlainProse(benchmark::State& state) { run(state, plain_prose()); }
void BM_HtmlPage(benchmark::State& state) { run(state, html_page()); }

}  // namespace

BENCHMARK(BM_ShortError)->Arg(3)->Arg(40);
BENCHMARK(BM_EchoedReply)->Arg(3)->Arg(40);
BENCHMARK(BM_PlainProse)->Arg(3)->Arg(40);
BENCHMARK(BM_HtmlPage)->Arg(3)->Arg(40);
BENCHMARK(BM_ReplyText)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyText)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
