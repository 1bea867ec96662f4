// Reading novel files into a new project, as the window asks for it: the natural order of file
// names, the display of a project's source names, which names an import takes, the reading and
// merge of the files picked, the new project folder and the notice of success. No widgets. The
// parts behind these are the folder's own: desktop/novel_import/encoding.h (the reading of a text
// file), docx.h (of a .docx document), import.h (names, natural keys and a project's first files)
// and files.h (what the readers share).
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <cstdint>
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
// Strict weak order of two names by their natural keys.
bool natural_less(std::string_view a, std::string_view b);

// The file card of the import page: (large name, subtitle) for the source names.
std::pair<std::string, std::string> source_display(const std::vector<std::string>& names,
                                                   const std::string& fallback_name);

// ---- reading ------------------------------------------------------------------------------
// The names an import is given: novel files (.txt, .md, .docx) and Word 97-2003 documents (.doc,
// which the import names with the way to make them readable), in any letter case.
bool is_import_name(std::string_view name);

// How much one import reads at most: a novel is some hundreds of MB at the very most.
struct ReadLimits {
    std::uintmax_t file_bytes = std::uintmax_t{512} << 20;  // one novel file as stored
    std::uintmax_t part_bytes = std::uintmax_t{512} << 20;  // the main part of a .docx, inflated, and its text
    std::size_t depth = 100000;                              // open XML elements at once
};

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

// Drops duplicate paths, sorts by natural key of the file name, reads every accepted file
// (others skipped; a .doc among them refuses the import, naming it; a text file by the one reading
// of text files, judged beside the other files of the import) and merges the non-blank texts.
// Only ordinary files are read (a pipe or a device is refused without waiting on it). Names that
// are not UTF-8 keep their bytes for reading and copying and show with U+FFFD in texts. Raises
// ImportError.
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


// Creates `projects_dir`/folder_name exclusively and writes originals/, source.txt,
// config.json and status.json. Returns the new folder. Raises ImportError.
fs::path write_project(const ImportedNovel& novel, const NewProjectSettings& settings, const fs::path& projects_dir,
                       std::string_view stamp);

// The text of the success notice.
std::string success_message(const ImportedNovel& novel, const std::string& run_button = {});

}  // namespace vantoro::novel_import
