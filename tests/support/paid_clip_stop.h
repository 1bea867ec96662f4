// The messages that stop or block a paid clip: what every client's test of
// them expects (the paid-clip stop, an unconfirmed submission).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vantoro::testing {

// `service` leads the message, the failed fetch's `reason` stands in it, and it
// ends naming the task `record` file and the two ways to buy the clip anew
// that the window offers: deleting that file, or regenerating step 7.
inline void expect_paid_clip_stop(const std::string& message, std::string_view service, std::string_view record,
                                  std::string_view reason) {
    const std::string lead = std::string(service) +
                             " 片段此前已付费生成并下载过，但本地视频文件已丢失或不完整，且无法再次获取（";
    const std::string tail = "；为避免重复扣费，不会自动重新购买。任务记录：" + std::string(record) +
                             "；如需重新购买此片段，请删除该记录文件后重新运行第7步（视频生成），或在第7步点「重新生成」重做全部片段";
    EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), tail.size())), tail);
}

// The message of a failed fetch of a paid task's clip that keeps its record:
// it quotes `reason` and ends naming the `record` kept for a free fetch from
// the same task, and the way out (deleting it buys the clip anew, charged).
inline void expect_kept_record(const std::string& message, std::string_view record, std::string_view reason) {
    const std::string tail = "任务记录 " + std::string(record) +
                             " 已保留，下次运行将再次从该任务免费获取，不会重复扣费；如服务上已没有此任务，删除该记录文件后，"
                             "下次运行将提交新任务（会重新计费）";
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(tail)) << message;
}

// The message of a paid submission whose outcome is open: it names the `file`
// that blocks the clip (its record or submit marker) and says that, after
// checking the platform, deleting that file lets the next run submit again,
// which may be charged again.
inline void expect_unconfirmed_way_out(const std::string& message, std::string_view file) {
    EXPECT_NE(message.find("已保留提交记录 " + std::string(file) + "，不会自动重复提交"), std::string::npos) << message;
    EXPECT_NE(message.find("请先到服务平台核对任务是否已创建"), std::string::npos) << message;
    EXPECT_NE(message.find("核对后删除该文件，下次运行将重新提交（可能再次扣费）"), std::string::npos) << message;
}

}  // namespace vantoro::testing
