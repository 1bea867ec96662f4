// Pictures looked up and decoded off the GUI thread. Each window (and each open picture
// viewer) has one loader; it hands look-ups of the disk thumbnail cache (made from the source
// picture on a miss), and decodes of a picture at the size a viewer shows it, to a thread
// pool shared by every window and delivers each result on the receiver's own thread,
// through its event queue, while the loader is open. Closing the loader (the window
// closes) drops every result still to come; moving it to a new page skips requests of the
// old page that have not started and marks their results as stale.
#pragma once

#include "desktop/thumb_cache.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace vantoro::main_window {

class ThumbLoader {
public:
    // `current`: the request belongs to the page the loader serves now.
    using Done = std::function<void(const thumb_cache::Loaded& result, bool current)>;

    // Results are delivered on `receiver`'s thread; the receiver outlives the loader.
    explicit ThumbLoader(QObject* receiver);
    ~ThumbLoader();
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    // Looks up the thumbnail of `path` at `width` on the pool, making it on a miss. `done`
    // runs later on the receiver's thread (never when the loader was closed in between).
    void request(const QString& path, int width, Done done);
    // Decodes `path` fitted into `box` on the pool (thumb_cache::read_fitted; nothing is
    // stored). `done` as for request.
    void request_fitted(const QString& path, QSize box, Done done);
    // Requests sent and not yet delivered.
    int in_flight() const;
    // How many requests the pool should hold at once: enough to keep its threads busy,
    // few enough that what the user scrolls to next is asked for soon.
    int capacity() const;
    // A new page takes over: earlier requests become stale.
    void next_page();
    // Prunes the disk cache on the pool when thumbnails were written since the last prune
    // (the end of a batch).
    void prune_when_idle();
    // No result is delivered any more.
    void close();

    // Tests: runs on the worker thread with the path before each look-up (null: none).
    static void set_worker_hook(std::function<void(const QString& path)> hook);

private:
    void start(const QString& path, std::function<thumb_cache::Loaded()> work, Done done, int priority);

    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantoro::main_window
