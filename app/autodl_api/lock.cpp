/*
 * Decides, from the files beside a clip, whether a paid call adopts, resumes, refuses or submits a
 * task. The caller holds the lock from _lock_clip, asks decide_clip, passes a submit answer
 * through clear_for_submission, puts the marker on disk with write_submit_marker and then sends
 * with send_guarded. No state lives in memory: the record and the marker carry the decision from
 * one call to the next. A marker that cannot be shown to belong to other inputs blocks the clip,
 * so a doubt does not lead to a second purchase.
 */
#include "app/project_folders.h"
#include "app/autodl_api/lock.h"
#include "app/json.h"

#include "app/autodl_api/settings.h"
#include "app/autodl_api/submission.h"
#include "app/clock.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantoro::autodl_api {

fs::path clip_lock_path(const fs::path& target) {
    // replace_extension changes its path in place, hence the copy. It swaps only the last
    // extension: `shot.mp4` gives `shot.autodl_api.lock`, so clips that differ only in extension
    // share one lock.
    fs::path path = target;
    return path.replace_extension(".autodl_api.lock");
}

FileLock _lock_clip(const fs::path& target) {
    const fs::path path = clip_lock_path(target);
    const auto give_up = std::chrono::steady_clock::now() + CLIP_NOTE_WAIT;
    for (;;) {
        if (std::optional<FileLock> lock = FileLock::try_lock(path, "片段锁文件")) return std::move(*lock);
        // Held exclusively (a run or a download of the clip): refused. Held only shared (windows
        // noting a queried status, each for a moment): waited for, briefly.
        const bool notes_only = FileLock::try_lock(path, "片段锁文件", FileLock::Mode::shared).has_value();
        // The shared probe is a temporary and is released at the end of its own statement, so it
        // does not stand in the way of the next exclusive try.
        if (!notes_only || storage::NoWaitScope::active() || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
        // Thrown only to be caught at once: throw_with_nested attaches the exception being
        // handled, which gives the busy error EWOULDBLOCK as its cause.
        throw std::system_error(EWOULDBLOCK, std::generic_category());
    } catch (...) {
        std::throw_with_nested(AutoDLAPIError(std::string(CLIP_BUSY_MESSAGE)));
    }
}

namespace {

bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    // empty() of a Json string answers false whatever its text, so an empty text needs the second
    // test.
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    return true;
}

}  // namespace

bool _stale_pending(const fs::path& pending_submit, std::string_view fingerprint) noexcept {
    try {
        const Json marker = storage::read_json(pending_submit);
        if (!marker.is_object()) return false;
        const auto it = marker.find("fingerprint");
        if (it == marker.end() || !truthy(*it)) return false;
        // A fingerprint that is not text is compared in its dumped form, so such a marker can
        // still count as one of other inputs.
        const std::string text = it->is_string() ? it->get<std::string>() : json::dump_line(*it);
        return text != fingerprint;
    } catch (...) {
        // The function is noexcept, so a read error that got past this handler would end the
        // program. False makes decide_clip block.
        return false;
    }
}

namespace {

// The fingerprint a submit marker names; "" when it cannot be read or names none as a text.
std::string marked_fingerprint(const fs::path& marker) {
    try {
        const Json stored = storage::read_json(marker);
        const auto it = stored.is_object() ? stored.find("fingerprint") : stored.end();
        return it != stored.end() && it->is_string() ? it->get<std::string>() : std::string();
    } catch (...) {
        return {};
    }
}

}  // namespace

