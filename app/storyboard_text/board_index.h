// The storyboard index kept in step with saved boards without rewriting it on the saver's
// thread. `save_board` writes the board's own file at once and hands its element to one
// background writer per process, which keeps the index parsed per file version (device,
// inode, modification time, size), replaces or adds the element, and rewrites the file
// from the kept element texts: no re-read, no deep copy and no re-serialising of the other
// boards while the file is unchanged. Saves that arrive while a rewrite is under way are
// written together by the next one.
//
// Each rewrite reads the index, merges and writes the new file into its temporary sibling
// without any lock, then takes the index's cross-process lock (see app/file_lock.h), and the
// storage lock after it, only to compare the index with the version it read and to put the
// new file in place; an index changed meanwhile (another process saved a board) is merged
// again from the newer file. The storyboard step and the continuity review hold the same
// lock around their writes, so two windows, or a window and a run, never lose each other's
// saves, and no other writer of the project folder waits for a whole rewrite. The file
// format is the one `storage::write_json` writes.
//
// The index on disk is always a complete file (old or new). A process that ends between a
// board write and the index write leaves the index behind its boards; the repair
// (`flush_board_index` when a run starts, `repair_board_index` when the window opens a
// project) compares every hand-edited board file with its element by content and takes in
// each that differs, so every save that returned reaches the index.
#pragma once

#include "app/json_type.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::storyboard_text {

// Queues `board` (whose file form `text` is json::dump(board)), just written to `path`, for
// the index of `project_root`. Used by save_board after the board's file is written. When
// the writer comes to it, the board that `path` holds then (same episode) goes into the
// index instead, so a later save of the episode by another process is never undone.
void queue_index_update(const std::filesystem::path& project_root, const std::filesystem::path& path,
                        const Json& board, const std::string& text);

// Returns when the project's index holds every board saved before the call, and the
// content of every hand-edited ("user_edited") board file of 05_storyboards. Works on the
// calling thread when the writer has not started on the project's queue. Problems of the
// index (missing, unreadable, no array) leave it untouched, as a save does; a failed write
// is reported on standard error and to the listener below, and tried again by the next
// update or flush.
void flush_board_index(const std::filesystem::path& project_root);

// The repair of flush_board_index on the writer thread; returns at once (the window opens
// a project: the scan of its board files grows with the project).
void repair_board_index(const std::filesystem::path& project_root);

// flush_board_index for every project that has queued work (the window's end).
void flush_all_board_indexes();
// The same, waiting at most `limit` (the program's end, while another program may hold an
// index for long). False when work was still left: it goes on on a thread of its own, so a
// caller that ends the process then ends it with std::_Exit; the repair takes the saved boards
// into the index the next time the project is opened or run.
bool flush_all_board_indexes(std::chrono::milliseconds limit);

// Puts `boards` in place as the whole index of `project_root` (the storyboard step, the
// continuity review), and each of `also` (a file and its value, written in the same hold)
// beside it: every file is written beside its place without any lock, and the index's
// cross-process lock, with the storage lock after it, is held only to put them in place, so
// other writers of the folder wait for a rename, never for a rewrite. Queued saves of the
// review page are merged into the new index by the writer afterwards, and returns once every
// hand-edited board file is in the index (flush_board_index): a board saved after `boards`
// were read is never left out of it.
void replace_board_index(const std::filesystem::path& project_root, const Json& boards,
                         const std::vector<std::pair<std::filesystem::path, const Json*>>& also = {});

// Reads the project's index into the writer's memory in the background, so that the first
// save of a long series does not wait for a parse of the whole index.
void prepare_board_index(const std::filesystem::path& project_root);

// Drops the project's queued index work and waits for a rewrite in hand to finish or be
// abandoned: the project's storyboard files are about to be removed.
void drop_board_index_updates(const std::filesystem::path& project_root);

// The text an element takes inside the index array: `text` (json::dump of the element)
// with every line after the first indented by two spaces.
std::string index_element_text(const std::string& text);
// The index file of `elements` (index_element_text forms), exactly json::dump of the array.
std::string index_file_text(const std::vector<const std::string*>& elements);

// Told when a project's index updates begin to fail and when one succeeds again: the
// project folder (as the writer spells it, absolute and without links) and the reason
// ("无法锁定共享文件，本次未写入：…"), or none once the index holds the saves again. A failed
// update is tried again, with the comparison of the saved boards, by the next one. Called on
// the writer's thread, or on the thread of a flush, inside the writer's lock: the listener
// only hands the news on (the window posts it to its own thread). One listener per process;
// an empty function removes it.
using IndexListener = std::function<void(const std::filesystem::path& project_root,
                                         const std::optional<std::string>& failure)>;
void listen_to_board_index(IndexListener listener);

// Index files parsed and written by the writer so far (tests watch the cache).
struct IndexWriterCounts {
    long long parses = 0;
    long long writes = 0;
};
IndexWriterCounts index_writer_counts();
// Keeps the background thread from starting on queued work (tests: what a flush must do
// itself); flushes still work on the caller's thread.
void hold_index_writer_thread(bool hold);

}  // namespace vantoro::storyboard_text
