// Spoken lengths and line durations as the script checks count them.
#include "app/dialogue/timing.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

TEST(SpokenLength, OnlyPronouncedCharactersCount) {
    struct Case {
        Json value;
        int length;
    };
    const Case cases[] = {
        {"别急。", 2},
        {"你、我，他！", 3},
        {"，。！？、；：,.!?;:…—-~～“”‘’()（）[]【】 \u3000\u00a0", 0},
        {nullptr, 0},
        {"《》·–「」\"'", 8},  // book-title marks, middle dot, en dash, corner brackets, ASCII quotes
        {"A1号", 3},
        {"（笑）好——吧……", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken_length(c.value), c.length) << c.value.dump();
}

TEST(LineSeconds, DefaultRateWithBufferAndFloor) {
    EXPECT_DOUBLE_EQ(line_seconds(""), 0.8);
    EXPECT_DOUBLE_EQ(line_seconds("好"), 0.8);
    EXPECT_DOUBLE_EQ(line_seconds("我们九点钟在南京站"), 3.1125);
    EXPECT_DOUBLE_EQ(line_seconds("我们今天晚上就去把那份合同的事情说清楚吧"), 6.55);
    EXPECT_DOUBLE_EQ(line_seconds("我们今天晚上就去把那份合同的事情全部说清楚吧"), 7.175);
    EXPECT_EQ(accepted_max_chars(), 22);
    EXPECT_DOUBLE_EQ(90 * DIALOGUE_BUDGET_RATIO, 49.5);
    EXPECT_DOUBLE_EQ(75 * DIALOGUE_BUDGET_RATIO, 41.25);
}

}  // namespace
}  // namespace vantoro::dialogue
