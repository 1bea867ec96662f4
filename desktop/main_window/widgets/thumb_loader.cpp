#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/worker_pool.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vantoro::main_window {

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& hook() {
    static std::function<void(const QString&)> h;
    return h;
}

// The pool every window's thumbnails share: half the cores, two to four threads. It is
// made after what its tasks use, so at exit it is destroyed first and waits for them.
QThreadPool& pool() {
    return desktop::worker_pool("asset-thumbnails", std::clamp(QThread::idealThreadCount() / 2, 2, 4), [] {
        thumb_cache::default_cache();
        hook_mutex();
        hook();
    });
}

}  // namespace

struct ThumbLoader::Shared {
    // Guards `open` against the workers; the receiver's thread is the only writer.
    std::mutex mutex;
    bool open = true;
    QObject* receiver = nullptr;
    std::atomic<int> page{0};
    int in_flight = 0;  // receiver's thread only
};

ThumbLoader::ThumbLoader(QObject* receiver) : shared_(std::make_shared<Shared>()) { shared_->receiver = receiver; }

ThumbLoader::~ThumbLoader() { close(); }

void ThumbLoader::close() {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->open = false;
}

int ThumbLoader::in_flight() const { return shared_->in_flight; }

int ThumbLoader::capacity() const { return pool().maxThreadCount() * 2; }

void ThumbLoader::next_page() { shared_->page.fetch_add(1); }

void ThumbLoader::set_worker_hook(std::function<void(const QString& path)> worker_hook) {
    std::lock_guard<std::mutex> guard(hook_mutex());
    hook() = std::move(worker_hook);
}

void ThumbLoader::request(const QString& path, int width, Done done) {
    start(path, [path, width] { return thumb_cache::default_cache().load(path, width, true); }, std::move(done), 0);
}

void ThumbLoader::request_fitted(const QString& path, QSize box, Done done) {
    start(path,
          [path, box] {
              thumb_cache::Loaded result;
              if (!path.isEmpty() && !path.contains(QChar(u'\0')))
                  result.version = thumb_cache::version_of(std::filesystem::path(path.toStdString()));
              if (result.version) result.image = thumb_cache::read_fitted(path, box);
              return result;
          },
          std::move(done), 1);  // the picture the user asked to see goes before queued thumbnails
}

void ThumbLoader::start(const QString& path, std::function<thumb_cache::Loaded()> work, Done done, int priority) {
    if (!shared_->open) return;
    ++shared_->in_flight;
    const int page = shared_->page.load();
    pool().start([shared = shared_, path, page, work = std::move(work), done = std::move(done)]() {
        thumb_cache::Loaded result;
        try {
            // A request of a page already replaced is not worth a decode.
            if (shared->page.load() == page) {
                std::function<void(const QString&)> worker_hook;
                {
                    std::lock_guard<std::mutex> guard(hook_mutex());
                    worker_hook = hook();
                }
                if (worker_hook) worker_hook(path);
                result = work();
            }
        } catch (...) {
            result = thumb_cache::Loaded{};
        }
        try {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (!shared->open) return;
            QMetaObject::invokeMethod(
                shared->receiver,
                [shared, page, done, result]() {
                    if (!shared->open) return;
                    --shared->in_flight;
                    try {
                        done(result, page == shared->page.load());
                    } catch (...) {
                        // A failed delivery leaves its label as it was.
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    }, priority);
}

void ThumbLoader::prune_when_idle() {
    pool().start([] {
        try {
            thumb_cache::default_cache().prune_if_written();
        } catch (...) {
        }
    });
}

}  // namespace vantoro::main_window
