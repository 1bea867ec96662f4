// The redaction every reply text passes: a short error of an HTTP status, a
// 4 KB echoed reply (headers, body, escaped key) and a 64 KB Chinese text
// without any secret, each with 3 remembered keys and with 40.
// Counter "MB/s": text scrubbed per second.
#include "app/redaction.h"

#include <benchmark/benchmark.h>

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

void BM_ShortError(benchmark::State& state) { run(state, short_error()); }
void BM_EchoedReply(benchmark::State& state) { run(state, echoed_reply()); }
void BM_PlainProse(benchmark::State& state) { run(state, plain_prose()); }

}  // namespace

BENCHMARK(BM_ShortError)->Arg(3)->Arg(40);
BENCHMARK(BM_EchoedReply)->Arg(3)->Arg(40);
BENCHMARK(BM_PlainProse)->Arg(3)->Arg(40);
