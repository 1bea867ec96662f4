// Reading the data files that the program sends to language models: stage
// and craft prompts below prompts/, skills at skills/<skill id>/SKILL.md and
// the other catalogue texts, all by a "/"-separated path relative to the
// program folder (storage::root()).
//
// Texts are UTF-8; a leading byte-order mark is dropped. Decoding is strict:
// bytes that are not UTF-8 raise ResourceDecodeError. A file that is missing,
// unreadable or a folder raises a ResourceFileError (ResourceNotFound for a
// missing one), the kind callers may tolerate.
//
// No state: every call opens, reads and closes its own file, on any thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::core_skills {

class ResourceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResourceNotFound : public ResourceFileError {
public:
    using ResourceFileError::ResourceFileError;
};

class ResourceDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The resource root: the program folder.
std::filesystem::path root();

// The whole text of the file at root() / `relative_path`.
std::string read_resource(std::string_view relative_path);

// The text of skills/<name>/SKILL.md, front matter included.
std::string load(std::string_view name);

// True when root() / `relative_path` is an existing regular file; never fails.
bool available(std::string_view relative_path);

// `text` without a front-matter block at its very start (three hyphens, the
// block, a closing line of three hyphens); only the first block goes.
std::string strip_front_matter(std::string_view text);

}  // namespace vantoro::core_skills
