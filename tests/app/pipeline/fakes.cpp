/*
 * Lets tests drive whole pipeline runs without real generation or a real model. Most fake steps
 * pass through enter, which logs the call, runs the test's hook and applies the stop check; they
 * then write small checkpoint files, some of which other steps read back. The fake model client
 * hands out scripted actions one per request and records what it was asked. Both fakes guard their
 * logs with a mutex, because tests may read them while a run is still working. fake_services joins
 * the two into what a pipeline needs.
 */
#include "tests/app/pipeline/fakes.h"

#include "app/llm/errors.h"
#include "app/storage.h"
#include "app/values.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace fs = std::filesystem;

namespace vantoro::pipeline::testing {

namespace {

// The number is padded to three digits: folder 03_scripts and episode 2 give
// 03_scripts/episode_002.json.
std::string episode_path(const char* folder, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s/episode_%03d.json", folder, n);
    return buf;
}

// Keeps "no filter" apart from "an empty filter": a missing set prints as all, an empty one as {}.
std::string ids(const std::optional<IdSet>& s) {
    if (!s) return "all";
    std::string out;
    for (const auto& id : *s) out += (out.empty() ? "" : ",") + id;
    return "{" + out + "}";
}

}  // namespace

std::vector<std::string> FakeSteps::calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
}

std::vector<std::string> FakeSteps::args() const {
    std::lock_guard<std::mutex> lock(m_);
    return args_;
}

// The call is logged before the hook and the stop check, so a step that was stopped on entry still
// appears in calls().
void FakeSteps::enter(const std::string& step, Pipeline& p, const std::string& note) {
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(step);
        // Steps without a note add nothing here, so positions in args_ do not line up with
        // positions in calls_.
        if (!note.empty()) args_.push_back(step + " " + note);
    }
    if (before) before(step, p);
    // Coming after the hook, this check lets a stop requested by the hook take effect before the
    // step writes anything.
    p.ensure_running();
}

std::pair<Json, Json> FakeSteps::run_adaptation_and_bible(Pipeline& p) {
    enter("adaptation", p);
    p.status("剧情发展", 4, "故事圣经");
    Json rename = p.checkpoint("00_character_rename_map.json", [] { return Json{{"characters", Json::array()}}; });
    Json bible = p.checkpoint("01_story_bible.json", [] { return Json{{"logline", "一句话"}}; });
    return {rename, bible};
}

void FakeSteps::run_comparison_only(Pipeline& p) {
    enter("comparison", p);
    // Like runner, this step marks the job completed itself, because no later step follows to do
    // it.
    REGISTRY.update(p.job.id, {{"state", "completed"}, {"progress", 100}, {"message", "剧情对比已生成"}});
}

Json FakeSteps::enforce_naming(Pipeline& p, const Json& outline, const Json&) {
    enter("naming", p);
    Json out = outline;
    // The flag is set on a copy, so a test can tell an outline that went through naming from the
    // one passed in.
    for (auto& card : out) card["named"] = true;
    return out;
}

Json FakeSteps::generate_outline(Pipeline& p, const Json&) {
    enter("outline", p);
    Json outline = Json::array();
    for (int n = 1; n <= p.cfg.episode_count; ++n) outline.push_back({{"episode", n}, {"title", "第" + std::to_string(n) + "集"}});
    p.status("全剧大纲", 22, "全剧大纲已生成");
    return outline;
}

Json FakeSteps::scripts(Pipeline& p, const Json&, const Json& outline, std::optional<int> limit) {
    enter("scripts", p, "limit=" + (limit ? std::to_string(*limit) : std::string("none")));
    // A limit can shorten the run but not extend it: with three outline cards, limit 2 gives two
    // scripts and limit 5 gives three.
    int n = limit ? std::min(*limit, static_cast<int>(outline.size())) : static_cast<int>(outline.size());
    Json list = Json::array();
    for (int e = 1; e <= n; ++e) {
        Json script = {{"episode", e}, {"scenes", Json::array()}};
        storage::write_json(p.dir / episode_path("03_scripts", e), script);
        list.push_back(script);
    }
    // The index holds just the scripts of this call, so a run limited to two episodes leaves an
    // index of two.
    storage::write_json(p.dir / "03_scripts_index.json", list);
    p.status("逐集剧本", 46, "剧本完成");
    return list;
}

Json FakeSteps::build_assets(Pipeline& p, const Json&, const Json& outline, const Json&) {
    enter("assets", p, "episodes=" + std::to_string(outline.size()));
    // c9 is left out of pilot_asset_scope, which gives tests a character that exists but lies
    // outside the pilot.
    return {{"characters", Json::array({{{"id", "c1"}}, {{"id", "c9"}}})},
            {"locations", Json::array({{{"id", "l1"}}})},
            {"props", Json::array({{{"id", "p1"}}})}};
}

