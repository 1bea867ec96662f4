/*
 * Checks how a Chinese delivery cue becomes an English phrase for the voice. The phrase is built
 * from comma-separated parts: a base tone first, then whatever stress, pause, ending, pace and
 * attitude the cue mentions.
 */
#include "app/h3_reference/delivery.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

// Parts follow a fixed order, not the order of the cue: in "恳求，拖长" the pleading comes last. A cue
// without a stronger tone gets "low and controlled, not flat", but a blank cue gets nothing. Only
// one inflection is used, and a rising one wins, as in "反问，句尾下沉".
TEST(PerformancePhrase, Cases) {
    const std::pair<Json, const char*> cases[] = {
        {Json(), ""},
        {Json(""), ""},
        {Json(" \u3000 "), ""},
        {Json("平静"), "low and controlled, not flat"},
        {Json("耳语"), "barely audible, intimate"},
        {Json("大声吼出来"), "suddenly loud and explosive"},
        {Json("压低声音，重音在“钱”，句尾下沉"),
         "low and controlled, not flat, put the strongest stress on “钱”, finish with a falling, final inflection"},
        {Json("咬字清楚"), "low and controlled, not flat, put deliberate stress on the key word"},
        {Json("停顿在“但是”"), "low and controlled, not flat, pause briefly before “但是”"},
        {Json("气息不稳，语速快"),
         "low and controlled, not flat, take one short deliberate pause, brisk but still articulated"},
        {Json("一字一顿，咬牙"), "low and controlled, not flat, clip each word sharply, measured, one beat at a time"},
        {Json("反问，句尾下沉"), "low and controlled, not flat, finish with a rising, challenging inflection"},
        {Json("试探，带着讥讽"), "sharper and pressing, with real force behind it, guarded and testing"},
        {Json("逼问，重音落在“现在”，停顿在“你”之后，句尾上扬，急促，警告"),
         "sharper and pressing, with real force behind it, put the strongest stress on “现在”, pause briefly before "
         "“你”, finish with a rising, challenging inflection, brisk but still articulated, with a restrained warning "
         "edge"},
        {Json("恳求，拖长"),
         "low and controlled, not flat, let the final syllable trail off, measured, one beat at a time, subdued and "
         "yielding"},
    };
    for (const auto& [cue, phrase] : cases) EXPECT_EQ(performance_phrase(cue), phrase) << cue.dump();
}

}  // namespace
}  // namespace vantoro::h3_reference
