#include "app/project_folders.h"
#include "app/storyboard/driver.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/result_pool.h"
#include "app/storage.h"
#include "app/storyboard/episode_task.h"
#include "app/storyboard/record.h"
#include "app/storyboard_text/board_index.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vantoro::storyboard {

Json _storyboards(pipeline::Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                  const Json& assets, bool force) {
    storage::create_folders(p.dir / STORYBOARDS_FOLDER);
    const Json no_scripts = Json::array();
    const Json& list = scripts.is_array() ? scripts : no_scripts;
    const std::size_t n = list.size();
    std::vector<Json> results(n);
    const long long workers =
        std::max(1LL, std::min<long long>({p.cfg.llm_concurrency, MAX_STORYBOARD_WORKERS, static_cast<long long>(n)}));
    const std::string total = std::to_string(n);
    p.status(STORYBOARD_STAGE, 50, "开始检查或生成 " + total + " 集分镜");

    const StepInputs inputs{bible, outline, list, assets, force};
    StepState state;
    using Outcome = std::pair<std::size_t, Json>;
    std::vector<std::function<Outcome()>> tasks;
    for (std::size_t i = 0; i < n; ++i) {
        tasks.emplace_back([&p, &inputs, &state, i]() -> Outcome {
            try {
                return {i, episode_task(p, inputs, i, &state)};
            } catch (...) {
                // Marked before the task ends, so no task or attempt that
                // begins from here on sends a request.
                state.fail(std::current_exception());
                throw;
            }
        });
    }

    std::exception_ptr failure;
    {
        pipeline::ResultPool<Outcome> pool(static_cast<std::size_t>(workers), "storyboard", std::move(tasks));
        try {
            for (std::size_t completed = 1; completed <= n; ++completed) {
                auto [i, board] = pool.next();
                results[i] = std::move(board);
                p.status(STORYBOARD_STAGE, 50 + 38.0 * static_cast<double>(completed) / static_cast<double>(n),
                         "已完成 " + std::to_string(completed) + "/" + total + " 集，" + std::to_string(workers) +
                             " 路并发");
            }
        } catch (...) {
            state.fail(std::current_exception());
            failure = state.first_failure();
        }
    }
    if (failure) std::rethrow_exception(failure);

    Json index = Json::array();
    for (auto& board : results) index.push_back(std::move(board));
    // Written beside the index, then put in place under the index's file lock (before the
    // storage lock), as the index writer of the review page does: a save from another window
    // is never written over half-merged, and no writer waits for the whole index to be written.
    storyboard_text::replace_board_index(p.dir, index);
    const std::vector<long long> kept = state.kept_user_boards();
    if (!kept.empty()) {
        p.note_for_end(kept_user_boards_text(kept));
        p.status(STORYBOARD_STAGE, 88, "已完成 " + total + "/" + total + " 集；" + kept_user_boards_text(kept));
    }
    return index;
}

}  // namespace vantoro::storyboard
