// Waiting for the window's clip-list writer (desktop/main_window/clips/clip_list_writes.h): until
// every change of a project is written and its report has reached the window.
#pragma once

#include "desktop/main_window/clips/clip_list_writes.h"
#include "tests/support/desktop/wait.h"

#include <QCoreApplication>

#include <filesystem>

namespace vantoro::testing {

inline bool clip_writes_landed(const std::filesystem::path& project, int ms = 20000) {
    const bool written = wait_until([&] { return main_window::clip_edits_waiting(project) == 0; }, ms);
    // The writer posts its report before it counts the change as done.
    QCoreApplication::sendPostedEvents();
    return written;
}

}  // namespace vantoro::testing
