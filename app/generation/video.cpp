/*
 * Turns one clip request into a call of the backend named by `config.mode` and settles what each
 * outcome means for the caller. The public functions all end in `generate_video_referenced_with`:
 * "autodl_api" is called there directly, while the other modes go through `attempt` inside a retry
 * loop. Outcomes that must not be repeated leave the loop at once; ordinary failures leave only
 * their text behind for the next try or the final error. `request_identity` and `would_submit` ask
 * the same clients about a call without rendering it. The mode names are compared in several
 * separate chains, which have to agree with each other.
 */
#include "app/generation/video.h"
#include "app/json.h"
#include "app/storage.h"

#include "app/autodl_api/submission.h"
#include "app/autodl_comfyui/clip.h"
#include "app/zealman/clip.h"

#include "app/clock.h"
#include "app/http/errors.h"
#include "app/http/http_client.h"
#include "app/media/service_helpers.h"
#include "app/media/apiz_video.h"
#include "app/cancellation.h"
#include "app/media/ark_video.h"
#include "app/media/local_clip.h"
#include "app/media/metaso_video.h"
#include "app/media/runninghub_video.h"
#include "app/media/zzdh_video.h"

#include <optional>
#include <stdexcept>
#include <system_error>

namespace vantoro::generation {

using namespace media;

namespace fs = std::filesystem;

// Builds the table of real clients. The lambdas fit each client to the argument order of its table
// entry, and some also pack the stop check into the client's options struct. `attempt` relies on
// those orders, so a changed entry has to be changed in both places.
VideoBackends VideoBackends::real() {
    VideoBackends b;
    b.minimax_h3 = minimax_h3_video;
    b.runninghub = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                      const CancelCheck& s) { return runninghub_video(c, p, d, t, s); };
    b.metaso_h3 = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                     const CancelCheck& s, const ReferencePaths& r, const OptionalPath& prev) {
        return metaso_h3_video(c, p, d, t, s, r, prev);
    };
    b.zzdh_h3 = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                   const CancelCheck& s, const ReferencePaths& r, const OptionalPath& prev) {
        return zzdh_h3_video(c, p, d, t, s, r, prev);
    };
    b.ark = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t, const ReferencePaths& r,
               const CancelCheck& s) { return ark_video(c, p, d, t, r, s); };
    b.motion_comic = [](const std::string& prompt, int duration, const fs::path& target, const ReferencePaths& refs,
                        const Json& dialogue, std::pair<int, int> size) {
        return local_motion_clip(prompt, duration, target, refs, dialogue, size);
    };
    // The one entry that takes the references as JSON, so slot names survive up to the client, and
    // the one that is given the progress callback.
    b.autodl_api = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                      const Json& r, const OptionalPath& prev, const CancelCheck& s,
                      const ProgressCallback& progress) {
        autodl_api::GenerateOptions options;
        options.cancelled = s;
        options.progress = progress;
        return autodl_api::generate(c, p, d, t, r, prev, options);
    };
    b.autodl_comfyui = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                          const ReferencePaths& r, const OptionalPath& prev, const CancelCheck& s) {
        autodl_comfyui::GenerateOptions options;
        options.cancelled = s;
        return autodl_comfyui::generate(c, p, d, t, r, prev, options);
    };
    b.zealman = [](const models::VideoConfig& c, const std::string& p, int d, const fs::path& t,
                   const ReferencePaths& r, const OptionalPath& prev, const CancelCheck& s) {
        zealman::GenerateOptions options;
        options.cancelled = s;
        return zealman::generate(c, p, d, t, r, prev, options);
    };
    return b;
}

