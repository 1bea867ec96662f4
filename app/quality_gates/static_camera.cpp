/*
 * Passes a board at the first shot whose movement is not Static, and otherwise returns one issue
 * that tells a malformed or empty board from one whose shots are all still.
 */
#include "app/quality_gates/static_camera.h"

#include "app/storyboard_checks/camera.h"
#include "app/values.h"

namespace vantoro::quality_gates {

IssueList static_camera_issues(const Json& board) {
    if (!board.is_object()) return {"分镜不是对象，无法校验运镜"};
    const Json& clips = field(board, "clips");
    if (!clips.is_array() || clips.empty()) return {"分镜缺少片段，无法校验运镜"};
    bool any_shot = false;
    for (const auto& clip : clips) {
        const Json& shots = field(clip, "shots");
        if (!shots.is_array()) continue;
        for (const auto& shot : shots) {
            if (!shot.is_object()) continue;
            // Set only for object entries, so clips without a usable shot get their own message.
            any_shot = true;
            if (storyboard_checks::camera_move_type(field(shot, "movement")) != "Static") return {};
        }
    }
    if (!any_shot) return {"分镜缺少镜头，无法校验运镜"};
    return {"本集所有镜头均为 Static，至少需要一个有动机的缓慢推/拉/摇/跟镜；编译器已尝试自动提升一个镜头，仍失败说明分镜结构无效"};
}

}  // namespace vantoro::quality_gates
