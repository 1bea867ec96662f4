// The one message of a clip that was paid for and downloaded before and whose
// file is gone: what every client's test of that stop expects of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vantoro::testing {

// `service` leads the message, the failed fetch's `reason` stands in it, and it
// ends naming the task `record` file and what removing it does.
inline void expect_paid_clip_stop(const std::string& message, std::string_view service, std::string_view record,
                                  std::string_view reason) {
    const std::string lead = std::string(service) +
                             " 片段此前已付费生成并下载过，但本地视频文件已丢失或不完整，且无法再次获取（";
    const std::string tail = "；为避免重复扣费，不会自动重新购买。任务记录：" + std::string(record) +
                             "；删除该记录（或重新生成该片段）后将重新购买此片段";
    EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), tail.size())), tail);
}

}  // namespace vantoro::testing
