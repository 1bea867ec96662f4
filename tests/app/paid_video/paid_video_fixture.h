// Shared set-up of the paid video client tests: a fake clock, a clip folder,
// a stub service and a configuration pointing at it.
#pragma once

#include "app/media/task_record.h"
#include "app/models.h"

#include "tests/support/fake_clock.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace vantoro::media::paid {

namespace fs = std::filesystem;
using testing::StubReply;
using testing::StubVideoService;
using testing::VideoProtocol;

inline constexpr const char* KEY = "sk-SENTINEL-7f3a";

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file under `folder` whose content holds `needle`.
inline std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
    std::vector<std::string> hits;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) {
            hits.push_back(e.path().string());
        }
    }
    return hits;
}

// Resets the process-wide hooks when it goes.
struct ScopedHooks {
    ScopedHooks() { video_service_hooks() = {}; }
    ~ScopedHooks() { video_service_hooks() = {}; }
};

class PaidVideoTest : public ::testing::Test {
protected:
    explicit PaidVideoTest(VideoProtocol protocol) : stub(protocol) {}

    models::VideoConfig config() const {
        models::VideoConfig c;
        c.base_url = stub.base_url() + "/";
        c.api_key = KEY;
        c.aspect_ratio = "9:16";
        return c;
    }

    fs::path clips() const { return dir.path() / "06_video_clips"; }
    fs::path target() const { return clips() / "E01_C01.mp4"; }

    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    testing::TempDir dir;
    StubVideoService stub;
};

}  // namespace vantoro::media::paid
