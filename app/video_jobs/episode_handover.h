// The single episode composer of step 7 and the hand-over of episodes to it:
// an episode goes to the composer once, as soon as every clip of it in the
// run's scope is completed, while later episodes are still rendering.
#pragma once

#include "app/json_type.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

class EpisodeHandover {
public:
    // Joins one episode from copies of its records; runs on the composer thread.
    using Assemble = std::function<void(long long episode, const Json& records)>;

    // `episode_indices`: (episode number, indices into the record list of its active
    // clips), episodes in order of first appearance.
    using EpisodeIndices = std::vector<std::pair<long long, std::vector<std::size_t>>>;
    EpisodeHandover(const EpisodeIndices& episode_indices, Assemble assemble);
    ~EpisodeHandover();  // finishes the queued assemblies
    EpisodeHandover(const EpisodeHandover&) = delete;
    EpisodeHandover& operator=(const EpisodeHandover&) = delete;

    // The caller holds the video progress lock: the readiness test and the
    // registration are one step, and the composer gets copies taken under it.
    void compose_if_ready(long long episode, const Json& done);
    // After the render queue: every episode not handed over yet, complete or not.
    void hand_over_rest(const Json& done);
    // Waits for every assembly; the first failure, in hand-over order, is raised again.
    void wait();

    bool handed_over(long long episode) const;

private:
    void submit(long long episode, const Json& done);
    void run();

    std::map<long long, std::vector<std::size_t>> episode_indices_;
    std::vector<long long> order_;
    Assemble assemble_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::set<long long> assemblies_;
    std::deque<std::pair<long long, Json>> queue_;
    std::vector<std::exception_ptr> failures_;
    bool closing_ = false;
    std::thread composer_;
};

}  // namespace vantoro::video_jobs
