/*
 * Keeps a project's still index consistent with the library and with the picture files on disk.
 * Lookups read the index without a lock, while updates and the rebuild take the process mutex,
 * then the index's file lock, settle a leftover placing record, read, change and save the whole
 * array. A picture and its record change together through a placing record that lets an
 * interrupted pair of renames be completed later. Since different ids can lead to one file name, a
 * separate group of functions decides which asset keeps a file, comparing case-folded stems.
 */
#include "app/asset_images/index.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/asset_images/portraits.h"
#include "app/asset_images/prompts.h"
#include "app/clock.h"
#include "app/file_lock.h"
#include "app/hashing.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/text.h"
#include "app/values.h"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace vantoro::asset_images {

// Not recursive: code that runs while it is held, such as the `check` callback of update_record,
// must not call update_record or build_records. load_records takes no lock and can be called
// there.
std::mutex _INDEX_UPDATE_LOCK;

std::string kind_label(std::string_view kind) {
    if (kind == "locations") return "场景";
    if (kind == "props") return "道具";
    return std::string(kind);
}

fs::path index_path(const fs::path& folder) { return folder / std::string(INDEX_FILE); }
fs::path image_folder(const fs::path& folder) { return folder / std::string(IMAGE_FOLDER); }

std::string record_key(std::string_view kind, std::string_view asset_id) {
    return std::string(kind) + ":" + std::string(asset_id);
}

