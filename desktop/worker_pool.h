// The program-wide pools of window work, each made once on first use.
#pragma once

#include "desktop/program_end.h"

#include <QString>
#include <QThreadPool>

namespace vantoro::desktop {

// A pool of at most `threads` threads named `name` in the thread list, watched at the program's
// end (watch_worker_pool); `keep_threads` keeps its idle threads for the life of the program.
// `made_first` runs once, just before the pool is made: what the pool's tasks use is made there,
// so at exit the pool is destroyed first and waits for them. Each call site has a pool of its own
// (its own `made_first` lambda); the arguments of the first call make it.
template <class MadeFirst>
QThreadPool& worker_pool(const char* name, int threads, MadeFirst made_first, bool keep_threads = false) {
    static QThreadPool& shared = [&]() -> QThreadPool& {
        made_first();
        static QThreadPool pool;
        pool.setMaxThreadCount(threads);
        if (keep_threads) pool.setExpiryTimeout(-1);
        pool.setObjectName(QString::fromLatin1(name));
        watch_worker_pool(pool);
        return pool;
    }();
    return shared;
}

}  // namespace vantoro::desktop
