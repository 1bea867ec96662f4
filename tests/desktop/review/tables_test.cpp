// Table tests of the result pages: file lists, the readable JSON form, pilot counts and
// texts, every confirmation and launch of the regeneration actions, and the signatures.
#include "app/json.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/review/review_files.h"
#include "tests/desktop/review/helpers.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::Launch;
using testing::LaunchLog;
using testing::ReviewProject;
using testing::write_raw;

std::vector<QString> labels_of(const std::vector<std::pair<QString, QString>>& files) {
    std::vector<QString> out;
    for (const auto& [label, path] : files) out.push_back(label);
    return out;
}

TEST(ReviewFiles, ListsOnlyExistingFilesInTheirOrder) {
    ReviewProject project(ReviewProject::quiet_spec(1));
    MainWindow& w = project.w();
    const fs::path& f = project.folder;
    // Empty lists while nothing of steps 4 and 6 exists; step 1 without the original.
    EXPECT_TRUE(w._review_files(4).empty());
    EXPECT_TRUE(w._review_files(6).empty());
    EXPECT_EQ(labels_of(w._review_files(1)), std::vector<QString>{QStringLiteral("导入文本")});

    write_raw(f / "original_source.txt", "原文");
    write_raw(f / "00_adapted_novel.txt", "改写");
    write_raw(f / "00_character_rename_map.json", "{}");
    EXPECT_EQ(labels_of(w._review_files(1)),
              (std::vector<QString>{"原始小说", "导入文本", "全人物改名表", "短剧化重写小说"}));

    write_raw(f / "03_scripts_index.json", "[]");
    for (const char* name : {"episode_002.json", "episode_001.json", "episode_012.json", "notes.json"})
        write_raw(f / "03_scripts" / name, "{}");
    for (const char* name : {"第001集.txt", "第12集.txt", "说明.txt"}) write_raw(f / "03_scripts_txt" / name, "剧本");
    const auto step4 = w._review_files(4);
    EXPECT_EQ(labels_of(step4), (std::vector<QString>{"逐集剧本索引", "第001集剧本（可读）", "第002集剧本（可读）",
                                                      "第012集剧本（可读）", "第12集剧本（可读）"}));
    // The readable copy replaces the JSON script of its episode.
    EXPECT_TRUE(step4[1].second.endsWith(QStringLiteral("第001集.txt")));
    EXPECT_TRUE(step4[2].second.endsWith(QStringLiteral("episode_002.json")));
    EXPECT_TRUE(fs::path(step4[0].second.toStdString()).is_absolute());

    for (int e = 10; e >= 1; --e) write_raw(f / "05_storyboards" / ("episode_" + std::string(e < 10 ? "00" : "0") + std::to_string(e) + ".json"), "{}");
    write_raw(f / "05_storyboards" / "draft.json", "{}");
    const auto step6 = labels_of(w._review_files(6));
    ASSERT_EQ(step6.size(), 10u);
    EXPECT_EQ(step6.front(), QStringLiteral("第001集分镜"));
    EXPECT_EQ(step6.back(), QStringLiteral("第010集分镜"));
    EXPECT_TRUE(w._review_files(2).empty());
}

TEST(Readable, LabelsIndentationAndTextForms) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"title":"A","clips":[{"clip_id":"E01_C01","duration_seconds":12}]})",
         "标题：A\n片段：\n  1. clip id：E01_C01\n    时长（秒）：12"},
        {R"({"a":0,"b":false,"c":null,"d":"","e":[],"f":{}})", "a：0\nb：否\nf：\n"},
        {R"([null,"",[]])", "1. None\n\n2. \n\n3. "},
        {R"({"negative_prompt":"x","summary":"一\n二","id":1.5,"n":12.0})", "排除画面：x\n剧情概要：一\n二\n编号：1.5\nn：12.0"},
        {R"("只是文字")", "只是文字"},
        {"3", "3"},
        {"true", "是"},
        {R"({"characters":[{"name":"林","aliases":["阿林","小林"]}]})",
         "人物角色：\n  1. 名称：林\n    别名：\n      1. 阿林\n\n      2. 小林"},
    };
    for (const auto& c : cases) EXPECT_EQ(readable(json::parse(c.json)), QString::fromUtf8(c.expected)) << c.json;
    EXPECT_EQ(REVIEW_LABELS().size(), 43u);
}

