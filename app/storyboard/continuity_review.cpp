#include "app/storyboard/continuity_review.h"
#include "app/json.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/storyboard_text/board_index.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace vantoro::storyboard {

namespace fs = std::filesystem;

namespace {

using json::member;

// The number of episodes the review covers.
long long review_scope(const pipeline::Pipeline& p, const Json& scripts) {
    const long long count = scripts.is_array() ? static_cast<long long>(scripts.size()) : 0;
    if (p.cfg.pilot_approved) return count;
    return std::max(0LL, std::min<long long>(count, p.cfg.pilot_episodes));
}

}  // namespace

fs::path continuity_review_path(const fs::path& project, long long episode) {
    return project / CONTINUITY_REVIEW_FOLDER / pipeline::script_file_name(episode);
}

bool continuity_blank(const Json* value) {
    if (value == nullptr || values::is_empty(value)) return true;
    if (value->is_string()) return text::trim(value->get_ref<const std::string&>()).empty();
    return false;
}

std::vector<std::string> continuity_findings(const Json* board) {
    std::vector<std::string> findings;
    const Json* clips = board == nullptr ? nullptr : member(*board, "clips");
    if (clips == nullptr || !clips->is_array() || clips->empty()) {
        findings.emplace_back("分镜没有可提交的片段");
        return findings;
    }
    const std::size_t count = clips->size();
    for (std::size_t k = 0; k < count; ++k) {
        const Json& clip = (*clips)[k];
        if (!clip.is_object()) {
            findings.push_back("片段" + std::to_string(k + 1) + "格式错误");
            continue;
        }
        if (k > 0 && (*clips)[k - 1].is_object()) {
            if (continuity_blank(member((*clips)[k - 1], "continuity_out")) ||
                continuity_blank(member(clip, "continuity_in"))) {
                findings.push_back("片段" + std::to_string(k) + "/" + std::to_string(k + 1) + "缺少衔接状态");
            }
        }
        if (k + 1 == count && continuity_blank(member(clip, "continuity_out")))
            findings.emplace_back("末片段缺少结尾状态，无法承接下一集");
    }
    return findings;
}

void _review_active_continuity(pipeline::Pipeline& p, const Json& /*outline*/, const Json& scripts, const Json& boards,
                               bool scripts_locked) {
    const long long scope = review_scope(p, scripts);
    std::error_code ec;
    fs::create_directory(p.dir / CONTINUITY_REVIEW_FOLDER, ec);

    for (long long i = 0; i < scope; ++i) {
        p.ensure_running();
        const long long episode = i + 1;
        const Json* board =
            boards.is_array() && static_cast<std::size_t>(i) < boards.size() ? &boards[static_cast<std::size_t>(i)]
                                                                             : nullptr;
        const std::vector<std::string> findings = continuity_findings(board);
        if (!findings.empty()) {
            std::vector<std::string> first(findings.begin(),
                                           findings.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, findings.size())));
            p._soft_issue(CONTINUITY_REVIEW_STAGE, "第" + std::to_string(episode) + "集", text::join(first, "；"));
        }
        Json issues = Json::array();
        for (const auto& finding : findings) issues.push_back(finding);
        storage::write_json(continuity_review_path(p.dir, episode),
                            Json{{"episode", episode}, {"deterministic", true}, {"issues", std::move(issues)}});
    }

    // Both index files put in place as one unit of the storage lock, under the storyboard
    // index's file lock, as its background writer takes them; both are written beside their
    // places before either lock is taken.
    std::vector<std::pair<fs::path, const Json*>> also;
    if (!scripts_locked) also.emplace_back(p.dir / pipeline::SCRIPTS_INDEX_FILE, &scripts);
    storyboard_text::replace_board_index(p.dir, boards, also);
}

}  // namespace vantoro::storyboard
