/*
 * Reads a stage prompt through core_skills, putting prompts/ before its name.
 */
#include "app/prompts.h"

#include "app/core_skills.h"

namespace vantoro::prompts {

std::string load(std::string_view name) { return core_skills::read_resource("prompts/" + std::string(name)); }

}  // namespace vantoro::prompts
