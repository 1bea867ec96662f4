// The progress texts of a running job: the per-episode clip progress line of the wait
// displays, the elapsed text of a quiet stretch and the clip id named in a progress message.
#pragma once

#include "app/json_type.h"

#include <QString>

#include <optional>

namespace vantoro::main_window {

// One line on how far clip production has come: the current episode's finished clips and
// the totals of the whole queue ("第3集 · 2/5 段已完成（全部 4/12 段）"). Entries of `tasks`
// that are not objects are ignored; a non-array counts as empty.
QString video_progress_text(const Json& tasks, const std::optional<QString>& active_clip_id = std::nullopt);

// What a step-7 view says when the finished clips are all local voiced previews (none made by
// a video service) and no run makes more: they are made, their episodes are previews in
// 07_motion_previews/, and the film list holds the films of a video service. Nothing otherwise.
std::optional<QString> local_previews_note(int completed, int real, bool active);

// "42 秒" under a minute, else "3分07秒".
QString elapsed_text(int seconds);

// The first clip id (E03_C07) that stands as a word of its own in `message`.
std::optional<QString> clip_id_in(const QString& message);

// A percent as a whole number: the fraction dropped, 0 for anything that is not a finite
// number or a text holding one.
int whole_percent(const Json& percent);

}  // namespace vantoro::main_window
