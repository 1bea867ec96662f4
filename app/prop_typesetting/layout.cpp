/*
 * Picks the layout of a record of kind "props": a known layout in visible_text wins, otherwise the
 * ending of the trimmed name decides. An unknown layout value is not an error and falls through to
 * the name.
 */
#include "app/prop_typesetting/layout.h"

#include "app/text.h"
#include "app/values.h"

namespace vantoro::prop_typesetting {

namespace {
const text::Regex& ledger_names() {
    // Anchored at the end: 旧账本 matches, 账本封面 does not.
    static const text::Regex re("(?:账册|账簿|账本|台账|登记簿|记事簿|笔记本)$");
    return re;
}
const text::Regex& document_names() {
    // 原件 or 复印件 may follow the noun, so 合同复印件 matches too.
    static const text::Regex re(
        "(?:合同|协议|欠条|借条|收据|回单|单据|表格|底稿|验收单|流水单|通知书|证明书|检验报告|信件|证书)(?:原件|复印件)?$");
    return re;
}
}  // namespace

std::string text_layout(const Json& record) {
    if (!record.is_object() || record.value("kind", Json()) != Json("props")) return "";
    auto vt = record.find("visible_text");
    if (vt != record.end() && vt->is_object()) {
        const Json layout = vt->value("layout", Json());
        if (layout == Json("document") || layout == Json("ledger")) return layout.get<std::string>();
    }
    const std::string name = text::trim(values::text_or_empty(record.value("name", Json())));
    if (ledger_names().search(name)) return "ledger";
    if (document_names().search(name)) return "document";
    return "";
}

}  // namespace vantoro::prop_typesetting
