/*
 * Derives three things from an episode script: the names of its files, a fingerprint of its
 * content and a plain text copy for reading. The fingerprint path runs from _script_fingerprint
 * through canonical_script_json into the recursive writer put, whose output must stay byte for
 * byte stable, since a change in formatting changes the hash of unchanged scripts. The text path
 * builds a list of lines and joins them at the end, passing over absent or wrongly typed parts
 * instead of failing. Nothing here touches the disk or keeps state between calls.
 */
#include "app/pipeline/script_record.h"
#include "app/json.h"

#include "app/hashing.h"
#include "app/text.h"
#include "app/values.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vantoro::pipeline {

// The sign stays outside the padding: 7 gives "007", -7 gives "-007", and 1234 is left at four
// digits. script_file_name and script_text_name both build on this, so a change here renames
// stored files.
std::string padded_episode(long long episode) {
    std::string digits = std::to_string(episode < 0 ? -episode : episode);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return episode < 0 ? "-" + digits : digits;
}

std::string script_file_name(long long episode) { return "episode_" + padded_episode(episode) + ".json"; }

std::string script_text_name(long long episode) { return "第" + padded_episode(episode) + "集.txt"; }

namespace {

void put_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes are read as unsigned so that those of a multi-byte UTF-8 character are 0x80 or more
    // and take the copying branch; as signed values they could pass the test for control
    // characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// Appends to one shared buffer while descending, so no partial strings are built.
// {"b":1,"a":[true,null]} comes out as {"a":[true,null],"b":1}: members are reordered, array items
// are not, so moving a scene changes the fingerprint.
void put(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            // UTF-8 byte order is code point order.
            std::vector<std::pair<const std::string*, const Json*>> members;
            // Pointers into the value are sorted rather than copies of its members; they stay
            // valid because v is not changed during the call.
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out.push_back(',');
                first = false;
                put_string(out, *key);
                out.push_back(':');
                put(out, *value);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                put(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::string: put_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        // Unsigned values have their own case, so one above the signed 64-bit maximum is written
        // in full and does not wrap.
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // An integer 1 is written "1" and a real 1.0 is written "1.0", so the two give
            // different fingerprints. Values that are not finite go to json::number_text instead.
            out += std::isfinite(d) ? values::shortest(d) : json::number_text(d);
            break;
        }
        // Null lands here, as does any remaining type such as binary, so those are
        // indistinguishable in the text.
        default: out += "null"; break;
    }
}

using json::member;

// Text form of a field: missing and empty values give "".
std::string field(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? values::text_or_empty(*v) : std::string();
}

std::string trimmed(const Json& object, const char* key) { return text::trim(field(object, key)); }

}  // namespace

std::string canonical_script_json(const Json& value) {
    std::string out;
    put(out, value);
    return out;
}

std::string _script_fingerprint(const Json& script) { return hashing::sha256_hex(canonical_script_json(script)); }

std::string _script_to_text(const Json& script, long long episode) {
    if (!script.is_object()) return "";
    std::vector<std::string> lines;
    // Without a title the heading would end in the two separating blanks; trim_right removes them.
    lines.push_back(text::trim_right("第 " + padded_episode(episode) + " 集  " + trimmed(script, "title")));
    if (!values::is_empty(member(script, "estimated_seconds")))
        lines.push_back("预计时长：" + field(script, "estimated_seconds") + " 秒");
    lines.emplace_back();
    if (const Json* scenes = member(script, "scenes"); scenes && scenes->is_array()) {
        for (const auto& scene : *scenes) {
            if (!scene.is_object()) continue;
            const std::string id = field(scene, "scene_id");
            std::string head = id.empty() ? "【场】" : "【场 " + id + "】";
            // An absent `interior` reads as 外, the same as one that counts as empty; any other
            // value reads as 内. A full heading looks like "【场 3】内 · 客厅 · 夜", and the time part is
            // left out when empty.
            head += values::is_empty(member(scene, "interior")) ? "外" : "内";
            head += " · " + field(scene, "place");
            if (const std::string time = field(scene, "time"); !time.empty()) head += " · " + time;
            lines.push_back(std::move(head));
            const Json* characters = member(scene, "characters");
            // The dereferences below depend on is_empty reporting an absent member, a null
            // pointer, as empty.
            if (!values::is_empty(characters)) {
                std::vector<std::string> names;
                // A list is joined with "、"; a value that is not a list is taken as one name.
                if (characters->is_array())
                    for (const auto& c : *characters) names.push_back(values::to_text(c));
                else
                    names.push_back(values::to_text(*characters));
                lines.push_back("出场人物：" + text::join(names, "、"));
            }
            if (const std::string action = trimmed(scene, "action"); !action.empty())
                lines.push_back("动作：" + action);
            const Json* dialogue = member(scene, "dialogue");
            if (!values::is_empty(dialogue)) {
                // A rule of twenty dashes, written for non-empty dialogue even if it is not a list
                // and so adds no lines.
                lines.emplace_back(20, '-');
                if (dialogue->is_array()) {
                    for (const auto& entry : *dialogue) {
                        if (!entry.is_object()) continue;
                        const std::string speaker = field(entry, "speaker");
                        // Speaker "甲", line "走" and delivery "低声" give "甲：走（低声）"; without a
                        // speaker the colon goes too.
                        std::string line = speaker.empty() ? field(entry, "line")
                                                           : speaker + "：" + field(entry, "line");
                        if (const std::string d = trimmed(entry, "delivery"); !d.empty()) line += "（" + d + "）";
                        lines.push_back(std::move(line));
                    }
                }
            }
            if (const std::string sfx = trimmed(scene, "sfx"); !sfx.empty()) lines.push_back("音效：" + sfx);
            if (const std::string tr = trimmed(scene, "transition"); !tr.empty()) lines.push_back("转场：" + tr);
            // Blank line between scenes. When no summary follows, the last one is removed by the
            // trim at the end.
            lines.emplace_back();
        }
    }
    if (const std::string summary = trimmed(script, "summary"); !summary.empty())
        lines.push_back("本集摘要：" + summary);
    return text::trim_right(text::join(lines, "\n")) + "\n";
}

}  // namespace vantoro::pipeline
