// The body text of a .docx document as Word shows it.
#pragma once

#include "desktop/novel_import.h"

#include <filesystem>
#include <string>

namespace vantoro::novel_import {

// The non-blank body paragraphs of a .docx document, joined with "\n", with every character
// Word shows in them (text, tabs, breaks, non-breaking hyphens, symbols, emoji, moved text at its
// new place, the base text of ruby, the number or bullet of a list paragraph from the document's
// lists, the paragraphs of a text box as lines of their own where the box stands); when the
// tables hold most of the text (a novel laid out in a table, under its title or not) their
// paragraphs are read in their place, with their numbers where they hold text. Deleted and hidden
// text (`w:vanish`, directly or through a style), tables beside more body text, headers, footers
// and notes are left out, and so are what is not the document's text: Word's
// prompt in a content control that shows its placeholder (runs in the "Placeholder Text"
// style) and a table of contents (a control of the "Table of Contents" gallery, the result of a
// TOC field, paragraphs in the "toc 1" to "toc 9" and "TOC Heading" styles; styles by their
// names in the main part's styles). The main part is streamed: neither it nor a
// tree of it is held, nor more text than the cap, nor lists that write more than 8 MB of
// numbers. Raises ImportError
// "无法读取 Word 文档「<name>」：<reason>".
std::string read_docx(const fs::path& path, const ReadLimits& limits = {});

}  // namespace vantoro::novel_import

namespace vantoro::novel_import::detail {

// True when the file named as a Word document (.doc or .docx) is a Word 97-2003 one, judged by
// its bytes: an OLE compound file (D0 CF 11 E0 A1 B1 1A E1) is one, a ZIP archive ("PK\x03\x04",
// a .docx whatever its name) is not; a file whose first bytes tell neither, or that cannot be
// read, is one when it is named .doc. Only an ordinary file is opened, never waited on.
bool is_word97_file(const std::filesystem::path& path);

}  // namespace vantoro::novel_import::detail
