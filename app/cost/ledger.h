// The per-project token and cost ledger ("cost_ledger.json") and the hard
// spending cap.
//
// One ledger serves one job. It reads the file when it is created, records
// one entry per model reply that reports usage and refuses new requests once
// the accumulated cost has reached the cap.
//
// Every write is a locked merge: holding the file's cross-process lock
// (storage::FileLock, the same object whatever stands at the sibling
// "cost_ledger.json.lock"), the ledger reads the file again, appends the
// entries it has not written yet to what is there and stores the result
// through the atomic writer (a uniquely named temporary sibling, then one
// rename). Two ledgers metering one project at once (a stopped run's late
// reply beside the next run, two processes) therefore keep every entry, and
// a reader never sees a partial file. When no lock can be had, nothing is
// written and the entries wait.
//
// Its creation never waits for the file's lock (a window starts runs, and the window never waits
// for another program): when another holder has it, the file is read by `load_existing`, which
// the run calls first on its own thread, or by the first write, whichever comes first.
//
// Entries whose write fails wait in memory and go with the next write; the
// ledger's end makes a last attempt, reports on the error output what still
// could not be written and hands it to the next ledger of the same file in
// this process, which writes it with its own. While entries wait,
// `unwritten_entries` says how many and why (the window's cost label shows it).
//
// A ledger file that cannot be read back (not JSON, not UTF-8, a leading
// byte-order mark, or JSON that is not a list) is moved aside to a
// time-stamped sibling before the ledger starts empty, so no cost history is
// lost; the first new entry carries a "note" that names the moved file.
//
// Entries hold token counts, model names and costs only: never a key, a
// request header or a request body. Texts copied from a reply have the run's
// keys (set_secrets) replaced by "***"; one that holds an Authorization value
// ("Bearer ...") is dropped.
#pragma once

#include "app/cost/usage.h"
#include "app/json_type.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoro::cost {

// Raised by check_budget once the accumulated cost has reached the cap. Its
// message is the user-facing text.
class BudgetExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name of a project's ledger.
inline constexpr const char* LEDGER_FILE_NAME = "cost_ledger.json";

class UsageLedger {
public:
    // `path`: the ledger file, or none (or empty) for a ledger in memory only.
    // `budget_limit`: the cap in CNY; when none is given VD_COST_LIMIT_CNY is
    // read now. A given cap of 0 or less refuses every request.
    explicit UsageLedger(std::optional<std::filesystem::path> path = std::nullopt,
                         std::optional<double> budget_limit = std::nullopt, std::string model = "");

    // Writes what still waits in memory; reports what cannot be written.
    ~UsageLedger();

    UsageLedger(const UsageLedger&) = delete;
    UsageLedger& operator=(const UsageLedger&) = delete;

    // The run's keys, scrubbed from every text the ledger copies from a reply.
    void set_secrets(std::vector<std::string> keys);

    // The stage label of the entries recorded from now on ("" counts as "unknown").
    std::string current_stage() const;
    void set_current_stage(std::string stage);

    // The usage hook: records one entry for a reply that reports usage and
    // rewrites the file; a reply without usage records nothing. File-system
    // errors of the write are swallowed (the entry stays and the next write
    // brings the file up to date).
    void on_response(const Json& data);

    // Writes the entries that still wait in memory after a failed write.
    // Returns "" when every entry is on disk, else why they still wait (the
    // entries stay, and the next write tries again).
    std::string write_pending();

    // Raises BudgetExceeded when a cap is set and the total has reached it.
    void check_budget() const;

    // Sum of every entry's "cost_cny", rounded to 6 decimal places.
    double total_cost() const;
    // {"input", "output", "reasoning", "cached"} summed over every entry.
    Json total_tokens() const;
    // {"calls", "total_cost_cny", "tokens", "budget_limit_cny", "by_stage"}.
    Json summary() const;

    // A copy of every entry, oldest first: the file as last read, then the
    // entries not yet written.
    Json entries() const;

    const std::optional<std::filesystem::path>& path() const { return path_; }
    std::optional<double> budget_limit() const { return budget_limit_; }
    const std::string& model() const { return model_; }

    // Where a damaged ledger file found at creation (or at its load) was moved, if it was.
    std::optional<std::filesystem::path> moved_aside() const;

    // Reads the file when the creation could not (another holder had its lock): waits for the
    // lock. Does nothing once the file was read, or when this thread is in a NoWaitScope and the
    // lock is taken. A run calls it before its first request, so its cap counts every earlier
    // entry.
    void load_existing();

private:
    enum class FileState { Missing, Read, Damaged, Unreadable };
    FileState read_file(Json& out) const;
    // The file's earlier entries into written_ (a damaged file moved aside); without `wait`
    // nothing is read while another holder has the lock. Caller holds lock_.
    void read_existing(bool wait);
    // Moves a damaged file aside; returns the note for the next entry, or nothing when it could not.
    std::optional<std::string> move_damaged_aside();
    std::string flush();  // caller holds lock_; "" or why entries still wait
    std::string flush_and_note();  // flush, and tell unwritten_entries what still waits
    std::string scrub(std::string text) const;

    std::optional<std::filesystem::path> path_;
    std::optional<double> budget_limit_;
    std::string model_;

    mutable std::mutex stage_lock_;
    std::string current_stage_;

    std::vector<std::string> secrets_;  // set before the first reply, read-only afterwards

    mutable std::mutex lock_;
    Json written_ = Json::array();  // the file's content as last read or written
    Json pending_ = Json::array();  // entries recorded here and not yet on disk
    std::optional<std::filesystem::path> moved_to_;
    std::string pending_note_;  // goes into the next recorded entry
    bool loaded_ = false;       // the file's earlier entries are in written_ (or there were none)
};

// The entries of this process's ledgers of `file` that wait because their write failed
// (those of ledgers still alive and those handed on by ended ones), and the last reason.
struct UnwrittenEntries {
    std::size_t count = 0;
    std::string reason;
};
UnwrittenEntries unwritten_entries(const std::filesystem::path& file);

// A usage hook for the model client that keeps `ledger` alive for as long as
// the hook exists (a reply may arrive after its caller has given up waiting).
std::function<void(const Json&)> usage_hook(std::shared_ptr<UsageLedger> ledger);

// The text of BudgetExceeded for `cap` and `total`.
std::string budget_message(double cap, double total);

}  // namespace vantoro::cost
