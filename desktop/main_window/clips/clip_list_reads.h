// Reading the clip list (06_video_jobs.json) for the window's pollers off the GUI thread. The
// job timer's run poll and disk follower and the step-7 tick notice a change of the list's
// stamp on the GUI thread; a worker reads (and reconciles) the list, settles clip stops and
// gathers the facts of the records (a read that is refused, say for want of the list's lock,
// is told in a notice once until a read goes through again); the GUI thread then only moves the records into the window
// state, hands the facts to the live views and refreshes the counters. One read is out at a
// time per window; a change noticed meanwhile leads to exactly one more read after it. What a
// read brings is dropped when the window took another project state since it started, or
// replaced its records meanwhile (a status query that wrote the list): the next check, which
// finds the list changed since the last read taken in, reads it again.
#pragma once

#include "app/json_type.h"
#include "desktop/main_window/frame/task_facts.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantoro::main_window {

class MainWindow;

// Size and modification time (file clock ticks) of `folder`/06_video_jobs.json; {-1, 0} when
// the file cannot be examined.
std::pair<std::intmax_t, std::int64_t> clip_list_signature(const std::filesystem::path& folder);

// Records of `records` that a stop was asked for are marked stopped in the list and their
// stop flags cleared; true when one was. A stop asked for is a record "stopping" with the
// clip's stop flag set, or an unfinished one ("running", "waiting", "pending") with the flag,
// which a stop that was never written to the list leaves (the program ended while another
// program held it): those are settled only while no run holds the project (a run stops its
// clips itself) and no stop of this process still waits for the writer. Any thread.
bool settle_clip_stops(const std::filesystem::path& folder, const Json& records);

// One whole read of a folder's clip list.
struct ClipListRead {
    // The records: the reconciled list, or (without reconciling, or when the reconciliation
    // found none) the file as it parses; an empty list when there is no file (`missing`); null
    // when the file is there but cannot be read or does not parse.
    Json records;
    bool missing = false;
    // The list's signature taken before the read: a write after it is seen as a change.
    std::pair<std::intmax_t, std::int64_t> signature{-1, 0};
    // MainWindow::_video_wait_stamp_of the folder, taken after the read.
    std::array<std::int64_t, 3> wait_stamp{-1, -1, -1};
    // gather_task_facts of the records (of none when they are no array).
    std::shared_ptr<TaskFacts> facts;
    // Why the list could not be reconciled (records null), or why a clip stop asked for could
    // not be settled (records kept): the user's text; empty when all went through.
    std::string problem;
    // The reconciliation found the list's lock taken and did not wait for it (a read in a
    // NoWaitScope, the GUI thread's): the records are reconciled but not written back.
    bool write_back_deferred = false;
};

// Reads the clip list of `folder`: reconciled with what lies beside the clips when
// `reconcile` (this may rewrite the list, under the storage lock), else as it is; with
// `settle_stops`, clip stops asked for are settled and the list read again when one was.
// In a NoWaitScope a reconciliation never waits for the list's lock: while another program
// (or thread) holds it, the records are reconciled without writing them back.
// Any thread; never raises (a failure is the read's `problem`).
ClipListRead read_clip_list(const std::filesystem::path& folder, bool reconcile, bool settle_stops);

// The window's reads of its clip list. Lives as long as the window; GUI thread only.
class ClipListReads {
public:
    explicit ClipListReads(MainWindow& window) : window(window) {}

    // The job timer's once-a-second check: a read when the list's signature differs from
    // that of the window's last read (or from the one the read still out was started for).
    // Its records replace the state's "tasks" when they are a list (none when the list is
    // gone; a list that cannot be read changes nothing), and the right bar's counters and
    // status row are refreshed. The disk follower reconciles; the run poll of this window's own
    // job reads the list as the run writes it. Without a job of this window, clip stops asked
    // for are settled as well.
    void poll(bool reconcile);
    // The step-7 tick saw the list or the clip folder change (or their stamp is still young):
    // a reconciled read whose records replace the state's "tasks" when there are any, or
    // when the list is gone.
    void wait_tick_read();
    // The window's own load reconciled the list without writing it back (its lock was taken):
    // a reconciled read on a worker writes it back once the lock is free (settling clip stops,
    // as the load would have, without a job of this window), and its records replace the
    // state's.
    void write_back_reconciled();
    // What reads out now bring is dropped: the window took another project state.
    void forget();
    // A read is out or waits to follow the one out.
    bool reading() const { return _out || _next.has_value(); }

    // Reads started and reads whose records the window took (tests and benchmarks watch them).
    int started = 0;
    int taken = 0;

private:
    struct Wish {
        bool reconcile = false;
        bool settle_stops = false;
        bool keep_when_empty = false;  // the step-7 tick's rule: an empty list keeps the records (a gone one does not)
        bool refresh_stats = false;
    };
    static Wish merged(const Wish& a, const Wish& b);
    void ask(const Wish& wish, const std::pair<std::intmax_t, std::int64_t>& seen);
    void start(const Wish& wish, const std::pair<std::intmax_t, std::int64_t>& seen);
    void take(ClipListRead read, std::uint64_t epoch, const std::string& folder);
    // A read's problem as a notice, once until a read goes through again.
    void _tell_problem(const std::string& problem, const std::filesystem::path& folder);
    bool _problem_told = false;

    MainWindow& window;
    bool _out = false;
    Wish _out_wish;
    std::pair<std::intmax_t, std::int64_t> _out_seen{-1, 0};
    const void* _out_records = nullptr;  // the state's records when the read out started
    std::optional<Wish> _next;
    std::pair<std::intmax_t, std::int64_t> _next_seen{-1, 0};
    std::uint64_t _epoch = 0;
};

}  // namespace vantoro::main_window
