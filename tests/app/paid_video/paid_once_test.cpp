// Paid once, whatever the crash: the render pass of step 7 runs in a child
// process against the stub of every paid video mode and is SIGKILLed at each
// stage of a clip (before the creating request, while the stub holds it,
// between polls, mid-download, after the download before the list write,
// during the Metaso re-encode and during the speech check), then run again.
// The stubs count the creating requests; no clip may be created twice, no
// partial file may be taken for a clip, and every clip whose task the program
// learned is finished by a later run.
//
// Kill points are deterministic: the child kills itself at the two moments
// that have no outside sign (the task record just written; the dispatcher
// just returned), the parent kills it once the stub has seen the held request
// or the polls or the video request, or once the stand-in ffmpeg or speech
// program has written its marker.
#include "app/json.h"
#include "app/media/task_record.h"
#include "app/process/runner.h"
#include "app/storage.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_hosted_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace vantoro::media::paid {
namespace {

using testing::StubComfyInstance;
using testing::StubHostedWorkflows;
using testing::StubPanelClips;

enum Stage { before_send, held_create, between_polls, mid_download, after_download, reencode, speech, finishing };
constexpr const char* STAGE_NAMES[] = {"before_send", "held_create", "between_polls", "mid_download",
                                       "after_download", "reencode", "speech"};

StubReply slow_video() {
    const std::string& mp4 = testing::tiny_mp4();
    StubReply slow = StubReply::text("", 200, "video/mp4");
    slow.chunks = {{std::chrono::milliseconds(0), mp4.substr(0, mp4.size() / 2)},
                   {std::chrono::seconds(20), mp4.substr(mp4.size() / 2)}};
    return slow;
}

StubReply whole_video() { return StubReply::text(testing::tiny_mp4(), 200, "video/mp4"); }

// One paid mode with its stub, as the matrix drives it. Every cell renders
// one clip, so the first task of the stub is the clip's task.
struct Rig {
    virtual ~Rig() = default;
    virtual void fill(Json& job, const fs::path& folder) const = 0;
    virtual std::size_t creations() const = 0;
    virtual void hold_create(bool on) = 0;
    virtual void hold_polls(bool on) = 0;
    virtual std::size_t polls() const = 0;
    virtual void slow_download(bool on) = 0;
    virtual std::size_t video_requests() const = 0;
    virtual std::size_t all_requests() const = 0;
};

struct CloudRig : Rig {
    StubVideoService stub;
    explicit CloudRig(VideoProtocol protocol) : stub(protocol) {}
    void fill(Json& job, const fs::path& folder) const override {
        job["base_url"] = stub.base_url();
        job["api_key"] = KEY;
        if (stub.protocol() == VideoProtocol::runninghub) {
            const fs::path workflow = folder / "workflow_api.json";
            storage::write_text(workflow, R"({"6": {"inputs": {"text": "", "duration": 5, "aspect_ratio": "9:16"}}})");
            job["workflow_json"] = workflow.string();
            job["workflow_id"] = "wf-1";
        }
    }
    std::size_t creations() const override { return stub.creation_requests().size(); }
    void hold_create(bool on) override { on ? stub.hold_creations() : stub.release_creations(); }
    void hold_polls(bool on) override { on ? stub.hold("task-1") : stub.release("task-1"); }
    std::size_t polls() const override { return stub.requests(stub.query_path("task-1")).size(); }
    void slow_download(bool on) override { stub.set_video("task-1", on ? slow_video() : whole_video()); }
    std::size_t video_requests() const override {
        return stub.requests(stub.protocol() == VideoProtocol::zzdh ? stub.content_path("task-1") : "/files/task-1.mp4")
            .size();
    }
    std::size_t all_requests() const override { return stub.request_count(); }
};

struct HostedRig : Rig {
    StubHostedWorkflows stub;
    void fill(Json& job, const fs::path&) const override {
        job["base_url"] = stub.base_url();
        job["api_key"] = KEY;
    }
    std::size_t creations() const override { return stub.requests(stub.create_path()).size(); }
    void hold_create(bool on) override { on ? stub.hold_creations() : stub.release_creations(); }
    void hold_polls(bool on) override {
        stub.script("task-1", {on ? StubHostedWorkflows::status("RUNNING") : stub.success("task-1")});
    }
    std::size_t polls() const override { return stub.requests(StubHostedWorkflows::query_path("task-1")).size(); }
    void slow_download(bool on) override { stub.set_video("task-1", on ? slow_video() : whole_video()); }
    std::size_t video_requests() const override { return stub.requests("/files/task-1.mp4").size(); }
    std::size_t all_requests() const override { return stub.request_count(); }
};

struct ComfyRig : Rig {
    StubComfyInstance stub;
    void fill(Json& job, const fs::path& folder) const override {
        const fs::path workflow = folder / "comfy_workflow.json";
        storage::write_text(workflow, R"({"workflow": {
            "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ""}},
            "30": {"class_type": "Len", "inputs": {"seconds": 5}},
            "40": {"class_type": "Size", "inputs": {"width": 576, "height": 1024}}},
          "bindings": {"width": "40.width", "height": "40.height"}})");
        job["base_url"] = stub.base_url();
        job["workflow_json"] = workflow.string();
    }
    std::size_t creations() const override { return stub.requests(StubComfyInstance::PROMPT_PATH).size(); }
    void hold_create(bool on) override { on ? stub.hold_creations() : stub.release_creations(); }
    void hold_polls(bool on) override {
        // Still queued on the instance, so the client keeps waiting for it.
        stub.set_queue(on ? Json::array({Json::array({0, "prompt-1"})}) : Json::array(), Json::array());
        stub.script("prompt-1", {on ? StubComfyInstance::no_entry() : StubComfyInstance::finished("prompt-1", "c.mp4")});
    }
    std::size_t polls() const override { return stub.requests(StubComfyInstance::history_path("prompt-1")).size(); }
    void slow_download(bool on) override { stub.set_video(on ? slow_video() : whole_video()); }
    std::size_t video_requests() const override { return stub.requests(StubComfyInstance::VIEW_PATH).size(); }
    std::size_t all_requests() const override { return stub.request_count(); }
};

