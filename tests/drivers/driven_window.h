// What the program's drivers share: the window the program opened, and a dialog told on
// standard error.
#pragma once

#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"

#include <QDialog>
#include <QLabel>

#include <cstdio>

namespace vantoro::testing::driver {

// The program's main window once it is shown; nothing before.
inline main_window::MainWindow* shown_window() {
    for (const auto& window : main_window::_windows())
        if (window && window->isVisible()) return window.data();
    return nullptr;
}

// Prints `dialog` to standard error: a notice as "notice: <title>", anything else as "question".
// True for a notice.
inline bool told_notice(QDialog& dialog) {
    if (qobject_cast<main_window::NoticeDialog*>(&dialog) != nullptr) {
        const auto labels = dialog.findChildren<QLabel*>();
        std::fprintf(stderr, "notice: %s\n", labels.size() > 1 ? labels[1]->text().toUtf8().constData() : "");
        return true;
    }
    std::fprintf(stderr, "question\n");
    return false;
}

}  // namespace vantoro::testing::driver
