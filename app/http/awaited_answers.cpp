/*
 * Keeps a process-wide list of the answers still expected, so that other threads can count them,
 * give them up or wait for them. An AnswerOnItsWay adds its entry when built; answered() marks the
 * entry and moves it from the object to a slot of the calling thread. There it stays until
 * answer_taken_up, the thread's next answer or the thread's end drops it. Changes to the list and
 * to the answered state happen under the registry's lock, and the condition variable then wakes
 * wait_for_awaited_answers.
 */
#include "app/http/awaited_answers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vantoro::http {

namespace {

using Clock = std::chrono::steady_clock;

// How long an answer that came is held for its caller to record it when its thread makes no
// further exchange.
constexpr std::chrono::seconds TAKE_UP_BOUND{2};

}  // namespace

struct AnswerOnItsWay::Entry {
    // Both flags are atomic because given_up() and stop_came() touch them without the registry's
    // lock.
    std::atomic<bool> given_up{false};
    std::atomic<bool> stop_came{false};
    bool answered = false;  // under the registry's lock
    Clock::time_point answered_at{};
};

namespace {

using Entry = AnswerOnItsWay::Entry;

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Entry>> entries;
};

// Never destroyed: an exchange may end while the process ends.
Registry& registry() {
    static Registry* const all = new Registry;
    return *all;
}

// A null entry is normal here: an object whose answer came has handed its entry on, and a thread
// may hold none.
void drop(const std::shared_ptr<Entry>& entry) {
    if (!entry) return;
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.mutex);
        all.entries.erase(std::remove(all.entries.begin(), all.entries.end(), entry), all.entries.end());
    }
    all.changed.notify_all();
}

// The answer of the calling thread that came and is not taken up yet.
struct HeldAnswer {
    std::shared_ptr<Entry> entry;
    // Runs at thread end, so a waiter need not sit out TAKE_UP_BOUND for a thread that is gone.
    ~HeldAnswer() { drop(entry); }
};
thread_local HeldAnswer held;

}  // namespace

AnswerOnItsWay::AnswerOnItsWay() : entry_(std::make_shared<Entry>()) {
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.mutex);
        all.entries.push_back(entry_);
    }
    all.changed.notify_all();
}

AnswerOnItsWay::~AnswerOnItsWay() { drop(entry_); }

bool AnswerOnItsWay::given_up() const noexcept { return entry_ && entry_->given_up.load(); }

void AnswerOnItsWay::stop_came() {
    if (!entry_) return;
    entry_->stop_came.store(true);
    registry().changed.notify_all();
}

void AnswerOnItsWay::answered() {
    if (!entry_) return;
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.mutex);
        entry_->answered = true;
        entry_->answered_at = Clock::now();
    }
    // Wakes a waiter so that it works out its deadline anew, now from answered_at.
    all.changed.notify_all();
    // The entry stays registered under this thread, and the one held before it is dropped. With
    // entry_ now null, the destructor drops nothing and given_up() returns false.
    drop(std::exchange(held.entry, std::move(entry_)));
}

void answer_taken_up() { drop(std::exchange(held.entry, nullptr)); }

int awaited_answers() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return static_cast<int>(std::count_if(all.entries.begin(), all.entries.end(),
                                          [](const std::shared_ptr<Entry>& e) { return !e->answered; }));
}

// Only sets the flags; an entry stays listed, and counted by awaited_answers, until its exchange
// ends.
void stop_awaiting() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    for (const std::shared_ptr<Entry>& e : all.entries)
        if (!e->answered) e->given_up.store(true);
}

int answers_awaited_after_stop() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return static_cast<int>(std::count_if(all.entries.begin(), all.entries.end(), [](const std::shared_ptr<Entry>& e) {
        return !e->answered && e->stop_came.load() && !e->given_up.load();
    }));
}

void stop_awaiting_after_stop() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    for (const std::shared_ptr<Entry>& e : all.entries)
        if (!e->answered && e->stop_came.load()) e->given_up.store(true);
}

bool wait_for_awaited_answers(std::chrono::milliseconds limit) {
    Registry& all = registry();
    const Clock::time_point until = Clock::now() + limit;
    std::unique_lock<std::mutex> guard(all.mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        // The next moment an answer that came stops being held.
        Clock::time_point next = until;
        bool waiting = false;
        for (const std::shared_ptr<Entry>& e : all.entries) {
            if (!e->answered) {
                waiting = true;
            } else if (now - e->answered_at < TAKE_UP_BOUND) {
                waiting = true;
                // An answer that came 5 s into a 30 s wait is looked at again at 7 s, when it
                // stops counting even if still held.
                next = std::min(next, e->answered_at + TAKE_UP_BOUND);
            }
        }
        // Tested before the limit, so a limit of zero still returns true when nothing is pending.
        if (!waiting) return true;
        if (now >= until) return false;
        all.changed.wait_until(guard, next);
    }
}

}  // namespace vantoro::http
