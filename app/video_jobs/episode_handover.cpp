/*
 * Passes episodes from calling threads to one background thread through a queue. compose_if_ready
 * and hand_over_rest copy an episode's records and queue them; run takes them off in order and
 * calls assemble_ with the lock released. mutex_ guards the queue, the set of episodes handed
 * over, the failures and the closing flag. wait closes the queue, lets it drain and raises the
 * first failure, so it belongs after the last hand-over.
 */
#include "app/video_jobs/episode_handover.h"

#include "app/video_jobs/chains.h"

#include <pthread.h>

namespace vantoro::video_jobs {

EpisodeHandover::EpisodeHandover(const EpisodeIndices& episode_indices, Assemble assemble)
    : assemble_(std::move(assemble)) {
    for (const auto& [episode, indices] : episode_indices) {
        if (episode_indices_.emplace(episode, indices).second) order_.push_back(episode);
    }
    // Started last, since run uses assemble_, the queue and the flag at once.
    composer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "episode-compose");
        run();
    });
}

EpisodeHandover::~EpisodeHandover() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (composer_.joinable()) composer_.join();
}

void EpisodeHandover::run() {
    for (;;) {
        std::pair<long long, Json> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing alone does not end the loop: jobs still queued are assembled first.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            assemble_(job.first, job.second);
        } catch (...) {
            std::lock_guard lock(mutex_);
            failures_.push_back(std::current_exception());
        }
        wake_.notify_all();
    }
}

void EpisodeHandover::submit(long long episode, const Json& done) {
    Json records = Json::array();
    for (std::size_t index : episode_indices_.at(episode)) records.push_back(done.at(index));
    {
        std::lock_guard lock(mutex_);
        // This insert decides who hands over: it shares one lock with the queueing, so two callers
        // that both passed handed_over still queue a single job.
        if (!assemblies_.insert(episode).second) return;
        queue_.emplace_back(episode, std::move(records));
    }
    wake_.notify_all();
}

void EpisodeHandover::compose_if_ready(long long episode, const Json& done) {
    auto found = episode_indices_.find(episode);
    if (found == episode_indices_.end() || handed_over(episode)) return;
    Json entries = Json::array();
    for (std::size_t index : found->second) entries.push_back(done.at(index));
    if (episode_clips_ready(entries)) submit(episode, done);
}

void EpisodeHandover::hand_over_rest(const Json& done) {
    for (long long episode : order_) {
        if (!handed_over(episode)) submit(episode, done);
    }
}

void EpisodeHandover::wait() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (composer_.joinable()) composer_.join();
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) std::rethrow_exception(failures_.front());
}

bool EpisodeHandover::handed_over(long long episode) const {
    std::lock_guard lock(mutex_);
    return assemblies_.count(episode) > 0;
}

}  // namespace vantoro::video_jobs