ClipDecision decide_clip(const HostedFiles& files, const media::InputIdentity& identity, const fs::path& target,
                         const ClipWrites* writes) {
    if (writes) media::remove_obsolete_marker(files.marker);
    ClipDecision decision;
    if (fs::exists(files.record)) {
        Json loaded = storage::read_json(files.record);
        bool these_inputs = false;
        bool earlier = false;
        // The loop goes on after a match: a later member in an earlier form must still set
        // `earlier`, which triggers the write-back.
        for (const char* member : files.named) {
            const media::NamedInputs named = identity.adopt(loaded, member);
            these_inputs = these_inputs || named != media::NamedInputs::other;
            earlier = earlier || named == media::NamedInputs::earlier;
        }
        if (!these_inputs && writes && writes->oldest && loaded.is_object() &&
            !media::member_text(loaded, files.task_member).empty() &&
            loaded.value("fingerprint", Json()) == writes->oldest()) {
            // A task an earlier release recorded for these inputs: the same task, kept under their identity.
            loaded["fingerprint"] = identity.fingerprint;
            these_inputs = earlier = true;
        }
        // A record of an earlier release names these inputs from now on as they are named now.
        if (these_inputs && earlier && writes && writes->record) writes->record(loaded);
        // A record of other inputs stays out of the decision: its task is neither adopted nor
        // resumed, and the marker decides next.
        if (these_inputs) decision.record = std::move(loaded);
    }
    // A task the service reported failed produced nothing: its closed record
    // blocks nothing, and a new task is submitted over it.
    if (media::is_failed_record(decision.record) && !media::is_finished_record(decision.record))
        decision.record = Json::object();
    decision.task = media::member_text(decision.record, files.task_member);
    if (!decision.task.empty()) {
        // A finished record whose clip is missing or incomplete resumes, so the result already
        // paid for is fetched again.
        decision.step = media::finished_clip_present(decision.record, target) ? ClipStep::adopt : ClipStep::resume;
        return decision;
    }
    if (!fs::exists(files.marker) || (!writes && media::is_obsolete_marker(files.marker))) return decision;
    // A submission of these inputs whose outcome is open, marked by this or an earlier release.
    bool these_inputs = false;
    if (writes) {
        these_inputs = media::marker_names_inputs(files.marker, identity);
    } else {
        // The reading-only path adopts into a local copy and leaves the marker on disk unchanged.
        // A read error leaves decide_clip here, and would_submit_over turns it into false.
        Json marked = storage::read_json(files.marker);
        these_inputs = identity.adopt(marked, "fingerprint") != media::NamedInputs::other;
    }
    if (!these_inputs && writes && writes->oldest) {
        const std::string marked = marked_fingerprint(files.marker);
        // oldest() comes last because it may ask the service; a marker without a text fingerprint,
        // or with the current one, does not need it.
        these_inputs = !marked.empty() && marked != identity.fingerprint && marked == writes->oldest();
    }
    // Submitting needs proof that the marker is of other inputs. For identity "b", a marker naming
    // "a" is stale and lets the call go on, while one holding {} makes _stale_pending answer false
    // and blocks.
    if (these_inputs || !_stale_pending(files.marker, identity.fingerprint)) {
        decision.step = ClipStep::blocked;
        return decision;
    }
    // The step keeps its default, submit. The marker is only flagged here, so the reading-only
    // count moves nothing; clear_for_submission does the move.
    decision.stale_marker = true;
    return decision;
}

bool clear_for_submission(const ClipDecision& decision, const HostedFiles& files, std::string_view fingerprint) {
    if (decision.step != ClipStep::submit) return false;
    return !decision.stale_marker || _retire_stale_pending(files.marker, fingerprint);
}

bool would_submit_over(const HostedFiles& files, const media::InputIdentity& identity, const fs::path& target) noexcept {
    try {
        return decide_clip(files, identity, target, nullptr).step == ClipStep::submit;
    } catch (...) {
        return false;  // an unreadable file stops the call: nothing is bought
    }
}

bool _retire_stale_pending(const fs::path& pending_submit, std::string_view fingerprint) {
    // Tested again right before the move, so the marker set aside is judged by what it holds now.
    if (!_stale_pending(pending_submit, fingerprint)) return false;
    try {
        archive_beside(pending_submit, media::UNCONFIRMED_SUBMITS_FOLDER);
    } catch (...) {
        return false;
    }
    return true;
}

using media::remove_quietly;

Json send_guarded(http::HttpClient& client, const http::Request& request, const fs::path& marker,
                  const LostReply& lost) {
    const media::CreatingExchange x = media::send_creating(client, request);
    switch (x.outcome) {
        case media::CreatingExchange::Outcome::answered: return x.reply;
        case media::CreatingExchange::Outcome::not_sent:
        case media::CreatingExchange::Outcome::refused:
            remove_quietly(marker);
            // rethrow() has to throw: a return would run on into the unconfirmed case with the
            // marker already removed.
            x.rethrow();
        case media::CreatingExchange::Outcome::unconfirmed: break;
    }
    try {
        // Rethrown so that `lost` runs inside a handler and can nest the failure in its own error.
        x.rethrow();
    } catch (...) {
        lost(x.reason, x.kept ? &*x.kept : nullptr);
    }
    throw std::logic_error("send_guarded: the lost-reply handler returned");
}

std::string unconfirmed_marker_message(std::string_view lead, const fs::path& marker, const Json* reply) {
    std::string said;
    try {
        if (reply) {
            said = media::kept_reply(*reply);
            Json kept = storage::read_json(marker);
            if (kept.is_object()) {
                // Added to the marker as read, so its fingerprint stays and goes on blocking these
                // inputs.
                kept["reply"] = said;
                storage::write_json(marker, kept);
            }
        } else {
            said = media::stored_reply(marker);
        }
    } catch (const std::exception&) {
        // The marker stays as it was; the message still quotes the reply.
    }
    return media::unconfirmed_message(lead, marker, said);
}

void write_submit_marker(const fs::path& marker, std::string_view fingerprint, std::string_view workflow) {
    // The fingerprint must not be empty: _stale_pending would then answer false for whatever
    // inputs come later, and the marker would block them all.
    storage::write_json(marker, Json{{"fingerprint", fingerprint},
                                     {"workflow", workflow},
                                     {"submitted_at", _utc_iso(clock().wall_now())}});
}

}  // namespace vantoro::autodl_api
