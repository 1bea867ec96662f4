// The one text with which a run ends when clips failed, and the note on the
// clips that took more than one paid task.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

// `failed`: the failed clip records in clip order (at least one expected).
std::string video_failure_message(const Json& failed);

// Each clip record of `records` (from position `from` on) whose submission is unconfirmed,
// with the file that holds it as its message names it: "E01_C02（episode_001_E01_C02.task.json）",
// the clip alone when its message names no file.
std::vector<std::string> unconfirmed_clips(const Json& records, std::size_t from = 0);

// The note naming the `held` clips of unconfirmed_clips and the way out of each (check the
// platform, delete its file, then retry, which may be charged again); "" when there are none.
// `among` words its lead: beside one unconfirmed clip already named ("另有 N 个…同样未确认"),
// among failed clips ("其中 N 个…"), or on its own ("N 个片段的提交结果未确认").
enum class UnconfirmedAmong { others, failed, alone };
std::string unconfirmed_clips_note(const std::vector<std::string>& held, UnconfirmedAmong among);

// The paid tasks of one clip in a run: those the service named, and those there may be (the
// named ones and those its creating requests may have made without naming them).
struct ClipTasks {
    std::string clip_id;
    int made = 0;
    int at_most = 0;
};

// The clips that took, or may have taken, more than one paid task in the run (a task that
// failed, tried again), in clip order with their counts:
// "任务失败后重试的片段用了不止一个付费视频任务：E01_C01 共 3 个、E01_C02 共 2 个"; a clip some of whose
// requests may not have made a task says "最多" and the note "可能用了":
// "任务失败后重试的片段可能用了不止一个付费视频任务：E01_C01 共 3 个、E01_C02 最多 2 个" ("" when none).
std::string repeated_tasks_note(const std::vector<ClipTasks>& clips);

}  // namespace vantoro::video_jobs
