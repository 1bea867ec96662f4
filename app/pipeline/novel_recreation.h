// The adapted novel at strength 100: a new story for which the novel is only
// an inspiration. A small request distils genre, emotion and audience payoff
// from the source; the writing request sees only those labels; a review
// compares the candidate with the whole source. One redo carries the
// reviewer's reason; a second rejection fails the step.
#pragma once

#include "app/json_type.h"

namespace vantoro::pipeline {

class Pipeline;

// The accepted recreation reply as the model gave it (one to five requests).
// Raises std::invalid_argument "完全重写未生成有效的题材和情绪方向" for an
// unusable seed and "完全重写校验失败，已重试一次。" + the last reason after two
// rejections; model-call errors pass through.
Json _recreate_novel(Pipeline& p);

}  // namespace vantoro::pipeline
