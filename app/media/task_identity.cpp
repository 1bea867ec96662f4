/*
 * Names a task's inputs by hashing a text form that does not depend on member order, and
 * recognises fingerprints stored in an older form. hosted_identity computes both forms, named_by
 * compares a stored text with them, and adopt upgrades an older one in memory. marker_names_inputs
 * does this for a marker file and writes the upgrade back.
 */
#include "app/media/task_identity.h"

#include "app/hashing.h"
#include "app/json.h"
#include "app/storage.h"

#include <algorithm>

namespace vantoro::media {

// Sorts at every depth but keeps array order: {"b": 1, "a": [3, 2]} becomes {"a": [3, 2], "b": 1}.
// Changing even a separator changes every fingerprint, and stored records would stop matching.
std::string canonical_json(const Json& value) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : value.items()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        std::string out = "{";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) out += ", ";
            out += json::quote(keys[i]) + ": " + canonical_json(value.at(keys[i]));
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            out += canonical_json(value[i]);
        }
        return out + "]";
    }
    return json::dump_line(value);
}


std::string input_fingerprint(const Json& inputs) {
    return hashing::sha256_hex(canonical_json(inputs));
}

// Takes `inputs` by value, so adding "root" leaves the caller's record as it was.
std::string earlier_input_fingerprint(Json inputs, std::string_view root) {
    inputs["root"] = std::string(root);
    return input_fingerprint(inputs);
}

NamedInputs InputIdentity::named_by(std::string_view stored) const {
    // Tested first, so a blank text cannot match even an identity whose own fingerprint is empty.
    if (stored.empty()) return NamedInputs::other;
    if (stored == fingerprint) return NamedInputs::current;
    if (std::find(earlier.begin(), earlier.end(), stored) != earlier.end()) return NamedInputs::earlier;
    return NamedInputs::other;
}

NamedInputs InputIdentity::adopt(Json& stored, const char* member) const {
    if (!stored.is_object()) return NamedInputs::other;
    const auto it = stored.find(member);
    if (it == stored.end() || !it->is_string()) return NamedInputs::other;
    const NamedInputs named = named_by(it->get_ref<const std::string&>());
    if (named == NamedInputs::earlier) *it = fingerprint;
    return named;
}

InputIdentity hosted_identity(const Json& inputs, std::string_view root) {
    return InputIdentity{input_fingerprint(inputs), {earlier_input_fingerprint(inputs, root)}};
}

bool marker_names_inputs(const std::filesystem::path& marker, const InputIdentity& identity) noexcept {
    Json stored;
    try {
        stored = storage::read_json(marker);
    } catch (...) {
        return false;
    }
    const NamedInputs named = identity.adopt(stored, "fingerprint");
    // Only an earlier name was changed by adopt, so a current or foreign marker is not written at
    // all.
    if (named == NamedInputs::earlier) {
        try {
            storage::write_json(marker, stored);
        } catch (...) {
            // Still the marker of these inputs; the next call rewrites it.
        }
    }
    return named != NamedInputs::other;
}

}  // namespace vantoro::media
