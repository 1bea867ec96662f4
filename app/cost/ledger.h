// The per-project token and cost ledger ("cost_ledger.json") and the hard
// spending cap.
//
// One ledger serves one job. It reads the file when it is created, records
// one entry per model reply that reports usage, rewrites the whole file after
// every record (temporary ".json.tmp" sibling, then one rename) and refuses
// new requests once the accumulated cost has reached the cap.
//
// A ledger file that cannot be read back (not JSON, not UTF-8, a leading
// byte-order mark, or JSON that is not a list) is moved aside to a
// time-stamped sibling before the ledger starts empty, so no cost history is
// lost; the first new entry carries a "note" that names the moved file.
//
// Entries hold token counts, model names and costs only: never a key, a
// request header or a request body.
#pragma once

#include "app/cost/usage.h"
#include "app/json.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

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

    UsageLedger(const UsageLedger&) = delete;
    UsageLedger& operator=(const UsageLedger&) = delete;

    // The stage label of the entries recorded from now on ("" counts as "unknown").
    std::string current_stage() const;
    void set_current_stage(std::string stage);

    // The usage hook: records one entry for a reply that reports usage and
    // rewrites the file; a reply without usage records nothing. File-system
    // errors of the write are swallowed (the entry stays and the next write
    // brings the file up to date).
    void on_response(const Json& data);

    // Raises BudgetExceeded when a cap is set and the total has reached it.
    void check_budget() const;

    // Sum of every entry's "cost_cny", rounded to 6 decimal places.
    double total_cost() const;
    // {"input", "output", "reasoning", "cached"} summed over every entry.
    Json total_tokens() const;
    // {"calls", "total_cost_cny", "tokens", "budget_limit_cny", "by_stage"}.
    Json summary() const;

    // A copy of every entry, oldest first.
    Json entries() const;

    const std::optional<std::filesystem::path>& path() const { return path_; }
    std::optional<double> budget_limit() const { return budget_limit_; }
    const std::string& model() const { return model_; }

    // Where a damaged ledger file found at creation was moved, if it was.
    std::optional<std::filesystem::path> moved_aside() const;

private:
    void load_existing();
    bool move_damaged_aside();  // caller holds lock_ or is the constructor
    void flush();               // caller holds lock_

    std::optional<std::filesystem::path> path_;
    std::optional<double> budget_limit_;
    std::string model_;

    mutable std::mutex stage_lock_;
    std::string current_stage_;

    mutable std::mutex lock_;
    Json entries_ = Json::array();
    bool damaged_pending_ = false;  // a damaged file still waits to be moved aside
    std::optional<std::filesystem::path> moved_to_;
    std::string pending_note_;  // goes into the next recorded entry
};

// A usage hook for the model client that keeps `ledger` alive for as long as
// the hook exists (a reply may arrive after its caller has given up waiting).
std::function<void(const Json&)> usage_hook(std::shared_ptr<UsageLedger> ledger);

// The text of BudgetExceeded for `cap` and `total`.
std::string budget_message(double cap, double total);

}  // namespace vantoro::cost
