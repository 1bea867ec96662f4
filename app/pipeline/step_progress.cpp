/*
 * Finds the production step by searching the stage text for keywords, then rescales the overall
 * percent to that step's share of the run. The overload for stored JSON values converts both
 * arguments first and ends in the plain one, so both give the same result. The keyword table and
 * the list of done words are built once and only read afterwards.
 */
#include "app/pipeline/step_progress.h"
#include "app/json.h"

#include "app/values.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoro::pipeline {

namespace {

struct StageSpan {
    std::vector<std::string_view> keywords;
    double start;
    double end;
    int step;
};

// Row order decides ties: the first row with a keyword in the stage text wins.
const std::vector<StageSpan>& stage_spans() {
    // Narrow phrases must stay above the general words they contain: "分镜重生" also holds "分镜", and
    // "样片已重生，待确认" has to stop at the pilot row before "待确认" is tried.
    static const std::vector<StageSpan> spans = {
        {{"文本层重生", "文本层已重生"}, 0, 100, 3},
        {{"分镜重生", "分镜已重生"}, 50, 88, 6},
        {{"样片重生", "样片已重生"}, 90, 100, 7},
        {{"全剧大纲", "主线建议"}, 8, 22, 3},
        {{"逐集剧本"}, 24, 46, 4},
        {{"定妆图", "设定图"}, 47, 48, 5},
        {{"资产库"}, 47, 48, 5},
        {{"并行分镜", "分镜", "复核", "引用校验"}, 50, 88, 6},
        {{"视频生成", "视频待生成", "前", "待确认", "完成"}, 90, 98, 7},
        {{"命名统一", "设定重构", "小说自动重写", "剧情发展", "主线"}, 0, 4, 2},
    };
    return spans;
}

// Words whose presence means the matched step is complete.
const std::vector<std::string_view>& step_done_words() {
    static const std::vector<std::string_view> words = {"文本层已重生", "分镜已重生", "样片已重生", "视频待生成",
                                                        "待确认",       "完成",       "复核",       "引用校验"};
    return words;
}

double clamp_round(double v) { return values::round_half_even(std::clamp(v, 0.0, 100.0), 1); }

}  // namespace

StepProgress step_progress_for(std::string_view stage, double p) {
    const StageSpan* row = nullptr;
    for (const auto& span : stage_spans()) {
        for (auto kw : span.keywords) {
            if (stage.find(kw) != std::string_view::npos) {
                row = &span;
                break;
            }
        }
        if (row) break;
    }
    // With no matching row the overall percent itself is shown under step 1, limited to 0-100, so
    // 104 becomes 100.
    if (!row) return {clamp_round(p), 1};
    // Checked only after a row is found, because the step number comes from that row: "全剧大纲完成"
    // gives step 3 at 100 whatever the percent says.
    for (auto word : step_done_words())
        if (stage.find(word) != std::string_view::npos) return {100.0, row->step};
    double within;
    // The first branch keeps a row of zero width from dividing by zero. Otherwise "逐集剧本" at 35
    // gives (35 - 24) / (46 - 24) * 100 = 50, and a percent outside the row's range is cut to 0 or
    // 100 below.
    if (!(row->end > row->start))
        within = p >= row->end ? 100.0 : 0.0;
    else
        within = (p - row->start) / (row->end - row->start) * 100.0;
    return {clamp_round(within), row->step};
}

StepProgress step_progress_for(const Json& stage, const Json& global_progress) {
    std::string text = stage.is_string() ? stage.get<std::string>() : (stage.is_null() ? "" : values::to_text(stage));
    double p = 0.0;
    if (global_progress.is_null()) {
        p = 0.0;
    } else if (global_progress.is_number() || global_progress.is_boolean()) {
        p = *values::to_float(global_progress);
    } else if (global_progress.is_string()) {
        auto v = values::parse_float(global_progress.get<std::string>());
        if (!v) throw std::invalid_argument("进度不是数字：" + global_progress.get<std::string>());
        p = *v;
    } else {
        // Arrays and objects end up here; the message quotes the value as JSON because it has no
        // plain text form.
        throw std::invalid_argument("进度不是数字：" + json::dump_line(global_progress));
    }
    return step_progress_for(text, p);
}

}  // namespace vantoro::pipeline
