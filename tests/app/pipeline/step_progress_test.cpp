#include "app/pipeline/step_progress.h"

#include <gtest/gtest.h>

using vantoro::Json;
using vantoro::pipeline::step_progress_for;
using vantoro::pipeline::StepProgress;

TEST(StepProgress, StageTable) {
    struct Case {
        const char* stage;
        double overall;
        StepProgress expected;
    };
    const Case cases[] = {
        {"全剧大纲", 8, {0.0, 3}},
        {"全剧大纲", 15, {50.0, 3}},
        {"全剧大纲", 22, {100.0, 3}},
        {"全剧大纲", 30, {100.0, 3}},
        {"主线建议", 15, {50.0, 3}},  // row 4 wins over row 10
        {"剧情发展", 2, {50.0, 2}},
        {"设定重构", 2, {50.0, 2}},  // neither 定妆图 nor 设定图
        {"逐集剧本", 35, {50.0, 4}},
        {"资产库", 47.5, {50.0, 5}},
        {"人物定妆图", 47.5, {50.0, 5}},
        {"场景道具设定图", 48, {100.0, 5}},
        {"并行分镜", 69, {50.0, 6}},
        {"视频生成准备", 90, {0.0, 7}},
        {"视频生成", 94, {50.0, 7}},
        {"样片视频待确认", 3, {100.0, 7}},
        {"剧情与镜头复核", 10, {100.0, 6}},
        {"引用校验", 89, {100.0, 6}},
        {"完成", 0, {100.0, 7}},
        {"视频待生成", 94, {100.0, 7}},
        {"前2集待确认", 94, {100.0, 7}},
        {"某某前", 94, {50.0, 7}},  // any text with 前 falls into the video row
        {"文本层重生", 40, {40.0, 3}},
        {"文本层已重生", 5, {100.0, 3}},
        {"分镜重生", 69, {50.0, 6}},
        {"样片已重生", 91, {100.0, 7}},
        {"剧本重生", 33.33, {33.3, 1}},
        {"大纲重生", 150, {100.0, 1}},
        {"原著与改编对比", -5, {0.0, 1}},
        {"", 12.25, {12.2, 1}},  // half to even
        {"逐集剧本", 10, {0.0, 4}},  // below the span's start is clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_progress_for(c.stage, c.overall), c.expected) << c.stage << " @ " << c.overall;
    }
}

TEST(StepProgress, StoredValues) {
    EXPECT_EQ(step_progress_for(Json(nullptr), Json(nullptr)), (StepProgress{0.0, 1}));
    EXPECT_EQ(step_progress_for(Json("全剧大纲"), Json("15")), (StepProgress{50.0, 3}));
    EXPECT_EQ(step_progress_for(Json("全剧大纲"), Json(0)), (StepProgress{0.0, 3}));
    EXPECT_THROW(step_progress_for(Json("全剧大纲"), Json("abc")), std::invalid_argument);
}
