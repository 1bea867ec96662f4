// Shared pieces of the step-7 tests: a project with a window on it, clip records of hosted
// clips, the settings that point the status queries at a stub service on 127.0.0.1, and a
// wait for queued work that never sleeps long.
#pragma once

#include "tests/support/desktop/wait.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantoro::testing {

namespace fs = std::filesystem;

inline QString q(const fs::path& p) { return QString::fromStdString(p.string()); }


inline void write_bytes(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, 'v');
}

inline void write_picture(const fs::path& path, int w, int h, Qt::GlobalColor colour = Qt::darkGreen) {
    fs::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    image.save(q(path));
}

// The AutoDL token as the credential store finds it, for the life of the object.
class ScopedAutoDLKey {
public:
    explicit ScopedAutoDLKey(const char* value) {
        if (const char* old = std::getenv("AUTODL_COMFYUI_API_KEY")) previous_ = old;
        if (value) ::setenv("AUTODL_COMFYUI_API_KEY", value, 1);
        else ::unsetenv("AUTODL_COMFYUI_API_KEY");
    }
    ~ScopedAutoDLKey() {
        if (previous_) ::setenv("AUTODL_COMFYUI_API_KEY", previous_->c_str(), 1);
        else ::unsetenv("AUTODL_COMFYUI_API_KEY");
    }

private:
    std::optional<std::string> previous_;
};

// A hosted clip record: episode, clip id "E<ee>_C<cc>", status, task id, the clip path in
// the project's clip folder.
inline Json hosted_clip(const fs::path& folder, int episode, int clip, const std::string& status,
                        const std::string& task_id = "") {
    char id[32];
    std::snprintf(id, sizeof id, "E%02d_C%02d", episode, clip);
    char name[64];
    std::snprintf(name, sizeof name, "episode_%03d_%s.mp4", episode, id);
    Json record{{"episode", episode}, {"clip_id", id}, {"status", status}, {"provider", "autodl_api"},
                {"path", (folder / "06_video_clips" / name).string()}};
    if (!task_id.empty()) record["task_id"] = task_id;
    return record;
}

inline fs::path sidecar_of(const Json& record) {
    fs::path clip(record["path"].get<std::string>());
    return clip.parent_path() / (clip.stem().string() + ".autodl_api_task.json");
}

// A project at step 7 whose clip queue is `records`, with a window on it (no job runs).
struct StepProject {
    ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<main_window::MainWindow> window;
    std::unique_ptr<QWidget> page;

    explicit StepProject(int films = 0, const std::string& state = "completed") {
        FixtureProject spec;
        spec.clip_episodes = 0;
        spec.films = films;
        spec.state = state;
        spec.stage = "";
        spec.message = "";
        spec.ledger_entries = 0;
        folder = write_fixture_project(root.projects() / "step7", spec);
        storage::write_json(folder / "06_video_jobs.json", Json::array());
        window = std::make_unique<main_window::MainWindow>(q(folder));
    }
    void set_records(const Json& records) {
        storage::write_json(folder / "06_video_jobs.json", records);
        window->state["tasks"] = records;
    }
    Json records() const { return storage::read_json(folder / "06_video_jobs.json"); }
    // Points the window's status queries at `base_url`.
    void use_service(const std::string& base_url) const {
        storage::write_json(root / "desktop_config.json", Json{{"video", {{"base_url", base_url}}}});
    }
    // The texts of the toasts over the window's central widget.
    QStringList toasts() const {
        QStringList out;
        for (QLabel* label : window->centralWidget()->findChildren<QLabel*>(QStringLiteral("saveToast")))
            out << label->text();
        return out;
    }
};

}  // namespace vantoro::testing