namespace {

// Makes exactly one backend call; repeating is left to the caller. Errors of "autodl_comfyui" and
// "zealman" are translated into the media family here because the retry loop decides by those
// types. The other backends' exceptions pass through unchanged, and the loop sorts them itself.
VideoResult attempt(const VideoBackends& b, const models::VideoConfig& config, const std::string& prompt,
                    int duration, const fs::path& target, const ReferencePaths& refs, const CancelCheck& cancelled,
                    const Json& dialogue, const OptionalPath& previous) {
    const std::string& mode = config.mode;
    // Calling an empty std::function throws std::bad_function_call, which no handler in this
    // file's retry code names. Checking first gives the caller a readable MediaError for a table
    // that lacks this backend.
    auto need = [](const auto& backend) {
        if (!backend) throw MediaError(VIDEO_MODE_UNSET_MESSAGE);
    };
    if (mode == "ark") {
        need(b.ark);
        return b.ark(config, prompt, duration, target, refs, cancelled);
    }
    if (mode == "runninghub") {
        need(b.runninghub);
        return b.runninghub(config, prompt, duration, target, cancelled);
    }
    if (mode == "motion_comic") {
        need(b.motion_comic);
        // The only branch that uses `dialogue`. It passes the frame size in place of the whole
        // config.
        return b.motion_comic(prompt, duration, target, refs, dialogue, config.frame_size());
    }
    if (mode == "minimax_h3") {
        need(b.minimax_h3);
        return b.minimax_h3(config, prompt, duration, target, cancelled);
    }
    if (mode == "metaso_h3") {
        need(b.metaso_h3);
        return b.metaso_h3(config, prompt, duration, target, cancelled, refs, previous);
    }
    if (mode == "zzdh_h3") {
        need(b.zzdh_h3);
        return b.zzdh_h3(config, prompt, duration, target, cancelled, refs, previous);
    }
    if (mode == "autodl_comfyui") {
        need(b.autodl_comfyui);
        // The first matching handler wins, so the specific outcomes stand before the general
        // ComfyWorkflowError. Were the general one first, a pending or unconfirmed task could turn
        // into a plain MediaError, and the loop would call the backend again.
        try {
            return b.autodl_comfyui(config, prompt, duration, target, refs, previous, cancelled);
        } catch (const autodl_comfyui::ComfyWorkflowCancelled& e) {
            std::throw_with_nested(MediaCancelled(e.what()));
        } catch (const autodl_comfyui::ComfyWorkflowPending& e) {
            // The task id is carried over so the caller still knows which task is waiting.
            std::throw_with_nested(MediaPending(e.what(), e.task_id));
        } catch (const autodl_comfyui::ComfyWorkflowUnconfirmed& e) {
            std::throw_with_nested(MediaSubmissionUnconfirmed(e.what()));
        } catch (const autodl_comfyui::ComfyWorkflowPaidClipMissing& e) {
            std::throw_with_nested(MediaPaidClipMissing(e.what()));
        } catch (const autodl_comfyui::ComfyWorkflowError& e) {
            std::throw_with_nested(MediaError(e.what()));
        }
    }
    if (mode == "zealman") {
        need(b.zealman);
        // The same translation as for "autodl_comfyui", with the general error last for the same
        // reason. A new outcome type in either client needs its own handler here if it must not be
        // retried.
        try {
            return b.zealman(config, prompt, duration, target, refs, previous, cancelled);
        } catch (const zealman::ZealmanCancelled& e) {
            std::throw_with_nested(MediaCancelled(e.what()));
        } catch (const zealman::ZealmanPending& e) {
            std::throw_with_nested(MediaPending(e.what(), e.task_id));
        } catch (const zealman::ZealmanUnconfirmed& e) {
            std::throw_with_nested(MediaSubmissionUnconfirmed(e.what()));
        } catch (const zealman::ZealmanPaidClipMissing& e) {
            std::throw_with_nested(MediaPaidClipMissing(e.what()));
        } catch (const zealman::ZealmanError& e) {
            std::throw_with_nested(MediaError(e.what()));
        }
    }
    // Reached for an empty mode or one that no branch above knows. "autodl_api" never gets this
    // far, since the caller handles it before the loop.
    throw MediaError(VIDEO_MODE_UNSET_MESSAGE);
}

// The paths of JSON references: text entries as they are, the path of [slot, path] pairs.
ReferencePaths reference_paths_of(const Json& references) {
    // Keeps the order of the entries and drops the slot names. For example, ["a.png", ["face",
    // "b.png"], 7, ["x"]] gives a.png and b.png: the number and the one-element array are skipped
    // without an error. Anything that is not an array, null included, gives an empty list.
    ReferencePaths paths;
    if (!references.is_array()) return paths;
    for (const Json& entry : references) {
        if (entry.is_string()) {
            paths.push_back(entry.get<std::string>());
        } else if (entry.is_array() && entry.size() >= 2 && entry[1].is_string()) {
            paths.push_back(entry[1].get<std::string>());
        }
    }
    return paths;
}

// Asks the stop check without letting it throw. It is called between attempts, outside the loop's
// try block, where an exception from the check would replace the failure being handled. A missing
// or throwing check counts as no stop.
bool asks_stop(const CancelCheck& cancelled) {
    if (!cancelled) return false;
    try {
        return cancelled();
    } catch (...) {
        return false;
    }
}

// `message`, naming the task `record` the stop left for the next run when it is there and
// the message does not name it yet.
std::string naming_kept_record(const std::string& message, const fs::path& record) {
    // The error_code form of `exists` returns false instead of throwing when the path cannot be
    // examined, so trouble with the file leaves the cancellation message unchanged. An empty
    // `record`, which is what `clip_record_path` gives when it cannot tell, also leaves it
    // unchanged.
    std::error_code ec;
    const std::string name = path_text(record.filename());
    if (record.empty() || !fs::exists(record, ec) || message.find(name) != std::string::npos) return message;
    return message + "；任务记录 " + name + " 已保留，下次运行将继续获取该任务，不会重复扣费";
}

// The task record a clip of `config.mode` keeps beside `target`; empty when it cannot be told.
fs::path clip_record_path(const models::VideoConfig& c, const std::string& prompt, int duration,
                          const fs::path& target, const ReferencePaths& refs, const OptionalPath& previous) noexcept {
    // Runs while a cancellation is being reported, so a failure here must not hide it. The
    // function is noexcept, and an exception that escaped would end the process; the catch-all
    // turns it into an empty path instead. Most modes have to rebuild their record from the
    // request to learn its path, while "autodl_comfyui" and "zealman" need only the target.
    try {
        const std::string& mode = c.mode;
        if (mode == "ark") return ark_record(c, prompt, duration, target, refs).path();
        if (mode == "runninghub") return runninghub_record(c, prompt, duration, target).path();
        if (mode == "minimax_h3") return minimax_h3_record(c, prompt, duration, target).path();
        if (mode == "metaso_h3") return metaso_record(c, prompt, duration, target, refs, previous).path();
        if (mode == "zzdh_h3") return zzdh_record(c, prompt, duration, target, refs, previous).path();
        if (mode == "autodl_comfyui") return autodl_comfyui::task_file_path(target);
        if (mode == "zealman") return zealman::task_file_path(target);
    } catch (...) {
    }
    // Also the answer for modes without a branch, such as "motion_comic". "autodl_api" has none
    // either, because its caller takes the path from `sidecar_path`.
    return {};
}

}  // namespace