struct PanelRig : Rig {
    StubPanelClips stub;
    void fill(Json& job, const fs::path&) const override {
        job["base_url"] = stub.base_url();
        job["workflow_id"] = "R30";
    }
    std::size_t creations() const override { return stub.requests(StubPanelClips::GENERATE_PATH).size(); }
    void hold_create(bool on) override { on ? stub.hold_creations() : stub.release_creations(); }
    void hold_polls(bool on) override {
        stub.script("zm-1", {on ? StubPanelClips::running() : StubPanelClips::finished(StubPanelClips::video_path("zm-1"))});
    }
    std::size_t polls() const override { return stub.requests(StubPanelClips::RESULT_PATH).size(); }
    void slow_download(bool on) override { stub.set_video("zm-1", on ? slow_video() : whole_video()); }
    std::size_t video_requests() const override { return stub.requests(StubPanelClips::video_path("zm-1")).size(); }
    std::size_t all_requests() const override { return stub.request_count(); }
};

std::unique_ptr<Rig> rig_of(const std::string& mode) {
    if (mode == "minimax_h3") return std::make_unique<CloudRig>(VideoProtocol::apiz);
    if (mode == "ark") return std::make_unique<CloudRig>(VideoProtocol::ark);
    if (mode == "runninghub") return std::make_unique<CloudRig>(VideoProtocol::runninghub);
    if (mode == "metaso_h3") return std::make_unique<CloudRig>(VideoProtocol::metaso);
    if (mode == "zzdh_h3") return std::make_unique<CloudRig>(VideoProtocol::zzdh);
    if (mode == "autodl_api") return std::make_unique<HostedRig>();
    if (mode == "autodl_comfyui") return std::make_unique<ComfyRig>();
    return std::make_unique<PanelRig>();
}

