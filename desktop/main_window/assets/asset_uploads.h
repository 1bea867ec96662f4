// The workbench's writes of the still and portrait indexes that start on the GUI thread (an
// upload: the picture copied once beside its place, then put there with its record under the
// index's lock, only that part tried again while the lock is taken; the still index brought in line when
// the step-5 page is built while the index is busy). The GUI thread never waits for an
// index's lock: each such write goes to the one asset-index writer thread of the process,
// which takes them in the order they were asked for. The writer tries the index's lock
// without waiting first (for a third of a second, so a short hold passes unnoticed); when it
// stays taken, the window is told the write waits ("正在等待另一个程序释放文件…") and the
// writer waits for it. What the window does with a written result comes back through the
// workbench's report gate, so a window closed meanwhile hears nothing, and the write is made
// all the same. The program's end waits for what is still queued (finish_asset_writes).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

namespace vantoro::pipeline {
class RunLock;
}

namespace vantoro::main_window {

class MainWindow;
struct WorkbenchShared;

// Runs engine calls that take an index's lock on the writer thread.
class AssetWriteTurn {
public:
    explicit AssetWriteTurn(std::function<void()> waiting) : _waiting(std::move(waiting)) {}
    // Runs `write` without waiting for a lock, a few times over a third of a second; then,
    // the window told once, waiting. Whatever else `write` raises reaches the caller.
    void run(const std::function<void()>& write) const;
    // A picture of the request could not be put in place (the work tells the window why).
    void failed() const { _failed = true; }
    bool has_failed() const { return _failed; }

private:
    std::function<void()> _waiting;
    mutable bool _told = false;
    mutable bool _failed = false;
};

// Writer-thread work of one request: it makes its writes through the turn and returns what the
// window does with the outcome on the GUI thread (nothing runs once the window has closed).
using AssetWrite = std::function<std::function<void(MainWindow&)>(const AssetWriteTurn&)>;

// Queues `work` of `project`. `run_lock`, when given, is held until the work is done and is
// given back before its outcome reaches the window. `cards` (card keys, card_write_waiting.h)
// say on the page that their pictures wait, from when the write has to wait until it is done
// or given up, before its outcome reaches the window. GUI thread.
void queue_asset_write(const std::filesystem::path& project, const std::shared_ptr<WorkbenchShared>& relay,
                       std::shared_ptr<pipeline::RunLock> run_lock, AssetWrite work, std::vector<QString> cards = {});

// The project's run lock held by writes still queued or in hand, shared by a later upload of
// the same project (which would otherwise be refused as if a run held it); none when no write
// holds it.
std::shared_ptr<pipeline::RunLock> held_run_lock(const std::filesystem::path& project);

// A window's opening: an upload that a kill cut short between its picture's rename and its
// index's (asset_images::settle_placings) is settled on the writer thread; the index's reads
// follow its placing record meanwhile. Nothing is queued when neither index has one. The work
// folders of voice conversions a kill cut short are removed on a thread of their own
// (voice_refs::remove_abandoned_conversions_later).
void settle_asset_placings(const std::filesystem::path& project);

// Writes of `project` queued or in hand.
std::size_t asset_writes_waiting(const std::filesystem::path& project);
// Writes of `project` that could not put a picture in place so far.
std::size_t asset_writes_failed(const std::filesystem::path& project);
// Writes of `project` done whose outcome has not reached the window yet.
std::size_t asset_writes_undelivered(const std::filesystem::path& project);

// The program's end: waits up to `limit` for every queued write. False when some were still
// waiting (told on standard error).
bool finish_asset_writes(std::chrono::milliseconds limit);

}  // namespace vantoro::main_window
