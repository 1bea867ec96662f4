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
        if (!notes_only || storage::NoWaitScope::active() || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
        throw std::system_error(EWOULDBLOCK, std::generic_category());
    } catch (...) {
        std::throw_with_nested(AutoDLAPIError(std::string(CLIP_BUSY_MESSAGE)));
    }
}

namespace {

std::string archive_stamp() {
    const auto now = clock().wall_now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d_%02d%02d%02d_%06lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros % 1000000));
    return buffer;
}

bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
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
        const std::string text = it->is_string() ? it->get<std::string>() : json::dump_line(*it);
        return text != fingerprint;
    } catch (...) {
        return false;
    }
}

bool would_submit_over(const fs::path& record, const fs::path& marker, const media::InputIdentity& identity,
                       std::initializer_list<const char*> named, const char* task_member) noexcept {
    try {
        std::error_code ec;
        if (fs::exists(record, ec)) {
            const Json stored = storage::read_json(record);
            bool these_inputs = false;
            for (const char* member : named) {
                const auto it = stored.is_object() ? stored.find(member) : stored.end();
                if (it != stored.end() && it->is_string() &&
                    identity.named_by(it->get_ref<const std::string&>()) != media::NamedInputs::other)
                    these_inputs = true;
            }
            const bool failed = media::is_failed_record(stored) && !media::is_finished_record(stored);
            if (these_inputs && !failed && !media::member_text(stored, task_member).empty()) return false;
        }
        if (!fs::exists(marker, ec) || media::is_obsolete_marker(marker)) return true;
        const Json marked = storage::read_json(marker);
        const auto it = marked.is_object() ? marked.find("fingerprint") : marked.end();
        if (it != marked.end() && it->is_string() &&
            identity.named_by(it->get_ref<const std::string&>()) != media::NamedInputs::other)
            return false;
        return _stale_pending(marker, identity.fingerprint);
    } catch (...) {
        return false;  // an unreadable file stops the call: nothing is bought
    }
}

bool _retire_stale_pending(const fs::path& pending_submit, std::string_view fingerprint) {
    if (!_stale_pending(pending_submit, fingerprint)) return false;
    try {
        archive_beside(pending_submit, media::UNCONFIRMED_SUBMITS_FOLDER);
    } catch (...) {
        return false;
    }
    return true;
}

fs::path archive_beside(const fs::path& file, std::string_view folder_name) {
    const fs::path folder = file.parent_path() / std::string(folder_name);
    storage::create_folders(folder);
    std::string name = file.filename().string();
    if (text::ends_with(name, ".json")) name.resize(name.size() - 5);
    const fs::path destination = folder / (name + "." + archive_stamp() + ".json");
    fs::rename(file, destination);
    return destination;
}

namespace {

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

Json send_guarded(http::HttpClient& client, const http::Request& request, const fs::path& marker,
                  const LostReply& lost) {
    const media::CreatingExchange x = media::send_creating(client, request);
    switch (x.outcome) {
        case media::CreatingExchange::Outcome::answered: return x.reply;
        case media::CreatingExchange::Outcome::not_sent:
        case media::CreatingExchange::Outcome::refused:
            remove_quietly(marker);
            x.rethrow();
        case media::CreatingExchange::Outcome::unconfirmed: break;
    }
    try {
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
    storage::write_json(marker, Json{{"fingerprint", fingerprint},
                                     {"workflow", workflow},
                                     {"submitted_at", _utc_iso(clock().wall_now())}});
}

}  // namespace vantoro::autodl_api
