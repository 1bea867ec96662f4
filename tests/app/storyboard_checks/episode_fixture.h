// A compiled board of episode 5 with the faults the repair chain exists for:
// one clip that balancing fixes, two over-full clips that splitting cuts,
// one with all its lines on one shot that trimming shortens.
#pragma once

#include "app/storyboard_checks/balancing.h"
#include "app/storyboard_checks/splitting.h"
#include "app/storyboard_checks/timing_plan.h"
#include "app/storyboard_checks/trimming.h"
#include "tests/app/storyboard_checks/fixtures.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks::testing {

// Builds a twenty-line script, a ten-clip board that places those lines on shots, and a matching
// asset library, then runs repairs and timing over such a board. The board copies its dialogue
// rows from the script's ledger, so ids D0001 to D0020 follow script order and inserting a line
// shifts the later references. Line lengths, shot numbers and durations together decide which
// repair acts, so none of them can be changed alone. The chain edits the board in place: repair
// notes end up in the board, timing issues in the return value.
inline Json episode5_script() {
    // Repeated characters set an exact length: the last three uses of words() in S6 come to 30
    // characters each, as 28 + 2, 30 and 26 + 4.
    return script_of({
        {"S1", "林晚", "今天的会改到下午三点"},
        {"S1", "周叙", "那我先去把资料准备好"},
        {"S2", "林晚", words(36, "查")},
        {"S2", "林晚", words(36, "问")},
        {"S3", "陈默", "钥匙在我这"},
        {"S4", "周叙", "这份合同上的签名不是我的"},
        {"S4", "周叙", "你凭什么说是我动了账本？"},
        {"S4", "周叙", "那天晚上我根本不在公司"},
        {"S4", "周叙", "监控可以证明我说的每句话"},
        {"S5", "陈默", "你到底想说什么", "压低声音"},
        {"S5", "苏禾", "我只想知道那笔钱去了哪里"},
        {"S5", "苏禾", "账本最后一页被人撕掉了"},
        {"S5", "苏禾", "撕掉它的人一定就在我们中间"},
        {"S5", "苏禾", "今晚之前必须给我一个答案！"},
        {"S6", "陈默", "都别吵了先听我说"},
        {"S6", "林晚", words(28, "等") + "谁？"},
        {"S6", "周叙", words(30, "等")},
        {"S6", "林晚", words(26, "等") + "证据在哪"},
        {"S6", "陈默", "就这么定了"},
        {"S6", "周叙", "好"},
    });
}