// The step-4 index holds every episode's script as the model wrote it: each member reads under
// its Chinese label, a flag as 是 or 否, and no member name of the record is left in English.
TEST(Readable, AnEpisodeScriptOfTheIndexReadsInChinese) {
    const Json index = json::parse(R"([{
        "episode": 1, "title": "雪夜", "estimated_seconds": 62,
        "payoff_beats": [{"scene_id": "S1", "setup": "她藏起信", "twist": "信是假的", "payoff": "当众揭穿"}],
        "scenes": [{"scene_id": "S1", "interior": true, "place": "林府正厅", "time": "夜", "characters": ["林晚"],
                    "action": "林晚推门而入", "dialogue": [{"speaker": "林晚", "line": "是你？", "delivery": "压低声音"}],
                    "sfx": "风声", "transition": "硬切", "props": ["信"]},
                   {"scene_id": "S2", "interior": false, "place": "院中", "action": "她转身离去"}],
        "summary": "林晚识破假信", "continuity_out": {"林晚": "握着信"}, "asset_refs": ["林晚", "林府正厅"],
        "final_resolution": {"scene_id": "S2", "outcome": "离府"}
    }])");
    const QString shown = readable(index);
    const struct {
        const char* member;
        const char* line;  // as the page shows it, trimmed
    } rows[] = {
        {"estimated_seconds", "预计时长（秒）：62"}, {"payoff_beats", "反转与爽点："},
        {"scene_id", "1. 场次：S1"},                {"setup", "铺垫：她藏起信"},
        {"twist", "反转：信是假的"},                {"payoff", "兑现：当众揭穿"},
        {"scenes", "分场："},                       {"interior", "内景：是"},
        {"interior false", "内景：否"},             {"place", "地点：林府正厅"},
        {"time", "时间：夜"},                       {"action", "动作：林晚推门而入"},
        {"delivery", "表演提示：压低声音"},         {"sfx", "音效：风声"},
        {"transition", "转场：硬切"},               {"continuity_out", "本集结尾状态："},
        {"asset_refs", "用到的资产："},             {"final_resolution", "结局落点："},
        {"outcome", "结局：离府"},
    };
    QStringList lines;
    for (const QString& line : shown.split(QLatin1Char('\n'))) lines << line.trimmed();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_TRUE(lines.contains(QString::fromUtf8(row.line))) << shown.toStdString();
    }
    // Every label of the record, and nothing in Latin letters but what the model wrote in them.
    for (const QString& line : lines)
        EXPECT_FALSE(line.section(QStringLiteral("："), 0, 0).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            << line.toStdString();
}

TEST(PilotTexts, CountsAndApprovalTexts) {
    ReviewProject project(ReviewProject::quiet_spec(1));
    MainWindow& w = project.w();
    const fs::path config = project.folder / "config.json";
    const struct {
        const char* value;  // nullptr: member absent
        int expected;
    } cases[] = {{nullptr, 2}, {"null", 2}, {"0", 2}, {"\"0\"", 1}, {"-3", 1}, {"\"4\"", 4}, {"5.9", 5}, {"30", 30}};
    for (const auto& c : cases) {
        Json data = Json::object();
        if (c.value) data["pilot_episodes"] = json::parse(c.value);
        storage::write_json(config, data);
        EXPECT_EQ(w._pilot_episode_count(), c.expected) << (c.value ? c.value : "absent");
    }
    write_raw(config, "{broken");
    EXPECT_EQ(w._pilot_episode_count(), 2);
    fs::remove(config);
    EXPECT_EQ(w._pilot_episode_count(), 2);

    EXPECT_EQ(w._disk_episode_count(), 0);
    for (const char* name : {"episode_001.json", "episode_002.json", "episode_003.json", "other.json"})
        write_raw(project.folder / "03_scripts" / name, "{}");
    for (const char* name : {"episode_001.json", "episode_002.json"}) write_raw(project.folder / "05_storyboards" / name, "{}");
    EXPECT_EQ(w._disk_episode_count(), 3);

    w.state["generation_mode"] = "sample";
    EXPECT_EQ(w._approval_button_text(), QStringLiteral("确认续跑"));
    EXPECT_EQ(w._approval_button_tooltip(), QStringLiteral("确认前2集，继续生成剩余全部剧集"));
    w.state["generation_mode"] = "full";
    EXPECT_EQ(w._approval_button_text(), QStringLiteral("生成全部"));
}

