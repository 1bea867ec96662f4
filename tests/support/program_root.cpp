/*
 * Builds a temporary program folder, points the environment at it, and puts the earlier value back
 * on destruction, so overlapping objects must end in reverse order.
 */
#include "tests/support/program_root.h"

#include <cstdlib>
#include "vantoro_source_root.h"

namespace vantoro::testing {

ScopedProgramRoot::ScopedProgramRoot() : dir_("vantoro-root") {
    path_ = std::filesystem::weakly_canonical(dir_.path());
    for (const char* sub : {"prompts", "skills", "projects"}) std::filesystem::create_directories(path_ / sub);
    // Copied before setenv, which may invalidate getenv's pointer; an unset variable leaves
    // previous_ empty, and the destructor then unsets it instead of storing "".
    if (const char* old = std::getenv("VANTORO_ROOT")) previous_ = old;
    ::setenv("VANTORO_ROOT", path_.c_str(), 1);
}

void ScopedProgramRoot::install_prompts_and_skills() const {
    namespace fs = std::filesystem;
    const fs::path source = VANTORO_SOURCE_ROOT;
    for (const char* folder : {"prompts", "skills"})
        fs::copy(source / folder, path_ / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

ScopedProgramRoot::~ScopedProgramRoot() {
    if (previous_) {
        ::setenv("VANTORO_ROOT", previous_->c_str(), 1);
    } else {
        ::unsetenv("VANTORO_ROOT");
    }
}

}  // namespace vantoro::testing
