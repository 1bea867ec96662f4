// The setting replacement of step 2: the plan's places, industries and money
// amounts written into the renamed novel, which becomes the working
// source.txt. No replaced stretch and no new wording is ever replaced again.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::pipeline {

// `source` with the plan's "locations" and "industries" (old wordings of two
// characters or more, longest first; a repeated old wording takes the later
// new wording) and "amounts" (entries whose old and new wordings are each
// exactly one digit amount; every form of the same normalised amount is
// replaced) applied. A plan that is not an object leaves the text unchanged.
std::string _replace_settings(std::string_view source, const Json& plan);

}  // namespace vantoro::pipeline