// The storyboard checks send the user to step 6 for 重生分镜: step 6 offers it as steps 2-4
// offer theirs (shown there only, and it asks, then launches the storyboards' run), and a run
// of the window holds it as it holds the others.
TEST(RegenerationActions, StepSixOffersRegeneratingItsStoryboards) {
    ReviewProject project(ReviewProject::quiet_spec(6));
    MainWindow& w = project.shown_on(6);
    w.state["source"] = "正文";
    const auto storyboard_button = [&]() -> QPushButton* {
        const auto found = w.step_action_buttons.find(QStringLiteral("storyboard"));
        return found == w.step_action_buttons.end() ? nullptr : found->second.data();
    };
    const struct {
        const char* name;
        std::function<void(QPushButton*)> check;
    } rows[] = {
        {"shown on step 6, the only 重生 there",
         [&](QPushButton* button) {
             w.viewing_step = 6;
             w._refresh_step_actions();
             EXPECT_FALSE(button->isHidden());
             EXPECT_EQ(button->text().trimmed(), QStringLiteral("重生分镜"));
             for (const auto& [key, other] : w.step_action_buttons)
                 if (other && other != button) EXPECT_TRUE(other->isHidden()) << key.toStdString();
             w.viewing_step = 7;
             w._refresh_step_actions();
             EXPECT_TRUE(button->isHidden());
         }},
        {"asks, then launches the storyboards' run",
         [&](QPushButton* button) {
             w.viewing_step = 6;
             w._refresh_step_actions();
             DialogScript script;
             LaunchLog log;
             button->click();
             ASSERT_EQ(script.shown.size(), 1u);
             EXPECT_EQ(script.shown[0].title, QStringLiteral("重生分镜"));
             ASSERT_EQ(log.calls.size(), 1u);
             EXPECT_EQ(log.calls[0], (Launch{"storyboard_only", true, true, {}}));
         }},
        {"held while a run of the window goes on",
         [&](QPushButton* button) {
             w._set_running_controls(50);
             EXPECT_FALSE(button->isEnabled());
             w._release_run_controls(std::nullopt, std::nullopt);
             EXPECT_TRUE(button->isEnabled());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QPushButton* button = storyboard_button();
        ASSERT_NE(button, nullptr);
        row.check(button);
    }
}

TEST(RegenerationActions, ConfirmationsAndLaunchArguments) {
    ReviewProject project(ReviewProject::quiet_spec(6));
    MainWindow& w = project.w();
    w.state["source"] = "正文";
    storage::write_json(project.folder / "config.json", Json{{"episode_count", 48}, {"pilot_episodes", 2}});
    for (int e = 1; e <= 5; ++e) write_raw(project.folder / "05_storyboards" / ("episode_00" + std::to_string(e) + ".json"), "{}");

    const QString rebuild_text =
        QStringLiteral("【重生样片】从第4步（逐集剧本）开始，按最新规则重做前 2 集：\n剧本与台词 → 资产库与参考图 → 导演分镜 → 样片视频。\n"
                       "保留：改写底稿、主线与大纲（第1-3步）不动；旧的第4-7步结果先归档备份，可对照恢复。\n"
                       "完成后仍停在前 2 集，等你确认后再续跑剩余集数。\n费用：会调用文本、图像与视频模型，费用较高。"
                       "\n注意：磁盘已有 5 集，本次先重做前 2 集，第3集至第5集在你确认续跑后重做。");
    const struct {
        std::function<void()> act;
        const char* title;
        QString message_start;
        const char* ok;
        Launch launch;
        bool sets_resume;
    } cases[] = {
        {[&] { w._regen_bible(); }, "重生剧情", regen_bible_message(false, run_services(w)), "确认重生", {"bible_only", true, true, {}}, true},
        {[&] { w._regen_outline(); }, "重生大纲", QStringLiteral("【重生大纲】复用主线与设定"), "确认重生",
         {"outline_only", true, true, {}}, true},
        {[&] { w._regen_scripts(); }, "重生剧本", QStringLiteral("【重生剧本】复用主线与大纲"), "确认重生",
         {"script_only", true, true, {}}, true},
        {[&] { w._regen_storyboard(); }, "重生分镜", QStringLiteral("【重生分镜】复用主线、大纲、剧本台词与资产"), "确认重生",
         {"storyboard_only", true, true, {}}, true},
        {[&] { w._regen_sample_rebuild(); }, "重生样片", rebuild_text, "重生样片", {"sample_rebuild", true, true, false}, true},
        {[&] { w._regen_sample(); }, "重生样片视频",
         QStringLiteral("沿用当前分镜、剧本与已有参考素材，只生成前 2 集样片视频。\n已有样片会随生成进度更新，完成后等待确认续跑。\n费用：会调用视频模型。"),
         "开始生成", {"sample_only", true, true, false}, true},
        {[&] { w._regen_sample(false, QStringLiteral("云端 · 自有服务 · wf-9")); }, "换模型重生视频",
         QStringLiteral("已保存的视频配置：云端 · 自有服务 · wf-9\n沿用当前分镜"), "开始生成", {"sample_only", true, true, false}, true},
    };
    for (const auto& c : cases) {
        // Declined: nothing launched, the resume flag untouched.
        {
            DialogScript script;
            script.answer = [](QDialog&) { return int(QDialog::Rejected); };
            LaunchLog log;
            w.force_resume_dir = false;
            c.act();
            ASSERT_EQ(script.shown.size(), 1u) << c.title;
            EXPECT_EQ(script.shown[0].title, QString::fromUtf8(c.title));
            EXPECT_TRUE(script.shown[0].message.startsWith(c.message_start)) << script.shown[0].message.toStdString();
            EXPECT_EQ(script.shown[0].ok, QString::fromUtf8(c.ok));
            EXPECT_TRUE(log.calls.empty());
            EXPECT_FALSE(w.force_resume_dir);
        }
        DialogScript script;
        LaunchLog log;
        c.act();
        ASSERT_EQ(log.calls.size(), 1u) << c.title;
        EXPECT_EQ(log.calls[0], c.launch) << c.title;
        EXPECT_EQ(w.force_resume_dir, c.sets_resume);
        // A running job of the window: the refusal alone.
        w.active_job_id = QStringLiteral("job-1");
        DialogScript refused;
        c.act();
        ASSERT_EQ(refused.shown.size(), 1u);
        EXPECT_EQ(refused.shown[0].title, QStringLiteral("任务进行中"));
        EXPECT_TRUE(refused.shown[0].message.startsWith(QStringLiteral("请先停止当前任务再")));
        EXPECT_EQ(log.calls.size(), 1u);
        w.active_job_id.clear();
    }

    // The story development text follows the strength tier.
    w.state["adaptation_strength"] = 100;
    {
        DialogScript script;
        LaunchLog log;
        w._regen_bible();
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("独立构思 → 完全重写 → 核对故事差异 → 整理主线")));
    }
    // The pilot from the current step: "full" without the resume flag up to step 4, the
    // pilot videos from step 5 on.
    w.viewing_step = 4;
    {
        DialogScript script;
        LaunchLog log;
        w.force_resume_dir = false;
        w._generate_or_regen_sample();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("生成样片"));
        EXPECT_TRUE(script.shown[0].message.startsWith(QStringLiteral("【生成样片】从第 4 步（逐集剧本）生成前 2 集完整样片。")));
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0], (Launch{"full", false, true, false}));
        EXPECT_FALSE(w.force_resume_dir);
    }
    w.viewing_step = 5;
    {
        DialogScript script;
        LaunchLog log;
        w._generate_or_regen_sample();
        EXPECT_EQ(script.shown[0].title, QStringLiteral("重生样片视频"));
        EXPECT_EQ(log.calls[0].mode, QStringLiteral("sample_only"));
    }
    // The comparison: no confirmation; refused while the project's job is followed.
    {
        DialogScript script;
        LaunchLog log;
        w._generate_story_comparison();
        EXPECT_TRUE(script.shown.empty());
        EXPECT_EQ(log.calls, (std::vector<Launch>{{"comparison_only", true, true, {}}}));
        w.state["status_state"] = "stopping";
        w._generate_story_comparison();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].message, QStringLiteral("请等当前任务结束后再补生成对比。"));
        EXPECT_EQ(log.calls.size(), 1u);
    }
}

