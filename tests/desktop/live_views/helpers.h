// Shared pieces of the live view tests: a project folder with a window on it, small writers
// of the files a run leaves, and a wait for queued work that never sleeps long.
#pragma once

#include "tests/support/desktop/wait.h"
#include "tests/support/desktop/paths.h"
#include "app/storage.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace vantoro::testing {

namespace fs = std::filesystem;

inline void write_picture(const fs::path& path, int w = 40, int h = 30) {
    fs::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(q(path));
}


inline void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A project at `step` with a window on it; the window's live page is built on demand.
struct LiveProject {
    ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<main_window::MainWindow> window;
    std::unique_ptr<QWidget> page;

    explicit LiveProject(int step = 3) {
        FixtureProject spec;
        spec.last_step = 1;
        spec.state = "ready";
        spec.stage = "";
        spec.step = 1;
        spec.message = "";
        spec.ledger_entries = 0;
        folder = write_fixture_project(root.projects() / "live", spec);
        window = std::make_unique<main_window::MainWindow>(q(folder));
        window->state["step"] = step;
        window->state["stage"] = "";
        window->state["message"] = "";
    }
    main_window::LiveViews& views() { return window->live_views(); }
    QWidget* build() {
        page.reset(window->_running_center());
        return page.get();
    }
};

}  // namespace vantoro::testing
