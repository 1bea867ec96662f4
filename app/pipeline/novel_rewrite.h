// The adapted novel at strengths 0-99: one rewrite request. At strength 0 it
// only tidies the text, and the draft is taken only when code finds it
// faithful to the source (else the source itself is the adapted novel).
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* ADAPTED_NOVEL_FILE = "00_adapted_novel.json";
inline constexpr const char* ADAPTED_NOVEL_TEXT_FILE = "00_adapted_novel.txt";
inline constexpr int REWRITE_TOKENS = 40000;

// What the rewrite works on, as the step-2 chain holds it.
struct RewriteInput {
    bool tidy = false;
    Json rename_plan;
    Json setting_plan;
    std::string renamed_source;
};

// The record for 00_adapted_novel.json: at strength 0 {title, adapted_novel,
// edit_needed, adaptation_notes}, never failing on a bad reply; at 1-99 the
// reply object as it came. Raises std::invalid_argument at 1-99 for a reply
// that is not an object or has no text.
Json _rewrite_novel(Pipeline& p, const RewriteInput& input);

}  // namespace vantoro::pipeline
