// Shared pieces of the model-configuration tests: a scoped environment
// variable and a program folder with no provider variables set.
#pragma once

#include "tests/support/program_root.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A temporary program folder with every provider variable cleared.
struct CleanProgram {
    ScopedProgramRoot root;
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    CleanProgram() {
        for (const char* name : {"ARK_API_KEY", "DEEPSEEK_API_KEY", "KIMI_API_KEY", "OPENAI_API_KEY", "CUSTOM_LLM_API_KEY",
                                 "RUNNINGHUB_API_KEY", "AUTODL_API_KEY", "AUTODL_COMFYUI_API_KEY", "APIZ_API_KEY",
                                 "METASO_API_KEY", "ZZDH_API_KEY"})
            cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    std::filesystem::path credentials() const { return root.path() / "credentials"; }
};

}  // namespace vantoro::testing
