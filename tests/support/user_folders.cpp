#include "tests/support/user_folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

// Names the temporary home to the programs a test starts from its own program (a child run
// of one test case): they live in it too, and leave it to the program that made it.
constexpr const char* OWNED_HOME = "VANTORO_TEST_HOME";

}  // namespace

fs::path isolate_user_folders() {
    std::error_code ec;
    if (const char* inherited = std::getenv(OWNED_HOME); inherited != nullptr && fs::is_directory(inherited, ec))
        return {};
    std::string templ = (fs::temp_directory_path(ec) / "vantoro-test-home-XXXXXX").string();
    if (ec || ::mkdtemp(templ.data()) == nullptr) return {};
    const fs::path home = templ;
    ::setenv(OWNED_HOME, home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"XDG_CACHE_HOME", ".cache"}, {"XDG_CONFIG_HOME", ".config"},
                   {"XDG_DATA_HOME", ".local/share"}, {"XDG_STATE_HOME", ".local/state"}};
    for (const auto& f : folders) {
        const fs::path path = home / f.folder;
        fs::create_directories(path, ec);
        ::setenv(f.variable, path.c_str(), 1);
    }
    return home;
}

void remove_user_folders(const fs::path& home) {
    if (home.empty()) return;
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace vantoro::testing
