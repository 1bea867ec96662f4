/*
 * Builds prompt texts for reference stills: one part appends the identity lock, the other joins an
 * item's fields with a framing sentence. The two are independent, so visual_prompt returns its
 * text without the lock.
 */
#include "app/asset_refs/identity.h"

#include "app/asset_refs/resolver.h"
#include "app/text.h"

#include <vector>

namespace vantoro::asset_refs {

std::string lock_asset_identity(std::string_view prompt, bool english) {
    const std::string_view marker = english ? IDENTITY_LOCK_MARKER_EN : IDENTITY_LOCK_MARKER_ZH;
    // The marker is the sole test, which makes a second call with the same language harmless; a
    // prompt locked in the other language still gets this lock.
    if (prompt.find(marker) != std::string_view::npos) return std::string(prompt);
    const std::string_view lock = english ? IDENTITY_LOCK_EN : IDENTITY_LOCK_ZH;
    std::string out;
    // The trim only tests for blankness; the prompt itself is appended with its spaces intact.
    if (!text::trim(prompt).empty()) {
        out.append(prompt);
        out.append("\n\n");
    }
    out.append(marker);
    out.push_back(' ');
    out.append(lock);
    return out;
}

std::string lock_asset_identity(const Json& prompt, bool english) {
    if (prompt.is_string()) return lock_asset_identity(std::string_view(prompt.get_ref<const std::string&>()), english);
    return lock_asset_identity(std::string_view(text_form(prompt)), english);
}

namespace {

std::string field(const Json& item, const char* key) {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    return it != item.end() ? text::trim(text_form(*it)) : std::string();
}

}  // namespace

std::string visual_prompt(std::string_view kind, const Json& item) {
    std::string base = field(item, "prompt");
    if (base.empty()) base = field(item, "name");
    const std::string negative = field(item, "negative_prompt");
    std::vector<std::string> parts = {base, field(item, "continuity_rules"),
                                      std::string(kind == "locations" ? LOCATION_FRAMING : PROP_FRAMING)};
    if (!negative.empty()) parts.push_back("避免：" + negative);
    std::string out;
    for (const auto& part : parts) {
        // Skipping empty parts avoids a stray "。": with no rules and no negative prompt, only the
        // base and the framing are joined.
        if (part.empty()) continue;
        if (!out.empty()) out.append("。");
        out.append(part);
    }
    return out;
}

}  // namespace vantoro::asset_refs
