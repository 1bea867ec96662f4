// Entry point of every desktop test program: runs the GoogleTest cases inside a
// QApplication on Qt's offscreen platform (unless the caller picked another one). Windows
// read their project while they are built (see MainWindow::set_background_project_reads).
//
// Windows complete and write the global settings file of the program folder when
// they are built, so unless the caller set VANTORO_ROOT the tests run in a
// temporary program folder whose entries link to the source folder's (brand,
// prompts, skills, app data ...), without its settings, keys and projects.
//
// Every modal question and file dialog is answered at once with Cancel and noted
// (tests/support/desktop/asked_questions.h).
//
// The offscreen platform gets the screens of tests/support/desktop/screens.h: windows open on a
// full-HD primary screen, and the laptop and scaled screens stand beside it.
//
// The thumbnail cache, the window's settings and whatever Qt keeps per user go to a temporary
// home of the program's own (tests/support/user_folders.h), made before Qt starts.
//
// The program ends as the client's own entry ends it (desktop/program_end.h): the windows'
// writes and workers (cover makers, thumbnail pools, ...) end within their bounds while the
// application still stands, and when something of them still runs the program ends without
// the destructors it may still be using.
#include "desktop/main_window/frame/main_window.h"
#include "desktop/program_end.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/screens.h"
#include "tests/support/user_folders.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include "vantoro_source_root.h"

namespace {

namespace fs = std::filesystem;

fs::path make_program_folder() {
    std::string templ = (fs::temp_directory_path() / "vantoro-desktop-tests-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return {};
    const fs::path folder = templ;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VANTORO_SOURCE_ROOT, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "projects" || name == "credentials" || name == "desktop_config.json" || name == ".env" ||
            name == ".git" || name.rfind("build", 0) == 0 || name.rfind("desktop_config_damaged_", 0) == 0)
            continue;
        fs::create_symlink(entry.path(), folder / name, ec);
    }
    return folder;
}

// Each test reads the questions asked during it alone.
class ForgetQuestions : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { vantoro::testing::clear_asked_questions(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const fs::path home = vantoro::testing::isolate_user_folders();
    fs::path screens_file;
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && std::string(platform) == "offscreen") {
        std::string templ = (fs::temp_directory_path() / "vantoro-test-screens-XXXXXX").string();
        if (const int fd = ::mkstemp(templ.data()); fd >= 0) {
            ::close(fd);
            screens_file = templ;
            std::ofstream(screens_file) << vantoro::testing::offscreen_screens_config();
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens_file.string()).c_str(), 1);
        }
    }
    fs::path program_folder;
    if (std::getenv("VANTORO_ROOT") == nullptr) {
        program_folder = make_program_folder();
        if (!program_folder.empty()) ::setenv("VANTORO_ROOT", program_folder.c_str(), 1);
    }
    int code = 0;
    auto clean_up = [&] {
        if (!program_folder.empty()) {
            std::error_code ec;
            fs::remove_all(program_folder, ec);
        }
        vantoro::testing::remove_user_folders(home);
        if (!screens_file.empty()) {
            std::error_code ec;
            fs::remove(screens_file, ec);
        }
    };
    {
        QApplication app(argc, argv);
        // Tests look at a window right after building it: its project is read while it is
        // built. The tests of the background read switch this back on for themselves.
        vantoro::main_window::MainWindow::set_background_project_reads(false);
        // No test waits for a click: every question a window asks is answered at once.
        vantoro::testing::answer_every_question();
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetQuestions());
        code = RUN_ALL_TESTS();
        if (!vantoro::desktop::end_program()) {
            clean_up();
            std::fflush(nullptr);
            std::_Exit(code);
        }
    }
    clean_up();
    return code;
}