// There is no pipeline argument, so enter cannot be used: the call is logged here, without a hook
// or stop check.
AssetScope FakeSteps::pilot_asset_scope(const Json&, const Json&, int limit) {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("scope");
    args_.push_back("scope limit=" + std::to_string(limit));
    return {{"characters", {"c1"}}, {"locations", {"l1"}}, {"props", {"p1"}}};
}

void FakeSteps::generate_reference_images(Pipeline& p, const Json&, const std::optional<IdSet>& characters,
                                          const std::optional<IdSet>& visual) {
    // The filters are only noted. Images for c1 and c9 are written whatever was asked for, so
    // tests must check the filters through args().
    enter("images", p, "characters=" + ids(characters) + " visual=" + ids(visual));
    p.status("人物定妆图", 47, "定妆图");
    for (const char* id : {"c1", "c9"}) {
        fs::create_directories(p.dir / "04_character_images");
        storage::write_text(p.dir / "04_character_images" / (std::string(id) + ".png"), "PNG");
    }
    storage::write_text(p.dir / "04_asset_images/l1.png", "PNG");
    storage::write_text(p.dir / "04_asset_images/p1.png", "PNG");
    // One path is relative to the project and the other absolute, so code that reads these records
    // meets both forms.
    storage::write_json(p.dir / "04_asset_images.json",
                        Json::array({{{"kind", "locations"}, {"id", "l1"}, {"status", "completed"},
                                      {"path", "04_asset_images/l1.png"}},
                                     {{"kind", "props"}, {"id", "p1"}, {"status", "completed"},
                                      {"path", (p.dir / "04_asset_images/p1.png").string()}}}));
}

std::optional<fs::path> FakeSteps::character_image_path(const fs::path& dir, const std::string& id) {
    fs::path image = dir / "04_character_images" / (id + ".png");
    if (fs::exists(image)) return image;
    return std::nullopt;
}

Json FakeSteps::load_asset_image_records(const fs::path& dir) {
    Json records = storage::read_json(dir / "04_asset_images.json", Json::array());
    // A file holding something other than an array counts as having no records.
    return records.is_array() ? records : Json::array();
}

Json FakeSteps::storyboards(Pipeline& p, const Json&, const Json&, const Json& scripts, const Json&, bool force) {
    enter("storyboards", p, "episodes=" + std::to_string(scripts.size()) + (force ? " force" : ""));
    Json boards = Json::array();
    for (const auto& script : scripts) {
        int e = script["episode"].get<int>();
        Json shot = {{"shot", 1}};
        Json clip = {{"clip_id", "E0" + std::to_string(e) + "_C01"}, {"shots", Json::array({shot, shot, shot})}};
        // The same clip goes in twice, so each board counts two clips and six shots.
        Json board = {{"episode", e}, {"clips", Json::array({clip, clip})}};
        storage::write_json(p.dir / episode_path("05_storyboards", e), board);
        boards.push_back(board);
        p.status("并行分镜", 88, "分镜");
    }
    return boards;
}

void FakeSteps::review_active_continuity(Pipeline& p, const Json&, const Json&, const Json& boards, bool) {
    enter("review", p, "boards=" + std::to_string(boards.size()));
    // storyboards writes only the episode files; the index first appears here, after the review
    // has passed its stop check.
    storage::write_json(p.dir / "05_storyboards_index.json", boards);
}

Json FakeSteps::cached_storyboard(Pipeline& p, int episode, const Json*, bool) {
    {
        // Logged directly, so this lookup triggers neither the hook nor the stop check.
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back("cached_storyboard");
    }
    Json board = storage::read_json(p.dir / episode_path("05_storyboards", episode), nullptr);
    // A missing file, or one that is not an object, gives a null value that the caller can tell
    // from a board.
    return board.is_object() ? board : Json();
}

void FakeSteps::video_jobs(Pipeline& p, const Json& boards, const Json&) {
    enter("video", p, "episodes=" + std::to_string(boards.size()));
    p.status("视频生成", 94, "");
    Json jobs = Json::array();
    // Film records are merged across calls while the job list is rewritten. If episodes 1 and 2
    // are on file and only board 2 comes in, record 2 is replaced and record 1 stays.
    Json finals = storage::read_json(p.dir / "07_final_episodes.json", Json::array());
    if (!finals.is_array()) finals = Json::array();
    for (const auto& board : boards) {
        int e = board["episode"].get<int>();
        jobs.push_back({{"episode", e}, {"clip_id", "E0" + std::to_string(e) + "_C01"}, {"status", "completed"}});
        // Only the film record fails; the clip job above is still completed, which models a run
        // whose clips are fine but whose film is not.
        bool fails = std::find(failing_films.begin(), failing_films.end(), e) != failing_films.end();
        Json record = {{"episode", e}, {"status", fails ? "failed" : "completed"}};
        auto same = std::find_if(finals.begin(), finals.end(), [&](const Json& r) { return r["episode"] == e; });
        if (same != finals.end()) *same = record;
        else finals.push_back(record);
    }
    storage::write_json(p.dir / "06_video_jobs.json", jobs);
    storage::write_json(p.dir / "07_final_episodes.json", finals);
}