// The stand-in programs: a speech program that echoes the clip's line (or,
// asked to hold, writes its marker and sleeps) and an ffmpeg that holds the
// Metaso re-encode the same way and otherwise runs the real one.
struct Programs {
    testing::TempDir dir;
    fs::path asr = dir / "asr.sh";
    fs::path wrappers = dir / "bin";

    Programs() {
        const auto ffmpeg = process::find_program("ffmpeg");
        if (!ffmpeg) throw std::runtime_error("ffmpeg is needed");
        storage::write_text(asr,
                            "#!/bin/sh\n"
                            "if [ -n \"$PAID_ONCE_HOLD_ASR\" ]; then : > \"$PAID_ONCE_HOLD_ASR\"; exec sleep 30; fi\n"
                            "echo '{\"start\": 0.0, \"end\": 1.0, \"text\": \"你好\"}'\n");
        fs::create_directories(wrappers);
        storage::write_text(wrappers / "ffmpeg",
                            "#!/bin/sh\n"
                            "case \"$*\" in *.normalized.mp4*)\n"
                            "  if [ -n \"$PAID_ONCE_HOLD_REENCODE\" ]; then : > \"$PAID_ONCE_HOLD_REENCODE\"; exec sleep 30; fi;;\n"
                            "esac\n"
                            "exec '" + ffmpeg->string() + "' \"$@\"\n");
        ::chmod(asr.c_str(), 0755);
        ::chmod((wrappers / "ffmpeg").c_str(), 0755);
    }
};

struct Tally {
    std::mutex lock;
    int kills = 0;
    int clips = 0;
    int finished = 0;
    int left_unconfirmed = 0;
    int created_twice = 0;
    int partial_adopted = 0;
    std::vector<std::string> problems;
};

