// The editable text form of one saved storyboard: `render` prints the fields a
// person edits (clips, shots, dialogue, sound) as plain lines, `apply_edits`
// reads an edited copy back into a deep copy of the board, and `save_board`
// stores the merged board and keeps the storyboard index in step with it.
//
// This module is the only writer and reader of the form. Every field the text
// does not show (ids, continuity, video prompt, camera plan, deliveries...)
// survives an edit because the merge starts from a copy of the saved board and
// pairs each edited block and line with its own stored clip, shot and entry.
//
// Nothing here holds state; `render`, the helpers and `apply_edits` may run on
// any thread. `save_board` takes the storage lock and leaves the index to the
// background writer (board_index.h).
#pragma once

#include "app/json_type.h"
#include "app/text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::storyboard_text {

// The four line patterns: episode header, clip header, shot line, dialogue line.
extern const text::Regex HEADER_RE;
extern const text::Regex CLIP_RE;
extern const text::Regex SHOT_RE;
extern const text::Regex DIALOGUE_RE;

// The whole text form of `board` (lines joined by LF, none after the last).
// `assets` is the asset library (04_assets.json) or null. Throws
// std::invalid_argument (Chinese message) when the board, a clip or a shot is
// not an object.
std::string render(const Json& board, const Json& assets = nullptr);

// The asset library of the project folder, or an empty object when the file
// is missing, unreadable, not UTF-8, not JSON or not an object. Never throws
// for those; read afresh on every call.
Json load_assets(const std::filesystem::path& project_root);

// Reads an edited number: a whole-number text (optional "-", any Unicode
// decimal digits) gives an integer, a decimal literal a real, anything else
// the trimmed text itself. Infinity and not-a-number spellings, digit
// separators and integers beyond 64 bits stay text. Never throws.
Json _number(const Json& value);

// Reads an edited start or end second: empty, "?" or "待配时" give the
// fallback ("?" when the fallback is null or empty), anything else `_number`.
Json _timing(const Json& value, const Json& fallback);

// Canonical form of one name mention ("characters" or "props").
std::string _canon(const Json& value, const Json& assets, std::string_view kind);

// Canonical names of a list or of one line's list text split at 、 , ，.
Json _names(const Json& value, const Json& assets, std::string_view kind);

// Trimmed rest of the first line that begins with `prefix`, or nothing.
std::optional<std::string> _first(const std::vector<std::string>& lines, std::string_view prefix);

// Text lines split at LF, CR LF and lone CR.
std::vector<std::string> split_lines(std::string_view text);

// Merges the edited `text` into a copy of `original` (which stays untouched).
// A text equal to render(original, assets) gives the board back unchanged;
// any other text gives a board marked `user_edited`. Throws
// std::invalid_argument when a clip block exists and the episode is not a
// number.
Json apply_edits(const Json& original, std::string_view text, const Json& assets = nullptr);

// Writes `board` to `path` (under the board file's cross-process lock, where one can be had,
// and the storage lock; in a storage::NoWaitScope a lock another holder has raises
// storage::LockBusy, nothing written) and queues it for the
// project's storyboard index, which the index writer of board_index.h replaces
// (or adds) it in when that index exists and is an array; flush_board_index
// returns once that is done. Throws std::invalid_argument, writing nothing,
// when `path` is named episode_<digits>.json and the board's episode is
// another number. With `expected` (the file's bytes as the editor read them, nothing for no
// file), the file is compared with it under both locks first: false, nothing written, when
// it changed (a run or another window wrote it since).
bool save_board(const std::filesystem::path& project_root, const std::filesystem::path& path, const Json& board,
                const std::optional<std::string>* expected = nullptr);

// Sort key of one index element: the whole number of its episode, or 0.
std::int64_t index_order(const Json& element);

}  // namespace vantoro::storyboard_text
