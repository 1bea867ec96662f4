/*
 * Turns a rename plan into a replacement table and rewrites a text with it. The character and
 * place passes share both steps and differ in the plan keys they read, in whether new names must
 * be distinct, and in whether an empty table is an error. Unusable entries are skipped one by one,
 * so a partly malformed plan still applies the rest.
 */
#include "app/pipeline/renaming.h"

#include "app/pipeline/marked_replacement.h"
#include "app/pipeline/pipeline.h"
#include "app/text.h"
#include "app/values.h"

#include <set>
#include <stdexcept>

namespace vantoro::pipeline {

namespace {

// The entries of one kind of the plan; anything but an array gives none.
const Json& entries_of(const Json& plan, const char* key) {
    // Static because a reference is returned: a local array would be gone before the caller's loop
    // read it.
    static const Json none = Json::array();
    if (!plan.is_object()) return none;
    auto it = plan.find(key);
    return it != plan.end() && it->is_array() ? *it : none;
}

struct Kind {
    const char* list;
    const char* old_key;
    const char* new_key;
};

constexpr Kind CHARACTERS{"characters", "original_name", "new_name"};
constexpr Kind PLACES{"locations", "original_place", "new_place"};

ReplacementTable table_of(const Json& plan, const Kind& kind, bool unique_new_names) {
    ReplacementTable table;
    std::set<std::string> used_new;
    for (const auto& entry : entries_of(plan, kind.list)) {
        if (!entry.is_object()) continue;
        const std::string old_name = plan_name(entry.value(kind.old_key, Json()));
        const std::string new_name = plan_name(entry.value(kind.new_key, Json()));
        if (old_name.empty() || new_name.empty() || old_name == new_name) continue;
        if (unique_new_names) {
            // Tested once per entry, before its aliases are gathered, so several aliases leading
            // to one new name are no duplicate.
            if (used_new.count(new_name)) throw std::invalid_argument("人物改名存在重复新名：" + new_name);
            used_new.insert(new_name);
        }
        std::vector<std::string> candidates{old_name};
        auto aliases = entry.find("aliases");
        if (aliases != entry.end() && aliases->is_array())
            for (const auto& alias : *aliases) candidates.push_back(plan_name(alias));
        for (const auto& candidate : candidates) {
            // Length counts characters, not bytes: an old name 王 is skipped, yet its entry's alias
            // 王明 still goes in. Aliases that plan_name turned into "" drop out here too.
            if (text::cp_length(candidate) < 2 || table.contains(candidate)) continue;
            table.set(candidate, new_name, false);
        }
    }
    return table;
}

std::string apply(std::string_view source, const ReplacementTable& table) {
    std::string out;
    out.reserve(source.size() + source.size() / 8);
    // A negative entry marks text that no name claimed, copied as it is; otherwise it is the index
    // of the table entry holding the new name.
    for (const Stretch& s : claim_replacements(source, table))
        out += s.entry < 0 ? s.text : std::string_view(table.entries()[static_cast<std::size_t>(s.entry)].second);
    return out;
}

}  // namespace

std::string plan_name(const Json& value) {
    if (value.is_string()) return text::trim(value.get_ref<const std::string&>());
    if (value.is_number() && !values::is_empty(value)) return text::trim(values::to_text(value));
    return "";
}

std::string _rename_characters(std::string_view source, const Json& plan) {
    const ReplacementTable table = table_of(plan, CHARACTERS, true);
    if (table.empty()) throw std::invalid_argument("没有识别到可执行的人物改名映射");
    return apply(source, table);
}

std::string _rename_places(std::string_view source, const Json& plan) {
    const ReplacementTable table = table_of(plan, PLACES, false);
    if (table.empty()) return std::string(source);
    return apply(source, table);
}

Json request_rename_plan(Pipeline& p) {
    Json plan = p.call("character_rename.txt", {{"title", p.cfg.title}, {"source", p.cfg.source_text}}, RENAME_SCHEMA,
                       RENAME_TOKENS);
    // The renamed text is discarded; only the exceptions matter. Places need no trial, since their
    // pass accepts shared names and an empty table.
    _rename_characters(p.cfg.source_text, plan);
    return plan;
}

}  // namespace vantoro::pipeline