inline Json episode5_board() {
    // Ids used below must exist in this ledger, because placed() dereferences what find() returns.
    const Sources s(source_lines(episode5_script()));
    const auto cast = [](std::initializer_list<const char*> names) {
        Json out = Json::array();
        for (const char* n : names) out.push_back(n);
        return out;
    };
    // The number in each pair is the shot's 1-based place in its clip, as clip_of() counts:
    // {"D0002", 2} is row D0002 on the second shot.
    const auto lines = [&](std::initializer_list<std::pair<const char*, int>> refs) {
        Json out = Json::array();
        for (const auto& [id, shot_no] : refs) out.push_back(placed(s, id, shot_no));
        return out;
    };
    const auto extra = [&](const char* scene, Json characters, double seconds) {
        return Json{{"scene", scene}, {"characters", std::move(characters)}, {"duration_seconds", seconds},
                    {"continuity_out", ""}};
    };
    // Each of the twenty lines is placed once, in ledger order. Clip 2 has two 36-character lines
    // on its only shot, clip 8 three lines on shot 1 and none on shot 2.
    Json clips = Json::array({
        clip_of("E05_C01", Json::array({shot("S1", 5, cast({"林晚", "周叙"}), "林晚推门进会议室"), shot("S1", 5, cast({"周叙"}))}),
                lines({{"D0001", 1}, {"D0002", 2}}), extra("会议室", cast({"林晚", "周叙"}), 12)),
        clip_of("E05_C02", Json::array({shot("S2", 14, cast({"林晚"}), "林晚翻看档案")}),
                lines({{"D0003", 1}, {"D0004", 1}}), extra("档案室", cast({"林晚"}), 15)),
        clip_of("E02_C03", Json::array({shot("S2", 3, cast({"林晚"})), shot("S3", 6, cast({"陈默"}), "陈默摊开手掌")}),
                lines({{"D0005", 2}}), extra("档案室", cast({"林晚", "陈默"}), 12)),
        clip_of("E05_C04", Json::array({shot("S4", 6, cast({"周叙"}), "周叙把合同拍在桌上，后退一步"), shot("S4", 7, cast({"周叙"}))}),
                lines({{"D0006", 1}, {"D0007", 1}, {"D0008", 2}, {"D0009", 2}}), extra("办公室", cast({"周叙"}), 15)),
        clip_of("E05_C05", Json::array({shot("S5", 5, cast({"陈默"})), shot("S5", 5, cast({"陈默"}))}),
                lines({{"D0010", 1}}), extra("天台", cast({"陈默"}), 12)),
        clip_of("E05_C06", Json::array({shot("S5", 7, cast({"苏禾"}), "苏禾攥紧账本"), shot("S5", 7, cast({"苏禾"}))}),
                lines({{"D0011", 1}, {"D0012", 1}, {"D0013", 2}, {"D0014", 2}}), extra("天台", cast({"苏禾"}), 15)),
        clip_of("E05_C07", Json::array({shot("S6", 6, cast({"陈默"}))}), lines({{"D0015", 1}}),
                extra("客厅", cast({"陈默"}), 12)),
        clip_of("E05_C08", Json::array({shot("S6", 8, cast({"林晚", "周叙"})), shot("S6", 6, cast({"林晚", "周叙"}))}),
                lines({{"D0016", 1}, {"D0017", 1}, {"D0018", 1}}), extra("客厅", cast({"林晚", "周叙"}), 15)),
        clip_of("E05_C09", Json::array({shot("S6", 6, cast({"陈默"}))}), lines({{"D0019", 1}}),
                extra("客厅", cast({"陈默"}), 12)),
        clip_of("E05_C10", Json::array({shot("S6", 5, cast({"周叙"}))}), lines({{"D0020", 1}}),
                extra("客厅", cast({"周叙"}), 12)),
    });
    return {{"episode", 5}, {"clips", std::move(clips)}, {"audit_notes", Json::array()}};
}

inline Json episode5_library() {
    Json lib = {{"characters", Json::array()}, {"locations", Json::array()}, {"props", Json::array()}};
    const char* people[][2] = {{"lin", "林晚"}, {"zhou", "周叙"}, {"chen", "陈默"}, {"su", "苏禾"}};
    // Names must equal the script's speakers, since the board refers to people by name and not by
    // id.
    for (const auto& p : people) lib["characters"].push_back({{"id", p[0]}, {"name", p[1]}, {"aliases", Json::array()}});
    return lib;
}

// The storyboard stage's order: balancing, splitting, trimming (notes into
// `audit_notes`), then the timing of every clip. Returns the timing issues.
inline IssueList run_repair_chain(const Sources& sources, Json& board, double rate = 3.2, int clip_seconds = 15) {
    balance_clip_dialogue(sources, board, rate, clip_seconds);
    std::vector<std::string> notes =
        split_overflow_clips(sources, board, rate, clip_seconds, dialogue::repair_clip_ceiling(clip_seconds));
    // Trimming works on the clips that splitting left, and its notes follow the splitting notes.
    for (auto& note : trim_overflow_dialogue(sources, board, rate, clip_seconds)) notes.push_back(std::move(note));
    for (auto& note : notes) board["audit_notes"].push_back(std::move(note));
    IssueList issues;
    // Clips are read from the board again here, so the timing covers the list as the repairs left
    // it.
    for (auto& clip : board["clips"]) {
        for (auto& issue : plan_clip_dialogue(clip, sources, rate, clip_seconds)) issues.push_back(std::move(issue));
    }
    return issues;
}

}  // namespace vantoro::storyboard_checks::testing
