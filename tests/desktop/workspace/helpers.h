// Shared pieces of the workspace tests: a temporary program folder with projects, and a
// dialog runner that records every notice and confirmation and answers them.
#pragma once

#include "app/storage.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_browser.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantoro::testing {

namespace fs = std::filesystem;

// One shown dialog: its title bar text and its message.
struct ShownDialog {
    QString title;
    QString message;
};

// Records the notices and confirmations shown while it lives; confirmations get `answer`.
// `browser` handles dialogs that are neither (the project browser).
class DialogLog {
public:
    explicit DialogLog(bool answer = true) : runner_([this](QDialog& dialog) { return handle(dialog); }) {
        answer_ = answer;
    }
    std::vector<ShownDialog> shown;
    std::function<int(QDialog&)> browser;
    bool answer_ = true;

private:
    int handle(QDialog& dialog) {
        if (browser && qobject_cast<main_window::ProjectManagerDialog*>(&dialog) != nullptr) {
            return browser(dialog);
        }
        const AskedQuestion asked = describe_dialog(dialog);
        shown.push_back({asked.title, asked.message});
        return answer_ ? QDialog::Accepted : QDialog::Rejected;
    }
    main_window::ScopedDialogRunner runner_;
};

// Sets a folder's modification time `hours_ago` hours before now.
inline void age(const fs::path& folder, int hours_ago) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(hours_ago));
}

// Deletes windows that the code under test created with `new`, after the test.
inline void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace vantoro::testing
