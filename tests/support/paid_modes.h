// The eight paid video modes behind one interface, for tests that drive every
// mode alike: its stub, the settings that reach it, its task names and task
// record, where its status queries and videos go, and the replies a test
// arranges for a task.
#pragma once

#include "app/json_type.h"
#include "app/media/task_record.h"
#include "app/models.h"

#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::testing {

struct PaidMode {
    virtual ~PaidMode() = default;
    // The video mode ("minimax_h3", "ark", ..., "zealman").
    virtual const char* name() const = 0;
    virtual models::VideoConfig config() const = 0;
    virtual StubServer& server() = 0;
    virtual int creations() const = 0;
    // The n-th task the stub creates.
    virtual std::string task(int n) const = 0;
    virtual std::filesystem::path record(const std::filesystem::path& target) const = 0;
    // The submit marker a hosted mode keeps while a creating request's outcome
    // is open; nothing for the cloud modes (their record stands for it).
    virtual std::optional<std::filesystem::path> marker(const std::filesystem::path&) const { return std::nullopt; }
    // The path of the creating request (a reply queued there answers it and creates nothing).
    virtual std::string create_path() const = 0;
    // The record's member that holds the task.
    virtual const char* id_key() const { return "task_id"; }
    // The path a status query of `task` goes to, and the one its video comes from.
    virtual std::string query_path(const std::string& task) const = 0;
    virtual std::string video_path(const std::string& task) const = 0;
    // Status answers of `task` in order; the last one repeats.
    virtual void script(const std::string& task, std::vector<StubReply> replies) = 0;
    // What the service serves as the video of `task`.
    virtual void serve(const std::string& task, StubReply reply) = 0;
    // A status answer saying `task` finished with its video where video_path says.
    virtual StubReply completed(const std::string& task) const = 0;
    // A status answer saying `task` failed for `reason`.
    virtual StubReply failed(const std::string& task, const std::string& reason) const = 0;
    // A 2xx creating reply that refuses in the service's own documented form ({"code":1008,
    // "msg":"余额不足"} for RunningHub), none for a service without one.
    virtual std::optional<StubReply> refusal() const { return std::nullopt; }
    // A status answer of `task` in the state "hibernating", a word no client knows.
    virtual StubReply unknown_state(const std::string& task) const = 0;
    // Arranges that `task` finishes with its video at `address` (another
    // server): its status names it, or (字字动画) its content path sends there.
    // False for a service that serves its videos only itself (ComfyUI's "/view").
    virtual bool finish_at(const std::string& task, const std::string& address) = 0;
    // One call of the mode's own client (no dispatcher, no retries), prompt
    // "P", 5 seconds; throws the client's error family.
    virtual Json generate(const std::filesystem::path& target) const = 0;
};

// The five cloud modes and the three hosted ones, each with its own stub.
std::vector<std::unique_ptr<PaidMode>> every_paid_mode();
// AutoDL workflows, ComfyUI on an instance, a Zealman panel.
std::vector<std::unique_ptr<PaidMode>> hosted_paid_modes();

// `mode`'s settings for a whole run's video step, with what the mode needs beside them: the
// credit balance (MiniMax H3), a hosted workflow (AutoDL), a ComfyUI adapter written into
// `folder` (ComfyUI on an instance), a panel's saved workflow (Zealman).
models::VideoConfig whole_run_video(PaidMode& mode, const TempDir& folder);

// One call of the real dispatcher ("P", 5 seconds): "ok", or the kind of its
// error ("paid clip stop", "pending", "error") and its text.
struct DispatcherOutcome {
    std::string kind;
    std::string message;
};
// With `cancelled`, the clip's stop is asked as a run asks it.
DispatcherOutcome call_dispatcher(const models::VideoConfig& config, const std::filesystem::path& target,
                                  const media::CancelCheck& cancelled = {});

// A clip to make in a fresh folder, the process-wide video service hooks reset:
// where a row of a test over every paid mode starts.
struct FreshClip {
    FreshClip();
    TempDir dir;
    std::filesystem::path target = dir / "06_video_clips" / "E01_C01.mp4";
};

// True when `text` holds `part`.
inline bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The files a hosted mode keeps beside a clip: its submit marker, its task
// record, and the record's member that names the task.
struct HostedClipFiles {
    const char* marker;
    const char* record;
    const char* id;
};
inline constexpr HostedClipFiles HOSTED_CLIP_FILES[] = {
    {".autodl_api_submit_pending.json", ".autodl_api_task.json", "task_id"},
    {".comfy_submit_pending.json", ".comfy_task.json", "prompt_id"},
    {".zealman_submit_pending.json", ".zealman_task.json", "prompt_id"},
};

}  // namespace vantoro::testing
