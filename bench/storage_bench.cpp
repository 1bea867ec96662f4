// Reading and writing a 5 MB project file (the size of a long series' video
// clip job list) through the storage helpers.
#include "app/json.h"
#include "app/storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using vantoro::Json;

namespace {

// A clip job list of about `target_bytes` in the project file format.
Json clip_jobs(std::size_t target_bytes) {
    Json jobs = Json::array();
    std::size_t size = 0;
    for (int n = 0; size < target_bytes; ++n) {
        const int episode = n / 12 + 1, clip = n % 12 + 1;
        const std::string id = "E" + std::to_string(episode) + "_C" + std::to_string(clip);
        Json job = {
            {"clip_id", id},
            {"episode", episode},
            {"status", n % 3 == 0 ? "done" : "pending"},
            {"duration", 15},
            {"progress", 37.5},
            {"prompt", "雨夜，旧城区巷口。林晚撑着黑伞停在霓虹招牌下，回头望向追来的陈默，两人对视，雨水顺着伞沿滴落。"
                       "Rain-soaked alley at night, neon reflections, medium close-up, slow push-in."},
            {"dialogue", Json::array({{{"speaker", "林晚"}, {"line", "你终于肯来见我了？"}},
                                      {{"speaker", "陈默"}, {"line", "这一次，我不会再让你一个人走。"}}})},
            {"references", Json::array({"assets/characters/林晚.png", "assets/locations/旧城区巷口.png"})},
            {"prompt_hash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
            {"task", {{"provider", "ark"}, {"task_id", "cgt-20250301-" + std::to_string(100000 + n)}, {"attempts", 1}}},
        };
        size += vantoro::json::dump(job).size() + 4;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

struct Fixture {
    fs::path dir;
    fs::path file;
    Json value;
    std::size_t bytes = 0;
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "vantoro-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        file = dir / "06_video_jobs.json";
        value = clip_jobs(5 * 1024 * 1024);
        vantoro::storage::write_json(file, value);
        bytes = fs::file_size(file);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WriteJson5MB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) vantoro::storage::write_json(f.file, f.value);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["file_bytes"] = static_cast<double>(f.bytes);
}

void BM_ReadJson5MB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::storage::read_json(f.file));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// Read, change one job, write back: the pattern of a video worker updating its job.
void BM_UpdateOneJob5MB(benchmark::State& state) {
    auto& f = fixture();
    int n = 0;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> guard(vantoro::storage::lock());
        Json jobs = vantoro::storage::read_json(f.file);
        jobs[static_cast<std::size_t>(n++ % 10)]["progress"] = 50.0;
        vantoro::storage::write_json(f.file, jobs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes * 2));
}

void BM_SerialiseOnly5MB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::json::dump(f.value));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

}  // namespace

BENCHMARK(BM_WriteJson5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateOneJob5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseOnly5MB)->Unit(benchmark::kMillisecond);
