// Expected texts of the prompt tests, kept in golden/ beside these tests.
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include "vantoro_source_root.h"

namespace vantoro::testing {

inline std::filesystem::path golden_dir() {
    return std::filesystem::path(VANTORO_SOURCE_ROOT) / "tests" / "app" / "prompts" / "golden";
}

inline std::string golden(const std::string& relative) { return read_file(golden_dir() / relative); }

}  // namespace vantoro::testing
