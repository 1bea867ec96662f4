/*
 * Supplies the small decisions that clip planning and the paid-task count rest on: joined
 * description texts, file digests, recognising an earlier clip as the same request, and the credit
 * sum. The functions share no state and can be called in any order. The disk is touched only to
 * test for and hash reference files.
 */
#include "app/video_jobs/planning_rules.h"

#include "app/h3_reference/cleaners.h"
#include "app/hashing.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view SEP = "；";

bool is_regular(const std::string& path) {
    if (path.empty()) return false;
    // The error_code form makes a path that cannot be examined count as no file instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}
}  // namespace

std::string bible_voice_description(const Json& character) {
    std::vector<std::string> kept;
    if (character.is_object()) {
        for (const char* key : {"voice", "speech_style"}) {
            auto it = character.find(key);
            if (it != character.end() && !values::is_empty(*it)) kept.push_back(values::to_text(*it));
        }
    }
    return text::join(kept, SEP);
}

std::string shot_visual_text(const Json& shot, const Json& lines) {
    std::vector<std::string> parts;
    for (const char* key : {"framing", "composition", "action", "movement", "transition"}) {
        // Null stands in for a missing field and is still passed on, so there are five parts per
        // shot and a later field never moves into an earlier one's place.
        Json value = nullptr;
        if (shot.is_object()) {
            auto it = shot.find(key);
            if (it != shot.end()) value = *it;
        }
        parts.push_back(h3_reference::visual_action(value, lines));
    }
    return text::join(parts, SEP);
}

std::vector<std::string> prop_direction_texts(const std::vector<std::string>& prop_states, const Json& lines) {
    std::vector<std::string> out;
    out.reserve(prop_states.size());
    for (const std::string& sentence : prop_states) out.push_back(h3_reference::visual_action(sentence, lines));
    return out;
}

// false sorts before true, which puts the location stills first.
bool still_slot_order_key(const AttachedStill& still) { return still.kind != "locations"; }

std::vector<std::string> reference_file_digests(const std::vector<std::string>& unique_refs) {
    std::vector<std::string> digests;
    for (const std::string& path : unique_refs) {
        // Paths without a file are skipped, so the result may be shorter than the input and
        // positions in the two need not correspond.
        if (is_regular(path)) digests.push_back(hashing::file_sha256(path));
    }
    return digests;
}

bool matches_planned_clip(const Json& job, const std::pair<Json, Json>& key, const Json& old) {
    // at() throws if the planned job lacks its episode, clip id or prompt hash; the old record is
    // searched with find and may lack its hash.
    if (job.at("episode") != key.first) return false;
    if (job.at("clip_id") != key.second) return false;
    auto it = old.find("prompt_hash");
    if (it != old.end() && job.at("prompt_hash") == *it) return true;
    const auto sent = old.find(REQUEST_FINGERPRINT);
    if (sent == old.end() && it != old.end()) {
        // A record written before clips carried their request's fingerprint: its hash holds a
        // resolution the mode may not send.
        const auto same = job.find(SAME_REQUEST_HASHES);
        if (same != job.end() && same->is_array() && std::find(same->begin(), same->end(), *it) != same->end())
            return true;
    }
    const auto planned = job.find(REQUEST_FINGERPRINT);
    // An empty fingerprint never matches, otherwise two clips without a request identity would
    // pass for the same request.
    return sent != old.end() && planned != job.end() && sent->is_string() && !sent->get_ref<const std::string&>().empty() &&
           *sent == *planned;
}

bool has_reference_file(const Json& record) {
    if (!record.is_object()) return false;
    auto it = record.find("reference_images");
    if (it == record.end() || !it->is_array()) return false;
    for (const Json& entry : *it) {
        // Blank entries are passed over; one existing file is enough, and the search stops there.
        if (values::is_empty(entry)) continue;
        if (is_regular(values::to_text(entry))) return true;
    }
    return false;
}

std::int64_t h3_credit_estimate(const Json& pending) {
    std::int64_t total = 0;
    for (const Json& record : pending) {
        if (!record.is_object() || !record.contains("duration_seconds"))
            throw std::invalid_argument("duration_seconds");
        const Json& d = record["duration_seconds"];
        std::optional<std::int64_t> whole;
        // A number stored as text is parsed, any other value converted; when either yields
        // nothing, the whole estimate is abandoned and no partial sum is returned.
        if (d.is_string()) {
            whole = values::parse_int(d.get<std::string>());
        } else {
            whole = values::to_int(d);
        }
        if (!whole) throw std::invalid_argument("invalid duration_seconds: " + values::to_text(d));
        // Records of 5 and 10 seconds add 67 and 127, in total 194; an empty list gives 0.
        total += 12 * *whole + 7;
    }
    return total;
}

}  // namespace vantoro::video_jobs
