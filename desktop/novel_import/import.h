// The parts of an import the window does not call: the natural key of a file name, the names a
// novel file has, and a new project's first files (import.cpp).
#pragma once

#include "desktop/novel_import.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::novel_import {

// One piece of a natural key: text lower-cased (UTF-8), or a digit run as its value written
// with ASCII digits and no leading zeros (any length, compared by length then digits).
struct KeyPiece {
    bool number = false;
    std::string value;
    bool operator==(const KeyPiece&) const = default;
};
// The key of a file's full name (the folder part of `name` is ignored). Every Unicode
// decimal digit counts with its value.
std::vector<KeyPiece> natural_key(std::string_view name);

// The lower-cased suffix of a file name from its last dot ("" when none, or when the only
// dot is the first character).
std::string suffix_of(std::string_view name);
// True for ".txt", ".md" and ".docx" in any letter case.
bool is_novel_name(std::string_view name);
// True for ".doc" in any letter case: a Word 97-2003 document, which the import does not read
// but names, with the way to make it readable.
bool is_word97_name(std::string_view name);

// The first config.json and status.json of a project.
Json first_config(const ImportedNovel& novel, const NewProjectSettings& settings);
// The status names the next step: the run's button when one is given, else the script model.
Json first_status(const std::string& run_button = {});

// The folder name for a project name and a "%Y%m%d_%H%M%S" stamp: the first file's stem
// made one safe, visible folder component (at most 60 code points and 180 bytes), then
// "_等N份" for several files, "_" and the stamp.
std::string folder_name(const ImportedNovel& novel, std::string_view stamp);

}  // namespace vantoro::novel_import
