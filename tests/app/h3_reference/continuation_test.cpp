/*
 * Checks the paragraph that ties the first frame of a clip to a picture label, and how it is put
 * in front of a prompt. One function builds the paragraph and the other prepends it unless the
 * prompt already holds it, so applying it twice changes nothing.
 */
#include "app/h3_reference/continuation.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

std::string anchor_for(const std::string& label) {
    return "For the target video, at 0.00 seconds, " + label +
           " is the exact first frame to continue from: Shot 1 begins from the identical subjects, composition, props "
           "and screen direction in " +
           label + " and then develops forward. " + label +
           " is the OPENING frame only \u2014 never reproduce it as the ending or final frame of this clip.\n\n";
}

const std::string PROMPT = "subject_definitions:\n<Subject 1> is the character 林夏.";

TEST(ContinuationAnchor, SentenceForTrimmedLabel) {
    EXPECT_EQ(continuation_anchor(Json("<Picture 4>")), anchor_for("<Picture 4>"));
    EXPECT_EQ(continuation_anchor(Json("  <Picture 4>\n\u3000")), anchor_for("<Picture 4>"));
    // A blank label means there is no frame to continue from, so no paragraph is built and the
    // prompt comes back unchanged.
    for (const Json& empty : {Json(), Json(""), Json(" \t ")}) {
        EXPECT_EQ(continuation_anchor(empty), "");
        EXPECT_EQ(apply_continuation_anchor(PROMPT, empty), PROMPT);
    }
}

TEST(ContinuationAnchor, AppliedOnceAndStackedByLabel) {
    const std::string once = apply_continuation_anchor(PROMPT, Json("<Picture 4>"));
    EXPECT_EQ(once, anchor_for("<Picture 4>") + PROMPT);
    EXPECT_EQ(apply_continuation_anchor(once, Json(" <Picture 4> ")), once);

    // The paragraph is looked for in the whole prompt, so text in front of it does not cause a
    // second copy.
    const std::string anchored_inside = "前言\n" + anchor_for("<Picture 4>") + PROMPT;
    EXPECT_EQ(apply_continuation_anchor(anchored_inside, Json("<Picture 4>")), anchored_inside);

    // Another label makes another paragraph, which goes in front of the older one.
    EXPECT_EQ(apply_continuation_anchor(once, Json("<Picture 5>")),
              anchor_for("<Picture 5>") + anchor_for("<Picture 4>") + PROMPT);
}

}  // namespace
}  // namespace vantoro::h3_reference