// The rebuild's note on the episodes on disk past the pilot: those up to the episode count are
// made again once the pilot is approved; only those past it need a larger count.
TEST(RegenerationActions, TheRebuildScopeNoteIsTrueForTheEpisodeCount) {
    const struct Row {
        const char* config;
        int disk;
        QString note;
    } rows[] = {
        {R"({"pilot_episodes":2,"episode_count":20})", 20,
         QStringLiteral("\n注意：磁盘已有 20 集，本次先重做前 2 集，第3集至第20集在你确认续跑后重做。")},
        {R"({"pilot_episodes":3,"episode_count":48})", 4,
         QStringLiteral("\n注意：磁盘已有 4 集，本次先重做前 3 集，第4集在你确认续跑后重做。")},
        {R"({"pilot_episodes":2,"episode_count":4})", 5,
         QStringLiteral("\n注意：磁盘已有 5 集，但本次只会处理前 2 集，第3集、第4集在你确认续跑后重做；集数为 4，"
                        "第5集不会被重生。需要全部重生请先把集数设为 5 或更高。")},
        {R"({"pilot_episodes":2,"episode_count":3})", 6,
         QStringLiteral("\n注意：磁盘已有 6 集，但本次只会处理前 2 集，第3集在你确认续跑后重做；集数为 3，"
                        "第4集至第6集不会被重生。需要全部重生请先把集数设为 6 或更高。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config);
        ReviewProject project(ReviewProject::quiet_spec(1));
        MainWindow& w = project.w();
        w.state["source"] = "正文";
        write_raw(project.folder / "config.json", row.config);
        for (int e = 1; e <= row.disk; ++e)
            write_raw(project.folder / "03_scripts" / QStringLiteral("episode_%1.json").arg(e, 3, 10, QLatin1Char('0')).toStdString(), "{}");
        DialogScript script;
        script.answer = [](QDialog&) { return int(QDialog::Rejected); };
        w._regen_sample_rebuild();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_TRUE(script.shown[0].message.endsWith(row.note)) << script.shown[0].message.toStdString();
    }
}

TEST(RegenerationActions, RebuildScopeFollowsTheEpisodeCount) {
    ReviewProject project(ReviewProject::quiet_spec(1));
    MainWindow& w = project.w();
    w.state["source"] = "正文";
    for (int e = 1; e <= 2; ++e) write_raw(project.folder / "03_scripts" / ("episode_00" + std::to_string(e) + ".json"), "{}");
    const struct {
        const char* config;  // nullptr: no config.json
        const char* planned;
        bool note;  // two episodes on disk, more than planned
    } cases[] = {{R"({"pilot_episodes":2,"episode_count":1})", "前 1 集", true},
                 {R"({"pilot_episodes":2,"episode_count":0})", "前 1 集", true},
                 {R"({"pilot_episodes":2,"episode_count":null})", "前 2 集", false},
                 {nullptr, "前 2 集", false},
                 {R"({"pilot_episodes":3,"episode_count":"9"})", "前 3 集", false}};
    for (const auto& c : cases) {
        if (c.config) write_raw(project.folder / "config.json", c.config);
        else fs::remove(project.folder / "config.json");
        DialogScript script;
        script.answer = [](QDialog&) { return int(QDialog::Rejected); };
        w._regen_sample_rebuild();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_TRUE(script.shown[0].message.contains(QString::fromUtf8(c.planned))) << script.shown[0].message.toStdString();
        EXPECT_EQ(script.shown[0].message.contains(QStringLiteral("\n注意：磁盘已有 2 集")), c.note);
    }
    EXPECT_EQ(w._scope_note(2), QString());
    // The count saved last (9) already holds both episodes: the second follows the approval.
    EXPECT_EQ(w._scope_note(1), QStringLiteral("\n注意：磁盘已有 2 集，本次先重做前 1 集，第2集在你确认续跑后重做。"));
    // Without a novel the picker opens in place of the rebuild.
    w.state["source"] = "";
    LaunchLog log;
    DialogScript script;
    int pickers = 0;
    file_picker::ScopedDialogRunner picker([&](const file_picker::DialogRequest&) {
        ++pickers;
        return QStringList();
    });
    w._regen_sample_rebuild();
    EXPECT_EQ(pickers, 1);
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(log.calls.empty());
}

TEST(Signatures, EachStepNoticesWhatItShows) {
    ReviewProject project(ReviewProject::quiet_spec(7));
    MainWindow& w = project.w();
    const fs::path& f = project.folder;
    EXPECT_FALSE(w._review_signature(1));
    EXPECT_FALSE(w._review_signature(3));
    EXPECT_FALSE(w._review_signature(9));

    // Steps 4 and 6: names and sizes; a rewrite of the same size goes unnoticed.
    for (int step : {4, 6}) {
        const fs::path file = step == 4 ? f / "03_scripts_txt" / "第001集.txt" : f / "05_storyboards" / "episode_001.json";
        write_raw(file, "ab");
        const auto before = w._review_signature(step);
        ASSERT_TRUE(before);
        EXPECT_EQ((*before)[0], step);
        write_raw(file, "cd");
        EXPECT_EQ(w._review_signature(step), before);
        write_raw(file, "abc");
        EXPECT_NE(w._review_signature(step), before);
    }
    // Step 2: the two files by modification time; a missing one is left out.
    const auto two = w._review_signature(2);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[1].size(), 1u);
    write_raw(f / "01_story_comparison.json", "{}");
    EXPECT_EQ((*w._review_signature(2))[1].size(), 2u);

    // Step 7: the episode list (object or list), its numbers, and the failed clips.
    const struct {
        const char* file;
        std::optional<Json> finished;
    } cases[] = {
        {R"({"episodes":[{"episode":"3","status":"done"},{"episode":2.7},7]})", json::parse(R"([[3,"done"],[2,""]])")},
        {R"([{"episode":1,"status":"done"}])", json::parse(R"([[1,"done"]])")},
        {R"({"episodes":null})", Json::array()},
        {R"({"episodes":[{"episode":"x"}]})", std::nullopt},
        {"{broken", std::nullopt},
    };
    w.state["tasks"] = json::parse(R"([{"status":"failed","clip_id":"E01_C02","error":"坏"},{"status":"completed"},5])");
    for (const auto& c : cases) {
        write_raw(f / "07_final_episodes.json", c.file);
        const auto sig = w._review_signature(7);
        ASSERT_EQ(sig.has_value(), c.finished.has_value()) << c.file;
        if (!sig) continue;
        EXPECT_EQ((*sig)[1], *c.finished) << c.file;
        EXPECT_EQ((*sig)[2], json::parse(R"([["E01_C02","坏"]])"));
    }
    // And the films it shows, each by path, size and modification time: what the cover maker
    // adds beside them changes nothing, every change of a film does, and so does the folder
    // moved away.
    write_raw(f / "07_final_episodes.json", R"([{"episode":1,"status":"done"}])");
    const fs::path films = f / "07_final_episodes";
    const fs::path film = films / "episode_001.mp4";
    ASSERT_TRUE(fs::is_regular_file(film));
    const struct {
        const char* what;
        std::function<void()> change;
        bool noticed;
    } film_cases[] = {
        {"nothing", [] {}, false},
        {"the covers' folder and a cover", [&] { write_raw(films / "thumbnails" / "episode_001.jpg", "jpg"); }, false},
        {"a file that is no film", [&] { write_raw(films / "notes.txt", "x"); }, false},
        {"a film added", [&] { write_raw(films / "episode_003.mp4", "mp4"); }, true},
        {"a film of another size", [&] { write_raw(film, "mp4 again"); }, true},
        {"a film rewritten at its size",
         [&] { fs::last_write_time(film, fs::last_write_time(film) + std::chrono::seconds(2)); }, true},
        {"a film gone", [&] { fs::remove(films / "episode_003.mp4"); }, true},
        {"the folder moved away",
         [&] {
             fs::create_directories(f / "_sample_rebuild_backup_1");
             fs::rename(films, f / "_sample_rebuild_backup_1" / "07_final_episodes");
         },
         true},
    };
    for (const auto& c : film_cases) {
        const auto before = w._review_signature(7);
        ASSERT_TRUE(before) << c.what;
        c.change();
        const auto after = w._review_signature(7);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(*after != *before, c.noticed) << c.what;
    }
    EXPECT_EQ((*w._review_signature(7))[3], Json::array());
    // Step 5: one row per finished picture; never writes.
    write_raw(f / "04_character_images" / "lin.png", "png");
    storage::write_json(f / "04_character_images.json",
                        Json::array({{{"id", "lin"}, {"name", "林"}, {"status", "completed"},
                                      {"path", (f / "04_character_images" / "lin.png").string()}}}));
    const auto listing = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(f)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto files = listing();
    const auto five = w._review_signature(5);
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)[1].size(), 1u);
    EXPECT_EQ(listing(), files);
}

}  // namespace
}  // namespace vantoro::main_window
