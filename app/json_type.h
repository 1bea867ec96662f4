// The engine's JSON value type alone, for declarations that hold or pass
// values. The reader and writer (`json::parse`, `json::dump`, ...) are in
// app/json.h; include that only where they are called, so a change there
// recompiles only their callers.
#pragma once

#include <nlohmann/json.hpp>

namespace vantoro {

// Object members keep insertion order; integers and reals stay distinct.
using Json = nlohmann::ordered_json;

}  // namespace vantoro
