// The per-user folders of a test program. Test programs never write into the home of the
// user who runs them (the thumbnail cache, the window's settings, anything a library keeps
// per user), and pass when that home cannot be written: each test program's entry points the
// home and the per-user cache, settings, data and state folders into a temporary folder of its
// own before anything reads them, and removes it at the end.
#pragma once

#include <filesystem>

namespace vantoro::testing {

// Makes the temporary home and points HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_STATE_HOME into it; returns it, or an empty path (the variables left as they are) when no
// temporary folder could be made. A test program started by another one (a test case run in a
// child program) keeps the home it inherited, which its starter removes: an empty path too.
std::filesystem::path isolate_user_folders();

// Removes what isolate_user_folders made (nothing for an empty path).
void remove_user_folders(const std::filesystem::path& home);

}  // namespace vantoro::testing
