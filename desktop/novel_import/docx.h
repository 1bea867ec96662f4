// The body text of a .docx document as Word shows it (read_docx of the public header).
#pragma once

#include "desktop/novel_import.h"
