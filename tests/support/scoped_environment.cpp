/*
 * Applies a list of environment changes in order, saving what each replaces, and undoes them on
 * destruction.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace vantoro::testing {

ScopedEnvironment::ScopedEnvironment(const Values& values) {
    for (const auto& [name, value] : values) {
        const char* before = std::getenv(name.c_str());
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undone in reverse so a name listed twice ends right: A set to 1, then 2, goes back to 1,
    // then to its original value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

}  // namespace vantoro::testing