bool wait_for(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Every file beside the clip that a client keeps for it: task records and submit markers.
std::vector<std::string> clip_records(const fs::path& clips) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(clips, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find("task.json") != std::string::npos || name.find("submit_pending") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// One clip of one mode: killed at `start` and, when the task id is known by
// then, at every later stage in the runs that follow; then finished.
class Cell {
public:
    Cell(std::string mode, Stage start, std::string aspect, const Programs& programs, Tally& tally)
        : mode_(std::move(mode)), start_(start), aspect_(std::move(aspect)), programs_(programs), tally_(tally),
          rig_(rig_of(mode_)) {}

    void run() {
        project_ = folder_.path() / "project";
        clips_ = project_ / "06_video_clips";
        fs::create_directories(clips_);
        target_ = clips_ / (std::string("episode_001_E01_C01") + (aspect_ == "16:9" ? "_16x9" : "") + ".mp4");
        Json record = {{"episode", 1},
                       {"clip_id", "E01_C01"},
                       {"clip_index", 1},
                       {"duration_seconds", 5},
                       {"prompt", "雨夜，" + mode_ + " 的片段"},
                       {"dialogue", Json::array({{{"speaker", "林"}, {"line", "你好"}}})},
                       {"reference_images", Json::array()},
                       {"use_previous_tail", false},
                       {"status", "pending"}};
        storage::write_json(project_ / "06_video_jobs.json", Json::array({record}));

        std::vector<Stage> stages = {before_send, held_create, between_polls, mid_download, after_download};
        if (mode_ == "metaso_h3") stages.push_back(reencode);
        stages.push_back(speech);

        bool downloaded = false;
        for (Stage stage : stages) {
            if (stage < start_) continue;
            if (start_ <= held_create && stage != start_) break;
            const std::size_t before = rig_->all_requests();
            const bool adopting = downloaded;
            if (!kill_at(stage)) return;
            // A run that found the finished record sends nothing at all.
            if (adopting && rig_->all_requests() != before)
                problem("the run after the download sent a request at " + std::string(STAGE_NAMES[stage]));
            if (stage >= after_download) downloaded = true;
            check_no_partial_clip(stage);
        }

        if (start_ <= held_create) {
            // The outcome of the creating request is unknown: the next run
            // refuses to send it again and says so.
            const Json after = finish();
            if (value_of(after, "remote_status") != "SUBMISSION_UNCONFIRMED")
                problem("an unconfirmed submission was not reported: " + json::dump_line(after));
            if (start_ == held_create) {
                if (rig_->creations() != 1) problem("held creation counted " + std::to_string(rig_->creations()));
                count([](Tally& t) { ++t.left_unconfirmed; });
                return;
            }
            // Nothing reached the service: the user, having checked, clears the record.
            if (rig_->creations() != 0) problem("a request left before the record was written");
            for (const std::string& name : clip_records(clips_)) fs::remove(clips_ / name);
        }
        const std::size_t before = rig_->all_requests();
        const Json last = finish();
        if (downloaded && rig_->all_requests() != before) problem("the finishing run sent a request");
        if (value_of(last, "status") != "completed") {
            problem("not finished: " + json::dump_line(last));
        } else {
            const std::string bytes = slurp(target_);
            const bool whole = mode_ == "metaso_h3" ? clip_file_complete(target_, bytes.size())
                                                    : bytes == testing::tiny_mp4();
            if (!whole) count([](Tally& t) { ++t.partial_adopted; });
            if (value_of(last, "asr_check") != "pass") problem("speech check: " + json::dump_line(last));
            if (!clip_records(clips_).empty()) problem("records left: " + clip_records(clips_).front());
            count([](Tally& t) { ++t.finished; });
        }
        if (rig_->creations() > 1) count([](Tally& t) { ++t.created_twice; });
    }

private:
    Json job(Stage stage) const {
        Json job = {{"mode", mode_}, {"project", project_.string()}, {"aspect_ratio", aspect_}, {"asr_check", true}};
        rig_->fill(job, folder_.path());
        Json env = {{"VD_ASR_COMMAND", programs_.asr.string()}};
        if (stage == before_send) job["kill_before_send"] = true;
        if (stage == after_download) job["kill_after_download"] = true;
        if (stage == reencode) {
            env["PATH"] = programs_.wrappers.string() + ":" + std::string(std::getenv("PATH"));
            env["PAID_ONCE_HOLD_REENCODE"] = (folder_ / "reencode.mark").string();
        }
        if (stage == speech) env["PAID_ONCE_HOLD_ASR"] = (folder_ / "speech.mark").string();
        job["env"] = env;
        return job;
    }

    // One run killed at `stage`; false when the stage was never reached.
    bool kill_at(Stage stage) {
        const std::size_t polls = rig_->polls();
        const std::size_t videos = rig_->video_requests();
        if (stage == held_create) rig_->hold_create(true);
        if (stage == between_polls) rig_->hold_polls(true);
        if (stage == mid_download) rig_->slow_download(true);
        bool reached = true;
        {
            testing::VideoChild child(job(stage), CHILD_FILTER, folder_ / "child.log");
            switch (stage) {
                case before_send:
                case after_download:
                case finishing: break;  // the child ends itself, or is not killed at all
                case held_create: reached = wait_for([&] { return rig_->creations() == 1; }); break;
                case between_polls: reached = wait_for([&] { return rig_->polls() >= polls + 2; }); break;
                case mid_download:
                    reached = wait_for([&] { return rig_->video_requests() > videos; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    break;
                case reencode: reached = wait_for([&] { return fs::exists(folder_ / "reencode.mark"); }); break;
                case speech: reached = wait_for([&] { return fs::exists(folder_ / "speech.mark"); }); break;
            }
            if (stage != before_send && stage != after_download) child.kill();
            if (!child.wait_killed()) reached = false;
        }
        fs::remove(folder_ / "reencode.mark");
        fs::remove(folder_ / "speech.mark");
        if (stage == held_create) rig_->hold_create(false);
        if (stage == between_polls) rig_->hold_polls(false);
        if (stage == mid_download) rig_->slow_download(false);
        if (!reached) {
            problem(std::string("stage not reached: ") + STAGE_NAMES[stage] + "\n" + slurp(folder_ / "child.log"));
            return false;
        }
        count([](Tally& t) { ++t.kills; });
        if (rig_->creations() > 1) problem(std::string("created again by the run killed at ") + STAGE_NAMES[stage]);
        return true;
    }

    // Whatever the kill left at the clip's own path is a whole clip or nothing.
    void check_no_partial_clip(Stage stage) {
        std::error_code ec;
        if (!fs::exists(target_, ec)) return;
        const std::string bytes = slurp(target_);
        const bool whole = bytes == testing::tiny_mp4() || (mode_ == "metaso_h3" && clip_file_complete(target_, bytes.size()));
        if (!whole) problem(std::string("a partial clip at the clip's path after ") + STAGE_NAMES[stage]);
    }

    // A run to its end; the clip's record afterwards.
    Json finish() {
        {
            testing::VideoChild child(job(finishing), CHILD_FILTER, folder_ / "child.log");
            const int code = child.wait();
            if (code != 0) problem("the finishing run ended with " + std::to_string(code));
        }
        const Json list = storage::read_json(project_ / "06_video_jobs.json", Json::array());
        return list.is_array() && !list.empty() ? list[0] : Json::object();
    }

    static std::string value_of(const Json& record, const char* key) {
        return record.is_object() && record.contains(key) && record[key].is_string() ? record[key].get<std::string>()
                                                                                     : std::string();
    }

    void problem(const std::string& what) {
        count([&](Tally& t) {
            t.problems.push_back(mode_ + " " + aspect_ + " from " + STAGE_NAMES[start_] + ": " + what);
        });
    }
    void count(const std::function<void(Tally&)>& change) {
        std::lock_guard lock(tally_.lock);
        change(tally_);
    }

    std::string mode_;
    Stage start_;
    std::string aspect_;
    const Programs& programs_;
    Tally& tally_;
    std::unique_ptr<Rig> rig_;
    testing::TempDir folder_;
    fs::path project_, clips_, target_;
};

TEST(PaidOnce, KillMatrixOverEveryPaidMode) {
    testing::ScopedProgramRoot root;
    const Programs programs;
    (void)testing::tiny_mp4();  // made once, before the workers start

    struct Job {
        std::string mode;
        Stage start;
        std::string aspect;
    };
    std::vector<Job> jobs;
    for (const char* aspect : {"9:16", "16:9"}) {
        for (const char* mode : {"minimax_h3", "ark", "runninghub", "metaso_h3", "zzdh_h3", "autodl_api",
                                 "autodl_comfyui", "zealman"}) {
            for (Stage start : {before_send, held_create, between_polls, mid_download, after_download, reencode, speech}) {
                if (start == reencode && std::string(mode) != "metaso_h3") continue;
                jobs.push_back({mode, start, aspect});
            }
        }
    }
    Tally tally;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                Cell cell(jobs[i].mode, jobs[i].start, jobs[i].aspect, programs, tally);
                cell.run();
            } catch (const std::exception& e) {
                std::lock_guard lock(tally.lock);
                tally.problems.push_back(jobs[i].mode + ": " + e.what());
            }
        }
    };
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < count; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    std::ostringstream summary;
    summary << tally.kills << " kills, " << tally.finished << " clips finished, " << tally.left_unconfirmed
            << " left unconfirmed, " << tally.created_twice << " created twice, " << tally.partial_adopted
            << " partial clips adopted";
    std::cout << "[ paid once ] " << summary.str() << std::endl;
    for (const std::string& p : tally.problems) ADD_FAILURE() << p;
    EXPECT_GE(tally.kills, 200);
    EXPECT_EQ(tally.created_twice, 0);
    EXPECT_EQ(tally.partial_adopted, 0);
    // Every cell finished its clip but those whose creating request was held
    // unanswered: those stay unconfirmed, never sent again by the program.
    EXPECT_EQ(tally.finished + tally.left_unconfirmed, static_cast<int>(jobs.size()));
    EXPECT_EQ(tally.left_unconfirmed, 16);
}

}  // namespace
}  // namespace vantoro::media::paid
