// Which of the seven steps a run is on: the keyword table of stage texts, the choice
// between a recorded step and the stage text, and the job poll's fallback step.
#include "desktop/main_window/frame/main_window.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace vantoro::main_window {

// The first match wins and the tests run from the last step back, with 完成 tried at the end. A text
// such as "分镜完成" holds both words and gives 6, not 7.
int MainWindow::_stage_step(const QString& stage) {
    const auto has = [&](const char* word) { return stage.contains(QString::fromUtf8(word)); };
    const auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), has);
    };
    if (any({"样片", "视频", "成片", "待确认"})) return 7;
    if (any({"分镜", "引用校验"})) return 6;
    if (any({"定妆", "道具设定", "资产库", "设定图", "资产同步"})) return 5;
    if (any({"剧本", "文本层"})) return 4;
    if (any({"大纲", "主线建议"})) return 3;
    // The joined word 主线建议 has already returned 3 above. A text with 主线 and 建议 apart is kept out
    // of step 2 unless it also holds one of the listed words.
    if ((has("主线") && !has("建议")) || any({"人物统一改名", "设定重构", "小说自动重写", "剧情", "命名统一", "改名"})) {
        return 2;
    }
    if (has("完成")) return 7;
    // This is also the answer for a text with no known word, so _reported_step treats 1 as
    // undecided.
    return 1;
}

// A recorded 2 to 7 wins outright, but a recorded 1 yields to the stage text: step 1 with a 大纲
// stage gives 3.
int MainWindow::_reported_step(const Json& step, const QString& stage, int fallback) {
    const bool whole = step.is_number_integer();
    if (whole) {
        const auto value = step.get<std::int64_t>();
        if (value >= 2 && value <= 7) return static_cast<int>(value);
    }
    const int from_stage = _stage_step(stage);
    if (from_stage != 1) return from_stage;
    if (whole && step.get<std::int64_t>() == 1) return 1;
    return fallback;
}

int MainWindow::_poll_step_for(int state_step, const QString& job_state, const QString& stage, double progress,
                               bool adapted_exists, bool /*resuming*/) {
    const int stage_step = _stage_step(stage);
    if (job_state == QLatin1String("queued") || job_state == QLatin1String("running") ||
        job_state == QLatin1String("stopping")) {
        // For a live job the stage text alone decides, even when it lies below state_step.
        return stage_step;
    }
    // Progress 30 with state_step 2 and a stage step of 1 gives max(2, 4, 1) = 4.
    const int floor = progress >= 24 ? 4 : (adapted_exists ? 2 : 1);
    return std::max({state_step == 0 ? 1 : state_step, floor, stage_step});
}

}  // namespace vantoro::main_window
