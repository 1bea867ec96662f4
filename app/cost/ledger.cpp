/*
 * Keeps a running account of model calls and their cost, in memory or backed by a JSON file that
 * several ledgers and processes may share. A response becomes an entry in pending_; a flush takes
 * the file lock, rereads the file, appends the pending entries and only then moves them to
 * written_. Totals and the budget check read both lists, so an entry counts before it reaches the
 * disk. Entries that cannot be written stay pending and, when their ledger ends, pass through a
 * process-wide table to the next ledger of the same file.
 */
#include "app/project_folders.h"
#include "app/cost/ledger.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/clock.h"
#include "app/file_lock.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace vantoro::cost {

namespace {

// A cost or count read back from an entry: missing, null, zero and values
// that hold no number count as 0 (entries read from an older file are taken
// as they are and may hold anything).
double entry_cost(const Json& entry) {
    if (!entry.is_object()) return 0.0;
    auto it = entry.find("cost_cny");
    if (it == entry.end() || values::is_empty(*it)) return 0.0;
    std::optional<double> v = values::to_float(*it);
    // An infinite or NaN cost would spoil every later sum and make the budget comparison
    // meaningless, so it counts as 0.
    return (v && std::isfinite(*v)) ? *v : 0.0;
}

// Adds without wrapping around: counts read back from an older file may be
// anything, and a sum that overflowed would turn into nonsense.
std::int64_t add_counts(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which end
    // was passed: the largest value plus 1 stays the largest value.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Text for an entry: a reply body is parsed without checking its bytes, and
// one malformed string would make every later write of the file fail, so
// bytes that are not UTF-8 become U+FFFD.
std::string well_formed(std::string s) {
    if (text::is_valid_utf8(s)) return s;
    return text::from_u32(text::to_u32(s));
}

std::int64_t entry_count(const Json& entry, const char* key) {
    if (!entry.is_object()) return 0;
    auto it = entry.find(key);
    if (it == entry.end() || values::is_empty(*it)) return 0;
    return values::to_int(*it).value_or(0);
}

std::string entry_stage(const Json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("stage");
        if (it != entry.end() && !values::is_empty(*it)) return values::to_text(*it);
    }
    return "unknown";
}

bool read_bytes(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return false;
    out = buf.str();
    return true;
}

// What waits unwritten, per ledger file of this process: the count of each living ledger,
// and the entries of ended ones, which the next ledger of the file takes over.
struct Unwritten {
    // The ledger's address serves as a key only and is never followed; the destructor removes it
    // before the address can be reused.
    std::map<const void*, std::size_t> waiting;
    Json handed_on = Json::array();
    std::string reason;
};

struct UnwrittenTable {
    std::mutex lock;  // never held while waiting for anything else
    std::map<std::string, Unwritten> files;
};

// Allocated once and never freed, so destructors that run late in the process still find a live
// table.
UnwrittenTable& unwritten_table() {
    static UnwrittenTable* const table = new UnwrittenTable;  // a ledger may end during exit
    return *table;
}

std::string unwritten_key(const fs::path& file) {
    std::error_code ec;
    // Makes different spellings of one path share a record: from the same working folder,
    // logs/../a.json and a.json give the same key. Symbolic links are not resolved.
    const fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
}

}  // namespace

UnwrittenEntries unwritten_entries(const fs::path& file) {
    UnwrittenTable& table = unwritten_table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.files.find(unwritten_key(file));
    if (it == table.files.end()) return {};
    UnwrittenEntries out;
    out.count = it->second.handed_on.size();
    // With two entries handed on and two living ledgers holding 1 and 3, the count is 6.
    for (const auto& [ledger, count] : it->second.waiting) out.count += count;
    if (out.count > 0) out.reason = it->second.reason;
    return out;
}

std::string budget_message(double cap, double total) {
    return "成本硬上限 ¥" + values::fixed(cap, 2) + " 已触及（累计 ¥" + values::fixed(total, 4) + "），拒绝发起新请求";
}

