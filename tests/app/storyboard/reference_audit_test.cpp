// The reference audit report: its still table, the two issue lists, the
// progress message, the file, a stop, and the built-in steps.
#include "app/storyboard/reference_audit.h"

#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantoro::storyboard {
namespace {

namespace fs = std::filesystem;
using asset_refs::StillMap;
using pipeline::Pipeline;

const std::string TAG = "第1集 E01_C01: ";
const std::string STRANGER = TAG + "台词2 说话人「陌生人」无法解析到角色资产";
std::string missing(const std::string& name, const std::string& kind) {
    return TAG + "上镜资产「" + name + "」缺少已完成的参考图（" + kind + "），请先补图或标记为未锁定风险";
}

Json library() {
    return Json::parse(R"({
      "characters": [{"id": "lin", "name": "林晚"}, {"id": "zhou", "name": "周叙"}],
      "locations": [{"id": "L1", "name": "老宅客厅"}],
      "props": [{"id": "P1", "name": "账本"}, {"id": "P2", "name": "钥匙"}]})");
}

// One clip with two characters and two props; `stranger` adds a line whose speaker is no character.
Json audit_boards(bool stranger = true) {
    Json lines = Json::array({{{"speaker", "林晚"}, {"line", "走"}, {"start_second", 0}, {"end_second", 1.5}}});
    if (stranger) lines.push_back({{"speaker", "陌生人"}, {"line", "站住"}, {"start_second", 2}, {"end_second", 3}});
    return Json::array({{{"episode", 1},
                         {"clips", Json::array({{{"clip_id", "E01_C01"},
                                                 {"scene", "老宅客厅"},
                                                 {"characters", {"林晚", "周叙"}},
                                                 {"props", {"账本", "钥匙"}},
                                                 {"dialogue", lines}}})}}});
}

struct AuditRun {
    vantoro::testing::TempDir project;
    std::unique_ptr<Pipeline> p;
    AuditRun() {
        pipeline::ProjectConfig cfg;
        cfg.title = "引用校验";
        cfg.source_text = "原文";
        cfg.api.api_key = "sk-unused";
        p = std::make_unique<Pipeline>(cfg, pipeline::REGISTRY.create(), project.path(), "storyboard_only");
        // Finished stills of the location and of 账本, and 林晚's portrait; none of 周叙 or 钥匙.
        project.write("04_asset_images/locations_L1.png", "png");
        project.write("04_asset_images/props_P1.png", "png");
        project.write("04_character_images/lin.png", "png");
        p->status("分镜", 60, "之前");
    }
    pipeline::JobStatus job() const { return pipeline::REGISTRY.get(p->job.id); }
    Json file() const { return storage::read_json(project / REFERENCE_AUDIT_FILE); }
};

TEST(ReferenceAudit, BuiltStillTableCarriesPortraits) {
    AuditRun run;
    const StillMap table = reference_audit_stills(run.project.path(), library(), audit_boards());
    const StillMap expected = {
        {{"locations", "L1"}, (run.project / "04_asset_images" / "locations_L1.png").string()},
        {{"props", "P1"}, (run.project / "04_asset_images" / "props_P1.png").string()},
        {{"characters", "lin"}, (run.project / "04_character_images" / "lin.png").string()},
    };
    EXPECT_EQ(table, expected);
    EXPECT_TRUE(reference_audit_stills(run.project.path(), Json::array(), audit_boards()).empty());
}

TEST(ReferenceAudit, ReportsAndMessages) {
    struct Case {
        const char* name;
        Json boards;
        std::optional<StillMap> stills;  // nullopt: the audit builds its own
        bool preflight;
        std::vector<std::string> issues, missing_stills;
        const char* stage;  // nullptr: no progress reported
        double progress;
    };
    const StillMap every = {{{"characters", "lin"}, "a.png"}, {{"characters", "zhou"}, "b.png"},
                            {{"props", "P1"}, "c.png"},       {{"props", "P2"}, "d.png"}};
    const std::vector<std::string> all_missing = {missing("林晚", "characters"), missing("周叙", "characters"),
                                                  missing("账本", "props"), missing("钥匙", "props")};
    const Case cases[] = {
        {"built table", audit_boards(), std::nullopt, false, {STRANGER},
         {missing("周叙", "characters"), missing("钥匙", "props")}, "引用校验", 89},
        {"built table before video", audit_boards(), std::nullopt, true, {STRANGER},
         {missing("周叙", "characters"), missing("钥匙", "props")}, "视频生成准备", 90},
        {"empty table given", audit_boards(), StillMap{}, false, {STRANGER}, all_missing, "引用校验", 89},
        {"stills only", audit_boards(false), StillMap{}, true, {}, all_missing, "视频生成准备", 90},
        {"every still", audit_boards(), every, false, {STRANGER}, {}, "引用校验", 89},
        {"clean", audit_boards(false), every, true, {}, {}, nullptr, 0},
        {"no storyboards", Json::array(), std::nullopt, false, {}, {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        AuditRun run;
        const Json report =
            _write_reference_audit(*run.p, c.boards, library(), c.stills ? &*c.stills : nullptr, c.preflight);
        const Json expected = {{"issues", c.issues},
                               {"count", c.issues.size()},
                               {"missing_stills", c.missing_stills},
                               {"missing_still_count", c.missing_stills.size()}};
        EXPECT_EQ(report.dump(), expected.dump()) << c.name;
        EXPECT_EQ(run.file().dump(), expected.dump()) << c.name;
        const auto job = run.job();
        if (c.stage == nullptr) {
            EXPECT_EQ(job.message, "之前") << c.name;
        } else {
            EXPECT_EQ(job.stage, c.stage) << c.name;
            EXPECT_DOUBLE_EQ(job.progress.get<double>(), c.progress) << c.name;
            EXPECT_EQ(job.message, "引用/配时 " + std::to_string(c.issues.size()) + " 处，缺参考图 " +
                                       std::to_string(c.missing_stills.size()) + " 处，详见 05_reference_audit.json")
                << c.name;
        }
    }
}

TEST(ReferenceAudit, StopKeepsTheEarlierReport) {
    AuditRun run;
    const fs::path file = run.project.write(REFERENCE_AUDIT_FILE, "earlier");
    run.project.write("STOP_REQUESTED", "");
    EXPECT_THROW(_write_reference_audit(*run.p, audit_boards(), library()), pipeline::PipelineCancelled);
    EXPECT_EQ(vantoro::testing::read_file(file), "earlier");
    // A clean report reports no progress, so a stop does not hold it back.
    _write_reference_audit(*run.p, Json::array(), library());
    EXPECT_EQ(run.file()["count"], 0);
}

TEST(ReferenceAudit, BuiltinSteps) {
    AuditRun run;
    const auto steps = pipeline::make_builtin_steps();
    EXPECT_EQ(steps->validate_storyboards(audit_boards(), library()), Json::array({STRANGER}));
    steps->write_reference_audit(*run.p, audit_boards(), library());
    EXPECT_EQ(run.file()["missing_still_count"], 2);
    EXPECT_EQ(run.job().stage, "引用校验");
}

}  // namespace
}  // namespace vantoro::storyboard
