// What a confirmation before a run says about paid video: the engine's one count of the
// clips that need a new paid task (video_jobs::preview_new_paid_tasks), planned on a worker
// thread while the window keeps handling events, and the note an upload's notice adds.
#pragma once

#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vantoro::main_window {

class MainWindow;

// What the run's configuration calls besides the script model: pictures (none, on this
// machine, or a paid service) and video (none, rendered here, or paid tasks).
struct RunServices {
    enum class Pictures { None, Local, Paid };
    Pictures pictures = Pictures::None;
    bool video_configured = false;
    bool video_buys = false;
};

struct PaidRunCount {
    QString line;           // "付费视频：…", empty when the count could not be made
    std::size_t count = 0;  // clips that need a new paid task
    std::size_t again = 0;  // of them, clips that had a finished clip (their inputs changed, or it is gone)
    // The window closed or was destroyed while the count was made (or the program ends): the
    // caller asks nothing, starts nothing and touches the window no more.
    bool window_gone = false;
    // The services of the configuration counted with; nothing when it could not be assembled.
    std::optional<RunServices> services;
};

// What a run makes: its script-model calls, pictures and video. A layer regeneration makes text
// and perhaps pictures, the pilot videos alone make video only.
struct RunMakes {
    bool text = false;
    bool pictures = true;
    bool video = true;
};

// The confirmation's "费用：" line: the models the run calls for what it `makes`, "费用较高" for a
// run of the whole series that buys video, and what is made here or not at all; a kind the run
// does not make is not named. Without the services (the configuration could not be assembled)
// the general line.
QString cost_line(const std::optional<RunServices>& services, RunMakes makes, bool whole_series);
// The same for a run that makes pictures and video (`text_model`: the script model too).
QString cost_line(const std::optional<RunServices>& services, bool text_model, bool whole_series);

// The services of the configuration a run of the window would start with now (nothing when it
// cannot be assembled), for a confirmation that counts no clips.
std::optional<RunServices> run_services(MainWindow& window);

// The count for a run the window starts with `pilot_approved` (nothing: as saved).
// The configuration is the launch's own; one the launch would refuse gives no line.
PaidRunCount count_paid_run(MainWindow& window, std::optional<bool> pilot_approved);

// The confirmation's own `message` with the count's line before its "费用：" line (else at
// its end); when clips need a new task, its "保留：" line names the exception.
QString with_paid_count(const QString& message, const PaidRunCount& count);

// A run that archives the pilot's clips and makes them anew (重生样片): every clip is a new task.
PaidRunCount rebuild_paid_run(MainWindow& window, int episodes);

// The sentence an upload's or a new picture's notice adds: how many finished clips the new
// `files` make need a new paid task, over the whole series ("" when none, or when it cannot
// be counted); nothing when the window closed or was destroyed meanwhile (see `window_gone`).
std::optional<QString> paid_note_for(MainWindow& window, const std::vector<std::filesystem::path>& files);

// Tests: `hook` runs on the worker before each count (a count made slow on purpose); nullptr
// removes it.
void set_paid_count_hook(std::function<void()> hook);

}  // namespace vantoro::main_window
