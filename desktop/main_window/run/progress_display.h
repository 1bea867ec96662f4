// The progress texts of a running job: the per-episode clip progress line of the wait
// displays, the elapsed text of a quiet stretch and the clip id named in a progress message.
#pragma once

#include "app/json_type.h"

#include <QString>

class QAbstractButton;

#include <optional>
#include <string>

namespace vantoro::main_window {

struct TaskFacts;

// One line on how far clip production has come: the current episode's finished clips and
// the totals of the whole queue ("第3集 · 2/5 段已完成（全部 4/12 段）"). Entries of `tasks`
// that are not objects are ignored; a non-array counts as empty.
QString video_progress_text(const Json& tasks, const std::optional<QString>& active_clip_id = std::nullopt);

// What a step-7 view says when the finished clips are all local voiced previews (none made by
// a video service) and no run makes more: they are made, their episodes are previews in
// 07_motion_previews/, and the film list holds the films of a video service. Nothing otherwise.
std::optional<QString> local_previews_note(int completed, int real, bool active);

// How many pictures one of a run's errors says were not made: the count of a picture batch's
// note ("人物定妆图 2/2 张未生成（…），可在第5步资产页重新生成"), 0 for any other error.
// Only for a status written before the run kept the count as a number.
int failed_pictures_in(const std::string& error);
// The pictures a run could not make, from its status record (status.json, or the window's
// state taken from it): its "failed_pictures" number; a record without one (written by an
// earlier release) is read from the notes among its "errors", as that release wrote them.
int failed_pictures_of(const Json& record);
// Takes a run's "errors" (a list of texts; anything else holds none) and its
// "failed_pictures" (only when it is a number) from a status record into the window's state.
void take_run_failures(Json& state, const Json& record);

// The figure of 失败任务 in the run card: the failed clips as they are counted, and when the
// run could not make some pictures, their sum with what each part holds ("11（图片 11）",
// "13（片段 2 · 图片 11）").
QString failed_tasks_text(int failed_clips, int failed_pictures);

// The run card's lines under 失败任务: each error the run recorded, then how many finished
// clips were made without their picture; empty when there is neither.
QString run_notes_text(const Json& errors, int clips_without_picture);

// A run of `run_state` is live: queued, running or stopping.
bool live_state(const QString& run_state);

// The percent a run shows: `percent` as a whole number, at most 99 while its run is live.
int shown_percent(const Json& percent, const QString& run_state);

// Shows a running stage and its percent (" · 42%") on a main button in the largest font it fits,
// fitted again whenever the button's width changes; the tooltip keeps the whole text.
void show_progress_text(QAbstractButton* button, const QString& stage, const QString& percent);

// The two texts of the live page's wait chip for a running `job`: while it waits for a clip, the
// clip progress line of `facts` and the time the clip has taken; else that the current task is
// being worked on, with its step's percent.
struct WaitChipTexts {
    QString label;
    QString seconds;
};
WaitChipTexts wait_chip_texts(const Json& job, bool waiting, int waiting_seconds, const TaskFacts& facts);

// "42 秒" under a minute, else "3分07秒".
QString elapsed_text(int seconds);

// The first clip id (E03_C07) that stands as a word of its own in `message`.
std::optional<QString> clip_id_in(const QString& message);

// A percent as a whole number: the fraction dropped, 0 for anything that is not a finite
// number or a text holding one.
int whole_percent(const Json& percent);

}  // namespace vantoro::main_window
