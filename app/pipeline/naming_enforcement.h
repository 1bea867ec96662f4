// Naming enforcement on the series outline: every old name and alias of the
// rename plan (characters, then places) that remains in any text of the
// outline is replaced by its new name, longest first, directly in the text.
// Runs again on every run that reuses a stored outline, so it is idempotent:
// an old name that lies inside an occurrence of the very new name it maps to
// (小明 inside 林小明) is left alone.
#pragma once

#include "app/json_type.h"

namespace vantoro::pipeline {

// A new array of the object elements of `outline`, every text in them
// cleaned; keys, numbers, booleans and null stay as they are. With a plan
// that is not an object or yields no usable entry the texts stay unchanged.
Json _enforce_naming(const Json& outline, const Json& rename_plan);

}  // namespace vantoro::pipeline
