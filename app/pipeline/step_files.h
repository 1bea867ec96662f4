// Reading the step files of a project so that a damaged one is named: a
// file that is not valid JSON fails the step with a Chinese message naming
// the file, and the file stays as it is.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace vantoro::pipeline {

class Pipeline;

class StepFileError : public std::runtime_error {
public:
    StepFileError(const std::string& file_name, const std::string& detail);
};

// storage::read_json of `dir`/`name`, with a damaged file reported as StepFileError.
Json read_step_json(const std::filesystem::path& dir, const std::string& name, const Json& default_value = nullptr);

// Pipeline::checkpoint, with a damaged stored file reported as StepFileError;
// whatever the producer raises passes through unchanged.
Json step_checkpoint(Pipeline& p, const std::string& name, const std::function<Json()>& producer);

}  // namespace vantoro::pipeline
