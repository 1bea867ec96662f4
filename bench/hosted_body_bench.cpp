// The creating request of a hosted workflow clip with nine 4 MB pictures and
// three 2 MB voice samples: time to build and serialise the body, and the
// peak memory allocated on top of what was live before, as a multiple of the
// serialised body's size (goals: under 1 s, under 2.5 times).
#include "app/autodl_api/references.h"
#include "app/json.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

namespace {

// Bytes requested through operator new and not yet deleted, and the highest value reached since
// the last reset.
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void note(long long delta) {
    const long long now = live.fetch_add(delta) + delta;
    long long p = peak.load();
    // A failed exchange reloads p, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
}

}  // namespace

// The requested size is kept in a 16-byte header before the returned block, so that delete can
// subtract exactly what was added. Sixteen bytes rather than eight keep the usual alignment of
// malloc. The header itself is not counted.
void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    note(static_cast<long long>(n));
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    note(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
// Must go through the same header, since the block's start lies 16 bytes before p.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
namespace api = vantoro::autodl_api;

struct Inputs {
    fs::path dir;
    vantoro::Json refs = vantoro::Json::array();
    vantoro::Json voices = vantoro::Json::array();
    Inputs() {
        dir = fs::temp_directory_path() / ("hosted-body-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A fixed seed writes the same bytes on every run.
        std::mt19937 random(7);
        auto write = [&](const std::string& name, std::size_t size) {
            std::string bytes(size, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            // The temporary stream closes at the end of this statement, so the file is complete
            // before its path is handed out.
            std::ofstream(dir / name, std::ios::binary) << bytes;
            return (dir / name).string();
        };
        for (int i = 0; i < 9; ++i) refs.push_back(write("ref" + std::to_string(i) + ".png", 4u << 20));
        for (int i = 0; i < 3; ++i) voices.push_back(write("voice" + std::to_string(i) + ".wav", 2u << 20));
    }
    ~Inputs() { fs::remove_all(dir); }
};

void BM_HostedBody(benchmark::State& state) {
    // Static, so the 42 MB of files are written once and removed at exit, not for each argument.
    static Inputs inputs;
    const auto refs = api::_slots(inputs.refs);
    const auto voices = api::_slots(inputs.voices);
    vantoro::models::VideoConfig config;
    const bool serialise = state.range(0) != 0;
    double ratio = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const long long before = live.load();
        // Resetting the peak to the current level leaves out everything allocated before the body,
        // such as the slots.
        peak.store(before);
        vantoro::Json body = {{"prompt", "P"}, {"duration", 5}, {"resolution", "768p竖"}};
        api::attach_references(body, refs, voices, "P", std::nullopt, inputs.dir / "clip.mp4", config, nullptr,
                               "https://h");
        size = 0;
        // Estimates the serialised size without building the text: 6 covers four quotes, a colon
        // and a comma, and a value that is not a string counts as 8.
        for (const auto& [key, value] : body.items())
            size += key.size() + (value.is_string() ? value.get_ref<const std::string&>().size() : 8) + 6;
        if (serialise) {
            const std::string text = vantoro::json::dump_line(body);
            benchmark::DoNotOptimize(text.data());
        }
        // Overwritten in each pass, so the counter shows the last one. The text is already freed
        // here, but the peak still includes it.
        ratio = static_cast<double>(peak.load() - before) / static_cast<double>(size);
    }
    state.counters["body_MB"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak_extra_per_body"] = ratio;
}
// Argument 0: the body object alone; 1: also its one-line JSON text.
BENCHMARK(BM_HostedBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
