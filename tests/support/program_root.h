// Points VANTORO_ROOT at a temporary program folder (with empty prompts/,
// skills/ and projects/) for the life of the object, and restores the
// previous value afterwards.
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantoro::testing {

class ScopedProgramRoot {
public:
    ScopedProgramRoot();
    ~ScopedProgramRoot();
    ScopedProgramRoot(const ScopedProgramRoot&) = delete;
    ScopedProgramRoot& operator=(const ScopedProgramRoot&) = delete;

    // The program folder (absolute, links resolved).
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path projects() const { return path_ / "projects"; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Copies the source tree's prompts/ and skills/ into the program folder
    // (replacing what is there).
    void install_prompts_and_skills() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

}  // namespace vantoro::testing
