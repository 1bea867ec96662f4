// The failure report of a run (error.log) and the scrubbing of secrets from
// any text the engine writes about a failure: error.log and status.json
// never carry a key, an Authorization header or a request body.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::pipeline {

// The readable type name of an exception object.
std::string error_type_name(const std::exception& error);

// A plain UTF-8 report: the error's type and message, the chain of failures
// it came from, and the steps the run had entered, all scrubbed of secrets.
std::string failure_report(const std::exception& error, const std::vector<std::string>& trail,
                           const std::vector<std::string>& keys);

}  // namespace vantoro::pipeline
