/*
 * Renders the pending clips with a pool of threads, one chain of dependent clips per thread at a
 * time. Within a chain the clips run in order, and the file of a finished clip can become the
 * starting anchor of the next. After each clip the shared list is updated and saved under
 * progress_lock, so a run that ends early leaves its results on disk. An exception ends its own
 * chain while the other chains go on, and the first one is thrown again after all threads have
 * joined.
 */
#include "app/video_jobs/render_queue.h"

#include "app/media/boundary.h"
#include "app/media/errors.h"
#include "app/media/task_record.h"
#include "app/pipeline/pipeline.h"
#include "app/process/runner.h"
#include "app/project_paths.h"
#include "app/values.h"
#include "app/video_jobs/chains.h"
#include "app/video_jobs/clip_cover.h"
#include "app/video_jobs/clip_submission.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

// Gives "" for a record that is not an object or lacks the key, so callers can compare statuses
// without checking first.
std::string text_field(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

bool truthy_field(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    auto it = record.find(key);
    return it != record.end() && !values::is_empty(*it);
}

// One instance is shared by all worker threads. Results are stored in `done`, and the two counters
// are changed, while progress_lock is held.
struct Pass {
    pipeline::Pipeline& run;
    Json& done;
    const std::vector<std::size_t>& active;
    const SubmitClip& submit;
    const ComposeIfReady& compose_if_ready;
    std::mutex& progress_lock;
    JoinDifference join_difference;
    std::function<void(const Json&)> sync_cover;
    std::size_t workers = 1;
    std::size_t finished = 0;
    std::size_t made = 0;  // clips this round made (those kept from earlier rounds not counted)

    void run_chain(const std::vector<std::size_t>& chain) {
        std::optional<fs::path> previous_path;
        for (const std::size_t position : chain) {
            run.ensure_running();
            Json& item = done[position];
            // Must be read before submit: afterwards a clip made now and one kept from earlier can
            // both say "completed".
            const bool kept = clip_kept(run.dir, item);  // made by an earlier round
            // The first clip of a chain has no anchor, and neither does one that does not ask for
            // the previous tail.
            const std::optional<fs::path> anchor =
                truthy_field(item, "use_previous_tail") ? previous_path : std::nullopt;
            Json returned = submit(item, anchor);
            const std::string state = text_field(returned, "status");
            // The clip's file inside the project ("" when there is none): a clip
            // kept from before a move of the project is found under its new folder.
            const std::string path = storage::resolve_project_path_text(run.dir, text_field(returned, "path"));

            // Measuring the join is extra information. The errors caught here become a warning in
            // the record, so a finished clip still counts as completed.
            if (anchor && state == "completed" && !path.empty()) {
                try {
                    returned["join_frame_diff"] = join_difference(*anchor, path);
                } catch (const media::MediaError& error) {
                    returned["join_frame_warning"] = error.what();
                } catch (const std::system_error& error) {
                    returned["join_frame_warning"] = error.what();
                } catch (const process::TimedOut& error) {
                    returned["join_frame_warning"] = error.what();
                }
            }
            // Cleared when this clip has no usable file, so the next clip cannot start from an
            // older one.
            previous_path = state == "completed" && !path.empty() ? std::optional<fs::path>(path) : std::nullopt;
            // Read before the store below, because `item` refers to that same slot and would then
            // show the returned record.
            const long long episode =
                item.is_object() && item.contains("episode") ? values::to_int(item["episode"]).value_or(0) : 0;
            {
                std::lock_guard lock(progress_lock);
                // Stored before compose_if_ready is called, so that the check for a finished
                // episode already sees this clip. The lock covers both steps.
                done[position] = std::move(returned);
                compose_if_ready(episode, done);
            }
            sync_cover(done[position]);
            std::size_t done_count = 0;
            std::string message;
            {
                std::lock_guard lock(progress_lock);
                write_video_jobs(run.dir, done);
                // Only now that the list says "completed" may the clip's
                // finished task record go: until then it is what keeps a run
                // that ends here from paying for the clip again.
                if (text_field(done[position], "status") == "completed" && !path.empty())
                    media::remove_finished_records(path);
                // Counts each clip handled, failed ones included. The value is copied out so that
                // the status can be reported after the lock is released.
                done_count = ++finished;
                if (!kept && text_field(done[position], "status") == "completed") ++made;
                message = text_field(done[position], "message");
            }
            const double pct = handled_percent(done_count, active.size());
            if (state == "waiting") {
                run.status("视频等待恢复", pct, message.empty() ? "远端任务仍在运行，稍后可继续查询" : message);
            } else if (state != "cancelled") {
                run.status("视频生成", pct, handled_message(done_count, active.size(), workers));
            }
            // Ends the chain, so the clips after this one are not submitted in this round and
            // their records stay as they were.
            if (state == "failed" || state == "waiting" || state == "cancelled") return;
        }
    }
};

}  // namespace

// Blocks until every chain has ended. The closing status is reported only when no chain threw.
void _render_video_queue(pipeline::Pipeline& run, Json& done, const std::vector<std::size_t>& active_indices,
                         const SubmitClip& submit, const ComposeIfReady& compose_if_ready, std::mutex& progress_lock,
                         const RenderQueueOptions& options) {
    if (const auto first = first_pending_record(done, active_indices))
        run.status("视频生成", 90, first_pending_message(done.at(*first), active_indices.size()));

    const std::vector<std::vector<std::size_t>> chains = build_chains(done, done, active_indices);
    // The values follow the field order of Pass. The worker count is set below, and both counters
    // start at 0.
    Pass pass{run, done, active_indices, submit, compose_if_ready, progress_lock, options.join_difference,
              options.sync_cover};
    // Callbacks the caller left empty get the standard implementation before any thread can use
    // them.
    if (!pass.join_difference) pass.join_difference = media::video_join_difference;
    if (!pass.sync_cover) pass.sync_cover = [&run](const Json& record) { _sync_clip_thumbnail(run.dir, record); };
    pass.workers = video_worker_count(run.cfg.video.concurrency, chains.size());

    // Each increment hands out one index, so no chain runs twice. With three chains and two
    // workers, the first to finish takes index 2.
    std::atomic<std::size_t> next{0};
    std::mutex errors_lock;
    std::exception_ptr first_error;
    auto worker = [&](std::size_t number) {
        const std::string name = "video-" + std::to_string(number);
        pthread_setname_np(pthread_self(), name.c_str());
        for (std::size_t index = next++; index < chains.size(); index = next++) {
            // An exception leaving a thread function would end the program, so it is caught here.
            // The worker then goes on with the next chain.
            try {
                pass.run_chain(chains[index]);
            } catch (...) {
                std::lock_guard lock(errors_lock);
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(pass.workers);
    for (std::size_t number = 0; number < pass.workers; ++number) pool.emplace_back(worker, number);
    // All threads must be joined before the rethrow, since they use locals of this function by
    // reference.
    for (std::thread& thread : pool) thread.join();
    if (first_error) std::rethrow_exception(first_error);

    const std::size_t completed = completed_clip_count(done, active_indices);
    run.status("视频生成", 98, closing_message(completed, active_indices.size(), pass.workers, pass.made));
}

}  // namespace vantoro::video_jobs
