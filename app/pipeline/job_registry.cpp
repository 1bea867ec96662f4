/*
 * Holds the job records of the process in a map keyed by job id, next to a separate set of ids for
 * which a stop was asked. A job enters through create, changes through update and the add calls,
 * and is read back through get; one mutex guards both map and set. Texts bound for message and
 * errors are redacted on the way in. A stop is a request: cancel notes the id, and the running
 * side has to ask is_cancelled to learn of it.
 */
#include "app/pipeline/job_registry.h"
#include "app/redaction.h"

#include "app/clock.h"
#include "app/values.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace vantoro::pipeline {

// The reference is bound to a heap object, so no destructor is registered to run at exit.
JobRegistry& REGISTRY = *new JobRegistry();

std::string now() { return timestamps::local_iso_now(); }

bool is_terminal_state(std::string_view state) {
    return std::find(TERMINAL_JOB_STATES.begin(), TERMINAL_JOB_STATES.end(), state) != TERMINAL_JOB_STATES.end();
}

std::string new_job_id() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        // A short read keeps the loop going; zero or an error, an interrupted call included,
        // leaves the bytes from got onward to the device.
        if (n <= 0) {
            std::random_device rd;  // the kernel source failed: fall back to the library's device
            for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(rd());
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // The high bits are fixed and the random low ones stay: 0xB7 becomes 0x47 here, and 0xE5
    // becomes 0xA5 in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char hex[33];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
    // index 32, hence 33 chars.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return std::string(hex, 32);
}

namespace {

std::string as_text(const Json& v) { return values::to_text(v); }

// Stores one named value into a record as given (no range checks).
void assign_field(JobStatus& job, const std::string& name, const Json& value) {
    // A step that does not convert keeps its old value, while failed_pictures falls to 0.
    if (name == "id") job.id = as_text(value);
    else if (name == "state") job.state = as_text(value);
    else if (name == "stage") job.stage = as_text(value);
    else if (name == "progress") job.progress = value;
    else if (name == "step_progress") job.step_progress = value;
    else if (name == "step") job.step = static_cast<int>(values::to_int(value).value_or(job.step));
    else if (name == "message") job.message = redaction::redact(as_text(value));
    else if (name == "project_dir") job.project_dir = as_text(value);
    else if (name == "errors") {
        // The list is replaced, not extended, and a value that is not an array empties it.
        std::vector<std::string> errors;
        if (value.is_array())
            for (const auto& e : value) errors.push_back(redaction::redact(as_text(e)));
        job.errors = std::move(errors);
    } else if (name == "failed_pictures") job.failed_pictures = static_cast<int>(values::to_int(value).value_or(0));
    else if (name == "metrics") job.metrics = value;
    else if (name == "created_at") job.created_at = as_text(value);
    else if (name == "updated_at") job.updated_at = as_text(value);
}

// Must name the same fields as assign_field: a name missing here is refused by update, one missing
// there is accepted and dropped.
bool is_field(const std::string& name) {
    static const char* const names[] = {"id",      "state",       "stage",  "progress",   "step_progress",
                                        "step",    "message",     "project_dir", "errors", "failed_pictures", "metrics",
                                        "created_at", "updated_at"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

}  // namespace

JobStatus JobRegistry::create() {
    JobStatus job;
    job.id = new_job_id();
    job.created_at = now();
    job.updated_at = now();
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _jobs[job.id] = job;
    return job;
}

JobStatus JobRegistry::get(const std::string& job_id) const {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto it = _jobs.find(job_id);
    if (it == _jobs.end()) throw JobNotFound(job_id);
    return it->second;  // value copy: errors and metrics are copied too
}

void JobRegistry::update(const std::string& job_id, const JobFields& values) {
    // Names are checked ahead of the lookup, so a bad name is reported even when the job id is
    // unknown too.
    for (const auto& [name, value] : values)
        if (!is_field(name)) throw std::invalid_argument("任务记录没有字段：" + name);
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto it = _jobs.find(job_id);
    if (it == _jobs.end()) throw JobNotFound(job_id);
    for (const auto& [name, value] : values) assign_field(it->second, name, value);
    // Stamped last, so it overrides an updated_at given in values; when a field is named twice,
    // the later value stays.
    it->second.updated_at = now();
}

void JobRegistry::add_error(const std::string& job_id, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto it = _jobs.find(job_id);
    if (it == _jobs.end()) throw JobNotFound(job_id);
    it->second.errors.push_back(redaction::redact(value));
}

void JobRegistry::add_failed_pictures(const std::string& job_id, int count) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto it = _jobs.find(job_id);
    if (it == _jobs.end()) throw JobNotFound(job_id);
    it->second.failed_pictures += count;
}

void JobRegistry::cancel(const std::string& job_id) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto it = _jobs.find(job_id);
    if (it != _jobs.end() && is_terminal_state(it->second.state)) return;  // an ended job stays as it ended
    // An id without a record is remembered as well, so is_cancelled answers true for it and no
    // JobNotFound is raised.
    _cancelled.insert(job_id);
    if (it == _jobs.end()) return;
    it->second.state = "stopping";
    it->second.message = "正在安全停止并保存检查点";
    it->second.updated_at = now();
}

bool JobRegistry::is_cancelled(const std::string& job_id) const {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    return _cancelled.count(job_id) > 0;
}

}  // namespace vantoro::pipeline
