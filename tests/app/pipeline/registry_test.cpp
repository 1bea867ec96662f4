#include "app/pipeline/job_registry.h"

#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

using vantoro::Json;
using namespace vantoro::pipeline;

TEST(JobRegistry, CreateGetUpdateAndCopies) {
    JobRegistry registry;
    JobStatus a = registry.create();
    JobStatus b = registry.create();
    EXPECT_NE(a.id, b.id);
    for (const auto& job : {a, b}) {
        EXPECT_EQ(job.id.size(), 32u);
        EXPECT_EQ(job.id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(job.id[12], '4');  // version 4
        EXPECT_EQ(job.state, "queued");
        EXPECT_EQ(job.stage, "等待");
        EXPECT_EQ(job.step, 1);
        EXPECT_FALSE(job.created_at.empty());
    }
    JobStatus copy = registry.get(a.id);
    copy.errors.push_back("x");
    copy.state = "changed";
    copy.metrics["k"] = 1;
    JobStatus again = registry.get(a.id);
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(again.state, "queued");
    EXPECT_TRUE(again.metrics.empty());

    registry.update(a.id, {{"stage", "全剧大纲"}, {"progress", 8.5}, {"step", 3}, {"metrics", {{"episodes", 2}}}});
    JobStatus updated = registry.get(a.id);
    EXPECT_EQ(updated.stage, "全剧大纲");
    EXPECT_EQ(updated.progress, Json(8.5));
    EXPECT_EQ(updated.step, 3);
    EXPECT_EQ(updated.metrics["episodes"], 2);
    EXPECT_EQ(updated.state, "queued");
    EXPECT_THROW(registry.update(a.id, {{"stage", "x"}, {"nonsense", 1}}), std::invalid_argument);
    EXPECT_EQ(registry.get(a.id).stage, "全剧大纲");  // a refused update changes nothing

    EXPECT_THROW(registry.get("missing"), JobNotFound);
    EXPECT_THROW(registry.update("missing", {{"state", "x"}}), JobNotFound);
    EXPECT_THROW(registry.add_error("missing", "x"), JobNotFound);
}

TEST(JobRegistry, AddErrorKeepsUpdateTime) {
    auto clock = std::make_shared<vantoro::testing::FakeClock>();
    vantoro::testing::ScopedFakeClock scoped(clock);
    JobRegistry registry;
    JobStatus job = registry.create();
    clock->advance(std::chrono::seconds(5));
    registry.add_error(job.id, "坏了");
    EXPECT_EQ(registry.get(job.id).updated_at, job.updated_at);
    EXPECT_EQ(registry.get(job.id).errors, std::vector<std::string>{"坏了"});
    registry.update(job.id, {{"message", "m"}});
    EXPECT_NE(registry.get(job.id).updated_at, job.updated_at);
}

TEST(JobRegistry, CancelMovesLiveJobsOnlyAndRemembersIds) {
    auto clock = std::make_shared<vantoro::testing::FakeClock>();
    vantoro::testing::ScopedFakeClock scoped(clock);
    JobRegistry registry;
    JobStatus live = registry.create();
    EXPECT_FALSE(registry.is_cancelled(live.id));
    registry.cancel(live.id);
    JobStatus stopping = registry.get(live.id);
    EXPECT_EQ(stopping.state, "stopping");
    EXPECT_EQ(stopping.message, "正在安全停止并保存检查点");
    EXPECT_TRUE(registry.is_cancelled(live.id));
    clock->advance(std::chrono::seconds(2));
    registry.cancel(live.id);
    EXPECT_NE(registry.get(live.id).updated_at, stopping.updated_at);

    registry.cancel("never-created");
    EXPECT_TRUE(registry.is_cancelled("never-created"));
    EXPECT_THROW(registry.get("never-created"), JobNotFound);

    for (const char* terminal : {"completed", "awaiting_video", "awaiting_approval", "failed", "cancelled"}) {
        JobStatus ended = registry.create();
        registry.update(ended.id, {{"state", terminal}, {"message", "结束"}});
        JobStatus before = registry.get(ended.id);
        clock->advance(std::chrono::seconds(1));
        registry.cancel(ended.id);
        EXPECT_EQ(registry.get(ended.id), before) << terminal;  // a stop after the end changes nothing
    }
}

TEST(JobRegistry, TimeStampsCarryTheOffset) {
    std::string stamp = now();
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_TRUE(stamp[19] == '+' || stamp[19] == '-');
    EXPECT_EQ(stamp[22], ':');
}
