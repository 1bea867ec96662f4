// How a stored task record or submit marker names the inputs of its task.
//
// A paid task is known by the inputs it was bought for, never by how the
// service's address is written ("localhost" or "127.0.0.1", a path prefix a
// proxy strips, another scheme behind a proxy): every record and marker
// written now names its inputs by a fingerprint that leaves the address out,
// and a record of these inputs is asked again at the address now configured.
// Earlier releases folded the address, as then written, into the fingerprint
// of AutoDL's hosted workflows and of a Zealman panel. A record or marker of
// theirs still names these inputs when its fingerprint is the one they gave
// these inputs at the address now configured; it is then rewritten to name
// them as they are named now, so a later change of the address finds it too.
// A fingerprint written at another address than the one now configured cannot
// be told from other inputs: such a record is set aside before a new
// submission, never lost (set_aside_before_submission).
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::media {

// The fingerprint of the input record `inputs`: the SHA-256 of its canonical
// JSON text (keys sorted, ", " and ": ", non-ASCII as is), 64 hex digits.
std::string input_fingerprint(const Json& inputs);

// JSON with sorted keys, ", " and ": " separators and non-ASCII as is: the form a fingerprint
// is taken of.
std::string canonical_json(const Json& value);

// The fingerprint earlier releases gave the same inputs at the service
// address `root`: the input record with "root" added.
std::string earlier_input_fingerprint(Json inputs, std::string_view root);

// How a fingerprint read from a record or marker names the inputs of a call.
enum class NamedInputs { other, current, earlier };

struct InputIdentity {
    std::string fingerprint;            // the inputs, the address left out
    std::vector<std::string> earlier;   // what earlier releases stored for the same inputs

    // `stored` is the fingerprint itself, one earlier releases stored for
    // these inputs, or another (an empty text names nothing).
    NamedInputs named_by(std::string_view stored) const;
    // The same for the text member `member` of `stored` (a record or marker);
    // anything else there (absent, not a text) names nothing. When it names
    // these inputs in an earlier form, `stored` is changed to name them by
    // `fingerprint` (the caller writes it back).
    NamedInputs adopt(Json& stored, const char* member) const;
};

// The identity of a hosted call's inputs: the fingerprint of `inputs`, and the
// one earlier releases gave them at `root`.
InputIdentity hosted_identity(const Json& inputs, std::string_view root);

// True when the submit `marker` (JSON object, "fingerprint") names the inputs
// of `identity`; a marker naming them in an earlier form is rewritten to name
// them by `identity.fingerprint`, the rest of it as it was (a failed rewrite
// changes nothing of the answer). Every doubt (unreadable, not an object, no
// fingerprint) answers false: the caller's own reading of the marker decides
// then (autodl_api::_retire_stale_pending keeps such a marker). Never throws.
bool marker_names_inputs(const std::filesystem::path& marker, const InputIdentity& identity) noexcept;

}  // namespace vantoro::media