UsageLedger::UsageLedger(std::optional<fs::path> path, std::optional<double> budget_limit, std::string model)
    : model_(std::move(model)) {
    if (path && !path->empty()) path_ = std::move(*path);
    // A limit passed in wins; the environment is asked only when there is none.
    budget_limit_ = budget_limit ? budget_limit : env_budget_limit();
    if (!path_) {
        loaded_ = true;
        return;
    }
    {
        // Entries an ended ledger of this file could not write go with this one's.
        UnwrittenTable& table = unwritten_table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.files.find(unwritten_key(*path_));
        if (it != table.files.end()) {
            // The entries are moved out while the table is locked, so of two ledgers opened
            // together just one receives them and none is written twice.
            for (Json& e : it->second.handed_on) pending_.push_back(std::move(e));
            it->second.handed_on = Json::array();
            // Registered at once, so unwritten_entries goes on counting them between the handover
            // and the next flush.
            if (!pending_.empty()) it->second.waiting[this] = pending_.size();
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Opening a ledger does not wait for a busy file. Until load_existing or the first successful
    // merge, totals may then cover only what this ledger holds itself.
    read_existing(false);
}

void UsageLedger::set_secrets(std::vector<std::string> keys) {
    std::lock_guard<std::mutex> guard(lock_);
    secrets_.clear();
    for (std::string& key : keys) {
        std::string trimmed = text::trim(key);
        if (trimmed.size() >= 4) secrets_.push_back(trimmed);
        // The key as given is kept beside its trimmed form, since either may turn up in a text. A
        // five-letter key with a leading space gives two entries, the same key without it one.
        if (key.size() >= 4 && key != trimmed) secrets_.push_back(std::move(key));
    }
    // Longer keys first, so a key that contains another is replaced whole.
    std::sort(secrets_.begin(), secrets_.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
}

std::string UsageLedger::scrub(std::string value) const {
    static const text::Regex authorization(R"((?i)\bbearer\s+\S)");
    // A text with an authorization value is dropped whole, because the token after the word need
    // not be among the known keys.
    if (authorization.contains_match(value)) return "";
    std::vector<std::string> keys;
    {
        // Takes lock_ only to copy the keys. The mutex is not recursive, so scrub must not be
        // called by code that already holds it.
        std::lock_guard<std::mutex> guard(lock_);
        keys = secrets_;
    }
    return redaction::redact(value, keys);
}

UsageLedger::FileState UsageLedger::read_file(Json& out) const {
    std::error_code ec;
    fs::file_status st = fs::status(*path_, ec);
    if (!fs::exists(st)) {
        // Missing allows a flush to start a new file, so it is reported only when the path is
        // known not to exist. Any other error gives Unreadable, and the entries then wait in
        // memory.
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return FileState::Missing;
        return FileState::Unreadable;
    }
    if (!fs::is_regular_file(st)) return FileState::Unreadable;
    std::string bytes;
    if (!read_bytes(*path_, bytes)) return FileState::Unreadable;
    if (text::starts_with(bytes, "\xEF\xBB\xBF") || !text::is_valid_utf8(bytes)) return FileState::Damaged;
    try {
        Json value = json::parse(bytes);
        if (!value.is_array()) return FileState::Damaged;
        out = std::move(value);
        return FileState::Read;
    } catch (const json::ParseError&) {
        return FileState::Damaged;
    }
}

void UsageLedger::load_existing() {
    std::lock_guard<std::mutex> guard(lock_);
    read_existing(true);
}

// The caller holds lock_. With wait false, a file locked elsewhere leaves loaded_ unset, so a
// later call tries again.
void UsageLedger::read_existing(bool wait) {
    if (loaded_ || !path_) return;
    std::error_code ec;
    if (!fs::exists(*path_, ec)) {
        loaded_ = true;  // a file made later is read by the first write
        return;
    }
    storage::FileLock file_lock;
    try {
        // Lives only inside the try block, so the no-wait rule covers taking this lock and nothing
        // after it.
        std::optional<storage::NoWaitScope> no_wait;
        if (!wait) no_wait.emplace();
        file_lock = storage::FileLock(*path_);
    } catch (const storage::LockUnavailable&) {
        return;  // read by load_existing or the first write
    }
    Json value;
    switch (read_file(value)) {
        case FileState::Read: written_ = std::move(value); break;
        case FileState::Damaged:
            // No entry exists yet to carry the note, so it waits for the next response.
            if (auto note = move_damaged_aside()) pending_note_ = std::move(*note);
            break;
        // An unreadable file leaves written_ as it was; the next flush reads the file again before
        // it writes.
        default: break;
    }
    loaded_ = true;
}

// The caller holds both lock_ and the file lock, so no other ledger that respects the lock writes
// between the failed read and the rename. Without a result the damaged file is still in place and
// must not be written over.
std::optional<std::string> UsageLedger::move_damaged_aside() {
    const std::string stamp = timestamps::local_format_now("%Y%m%d_%H%M%S");
    const std::string stem = path_->stem().string();
    const std::string ext = path_->extension().string();
    fs::path target;
    // The first free name wins: the plain stamped name, then the same with _2, up to _999. A name
    // whose existence cannot be checked is skipped, because the rename could replace a file there.
    for (int n = 1; n < 1000; ++n) {
        std::string name = stem + "_damaged_" + stamp + (n > 1 ? "_" + std::to_string(n) : "") + ext;
        target = path_->parent_path() / name;
        std::error_code exists_ec;
        if (!fs::exists(target, exists_ec) && !exists_ec) break;
        target.clear();
    }
    if (target.empty()) return std::nullopt;
    std::error_code ec;
    fs::rename(*path_, target, ec);
    if (ec) return std::nullopt;
    moved_to_ = target;
    return "原成本账本无法读取，已原样移到 " + target.filename().string() + "，本账本从这一条重新累计";
}

std::optional<fs::path> UsageLedger::moved_aside() const {
    std::lock_guard<std::mutex> guard(lock_);
    return moved_to_;
}

std::string UsageLedger::current_stage() const {
    std::lock_guard<std::mutex> guard(stage_lock_);
    return current_stage_;
}

void UsageLedger::set_current_stage(std::string stage) {
    std::lock_guard<std::mutex> guard(stage_lock_);
    current_stage_ = std::move(stage);
}

void UsageLedger::on_response(const Json& data) {
    TokenUsage usage = parse_usage(data);
    // A reply without usage data leaves no entry, so it does not appear in the call count either.
    if (usage.empty()) return;
    std::string model;
    if (data.is_object()) {
        auto it = data.find("model");
        if (it != data.end() && !values::is_empty(*it)) model = scrub(well_formed(values::to_text(*it)));
    }
    // The name in the reply comes first; the configured one is used when the reply has none or
    // scrubbing left nothing of it.
    if (model.empty()) model = scrub(well_formed(model_));
    std::optional<double> cost = call_cost(model, usage);
    // The last scrub must come before the lock below, since scrub takes lock_ itself.
    std::string stage = scrub(well_formed(current_stage()));

    std::lock_guard<std::mutex> guard(lock_);
    Json entry = Json::object();
    entry["stage"] = stage.empty() ? std::string("unknown") : stage;
    entry["model"] = model;
    entry["peak"] = is_peak_hour();
    entry["input"] = usage.input;
    entry["output"] = usage.output;
    entry["cached"] = usage.cached;
    entry["reasoning"] = usage.reasoning;
    // An unknown price is stored as null, which keeps it apart from a call that cost 0; the totals
    // read both as 0.
    entry["cost_cny"] = cost ? Json(values::round_half_even(*cost, 6)) : Json(nullptr);
    entry["at"] = timestamps::local_format_now("%Y-%m-%d %H:%M:%S");
    if (!pending_note_.empty()) {
        entry["note"] = pending_note_;
        pending_note_.clear();
    }
    pending_.push_back(std::move(entry));
    // The returned text is not needed here: after a failure the entry stays in pending_, and the
    // table keeps the reason for unwritten_entries.
    flush_and_note();
}

std::string UsageLedger::flush_and_note() {
    const std::string problem = flush();
    if (!path_) return problem;
    // The table is locked only after the flush, which may wait long for the file. Where both are
    // held, lock_ comes first and the table second; the reverse order elsewhere could deadlock.
    UnwrittenTable& table = unwritten_table();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::string key = unwritten_key(*path_);
    if (pending_.empty()) {
        auto it = table.files.find(key);
        if (it != table.files.end()) {
            it->second.waiting.erase(this);
            if (it->second.waiting.empty() && it->second.handed_on.empty()) table.files.erase(it);
        }
    } else {
        Unwritten& file = table.files[key];
        file.waiting[this] = pending_.size();
        if (!problem.empty()) file.reason = problem;
    }
    return problem;
}

// The caller holds lock_. An empty result means that nothing is left to write or that the ledger
// has no file; any other text is the reason why the entries are still pending.
std::string UsageLedger::flush() {
    if (!path_ || pending_.empty()) return "";
    std::error_code ec;
    const fs::path parent = path_->parent_path();
    if (!parent.empty()) {
        // Made before locking, since the lock belongs to a path inside this folder.
        storage::create_folders(parent, ec);
        if (ec) return "成本账本所在目录不可用：" + parent.string();
    }
    // The entries not yet written wait in memory whenever the merge cannot be
    // made safely: no lock, a file that cannot be read, a damaged file that
    // could not be moved aside (it is never overwritten).
    storage::FileLock file_lock;
    try {
        file_lock = storage::FileLock(*path_);
    } catch (const storage::LockUnavailable& busy) {  // a NoWaitScope: the next write brings it
        return busy.what();
    }
    if (!file_lock.held()) return "无法锁定成本账本所在的项目目录：" + (parent.empty() ? fs::path(".") : parent).string();
    Json on_disk = Json::array();
    // Read again under the lock even when loaded before, because another process may have added
    // entries: with 5 on disk and 2 pending, 7 are written, whatever written_ held.
    switch (read_file(on_disk)) {
        case FileState::Missing: on_disk = Json::array(); break;
        case FileState::Read: break;
        case FileState::Unreadable: return "成本账本无法读取：" + path_->string();
        case FileState::Damaged: {
            std::optional<std::string> note = move_damaged_aside();
            if (!note) return "成本账本已损坏，且无法移到一旁：" + path_->string();
            on_disk = Json::array();
            if (!pending_.empty() && pending_[0].is_object()) pending_[0]["note"] = std::move(*note);
            break;
        }
    }
    // The disk list already contains what this ledger wrote earlier, so it replaces written_
    // instead of being added to it. This holds even if the write below fails, since the pending
    // entries are still kept apart.
    written_ = std::move(on_disk);
    loaded_ = true;
    Json merged = written_;
    for (const Json& e : pending_) merged.push_back(e);
    try {
        storage::write_text(*path_, json::dump(merged));
    } catch (const storage::FileFailure& e) {
        return std::string("成本账本写入失败：") + e.what();
    } catch (const fs::filesystem_error&) {
        return "成本账本写入失败：" + path_->string();
    } catch (const storage::EncodingError&) {
        return "成本账本写入失败：" + path_->string();
    }
    // Reached only after a successful write. Emptying pending_ earlier would lose entries on
    // failure, and emptying it without updating written_ would drop them from the totals.
    written_ = std::move(merged);
    pending_ = Json::array();
    return "";
}

std::string UsageLedger::write_pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return flush_and_note();
}

// Makes one last attempt to write, then hands the rest to the table. Everything sits inside a
// catch-all, because an exception leaving a destructor ends the process.
UsageLedger::~UsageLedger() {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        const std::string problem = flush_and_note();
        if (!problem.empty())
            std::fprintf(stderr, "成本账本有 %zu 条记录未能写入（%s），留待下次写入\n", pending_.size(), problem.c_str());
        if (path_) {
            UnwrittenTable& table = unwritten_table();
            std::lock_guard<std::mutex> table_guard(table.lock);
            // When entries remain, flush_and_note has just registered this ledger, and a record
            // with a waiting ledger is not erased, so the search finds it.
            auto it = table.files.find(unwritten_key(*path_));
            if (it != table.files.end()) {
                it->second.waiting.erase(this);
                // Moved out only after the message above has printed their number.
                for (Json& e : pending_) it->second.handed_on.push_back(std::move(e));
                if (it->second.waiting.empty() && it->second.handed_on.empty()) table.files.erase(it);
            }
        }
    } catch (...) {
    }
}

void UsageLedger::check_budget() const {
    if (!budget_limit_) return;
    // Reaching the limit is enough: with a cap of 5 and a total of 5, the next request is refused.
    if (total_cost() >= *budget_limit_) throw BudgetExceeded(budget_message(*budget_limit_, total_cost()));
}

double UsageLedger::total_cost() const {
    std::lock_guard<std::mutex> guard(lock_);
    double sum = 0.0;
    for (const Json* list : {&written_, &pending_})
        for (const Json& e : *list) sum += entry_cost(e);
    // Rounding removes the residue of binary fractions, so 0.1 plus 0.2 compares as 0.3 against a
    // cap of 0.3.
    return values::round_half_even(sum, 6);
}

Json UsageLedger::total_tokens() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::int64_t input = 0, output = 0, reasoning = 0, cached = 0;
    for (const Json* list : {&written_, &pending_}) {
        for (const Json& e : *list) {
            input = add_counts(input, entry_count(e, "input"));
            output = add_counts(output, entry_count(e, "output"));
            reasoning = add_counts(reasoning, entry_count(e, "reasoning"));
            cached = add_counts(cached, entry_count(e, "cached"));
        }
    }
    Json out = Json::object();
    out["input"] = input;
    out["output"] = output;
    out["reasoning"] = reasoning;
    out["cached"] = cached;
    return out;
}