std::string stopped_message(std::string_view failure) {
    const std::string lead = CANCELLED_MESSAGE;
    // Prevents the same words from appearing twice. An empty failure, or one equal to the
    // cancellation text, gives that text alone; a failure "timeout" gives the text followed by
    // （timeout）.
    if (failure.empty() || failure == lead) return lead;
    return lead + "（" + std::string(failure) + "）";
}

// `generate_video_referenced_with` handles "autodl_api" before it reads this number, so raising
// the 1 would not add a retry there; it only changes what callers are told. Unknown modes count as
// 3.
int video_attempts(std::string_view mode) { return mode == "autodl_api" ? 1 : 3; }

VideoResult generate_video_with(const VideoBackends& backends, const models::VideoConfig& config,
                                const std::string& prompt, int duration, const fs::path& target,
                                const ReferencePaths& reference_paths, const CancelCheck& cancelled,
                                const Json& dialogue, const OptionalPath& previous_clip, const ProgressCallback& progress) {
    // Starts as an array, so an empty list reaches the backend as [] and not as null. Modes that
    // want plain paths get the same list back through `reference_paths_of`.
    Json references = Json::array();
    for (const std::string& path : reference_paths) references.push_back(path);
    return generate_video_referenced_with(backends, config, prompt, duration, target, references, cancelled,
                                          dialogue, previous_clip, progress);
}

