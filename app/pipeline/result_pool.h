// A fixed set of named worker threads that run a list of tasks in list order
// and hand their results back in the order the tasks finish. Every task that
// was handed in runs to its end: destruction waits for all of them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vantoro::pipeline {

template <class R>
class ResultPool {
public:
    // `name` is every worker's thread name (at most 15 bytes are kept).
    ResultPool(std::size_t workers, std::string name, std::vector<std::function<R()>> tasks)
        : tasks_(std::move(tasks)), name_(std::move(name)) {
        for (std::size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
                work();
            });
    }
    ~ResultPool() {
        for (auto& t : threads_) t.join();
    }
    ResultPool(const ResultPool&) = delete;
    ResultPool& operator=(const ResultPool&) = delete;

    // The next finished task's result; a task's exception is raised here.
    R next() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !done_.empty(); });
        auto item = std::move(done_.front());
        done_.pop_front();
        lock.unlock();
        if (auto* e = std::get_if<std::exception_ptr>(&item)) std::rethrow_exception(*e);
        return std::move(std::get<R>(item));
    }

private:
    void work() {
        for (;;) {
            const std::size_t i = next_task_.fetch_add(1);
            if (i >= tasks_.size()) return;
            std::variant<R, std::exception_ptr> result;
            try {
                result = tasks_[i]();
            } catch (...) {
                result = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(result));
            ready_.notify_one();
        }
    }

    std::vector<std::function<R()>> tasks_;
    std::string name_;
    std::atomic<std::size_t> next_task_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::variant<R, std::exception_ptr>> done_;
    std::vector<std::thread> threads_;
};

}  // namespace vantoro::pipeline
