/*
 * Sends one request built from the renamed source and the two maps, then handles the reply in one
 * of two ways. In tidy mode select_tidy_draft chooses the body and the record is built here;
 * otherwise the reply only has to be an object with text.
 */
#include "app/pipeline/novel_rewrite.h"

#include "app/adaptation/tidy_draft.h"
#include "app/pipeline/pipeline.h"
#include "app/text.h"
#include "app/values.h"

#include <stdexcept>

namespace vantoro::pipeline {

Json _rewrite_novel(Pipeline& p, const RewriteInput& input) {
    const Json payload = {{"title", p.cfg.title},
                          {"genre", p.cfg.genre},
                          {"character_rename_map", input.rename_plan},
                          {"setting_map", input.setting_plan},
                          {"source", input.renamed_source}};
    if (input.tidy) {
        Json raw = p.call("novel_tidy.txt", payload, "{title,edit_needed,adapted_novel,adaptation_notes:[]}",
                          REWRITE_TOKENS);
        auto [body, reason] = adaptation::select_tidy_draft(input.renamed_source, raw);
        // Found by comparing the texts; the model's own edit_needed is not read here.
        const bool changed = body != input.renamed_source;
        // The selection's reason comes first. Model notes follow only when the body changed, since
        // they would otherwise describe edits the text does not have.
        Json notes = Json::array({reason});
        if (changed && raw.is_object()) {
            auto model_notes = raw.find("adaptation_notes");
            if (model_notes != raw.end() && model_notes->is_array())
                for (const auto& note : *model_notes) notes.push_back(note);
        }
        return {{"title", p.cfg.title}, {"adapted_novel", body}, {"edit_needed", changed}, {"adaptation_notes", notes}};
    }

    Json raw = p.call("novel_rewrite.txt", payload, "{title,adapted_novel,adaptation_notes:[]}", REWRITE_TOKENS);
    // Must come before raw.value(), which throws a JSON type error on anything but an object or
    // null.
    if (!raw.is_object()) throw std::invalid_argument("小说改写未通过深度改编质量门：模型未返回 JSON 对象");
    if (text::trim(values::text_or_empty(raw.value("adapted_novel", Json()))).empty())
        throw std::invalid_argument("小说改写未通过深度改编质量门：改写小说为空");
    return raw;
}

}  // namespace vantoro::pipeline
