// Workflow files of the ComfyUI video service on a rented instance: an
// API-format export, or an adapter object {"workflow": ..., "bindings": ...}.
#pragma once

#include "app/json_type.h"

#include "app/redaction.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace vantoro::autodl_comfyui {

class ComfyWorkflowError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit ComfyWorkflowError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit ComfyWorkflowError(const char* message) : ComfyWorkflowError(std::string(message)) {}
};

class ComfyWorkflowCancelled : public ComfyWorkflowError {
public:
    using ComfyWorkflowError::ComfyWorkflowError;
};

// The accepted task still runs on the instance; the wait stopped (task file kept).
class ComfyWorkflowPending : public ComfyWorkflowError {
public:
    ComfyWorkflowPending(const std::string& message, std::string task_id)
        : ComfyWorkflowError(message), task_id(std::move(task_id)) {}
    std::string task_id;
};

// The submit request may have been accepted: its reply was lost. The submit
// marker stays, and the same input is not sent again by itself.
class ComfyWorkflowUnconfirmed : public ComfyWorkflowError {
public:
    using ComfyWorkflowError::ComfyWorkflowError;
};

// A clip paid for and downloaded before is gone and its task did not give it
// again: the task file stays, and the clip is never bought again by itself.
class ComfyWorkflowPaidClipMissing : public ComfyWorkflowError {
public:
    using ComfyWorkflowError::ComfyWorkflowError;
};

// Reads and checks a workflow file; returns (workflow, bindings), the bindings
// an empty object for a raw export. Every failure is a ComfyWorkflowError
// whose message is the user-facing text. A byte-order mark is refused.
std::pair<Json, Json> load_workflow(const std::string& path);

}  // namespace vantoro::autodl_comfyui