// Splits at the first colon, so an id may contain colons but a kind may not: "props:a:b" gives
// {"props", "a:b"}. A key without a colon is all kind, with an empty id.
std::pair<std::string, std::string> split_key(std::string_view key) {
    auto colon = key.find(':');
    if (colon == std::string_view::npos) return {std::string(key), std::string()};
    return {std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
}

std::string value_text(const Json& value) { return values::text_or_empty(value); }

// Works byte by byte, so a non-ASCII letter counts as several unwanted bytes that collapse into
// one "_". "Old Mill #2" gives "Old_Mill_2", and an id written wholly in Chinese gives "asset".
// Different ids can therefore share a result, which is why file names go through the keeper rule
// further down.
std::string _safe_id(std::string_view value) {
    std::string out;
    bool in_run = false;
    for (unsigned char c : value) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (keep) {
            out.push_back(static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    // Strips "_" whether it was in the id or put in for a run; a leading or trailing "-" stays.
    auto b = out.find_first_not_of('_');
    if (b == std::string::npos) return "asset";
    auto e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

std::string _safe_id(const Json& value) {
    std::string text = value_text(value);
    if (text.empty()) return "asset";
    return _safe_id(std::string_view(text));
}

std::string image_suffix(std::string_view provider) {
    return (provider == "apiz" || provider == "comfyui_local" || provider == "krea2_local") ? "png" : "jpg";
}

// Kind "props", id "old lamp" and provider "ark" give `04_asset_images/props_old_lamp.jpg`.
// Another provider may change the suffix for the same asset, so ownership is judged by the stem,
// without the suffix.
fs::path target_path(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                     std::string_view provider) {
    return image_folder(folder) /
           (_safe_id(kind) + "_" + _safe_id(asset_id) + "." + image_suffix(provider));
}

namespace {

// nullopt when the file is missing or unreadable or not JSON.
std::optional<Json> try_read(const fs::path& path, bool& exists) {
    std::error_code ec;
    // With an error code, a failed query also gives false, so a path that cannot be examined
    // counts as missing and is not set aside as damaged.
    exists = fs::exists(path, ec);
    if (!exists) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // A UTF-8 byte order mark, as some editors put at the start of a file, is dropped so that the
    // parser sees the JSON alone.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// A caller cannot tell a missing file from a damaged one by the result; set_aside_damaged_index
// uses try_read directly because it needs that difference.
Json _read_json(const fs::path& path, const Json& default_value) {
    bool exists = false;
    auto v = try_read(path, exists);
    return v ? *v : default_value;
}

void set_aside_damaged_index(const fs::path& path) {
    bool exists = false;
    auto v = try_read(path, exists);
    // Valid JSON of another shape, such as an object, counts as damaged too: the index must be an
    // array.
    if (!exists || (v && v->is_array())) return;
    const std::string stamp = timestamps::local_format_now("%Y%m%d_%H%M%S");
    const std::string base = path.stem().string() + "_damaged_" + stamp;
    fs::path target = path.parent_path() / (base + ".json");
    // A rename can replace a file already at its destination, so a second damaged index within the
    // same second needs a free name or the first copy would be lost.
    for (int n = 2; fs::exists(target); ++n) target = path.parent_path() / (base + "_" + std::to_string(n) + ".json");
    fs::rename(path, target);  // throws; the caller then writes nothing
}

namespace {

// Elements that are not objects are left out, since the callers look fields up by name. Writers
// save the list they got from here, so such elements disappear from the file at the next save.
std::vector<Json> object_records(const Json& data) {
    std::vector<Json> out;
    if (!data.is_array()) return out;
    for (const auto& r : data)
        if (r.is_object()) out.push_back(r);
    return out;
}

// The index file as it stands, records only.
std::vector<Json> stored_records(const fs::path& index) { return object_records(_read_json(index, Json::array())); }

// A local static, built at the first call, so it is ready whenever the setter or write_index first
// asks for it. It stays empty unless a test sets it, and `reached` then does nothing.
std::function<void(PlacingStep)>& placing_step_hook() {
    static std::function<void(PlacingStep)> hook;
    return hook;
}

void reached(PlacingStep step) {
    if (placing_step_hook()) placing_step_hook()(step);
}

// The whole file is read into memory. An unreadable file gives "", which placed_records rejects as
// a digest, so a failed read can never pass for a match.
std::string file_digest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::string() : hashing::sha256_hex(bytes);
}

// The records a placing record stands for when its picture is in place (the picture at its
// path holds the content it names), else nullopt: the picture was not put there, and the
// index as it stands is the right one.
std::optional<std::vector<Json>> placed_records(const Json& placing) {
    if (!placing.is_object()) return std::nullopt;
    const std::string picture = value_text(placing.value("picture", Json()));
    const std::string digest = value_text(placing.value("sha256", Json()));
    const auto records = placing.find("index");
    // A placing record that lacks a part is treated like one whose picture never arrived: the
    // stored index stands.
    if (picture.empty() || digest.empty() || records == placing.end() || !records->is_array()) return std::nullopt;
    std::error_code ec;
    // Existence alone proves nothing, because an older picture may already occupy the same path.
    // Only the digest tells whether the rename took place.
    if (!fs::is_regular_file(picture, ec) || file_digest(picture) != digest) return std::nullopt;
    return object_records(*records);
}

}  // namespace

// Named after the index file, so the still and the portrait index can each have one:
// `04_asset_images.json` gives `.04_asset_images.json.placing`.
fs::path placing_path(const fs::path& index) {
    return index.parent_path() / ("." + index.filename().string() + ".placing");
}

void set_placing_step_hook_for_tests(std::function<void(PlacingStep)> hook) { placing_step_hook() = std::move(hook); }

// Takes no lock and repairs nothing: a placing record is followed in memory only and stays on disk
// until a writer settles it.
std::vector<Json> read_index(const fs::path& index) {
    // The placing record first: one that is gone by the time the index is read was finished
    // (or given up) before, and the index read then is the one that stands.
    std::error_code ec;
    if (fs::exists(placing_path(index), ec))
        if (auto placed = placed_records(_read_json(placing_path(index), Json())))
            return std::move(*placed);
    return stored_records(index);
}

// Takes no lock itself; the caller must hold the index's locks, or it could remove the placing
// record of a write still under way.
void settle_placing(const fs::path& index) {
    const fs::path placing = placing_path(index);
    std::error_code ec;
    if (!fs::exists(placing, ec)) return;
    if (auto placed = placed_records(_read_json(placing, Json()))) {
        Json array = Json::array();
        for (auto& r : *placed) array.push_back(std::move(r));
        // A kill after the index's rename leaves an index that already matches, so nothing is
        // rewritten. A damaged or missing index reads as null here, differs from the array, and is
        // written from the placing record.
        if (_read_json(index, Json()) != array) {
            set_aside_damaged_index(index);
            storage::write_json(index, array);
        }
    }
    // Reached also when the picture was not put in place: the unfinished change is dropped and the
    // index keeps its old records. If writing the index throws, this line is not reached and the
    // placing record remains for another try.
    fs::remove(placing, ec);
}

std::vector<Json> load_records(const fs::path& folder) { return read_index(index_path(folder)); }

void write_index(const fs::path& path, const std::vector<Json>& records, storage::PreparedCopy* picture) {
    // Done before anything else is written: when the move fails, the exception leaves the damaged
    // file where it was instead of letting it be overwritten.
    set_aside_damaged_index(path);
    Json array = Json::array();
    for (const auto& r : records) array.push_back(r);
    if (picture == nullptr) {
        storage::write_json(path, array);
        return;
    }
    // Both written beside their places first; then what the index will be is written down
    // with the picture's content (the placing record), and two renames follow, the
    // picture's and the index's. A kill between them leaves the placing record, which the
    // next read of the index follows (read_index) and the next writer settles
    // (settle_placing): the picture and its record agree whatever moment the kill took.
    storage::PreparedWrite index(path, json::dump(array));
    const fs::path placing = placing_path(path);
    // Must be on disk before the picture is renamed, or a kill just after the rename would leave a
    // new picture that no record explains. The digest comes from the temporary file, whose bytes
    // are the ones the target will hold.
    storage::write_json(placing, Json{{"picture", picture->target().string()},
                                      {"sha256", file_digest(picture->temporary())},
                                      {"index", array}});
    std::error_code ec;
    reached(PlacingStep::before_picture);
    try {
        picture->commit();
    } catch (...) {
        fs::remove(placing, ec);  // the picture is not in place: the index stays as it is
        throw;
    }
    reached(PlacingStep::before_index);
    try {
        index.commit();
    } catch (...) {
        // The picture is in place: its record follows it, or (this write refused too) the
        // placing record stays for the next read.
        settle_placing(path);
    }
    // Both files are in place now, so the placing record has done its work. Left behind, it would
    // keep read_index answering from its copy of the records.
    fs::remove(placing, ec);
}

void save_records(const fs::path& folder, const std::vector<Json>& records) { write_index(index_path(folder), records); }

namespace {
bool matches(const Json& record, std::string_view kind, std::string_view asset_id) {
    return value_text(record.value("kind", Json())) == kind && value_text(record.value("id", Json())) == asset_id;
}
}  // namespace

// Gives a copy of the first match. build_records can list a second, failed record under the same
// key for a duplicate id, and the first is the one that belongs to the asset.
std::optional<Json> find_record(const fs::path& folder, std::string_view kind, std::string_view asset_id) {
    for (auto& r : load_records(folder))
        if (matches(r, kind, asset_id)) return r;
    return std::nullopt;
}

namespace {
// The index lock of this process. A thread in a NoWaitScope (the window's) does not wait for
// it either: its holder may itself be waiting for another program's hold of the index.
std::unique_lock<std::mutex> hold_index_update_lock(const fs::path& folder) {
    if (!storage::NoWaitScope::active()) return std::unique_lock<std::mutex>(_INDEX_UPDATE_LOCK);
    std::unique_lock<std::mutex> guard(_INDEX_UPDATE_LOCK, std::try_to_lock);
    // Thrown before anything is read or written, so the caller can simply try again later.
    if (!guard.owns_lock())
        throw storage::LockBusy("共享文件正被另一个程序写入，稍后重试：" + index_path(folder).string());
    return guard;
}
}  // namespace

namespace {
Json update_record_with(const fs::path& folder, std::string_view kind, std::string_view asset_id, const Json& fields,
                        storage::PreparedCopy* picture, const std::function<void(const std::vector<Json>&)>& check) {
    // The process mutex comes first and the file lock second, as in build_records and
    // settle_placings; taking them in opposite orders could leave two threads waiting for each
    // other.
    const auto guard = hold_index_update_lock(folder);
    const storage::FileLock file_lock = storage::lock_for_update(index_path(folder));
    // Must come before the read: otherwise the list would lack the record of a picture placed
    // before a kill, and saving that list would lose it.
    settle_placing(index_path(folder));
    auto records = stored_records(index_path(folder));
    // Runs on the records just read, under both locks, so what it verifies still holds when the
    // index is saved. A throw here leaves this update without effect.
    if (check) check(records);
    Json* target = nullptr;
    for (auto& r : records)
        if (matches(r, kind, asset_id)) {
            // The pointer stays valid because the list grows only when no record matched, and then
            // the pointer is taken after the append.
            target = &r;
            break;
        }
    if (!target) {
        records.push_back(Json{{"kind", std::string(kind)}, {"id", std::string(asset_id)}});
        target = &records.back();
    }
    // The redacted form is what gets merged, saved and returned, not `fields` itself.
    const Json changes = redaction::redact_record(fields);
    // Keys in the change replace the record's values, keys it does not mention stay, and anything
    // other than an object changes nothing, though the record is still created and saved.
    if (changes.is_object())
        for (auto it = changes.begin(); it != changes.end(); ++it) (*target)[it.key()] = it.value();
    Json saved = *target;
    write_index(index_path(folder), records, picture);
    return saved;
}
}  // namespace

Json update_record(const fs::path& folder, std::string_view kind, std::string_view asset_id, const Json& fields) {
    return update_record_with(folder, kind, asset_id, fields, nullptr, nullptr);
}

Json update_record(const fs::path& folder, std::string_view kind, std::string_view asset_id, const Json& fields,
                   storage::PreparedCopy& picture, const std::function<void(const std::vector<Json>&)>& check) {
    return update_record_with(folder, kind, asset_id, fields, &picture, check);
}

void settle_placings(const fs::path& folder) {
    std::error_code ec;
    // A cheap look without a lock, so the usual case never waits. settle_placing looks again under
    // the locks, since another writer may have finished the placing meanwhile.
    if (fs::exists(placing_path(index_path(folder)), ec)) {
        const auto guard = hold_index_update_lock(folder);
        const storage::FileLock file_lock = storage::lock_for_update(index_path(folder));
        settle_placing(index_path(folder));
    }
    if (fs::exists(placing_path(character_index_path(folder)), ec)) {
        std::lock_guard<std::mutex> guard(portrait_index_lock());
        const storage::FileLock file_lock = storage::lock_for_update(character_index_path(folder));
        settle_placing(character_index_path(folder));
    }
}

// For "props", position 7 gives "props_007" and 1234 gives "props_1234". Such an id follows the
// position: moving an entry without an id within the list ties it to a different record.
std::string entry_id(const Json& entry, std::string_view kind, std::size_t position) {
    std::string id = entry.is_object() ? value_text(entry.value("id", Json())) : std::string();
    if (!id.empty()) return id;
    std::string digits = std::to_string(position);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(kind) + "_" + digits;
}

// Folded as a case-insensitive disk compares names (NTFS, APFS, exFAT fold every letter, not
// only ASCII): Unicode's full case folding.
std::string folded_file_name(std::string_view name) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .foldCase()
        .toUTF8String(out);
    return out;
}

std::string collision_message(std::string_view keeper_name, std::string_view refused_name) {
    return "「" + std::string(keeper_name) + "」与「" + std::string(refused_name) +
           "」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID";
}

std::string duplicate_id_message(std::string_view asset_id, std::string_view earlier_name,
                                 std::string_view later_name) {
    return "「" + std::string(earlier_name) + "」与「" + std::string(later_name) + "」的资产 ID 都是「" +
           std::string(asset_id) + "」，请在资产库 04_assets.json 中改用不同的英文 ID";
}

// Say "Lamp" is listed before "lamp" and both give the stem "props_lamp". If the record of "lamp"
// holds that file, "lamp" keeps it and "Lamp" is refused despite coming first. If neither holds
// it, the second pass lets "Lamp" keep it and "lamp" is refused.
std::optional<std::string> file_keeper(const std::vector<FileClaimant>& listed, std::string_view asset_id,
                                       std::string_view stem,
                                       const std::function<std::string(std::string_view id)>& stem_of) {
    const FileClaimant* keeper = nullptr;
    for (const auto& entry : listed)
        if (entry.held == stem) {
            keeper = &entry;
            break;
        }
    if (keeper == nullptr)
        for (const auto& entry : listed)
            if (stem_of(entry.id) == stem) {
                keeper = &entry;
                break;
            }
    // Ids are compared exactly here, not folded: "Lamp" and "lamp" are two assets even though
    // their files coincide.
    if (keeper == nullptr || keeper->id == asset_id) return std::nullopt;
    return keeper->name;
}

std::vector<FileClaimant> file_claimants(const Json& assets, std::string_view list, std::string_view id_prefix,
                                         const std::function<std::string(const std::string& id)>& held_of) {
    std::vector<FileClaimant> out;
    if (!assets.is_object()) return out;
    auto it = assets.find(std::string(list));
    if (it == assets.end() || !it->is_array()) return out;
    std::size_t pos = 0;
    for (const auto& entry : *it) {
        // Counted before non-object entries are skipped, as in build_records, so that both give an
        // entry without an id the same generated one.
        ++pos;
        if (!entry.is_object()) continue;
        std::string id = entry_id(entry, id_prefix, pos);
        std::string name = value_text(entry.value("name", Json()));
        if (name.empty()) name = id;
        // Must be asked before the next line moves `id` away.
        std::string held = held_of(id);
        out.push_back(FileClaimant{std::move(id), std::move(name), std::move(held)});
    }
    return out;
}

// Folded and without a suffix, so "Old Lamp" and "old lamp" both give "props_old_lamp", whether
// the file is a png or a jpg.
std::string still_stem(std::string_view kind, std::string_view asset_id) {
    return folded_file_name(_safe_id(kind) + "_" + _safe_id(asset_id));
}

std::optional<std::string> still_file_keeper(const Json& assets, const std::vector<Json>& records,
                                             std::string_view kind, std::string_view asset_id) {
    std::map<std::string, std::string> held;  // id -> folded stem its first record holds
    std::set<std::string> seen;
    for (const auto& r : records) {
        if (value_text(r.value("kind", Json())) != kind) continue;
        const std::string id = value_text(r.value("id", Json()));
        // Later records of an id are the failed ones of duplicate entries; letting them count
        // could hide or replace what the first record holds.
        if (!seen.insert(id).second) continue;
        const std::string path = value_text(r.value("path", Json()));
        // The stem comes from the recorded path, not from the id, so a file counts as held under
        // the name it really has. Pending and failed records hold nothing.
        if (r.value("status", Json()) == Json("completed") && !path.empty())
            held[id] = folded_file_name(fs::path(path).stem().string());
    }
    return asset_file_keeper(assets, kind, kind, held, asset_id,
                             [&](std::string_view id) { return still_stem(kind, id); });
}

std::optional<std::string> asset_file_keeper(const Json& assets, std::string_view list, std::string_view id_prefix,
                                             const std::map<std::string, std::string>& held, std::string_view asset_id,
                                             const std::function<std::string(std::string_view id)>& stem_of) {
    // An id without a file gets "", which equals no still stem, so it can win only through the
    // second pass of file_keeper.
    const auto listed = file_claimants(assets, list, id_prefix, [&](const std::string& id) {
        auto found = held.find(id);
        return found == held.end() ? std::string() : found->second;
    });
    return file_keeper(listed, asset_id, stem_of(asset_id), stem_of);
}

// When `assets` is not an object, as with the null default of `generate`, there are no claimants
// and nothing is refused.
void refuse_still_name_collision(const fs::path& folder, const Json& assets, const Json& record) {
    const std::string kind = value_text(record.value("kind", Json()));
    const std::string id = value_text(record.value("id", Json()));
    if (auto keeper = still_file_keeper(assets, load_records(folder), kind, id)) {
        const std::string name = value_text(record.value("name", Json()));
        throw ValueError(collision_message(*keeper, name.empty() ? id : name));
    }
}

std::string DuplicateIds::refusal(std::string_view asset_id, std::string_view name) {
    // emplace leaves an existing slot alone, so a third entry with the same id is also reported
    // against the first one's name.
    auto [slot, first] = _first.emplace(std::string(asset_id), std::string(name.empty() ? asset_id : name));
    if (first) return {};
    return duplicate_id_message(asset_id, slot->second, name.empty() ? asset_id : name);
}

std::vector<Json> build_records(const fs::path& folder, const Json& assets, std::string_view provider,
                                const Json& style_name) {
    (void)provider;
    // Held until the list is saved at the end: an update recorded in between would otherwise be
    // overwritten by the older state read here.
    const auto guard = hold_index_update_lock(folder);
    const storage::FileLock file_lock = storage::lock_for_update(index_path(folder));
    settle_placing(index_path(folder));
    // The first record of a key is the one every update changes.
    std::map<std::pair<std::string, std::string>, Json> previous;
    for (auto& r : stored_records(index_path(folder)))
        previous.emplace(std::make_pair(value_text(r.value("kind", Json())), value_text(r.value("id", Json()))), r);

    const storage::ProjectPaths paths(folder);
    std::vector<Json> records;
    for (const char* kind : {"locations", "props"}) {
        if (!assets.is_object()) break;
        auto it = assets.find(kind);
        if (it == assets.end() || values::is_empty(*it) || !it->is_array()) continue;
        std::size_t pos = 0;
        // A new one for each kind, so a location and a prop may share an id.
        DuplicateIds duplicates;
        for (const auto& entry : *it) {
            ++pos;
            if (!entry.is_object()) continue;
            const std::string id = entry_id(entry, kind, pos);
            std::string name = value_text(entry.value("name", Json()));
            if (name.empty()) name = id;
            if (const std::string refusal = duplicates.refusal(id, name); !refusal.empty()) {
                // The id's record is its first entry's: this one has none to finish.
                records.push_back(Json{{"kind", kind},
                                       {"id", id},
                                       {"name", name},
                                       {"label", kind_label(kind)},
                                       {"prompt", prompt_for(kind, entry, style_name)},
                                       {"visible_text", entry.contains("visible_text") ? entry["visible_text"] : Json()},
                                       {"status", "failed"},
                                       {"path", ""},
                                       {"error", refusal},
                                       {"source", ""},
                                       {"source_name", ""}});
                continue;
            }
            // Looked up by kind and id, so a still follows its entry when the library is
            // reordered, provided the entry has an id of its own.
            auto found = previous.find({kind, id});
            const Json old = found == previous.end() ? Json::object() : found->second;
            const std::string old_path = value_text(old.value("path", Json()));
            // Depends on the old record and its file, not on the prompt: a still stays finished
            // even when the prompt built below has changed.
            bool finished = false;
            if (old.value("status", Json()) == Json("completed") && !old_path.empty()) {
                // Read inside the project: a moved or copied project keeps its stills
                // (the stored text stays as it was).
                std::error_code ec;
                const auto found = paths.resolve(old_path);
                finished = found && fs::is_regular_file(*found, ec);
            }
            // Built anew with just the fields set here, so other fields an update merged into the
            // old record are not carried over. A new field that must survive a rebuild has to be
            // copied here.
            Json rec = Json::object();
            rec["kind"] = kind;
            rec["id"] = id;
            rec["name"] = name;
            rec["label"] = kind_label(kind);
            rec["prompt"] = prompt_for(kind, entry, style_name);
            rec["visible_text"] = entry.contains("visible_text") ? entry["visible_text"] : Json();
            rec["status"] = finished ? "completed" : "pending";
            rec["path"] = finished ? fs::path(old_path).lexically_normal().string() : std::string();
            // A record that failed before becomes pending again but keeps its error text, so the
            // reason stays visible until a later update replaces it.
            rec["error"] = finished ? std::string() : value_text(old.value("error", Json()));
            rec["source"] = value_text(old.value("source", Json()));
            rec["source_name"] = value_text(old.value("source_name", Json()));
            records.push_back(std::move(rec));
        }
    }
    // Replaces the whole index: records whose entries left the library go, while their picture
    // files stay on disk. When `assets` is not an object, an empty list is saved.
    save_records(folder, records);
    return records;
}

}  // namespace vantoro::asset_images