// Shared body of the single-purpose runs: enter may stop them, otherwise the job ends as completed
// with the run's name in its message.
void FakeSteps::runner(const std::string& name, Pipeline& p) {
    enter(name, p);
    p.set_job_state({{"state", "completed"}, {"message", name + " done"}});
}

void FakeSteps::run_sample_rebuild(Pipeline& p) { runner("sample_rebuild", p); }
void FakeSteps::run_sample_only(Pipeline& p) { runner("sample_only", p); }
void FakeSteps::run_storyboard_only(Pipeline& p) { runner("storyboard_only", p); }
void FakeSteps::run_script_only(Pipeline& p) { runner("script_only", p); }
void FakeSteps::run_upstream_text(Pipeline& p, const std::string& layer) { runner("upstream_" + layer, p); }

// ---- model client ------------------------------------------------------------

void FakeModelClient::script(Action a) {
    std::lock_guard<std::mutex> lock(m_);
    // Actions are used in the order they were scripted, one per request.
    actions_.push_back(std::move(a));
}

FakeModelClient::Action FakeModelClient::answer(Json v) {
    return [v](FakeModelClient&) { return v; };
}

FakeModelClient::Action FakeModelClient::block_until_cancelled() {
    return [](FakeModelClient& self) -> Json {
        std::unique_lock<std::mutex> lock(self.m_);
        // Waiting releases the mutex, so cancel() can get in. The predicate also covers a cancel
        // that came before the wait, and the ten-second cap keeps a forgotten cancel from hanging
        // the test. The action throws in either case.
        self.cv_.wait_for(lock, std::chrono::seconds(10), [&] { return self.cancelled_; });
        throw llm::LLMCancelled("模型请求已取消");
    };
}

Json FakeModelClient::json(const std::string& system, const std::string& user, const std::string& schema_hint,
                           int max_tokens, bool long_output) {
    Action action;
    {
        std::lock_guard<std::mutex> lock(m_);
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_names_.push_back(name);
        // Recorded before the cancel check, so requests() also lists requests that were refused.
        requests_.push_back({system, user, schema_hint, max_tokens, long_output});
        // A refused request leaves the script untouched, and its action waits for the next request
        // after reset().
        if (cancelled_) throw llm::LLMCancelled("模型请求已取消");
        // With nothing scripted, every request succeeds with a small fixed object.
        if (actions_.empty()) return Json{{"ok", true}};
        action = actions_.front();
        actions_.pop_front();
    }
    // Runs after the lock is released, because block_until_cancelled takes the same mutex and
    // would otherwise deadlock.
    return action(*this);
}

void FakeModelClient::reset() {
    std::lock_guard<std::mutex> lock(m_);
    // Only the cancel flag is cleared; scripted actions and recorded requests stay.
    cancelled_ = false;
    ++resets_;
}

void FakeModelClient::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        ++cancels_;
    }
    // Wakes all blocked requests, not just one. The flag was set under the mutex, so a waiter
    // cannot miss it.
    cv_.notify_all();
}

bool FakeModelClient::is_cancelled() const {
    std::lock_guard<std::mutex> lock(m_);
    return cancelled_;
}

std::vector<FakeModelClient::Request> FakeModelClient::requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}
int FakeModelClient::resets() const {
    std::lock_guard<std::mutex> lock(m_);
    return resets_;
}
int FakeModelClient::cancels() const {
    std::lock_guard<std::mutex> lock(m_);
    return cancels_;
}
std::vector<std::string> FakeModelClient::thread_names() const {
    // There is one name per request, in the same order as requests().
    std::lock_guard<std::mutex> lock(m_);
    return thread_names_;
}

ProjectConfig test_config(int episodes, int pilot, bool approved) {
    ProjectConfig cfg;
    cfg.title = "测试短剧";
    cfg.source_text = "很久以前，有一座山。";
    cfg.episode_count = episodes;
    cfg.pilot_episodes = pilot;
    cfg.pilot_approved = approved;
    cfg.api.api_key = "sk-test-secret-key-123456";
    cfg.image.api_key = "image-secret-key-abcdef";
    return cfg;
}

bool wait_for_job(const std::string& job_id, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        auto state = job_thread_state(job_id);
        // A job with no known thread state does not count as ended, so an unknown id waits out the
        // full time and returns false. With seconds at 0 the state is not looked at.
        if (state.has_value() && !*state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

PipelineServices fake_services(std::shared_ptr<PipelineSteps> steps, std::shared_ptr<FakeModelClient> model) {
    PipelineServices s;
    s.steps = std::move(steps);
    // The lambda shares ownership of the client, so the client lives as long as the services do.
    // The API settings and the usage hook are ignored, so no usage is reported.
    s.make_client = [model](const vantoro::models::ApiConfig&, UsageHook) { return model; };
    return s;
}

}  // namespace vantoro::pipeline::testing
