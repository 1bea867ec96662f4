/*
 * Turns the source novel into a different story through a chain of model requests. The source text
 * goes to the seed request and to the review, never into the writing payload, which holds the
 * trimmed labels and, on a redo, the reason for the rejection. A draft with text is reviewed and
 * returned whole once it passes; a draft without text skips the review and costs an attempt all
 * the same.
 */
#include "app/pipeline/novel_recreation.h"

#include "app/adaptation/fingerprints.h"
#include "app/pipeline/pipeline.h"
#include "app/text.h"

#include <stdexcept>

namespace vantoro::pipeline {

namespace {

constexpr const char* SEED_FIELDS[] = {"genre", "emotion", "audience_payoff"};
constexpr const char* VERDICTS[] = {"opening_distinct", "conflict_distinct", "resolution_distinct", "complete"};
constexpr std::size_t SEED_FIELD_MAX = 40;
constexpr int ATTEMPTS = 2;
constexpr const char* NO_TEXT_REASON = "需要提交有明确结局的完整故事。";
constexpr const char* DEFAULT_REASON = "重新构思开场、核心事件链和结局，交付完整故事。";

// Only a literal true under each verdict key passes. A missing key, the text "true" or the number
// 1 counts as a rejection, so an incomplete review cannot let a draft through.
bool approved(const Json& review) {
    if (!review.is_object()) return false;
    for (const char* key : VERDICTS) {
        auto it = review.find(key);
        if (it == review.end() || !it->is_boolean() || !it->get<bool>()) return false;
    }
    return true;
}

}  // namespace

Json _recreate_novel(Pipeline& p) {
    const std::string& source = p.cfg.source_text;
    const Json seed = p.call("recreation_seed.txt", {{"source", source}}, "{genre,emotion,audience_payoff}", 1500);

    Json inspiration = Json::object();
    for (const char* key : SEED_FIELDS) {
        auto it = seed.is_object() ? seed.find(key) : seed.end();
        const std::string value = it != seed.end() && it->is_string() ? text::trim(it->get_ref<const std::string&>()) : "";
        const std::size_t length = text::cp_length(value);
        // A label that is missing, not a string or blank has become "" by now and fails here,
        // before the costly writing request is made.
        if (length < 1 || length > SEED_FIELD_MAX) throw std::invalid_argument("完全重写未生成有效的题材和情绪方向");
        inspiration[key] = value;
    }

    Json payload = {{"inspiration", inspiration}};
    std::string reason;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        Json draft = p.call("novel_recreate.txt", payload, "{title,adapted_novel,adaptation_notes:[]}", 40000);
        auto body = draft.is_object() ? draft.find("adapted_novel") : draft.end();
        if (body != draft.end() && body->is_string() && !text::trim(body->get_ref<const std::string&>()).empty()) {
            const Json review =
                p.call("recreation_review.txt", {{"original_source", source}, {"candidate", *body}},
                       "{opening_distinct,conflict_distinct,resolution_distinct,complete,reason}", 2500);
            if (approved(review)) return draft;
            reason = review.is_object() ? adaptation::_text(review.value("reason", Json())) : "";
            if (reason.empty()) reason = DEFAULT_REASON;
        } else {
            reason = NO_TEXT_REASON;
        }
        // Only the first rejection is fed back, because no request follows the second; that one's
        // reason goes into the exception below.
        if (attempt == 0) payload["rejection_reason"] = reason;
    }
    throw std::invalid_argument("完全重写校验失败，已重试一次。" + reason);
}

}  // namespace vantoro::pipeline
