// The speech check of one rendered clip: a local recogniser transcribes the
// clip, the transcript is compared with the planned dialogue, and the verdict
// goes into the clip's job record (pass, regenerate this clip with the
// rejected file and its task sidecars moved aside, or leave it for review).
//
// The recogniser is an optional outside program named by VD_ASR_COMMAND,
// started with the argument list (clip path, "zh", model size) and answering
// one JSON object {"start","end","text"} per output line. Without it the
// check reports "unavailable" and video generation goes on.
#pragma once

#include "app/asr_check/compare.h"
#include "app/json_type.h"
#include "app/models.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::asr_check {

// A loaded recogniser for one model size.
class Recogniser {
public:
    virtual ~Recogniser() = default;
    // Timed segments of the clip's speech in time order: objects with "start",
    // "end" and "text" as the engine gave them.
    virtual Json transcribe(const std::filesystem::path& video) = 0;
};

// Loads the recogniser for a model size; raises ASRUnavailable when none is installed.
using RecogniserLoader = std::function<std::shared_ptr<Recogniser>(const std::string& model_size)>;

// The message of a missing recogniser (`detail` says what was missing).
std::string unavailable_message(std::string_view detail);

// The loader of the outside program named by VD_ASR_COMMAND.
std::shared_ptr<Recogniser> load_command_recogniser(const std::string& model_size);

// Replaces the process-wide loader (tests); returns the previous one. The
// engine cache is emptied.
RecogniserLoader set_recogniser_loader(RecogniserLoader loader);

// The engine for a model size from the process-wide cache (at most two sizes,
// the least recently used dropped first; a failed load is not kept).
std::shared_ptr<Recogniser> _model(const std::string& model_size);

// Transcribes the clip and returns its review report.
Json review_clip(const std::filesystem::path& video, const Json& expected_lines,
                 const std::string& model_size = "base");

// Moves the clip and every task sidecar of it ("<stem>.*task.json" in the
// clip's folder) into `folder_name` beside it under free ".asr_rejected"
// names. Sidecars are moved even when the clip itself is gone. Returns the
// archived clip's path, or "" when there was no clip file.
std::string archive_mismatch(const std::filesystem::path& video, std::string_view folder_name = "asr_rejected");

// Records the verdict of `report` in the job record; returns "pass",
// "regenerate" or "review". The caller holds the video progress lock.
std::string mark(Json& job, const Json& report, int max_attempts = 1);

std::filesystem::path report_path(const std::filesystem::path& project_dir);
// Writes the reports list atomically to report_path(project_dir).
std::filesystem::path write_report(const std::filesystem::path& project_dir, const Json& reports);

// The whole check of a clip that has just been rendered. Reads the record and
// transcribes without holding `progress_lock`; every change of the record is
// made under it. Returns the verdict of `mark`, or nothing when the check did
// not run or failed.
std::optional<std::string> check_item(Json& item, const models::VideoConfig& video, std::mutex& progress_lock);

}  // namespace vantoro::asr_check
