// Whether a still record is a paper prop whose page is typeset locally, and
// in which layout ("document", "ledger", or "" for the image service).
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::prop_typesetting {

std::string text_layout(const Json& record);

}  // namespace vantoro::prop_typesetting