Json UsageLedger::summary() const {
    Json by_stage = Json::object();
    std::size_t calls = 0;
    {
        // This block ends before total_cost and total_tokens are called, because each of them
        // takes lock_ again.
        std::lock_guard<std::mutex> guard(lock_);
        calls = written_.size() + pending_.size();
        for (const Json* list : {&written_, &pending_}) {
            for (const Json& e : *list) {
                const std::string label = entry_stage(e);
                if (!by_stage.contains(label)) by_stage[label] = Json{{"calls", 0}, {"cost_cny", 0.0}, {"output", 0}};
                Json& bucket = by_stage[label];
                bucket["calls"] = bucket["calls"].get<std::int64_t>() + 1;
                bucket["cost_cny"] = bucket["cost_cny"].get<double>() + entry_cost(e);
                bucket["output"] = add_counts(bucket["output"].get<std::int64_t>(), entry_count(e, "output"));
            }
        }
        // Rounded once after all additions, so the rounding errors of single entries do not pile
        // up.
        for (auto& item : by_stage.items())
            item.value()["cost_cny"] = values::round_half_even(item.value()["cost_cny"].get<double>(), 6);
    }
    Json out = Json::object();
    out["calls"] = calls;
    out["total_cost_cny"] = total_cost();
    out["tokens"] = total_tokens();
    out["budget_limit_cny"] = budget_limit_ ? Json(*budget_limit_) : Json(nullptr);
    out["by_stage"] = std::move(by_stage);
    return out;
}

Json UsageLedger::entries() const {
    std::lock_guard<std::mutex> guard(lock_);
    Json all = written_;
    // Pending entries come last, in the order a flush would append them.
    for (const Json& e : pending_) all.push_back(e);
    return all;
}

std::function<void(const Json&)> usage_hook(std::shared_ptr<UsageLedger> ledger) {
    // The hook shares ownership, so the ledger lives at least as long as the hook; with a null
    // ledger the hook does nothing.
    return [ledger = std::move(ledger)](const Json& data) {
        if (ledger) ledger->on_response(data);
    };
}

}  // namespace vantoro::cost
