/*
 * Asks the model for a setting plan, with one more try when the reply has the wrong shape, then
 * passes the reply through the repair and tops up its notes. Too few plot changes do not fail the
 * step; they only leave a hint in `notes` for the later stages.
 */
#include "app/pipeline/setting_plan.h"

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/setting_plan.h"
#include "app/pipeline/pipeline.h"
#include "app/text.h"

#include <stdexcept>

namespace vantoro::pipeline {

namespace {

constexpr int ATTEMPTS = 2;
constexpr std::size_t LONG_SOURCE = 1000;

}  // namespace

Json _setting_plan(Pipeline& p, const std::string& source, const Json& rename_plan) {
    Json raw;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        Json payload = {{"title", p.cfg.title},
                        {"source", source},
                        {"rename_map", rename_plan},
                        {"retry_instruction", attempt == 0 ? "" : SETTING_RETRY_INSTRUCTION}};
        raw = p.call("setting_rewrite.txt", payload, SETTING_SCHEMA, SETTING_TOKENS);
        if (raw.is_object()) break;
    }
    if (!raw.is_object()) throw std::invalid_argument("设定改写表未通过深度改编质量门：模型未返回 JSON 对象");

    Json plan = adaptation::repair_mapping(std::move(raw), source);
    // A source of 999 characters needs one plot change, one of 1000 needs three; a long source
    // with two therefore gets the hint.
    const std::size_t required = text::cp_length(source) >= LONG_SOURCE ? 3 : 1;
    if (plan["plot_changes"].size() < required) {
        auto notes = plan.find("notes");
        if (notes == plan.end()) {
            plan["notes"] = Json::array();
        } else if (!notes->is_array()) {
            // A note given as plain text is kept as the first entry of the list.
            const std::string text = adaptation::_text(*notes);
            *notes = Json::array();
            // An empty note is dropped, which leaves the hint as the only entry.
            if (!text.empty()) notes->push_back(text);
        }
        plan["notes"].push_back(PLOT_CHANGE_HINT);
    }
    return plan;
}

}  // namespace vantoro::pipeline
