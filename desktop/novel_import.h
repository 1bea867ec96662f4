// Reading novel files into a new project: the natural file-name order, the display of a
// project's source names, strict text decoding in the encoding a text is written in, the body text
// of a .docx document, the merge of several files and the new project folder. No widgets.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::novel_import {

namespace fs = std::filesystem;

// Every failure of an import; the message is the Chinese text the user sees.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- natural order ----------------------------------------------------------------------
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
// Strict weak order of two names by their natural keys.
bool natural_less(std::string_view a, std::string_view b);

// The file card of the import page: (large name, subtitle) for the source names.
std::pair<std::string, std::string> source_display(const std::vector<std::string>& names,
                                                   const std::string& fallback_name);

// ---- reading ------------------------------------------------------------------------------
// The lower-cased suffix of a file name from its last dot ("" when none, or when the only
// dot is the first character).
std::string suffix_of(std::string_view name);
// True for ".txt", ".md" and ".docx" in any letter case.
bool is_novel_name(std::string_view name);
// True for ".doc" in any letter case: a Word 97-2003 document, which the import does not read
// but names, with the way to make it readable.
bool is_word97_name(std::string_view name);
// The names an import is given: novel files and Word 97-2003 documents.
bool is_import_name(std::string_view name);

// `bytes` decoded strictly in the encoding they are written in: a byte-order mark decides (UTF-8,
// dropped; UTF-16 little- or big-endian); without one, UTF-16 little-endian when the bytes hold zero
// bytes and their code units plausibly are text; UTF-8 (a NUL kept); then the encoding the evidence
// names among GBK/GB 18030, Big5 (Big5-HKSCS), Shift-JIS (CP932), EUC-JP and EUC-KR (CP949): the
// share of common characters of each reading, private-use and unassigned characters against one,
// kana and Hangul for Japanese and Korean, and ICU's charset detector where it is sure; GB 18030
// unless another reading is clearly better; last UTF-16 little-endian when its code units
// plausibly are text. Zero bytes after the end of a text are dropped. No value when none fits,
// when two readings fit a short text alike, for damaged UTF-8, which no other encoding reads
// plausibly (text that is UTF-8 but for a few bad bytes: at least 20 characters of several bytes
// for every run of bad ones, a character cut off at the end counting as one; or a short text whose
// GB 18030 reading is mostly rare characters), nor for a text that one encoding reads but for a
// few bad bytes. `read_novels` tells which of these, and where the first bad byte is.
std::optional<std::string> decode_text(std::string_view bytes);

// How much one import reads at most: a novel is some hundreds of MB at the very most.
struct ReadLimits {
    std::uintmax_t file_bytes = std::uintmax_t{512} << 20;  // one novel file as stored
    std::uintmax_t part_bytes = std::uintmax_t{512} << 20;  // the main part of a .docx, inflated, and its text
    std::size_t depth = 100000;                              // open XML elements at once
};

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

// What the files of one import give, read completely before anything is written.
struct ImportedNovel {
    std::vector<fs::path> files;  // imported files in merge order
    std::string merged;           // the merged source text
    std::string title;            // the project name: first stem, "_等N份" for several files
    // Text files whose zero bytes after the end of the text were dropped, with their count.
    std::vector<std::pair<fs::path, std::size_t>> dropped_zeros;
    // Text files holding characters of their encoding's user-defined area (a writer's own
    // characters, which no font shows; kept as private-use characters): the encoding as the
    // user is told it, how many, and the line of the first.
    struct UserDefined {
        fs::path file;
        std::string encoding;
        std::size_t count = 0, line = 0;
    };
    std::vector<UserDefined> user_defined;
    // Text files read in a supplement of their encoding (Big5 text whose codes are the Hong Kong
    // supplement's), with that supplement as the user is told it (Big5-HKSCS).
    std::vector<std::pair<fs::path, std::string>> supplements;
};

// Drops duplicate paths, sorts by natural key of the file name, reads every accepted
// file (others skipped; a .doc among them refuses the import, naming it; a text file as
// decode_text reads it) and merges the non-blank texts. Only ordinary files are read (a
// pipe or a device is refused without waiting on it). Names that are not UTF-8 keep their
// bytes for reading and copying and show with U+FFFD in texts. Raises ImportError.
ImportedNovel read_novels(const std::vector<fs::path>& paths, const ReadLimits& limits = {});

// ---- the project folder -----------------------------------------------------------------
// The generation settings a new project starts with, already normalised.
struct NewProjectSettings {
    int adaptation_strength = 50;
    std::string generation_mode = "sample";
    std::string visual_style;
    std::string video_resolution;
    std::string video_aspect_ratio;
    int video_concurrency = 2;
    int episode_count = 48;
    int episode_seconds_min = 60;
    int episode_seconds_max = 90;
    // The button that starts the first run when the script model is set up; "" while it is not.
    std::string run_button;
};

// The first config.json and status.json of a project.
Json first_config(const ImportedNovel& novel, const NewProjectSettings& settings);
// The status names the next step: the run's button when one is given, else the script model.
Json first_status(const std::string& run_button = {});

// The folder name for a project name and a "%Y%m%d_%H%M%S" stamp: the first file's stem
// made one safe, visible folder component (at most 60 code points and 180 bytes), then
// "_等N份" for several files, "_" and the stamp.
std::string folder_name(const ImportedNovel& novel, std::string_view stamp);

// Creates `projects_dir`/folder_name exclusively and writes originals/, source.txt,
// config.json and status.json. Returns the new folder. Raises ImportError.
fs::path write_project(const ImportedNovel& novel, const NewProjectSettings& settings, const fs::path& projects_dir,
                       std::string_view stamp);

// The text of the success notice.
std::string success_message(const ImportedNovel& novel, const std::string& run_button = {});

}  // namespace vantoro::novel_import
