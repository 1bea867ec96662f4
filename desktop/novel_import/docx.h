// The body text of a .docx document as Word shows it (read_docx of the public header).
#pragma once

#include "desktop/novel_import.h"

#include <filesystem>

namespace vantoro::novel_import::detail {

// True when the file named as a Word document (.doc or .docx) is a Word 97-2003 one, judged by
// its bytes: an OLE compound file (D0 CF 11 E0 A1 B1 1A E1) is one, a ZIP archive ("PK\x03\x04",
// a .docx whatever its name) is not; a file whose first bytes tell neither, or that cannot be
// read, is one when it is named .doc. Only an ordinary file is opened, never waited on.
bool is_word97_file(const std::filesystem::path& path);

}  // namespace vantoro::novel_import::detail