VideoResult generate_video_referenced_with(const VideoBackends& backends, const models::VideoConfig& config,
                                           const std::string& prompt, int duration, const fs::path& target,
                                           const Json& references, const CancelCheck& cancelled,
                                           const Json& dialogue, const OptionalPath& previous_clip,
                                           const ProgressCallback& progress) {
    // The clip's stop reaches every exchange made for it: status reads, downloads and the
    // hosted modes' workflow reads end within a fraction of a second too.
    const http::ScopedStop stop_scope(cancelled);
    // Comes before the references are flattened, because this mode needs the slots. The branch
    // always ends in a return or an exception, so it never enters the loop below. Exceptions
    // outside the AutoDLAPI family pass to the caller untranslated.
    if (config.mode == "autodl_api") {
        if (!backends.autodl_api) throw MediaError(VIDEO_MODE_UNSET_MESSAGE);
        try {
            return backends.autodl_api(config, prompt, duration, target, references, previous_clip, cancelled,
                                       progress);
        } catch (const autodl_api::AutoDLAPICancelled& e) {
            // The cancellation text is put together first and the record name added after it, so a
            // name the client already mentioned is found and not repeated.
            throw MediaCancelled(naming_kept_record(stopped_message(e.what()), autodl_api::sidecar_path(target)));
        } catch (const autodl_api::AutoDLAPIPending& e) {
            throw MediaPending(e.what(), e.task_id, e.status, e.elapsed_seconds);
        } catch (const autodl_api::AutoDLAPIUnconfirmed& e) {
            throw MediaSubmissionUnconfirmed(e.what());
        } catch (const autodl_api::AutoDLAPIPaidClipMissing& e) {
            throw MediaPaidClipMissing(e.what());
        } catch (const autodl_api::AutoDLAPIError& e) {
            throw MediaError(e.what());
        }
    }
    const ReferencePaths reference_paths = reference_paths_of(references);
    // Overwritten by each failed attempt, so the final error tells only of the last one.
    std::string last_failure;
    const int attempts = video_attempts(config.mode);
    for (int number = 0; number < attempts; ++number) {
        try {
            return attempt(backends, config, prompt, duration, target, reference_paths, cancelled, dialogue,
                           previous_clip);
        } catch (const MediaCancelled& e) {
            // A stop ends the loop even when attempts are left. The record path is worked out from
            // the same arguments the attempt was given, so it points at the record of this very
            // request.
            throw MediaCancelled(naming_kept_record(
                e.what(), clip_record_path(config, prompt, duration, target, reference_paths, previous_clip)));
        } catch (const MediaPending&) {
            // This handler and the next two stand before MediaError so that these outcomes are not
            // taken for ordinary failures and repeated, which could buy a second task. A bare
            // `throw` keeps the exception object as it is, with its task id and any nested cause.
            throw;
        } catch (const MediaSubmissionUnconfirmed&) {
            throw;
        } catch (const MediaPaidClipMissing&) {
            throw;
        } catch (const MediaError& e) {
            // From here on the handlers only note the text and let control run on to the stop
            // check and the wait. An exception type not listed here leaves the function at once,
            // without a retry.
            last_failure = e.what();
        } catch (const http::HttpError& e) {
            last_failure = e.what();
        } catch (const std::system_error& e) {  // file-system errors and program start failures
            last_failure = storage::failure_message(e);
        } catch (const json::ParseError& e) {
            last_failure = e.what();
        } catch (const std::invalid_argument& e) {
            last_failure = e.what();
        }
        // Stopped while an exchange ran (a status read, a download): no new attempt, and the
        // stop says what became of the clip (a record kept for the next run, named).
        if (asks_stop(cancelled)) throw MediaCancelled(stopped_message(last_failure));
        // The shift doubles the wait: 1 << 0 is 1 s after the first failure and 1 << 1 is 2 s
        // after the second. After the third, 2 + 1 < 3 is false, so the final error is not
        // delayed.
        if (number + 1 < attempts) clock().sleep_for(std::chrono::duration<double>(double(1 << number)));
    }
    // Whatever kind the last failure was, HTTP, file system, JSON or argument, the caller sees a
    // MediaError with its text.
    throw MediaError(last_failure);
}

