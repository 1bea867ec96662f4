// The typeset page of a paper prop: a 1080×1440 JPEG (quality 95, no chroma
// subsampling) of the record's title and lines in the "document" or
// "ledger" layout, written through a temporary file and one rename.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <stdexcept>

namespace vantoro::prop_typesetting {

// A page that cannot be typeset (no text, no covering font); the message is the Chinese text shown.
class TypesettingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

void render(const Json& record, const std::filesystem::path& target);

}  // namespace vantoro::prop_typesetting
