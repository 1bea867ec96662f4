// Shared pieces of the result page tests: a project folder inside a temporary program
// folder with a window on it, a dialog runner that records every dialog and answers it
// from a script, and a recording stand-in for the launch path.
#pragma once

#include "app/storage.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/regeneration_actions.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::testing {

namespace fs = std::filesystem;

inline void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// One dialog as it was shown: title, message, the confirming button's text ("" for a
// dialog without one) and the dialog object's class.
using Shown = AskedQuestion;

// Records every modal dialog while it lives. `answer` decides the result of each
// (Accepted by default); it may also act on the dialog (fill a form, close it).
class DialogScript {
public:
    DialogScript() : runner_([this](QDialog& dialog) { return handle(dialog); }) {}
    std::vector<Shown> shown;
    std::function<int(QDialog&)> answer;

private:
    int handle(QDialog& dialog) {
        shown.push_back(describe_dialog(dialog));
        return answer ? answer(dialog) : QDialog::Accepted;
    }
    main_window::ScopedDialogRunner runner_;
};

// One call of the launch path.
struct Launch {
    QString mode;
    bool force_resume = false;
    bool ignore_approval = false;
    std::optional<bool> pilot_approved;
    bool operator==(const Launch&) const = default;
};

class LaunchLog {
public:
    LaunchLog() {
        main_window::set_review_launcher([this](main_window::MainWindow&, const QString& mode, bool force,
                                                bool ignore, std::optional<bool> approved) {
            calls.push_back({mode, force, ignore, approved});
        });
    }
    ~LaunchLog() { main_window::set_review_launcher(nullptr); }
    std::vector<Launch> calls;
};

// A storyboard of one episode with one clip and one shot, and a field the text form does not
// show ("video_prompt").
inline Json review_board(int episode, const std::string& title) {
    return Json{{"episode", episode},
                {"title", title},
                {"clips", Json::array({{{"clip_id", "E0" + std::to_string(episode) + "_C01"},
                                        {"scene", "客厅"},
                                        {"duration_seconds", 10},
                                        {"video_prompt", "hidden field"},
                                        {"shots", Json::array({{{"duration_seconds", 3},
                                                                {"framing", "近景"},
                                                                {"composition", "林推门"}}})}}})}};
}

// A fixture project inside a temporary program folder, and a window on it.
struct ReviewProject {
    ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<main_window::MainWindow> window;

    explicit ReviewProject(FixtureProject spec, const std::string& name = "review") {
        folder = write_fixture_project(root.projects() / name, spec);
        window = std::make_unique<main_window::MainWindow>(q(folder));
    }
    static FixtureProject quiet_spec(int last_step = 7) {
        FixtureProject spec;
        spec.last_step = last_step;
        spec.state = "completed";
        spec.stage = "";
        spec.message = "";
        spec.ledger_entries = 0;
        return spec;
    }
    main_window::MainWindow& w() { return *window; }
    // The window shown at 1200 × 800 on the page of `step`.
    main_window::MainWindow& shown_on(int step) {
        window->resize(1200, 800);
        window->show();
        window->viewing_step = step;
        window->_rebuild_review_center(step);
        return *window;
    }
    ~ReviewProject() {
        window.reset();
        flush_deletes();
    }
};

}  // namespace vantoro::testing