// Each branch hands the client the same inputs that `attempt` or the "autodl_api" branch would, so
// the fingerprint describes the call that would really be made. A mode that gains a paid task
// needs a branch here, in `would_submit` and in `clip_record_path`; without one it silently gets
// the empty answer.
std::string request_identity(const ClipCall& call) noexcept {
    try {
        const std::string& mode = call.config.mode;
        // Made inside the try block, since copying the paths may throw and the function is
        // noexcept.
        const ReferencePaths refs = reference_paths_of(call.references);
        const models::VideoConfig& c = call.config;
        if (mode == "ark") return ark_record(c, call.prompt, call.duration, call.target, refs).fingerprint();
        if (mode == "runninghub") return runninghub_record(c, call.prompt, call.duration, call.target).fingerprint();
        if (mode == "minimax_h3") return minimax_h3_record(c, call.prompt, call.duration, call.target).fingerprint();
        if (mode == "metaso_h3")
            return metaso_record(c, call.prompt, call.duration, call.target, refs, call.previous_clip).fingerprint();
        if (mode == "zzdh_h3")
            return zzdh_record(c, call.prompt, call.duration, call.target, refs, call.previous_clip).fingerprint();
        // Takes the JSON references rather than `refs`, so the client sees the slots as well as
        // the paths.
        if (mode == "autodl_api")
            return autodl_api::task_identity(c, call.prompt, call.duration, call.references, call.previous_clip)
                .fingerprint;
        if (mode == "autodl_comfyui")
            return autodl_comfyui::task_fingerprint(c, call.prompt, call.duration, refs, call.previous_clip);
        if (mode == "zealman")
            return zealman::task_identity(c, call.prompt, call.duration, refs, call.previous_clip).fingerprint;
    } catch (...) {
    }
    return {};
}

// Chooses the client by the same chain as `request_identity`, but asks about the state at the
// target and not only about the request.
bool would_submit(const ClipCall& call) noexcept {
    try {
        const std::string& mode = call.config.mode;
        const ReferencePaths refs = reference_paths_of(call.references);
        const models::VideoConfig& c = call.config;
        if (mode == "ark") return ark_record(c, call.prompt, call.duration, call.target, refs).would_submit();
        if (mode == "runninghub") return runninghub_record(c, call.prompt, call.duration, call.target).would_submit();
        if (mode == "minimax_h3") return minimax_h3_would_submit(c, call.prompt, call.duration, call.target);
        if (mode == "metaso_h3")
            return metaso_record(c, call.prompt, call.duration, call.target, refs, call.previous_clip).would_submit();
        if (mode == "zzdh_h3")
            return zzdh_record(c, call.prompt, call.duration, call.target, refs, call.previous_clip).would_submit();
        if (mode == "autodl_api")
            return autodl_api::would_submit(c, call.prompt, call.duration, call.target, call.references,
                                            call.previous_clip);
        if (mode == "autodl_comfyui")
            return autodl_comfyui::would_submit(c, call.prompt, call.duration, call.target, refs, call.previous_clip);
        if (mode == "zealman")
            return zealman::would_submit(c, call.prompt, call.duration, call.target, refs, call.previous_clip);
    } catch (...) {
    }
    // Covers modes that buy nothing, unknown modes and any exception on the way. False therefore
    // means only that no purchase is expected, not that a finished clip exists.
    return false;
}

VideoResult generate_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                           const fs::path& target, const ReferencePaths& reference_paths,
                           const CancelCheck& cancelled, const Json& dialogue, const OptionalPath& previous_clip,
                           const ProgressCallback& progress) {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe. The table is const, so another backend can be used only through the `_with`
    // functions.
    static const VideoBackends real = VideoBackends::real();
    return generate_video_with(real, config, prompt, duration, target, reference_paths, cancelled, dialogue,
                               previous_clip, progress);
}

VideoResult generate_video_referenced(const models::VideoConfig& config, const std::string& prompt, int duration,
                                      const fs::path& target, const Json& references, const CancelCheck& cancelled,
                                      const Json& dialogue, const OptionalPath& previous_clip,
                                      const ProgressCallback& progress) {
    // A table of its own, separate from the one in `generate_video` but filled by the same
    // `real()`.
    static const VideoBackends real = VideoBackends::real();
    return generate_video_referenced_with(real, config, prompt, duration, target, references, cancelled, dialogue,
                                          previous_clip, progress);
}

}  // namespace vantoro::generation
