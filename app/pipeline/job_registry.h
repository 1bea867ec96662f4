// The in-process job registry: one JobStatus record per job started in this
// process, and the set of job ids for which a stop was requested. It is the
// only memory that a running job and the window share; every read hands out
// a deep copy, and every change goes through one of its operations under its
// one re-entrant lock.
#pragma once

#include "app/cancellation.h"
#include "app/json_type.h"
#include "app/models.h"

#include <array>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantoro::pipeline {

using models::JobStatus;

// The local time stamp of job records: ISO 8601 to the second with the UTC offset.
std::string now();

inline constexpr std::array<std::string_view, 5> TERMINAL_JOB_STATES = {"completed", "awaiting_video",
                                                                        "awaiting_approval", "failed", "cancelled"};
bool is_terminal_state(std::string_view state);

using ::vantoro::CANCELLED_MESSAGE;

// Raised wherever a stop is noticed; the run ends "cancelled" with every checkpoint kept.
using PipelineCancelled = ::vantoro::Cancelled;

// Raised by get / update / add_error for a job id the registry does not hold.
class JobNotFound : public std::out_of_range {
public:
    explicit JobNotFound(const std::string& job_id) : std::out_of_range("任务不存在：" + job_id) {}
};

// Named field values of one update, applied in the order given.
using JobFields = std::vector<std::pair<std::string, Json>>;

class JobRegistry {
public:
    // A new record in state "queued" with a fresh 32-hex-digit id. Returns a
    // copy of the stored record (its id and project_dir are what callers read).
    JobStatus create();
    // A deep copy of the record. Raises JobNotFound.
    JobStatus get(const std::string& job_id) const;
    // Assigns the named fields in order, then stamps updated_at, all under one
    // holding of the lock. Raises JobNotFound; an unknown field name raises
    // std::invalid_argument and changes nothing.
    void update(const std::string& job_id, const JobFields& values);
    // Appends an error text; updated_at stays.
    void add_error(const std::string& job_id, const std::string& value);
    // Adds to the count of pictures the run could not make; updated_at stays.
    void add_failed_pictures(const std::string& job_id, int count);
    // Records the stop request and moves a live job to "stopping". A job that
    // has already ended keeps its record unchanged.
    void cancel(const std::string& job_id);
    bool is_cancelled(const std::string& job_id) const;

private:
    mutable std::recursive_mutex _lock;
    std::unordered_map<std::string, JobStatus> _jobs;
    std::set<std::string> _cancelled;
};

// The registry of this process. It is never destroyed: job threads are not
// waited for when the program ends and may still use it while it exits.
extern JobRegistry& REGISTRY;

// A fresh job id: a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_job_id();

}  // namespace vantoro::pipeline
