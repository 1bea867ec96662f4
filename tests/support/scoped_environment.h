// Environment variables of this process set or unset for a scope, each restored after to what
// it was before.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::testing {

class ScopedEnvironment {
public:
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Sets each variable named to its value, or unsets it where it has none.
    explicit ScopedEnvironment(const Values& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    Values saved_;
};

}  // namespace vantoro::testing
