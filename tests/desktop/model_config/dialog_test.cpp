/*
 * Drives the settings dialog and the main window through their widgets and checks what reaches
 * desktop_config.json, the key files and a started run. Each test has its own clean program folder
 * and a runner that answers modal dialogs, so nothing waits for a person. The usual path is an
 * edit in a widget, a close through reject(), which saves, and then a look at the files, at a
 * second dialog or at the window's labels. Process-wide hooks, such as the pipeline starter and
 * the storage replace function, are put back by the test that sets them, since later tests use the
 * same ones.
 */
#include "desktop/main_window/settings/model_dialog.h"

#include "app/models.h"
#include "app/json.h"
#include "app/pipeline/job_registry.h"
#include "app/skill_library.h"
#include "app/storage.h"
#include "desktop/credential_store.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/providers.h"
#include "tests/desktop/frame/helpers.h"
#include "tests/desktop/model_config/helpers.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/folder_lock_holder.h"
#include "tests/support/stub_services.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include "vantoro_source_root.h"

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
namespace cs = credential_store;
using testing::CleanProgram;
using testing::read_file;
using testing::write_file;

// Gives UTF-8 text, so widget texts compare with plain literals and print readably when an
// expectation fails.
std::string s(const QString& q) { return q.toStdString(); }

// Every label text of a modal dialog, joined by "|" (title first).
std::string dialog_text(QDialog& dialog) {
    std::string out;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        if (!out.empty()) out += "|";
        out += s(label->text());
    }
    // Buttons follow after all labels, so a plain notice reads "title|message|确定", the form
    // several tests compare as a whole.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (!button->text().isEmpty()) out += "|" + s(button->text());
    return out;
}

// Drives every modal dialog: notices are recorded and confirmed, confirm
// dialogs answer `confirm_answer`, item pickers choose `pick` (or cancel when
// empty), and a settings dialog is handed to `on_settings`.
struct Modals {
    // Holds the text of dialogs that are neither settings dialogs nor item pickers, in the order
    // shown. Confirm questions are recorded here too, so a failed save that then asks a question
    // adds two entries.
    std::vector<std::string> notices;
    // The default declines each question. Tests that start a run set it to true, because a launch
    // may ask first.
    bool confirm_answer = false;
    std::optional<QString> pick;
    // Its return value becomes the code of the dialog. The callback has to close the dialog itself
    // and hand back dialog.result(); without a callback the code is 0, the value of
    // QDialog::Rejected.
    std::function<int(ModelDialog&)> on_settings;
    // The lambda captures this and reads the members above. Being declared last, the runner is
    // built after them and destroyed before them, and the struct must stay where it was built.
    ScopedDialogRunner runner{[this](QDialog& d) {
        // Tested before the general case, so the many labels of a settings dialog do not end up in
        // notices.
        if (auto* settings = qobject_cast<ModelDialog*>(&d)) return on_settings ? on_settings(*settings) : 0;
        if (auto* picker = qobject_cast<QInputDialog*>(&d)) {
            if (!pick) return int(QDialog::Rejected);
            picker->setTextValue(*pick);
            return int(QDialog::Accepted);
        }
        // Recorded before the answer is chosen, so a declined question leaves its text as well.
        notices.push_back(dialog_text(d));
        if (qobject_cast<NoticeDialog*>(&d)) return int(QDialog::Accepted);
        return confirm_answer ? int(QDialog::Accepted) : int(QDialog::Rejected);
    }};
};

// Members are built in order and destroyed in reverse: the clean program folder exists before the
// first dialog can open and outlasts the dialog runner.
struct DialogTest : ::testing::Test {
    CleanProgram program;
    Modals modals;
    fs::path config() const { return program.root.path() / "desktop_config.json"; }
    // Reads the disk again on each call, so two calls around a close give the state before and
    // after it.
    Json stored() const { return json::parse(read_file(config())); }
    // Asks whether the widget would be visible if its page were. Form rows can thus be checked
    // while the dialog is hidden or another tab is in front.
    static bool shown(QWidget* w, QWidget* page) { return w->isVisibleTo(page); }
    // A project 甲 in the projects folder, its novel imported and ready for a sample run.
    fs::path ready_project() {
        const fs::path folder = program.root.projects() / "甲_20260101_000000";
        fs::create_directories(folder / "originals");
        storage::write_text(folder / "source.txt", "===== 来源：a.txt =====\n\n正文");
        // The single length lies midway between the bounds: (60 + 90) / 2 = 75.
        storage::write_json(folder / "config.json",
                            Json{{"title", "甲"}, {"source_files", {"a.txt"}}, {"merge_order", {"a.txt"}},
                                 {"adaptation_strength", 50}, {"generation_mode", "sample"}, {"episode_count", 3},
                                 {"episode_seconds_min", 60}, {"episode_seconds_max", 90}, {"episode_seconds", 75}});
        storage::write_json(folder / "status.json", Json{{"state", "ready"}, {"stage", "小说导入"}, {"progress", 0}});
        return folder;
    }
};

// Lists the member names in the order the group holds them, so a comparison also fixes that order.
std::vector<std::string> keys_of(const SettingsGroup& group) {
    std::vector<std::string> out;
    for (const auto& [k, w] : group.fields) out.push_back(s(k));
    return out;
}

// With data set it reads the stored label instead of the visible text. The two can differ: the
// video entry shown as "云端 · 自选生成方案" stores "AutoDL · Zealman 面板工作流（推荐）".
std::vector<std::string> items_of(QComboBox* combo, bool data = false) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(s(data ? combo->itemData(i).toString() : combo->itemText(i)));
    return out;
}

// Selects by the stored label, since that is what the settings file holds. A label that is not in
// the list is recorded as a failure and leaves the choice as it was; the assertion ends this
// helper, not the calling test.
void select_data(QComboBox* combo, const std::string& data) {
    const int index = combo->findData(QString::fromStdString(data));
    ASSERT_GE(index, 0) << data;
    combo->setCurrentIndex(index);
}

TEST_F(DialogTest, TabsWidgetMapsAndSkills) {
    ModelDialog dialog;
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < tabs->count(); ++i) names.push_back(s(tabs->tabText(i)));
    EXPECT_EQ(names, (std::vector<std::string>{"剧本大模型", "人物图片模型", "视频生成模型", "已集成技能"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(dialog.windowTitle(), "配置");
    EXPECT_EQ(dialog.size(), QSize(820, 650));
    // The script and video tabs use the same nine members in the same order, while the picture tab
    // has a set of its own.
    const std::vector<std::string> nine = {"provider",      "base_url",     "model",       "api_key",       "workflow_id",
                                           "workflow_json", "aspect_ratio", "panel_extra", "credential_dir"};
    EXPECT_EQ(keys_of(dialog.script), nine);
    EXPECT_EQ(keys_of(dialog.video), nine);
    EXPECT_EQ(keys_of(dialog.image), (std::vector<std::string>{"provider", "base_url", "model", "api_key",
                                                                "workflow_json", "character_views_workflow"}));
    EXPECT_EQ(items_of(dialog.video.combo("provider")),
              (std::vector<std::string>{"字字动画 · MiniMax H3（在线）", "火山方舟 · Seedance 2.0",
                                        "火山方舟 · Seedance 2.0 Fast", "火山方舟 · Seedance 1.0 Pro Fast",
                                        "AutoDL · H3（U24）", "云端 · 自选生成方案", "云端 · 自有实例 ComfyUI",
                                        "云端 · 自建视频服务（旧配置）"}));
    // Entry 5 shows a friendlier name but must go on storing the label that existing settings
    // files use.
    EXPECT_EQ(items_of(dialog.video.combo("provider"), true)[5], "AutoDL · Zealman 面板工作流（推荐）");
    // The script form's first row is the folder row.
    QFormLayout* form = dialog.script_form().form;
    EXPECT_EQ(s(qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget())->text()), "本机配置");

    // Tab 3 is the skills tab, so the search for a table starts from that page.
    auto* table = tabs->widget(3)->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), static_cast<int>(skill_library::SKILLS.size()));
    EXPECT_FALSE(table->verticalHeader()->isVisibleTo(tabs->widget(3)));
    EXPECT_EQ(s(table->item(0, 1)->text()), skill_library::SKILLS[0].name);
    // The tooltip repeats the whole text of its cell.
    EXPECT_EQ(table->item(0, 2)->toolTip(), table->item(0, 2)->text());
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The second argument opens the dialog on the video tab instead of the first one.
    ModelDialog on_video(nullptr, true);
    EXPECT_EQ(on_video.findChild<QTabWidget*>()->currentWidget(), on_video.video.page);

    // Every drop-down of the dialog tells the wheel rule, as the main window's do.
    const QList<QComboBox*> combos = dialog.findChildren<QComboBox*>();
    // A lower bound, so that the loop cannot pass by finding no drop-down at all.
    EXPECT_GE(combos.size(), 5);
    for (QComboBox* combo : combos)
        EXPECT_TRUE(combo->toolTip().contains(QString::fromUtf8(WHEEL_HINT))) << s(combo->currentText());
}

// The 视频分辨率 tooltip says what the resolution does with the video service the settings hold.
TEST_F(DialogTest, TheResolutionTooltipSpeaksOfTheSelectedService) {
    MainWindow window(QString(), true);
    ASSERT_TRUE(window.video_resolution_combo);
    struct Row {
        // The label written as the video provider; empty stands for a settings file without a
        // chosen service.
        std::string provider;
        std::vector<QString> has;
        std::vector<QString> lacks;
    };
    // A note about one service must not show for another. The 720p to 768p conversion belongs to
    // the AutoDL row, so "768p" may not appear for Seedance, for the local voiced mode or with no
    // service.
    const std::vector<Row> rows = {
        {"", {QStringLiteral("未选择视频服务")}, {QStringLiteral("AutoDL"), QStringLiteral("768p")}},
        {"火山方舟 · Seedance 2.0", {QStringLiteral("火山方舟 · Seedance 2.0")}, {QStringLiteral("AutoDL"), QStringLiteral("768p")}},
        {"AutoDL · 纯 API 工作流（U24）", {QStringLiteral("AutoDL H3 实际输出：720p → 768p")}, {}},
        {"本地配音动态剧", {QStringLiteral("540×960")}, {QStringLiteral("AutoDL"), QStringLiteral("768p")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.provider);
        // The file is written directly and the window is then told to refresh, which tests the
        // tooltip without the dialog.
        storage::write_json(config(), Json{{"video", {{"provider", row.provider}}}});
        window._refresh_video_output_tooltips();
        const QString tip = window.video_resolution_combo->toolTip();
        EXPECT_TRUE(tip.contains(QString::fromUtf8(WHEEL_HINT))) << s(tip);
        for (const QString& part : row.has) EXPECT_TRUE(tip.contains(part)) << s(tip);
        for (const QString& part : row.lacks) EXPECT_FALSE(tip.contains(part)) << s(tip);
    }
}

TEST_F(DialogTest, VideoFormPerKind) {
    ModelDialog dialog;
    const ProviderForm& f = dialog.video_form();
    QWidget* page = dialog.video.page;
    // What the form must look like for one service. The flags stand for the rows and buttons in
    // the order of the checks below, and the remaining members are texts and counts read from the
    // widgets.
    struct Expect {
        std::string label;
        bool base, model, workflow, import, extra, fetch, discover, presets;
        // The address is masked for the panel and instance services and readable for the others.
        QLineEdit::EchoMode base_echo;
        std::string key_placeholder, aspect_label, aspect_current;
        std::size_t aspect_items;
        std::string workflow_text;
    };
    // The choices of the picture shape depend on the service: two plain ratios for most, seven
    // pairs of resolution and ratio for the API workflow, nine ratios for the panel. A wrong count
    // shows that the list of the service chosen before was left in place.
    const std::vector<Expect> kinds = {
        {"字字动画 · MiniMax H3（在线）", true, true, false, false, false, false, false, false, QLineEdit::Normal,
         "输入字字动画 API Token", "视频画幅", "9:16", 2, ""},
        {"火山方舟 · Seedance 2.0", true, true, false, false, false, false, false, false, QLineEdit::Normal,
         "输入视频服务的访问密钥", "视频画幅", "9:16", 2, ""},
        {"AutoDL · 纯 API 工作流（U24）", false, false, false, false, false, false, false, false, QLineEdit::Normal,
         "输入 AutoDL ComfyUI 分组 Token", "分辨率与画幅", "768p竖", 7, "minimax_h3_zm_u24"},
        {"AutoDL · Zealman 面板工作流（推荐）", true, false, true, false, true, true, true, true, QLineEdit::Password,
         "输入视频服务的访问密钥", "视频画幅", "9:16 (Portrait Widescreen)", 9, "API-U08"},
        {"AutoDL · 实例 ComfyUI 工作流", true, false, true, true, false, false, true, false, QLineEdit::Password,
         "输入视频服务的访问密钥", "视频画幅", "9:16", 2, ""},
    };
    for (const auto& k : kinds) {
        // Steps to the last entry first, so the selection below is a change even for the entry the
        // dialog opened on; setCurrentIndex with the current index emits no signal, and the form
        // would not be rebuilt.
        f.kind->setCurrentIndex(f.kind->count() - 1);
        f.key->setText("typed");
        select_data(f.kind, k.label);
        SCOPED_TRACE(k.label);
        EXPECT_EQ(shown(f.base, page), k.base);
        // The label has to vanish with its field, or an empty row with a caption would remain.
        EXPECT_EQ(shown(f.form->labelForField(f.base), page), k.base);
        EXPECT_EQ(shown(f.model, page), k.model);
        EXPECT_EQ(shown(f.workflow, page), k.workflow);
        EXPECT_EQ(shown(f.workflow_label, page), k.workflow);
        EXPECT_EQ(shown(f.import_row, page), k.import);
        EXPECT_EQ(shown(f.panel_extra, page), k.extra);
        EXPECT_EQ(shown(f.extra_label, page), k.extra);
        EXPECT_TRUE(shown(f.key, page));
        EXPECT_TRUE(shown(f.aspect, page));
        EXPECT_EQ(shown(f.fetch_workflows, page), k.fetch);
        EXPECT_EQ(shown(f.discover_btn, page), k.discover);
        EXPECT_EQ(shown(f.recommended, page), k.presets);
        EXPECT_EQ(f.base->echoMode(), k.base_echo);
        EXPECT_EQ(f.panel_extra->echoMode(), QLineEdit::Password);
        EXPECT_EQ(f.workflow->echoMode(), QLineEdit::Password);
        EXPECT_EQ(f.key->echoMode(), QLineEdit::Password);
        // The key typed before the switch is gone: a key meant for one service must not be saved
        // for the next.
        EXPECT_EQ(f.key->text(), "");
        EXPECT_EQ(s(f.key->placeholderText()), k.key_placeholder);
        EXPECT_EQ(s(f.workflow->placeholderText()), "请选择生成预设或输入自定义方案编号");
        EXPECT_EQ(s(f.aspect_label->text()), k.aspect_label);
        EXPECT_EQ(s(f.aspect->currentData().toString()), k.aspect_current);
        EXPECT_EQ(static_cast<std::size_t>(f.aspect->count()), k.aspect_items);
        // The panel service fills in a scheme number and the API workflow a fixed name, so both
        // can be used without typing one. The other services leave the field empty.
        EXPECT_EQ(s(f.workflow->text()), k.workflow_text);
        EXPECT_EQ(s(f.tips->text()), _video_provider_purpose(k.label));
    }
    select_data(f.kind, "AutoDL · 纯 API 工作流（U24）");
    EXPECT_EQ(items_of(f.aspect), (std::vector<std::string>{"沿用方案设置", "768p · 9:16 竖屏", "480p · 9:16 竖屏",
                                                            "768p · 16:9 横屏", "480p · 16:9 横屏", "768p · 1:1",
                                                            "480p · 1:1"}));
    select_data(f.kind, "AutoDL · Zealman 面板工作流（推荐）");
    EXPECT_EQ(items_of(f.recommended), (std::vector<std::string>{"沿用当前方案", "参考图与声音", "参考图与动作"}));
    // Entry 2, "参考图与动作", writes its number into the workflow field.
    f.recommended->setCurrentIndex(2);
    EXPECT_EQ(s(f.workflow->text()), "API-R30");
    f.recommended->setCurrentIndex(0);
    EXPECT_EQ(s(f.workflow->text()), "API-R30");  // "沿用当前方案" keeps the number

    // The import row follows its hidden path field.
    select_data(f.kind, "AutoDL · 实例 ComfyUI 工作流");
    {
        // Answers the file picker with a fixed path for the length of this block. The file need
        // not exist, because picking it here just fills the path field.
        file_picker::ScopedDialogRunner files([](const file_picker::DialogRequest&) {
            return QStringList{QStringLiteral("/tmp/flow.json")};
        });
        f.browse->click();
    }
    EXPECT_EQ(s(f.workflow_json->text()), "/tmp/flow.json");
    EXPECT_EQ(s(f.imported_label->text()), "已导入自定义方案");
    // The reset button is there while a path is set. Clicking it empties the path, which brings
    // back the built-in text and hides the button again.
    EXPECT_TRUE(shown(f.reset_workflow, page));
    f.reset_workflow->click();
    EXPECT_EQ(s(f.imported_label->text()), "使用内置方案");
    EXPECT_FALSE(shown(f.reset_workflow, page));
}

TEST_F(DialogTest, ImageFormPerProvider) {
    ModelDialog dialog;
    const ImageForm& f = dialog.image_form();
    QWidget* page = dialog.image.page;
    // With no key file in the clean program folder the field says that nothing is configured.
    EXPECT_EQ(s(f.key->placeholderText()), "未配置");
    // The flags tell whether the model row, the key row, the general workflow row and the
    // character views row are visible. An empty base means that the row names no address to
    // compare with.
    struct Expect { std::string id; bool model, key, general, views; std::string base, model_text, tip; };
    const std::vector<Expect> rows = {
        {"comfyui_local", false, false, true, false, "http://127.0.0.1:8188", "", "在本机生成角色、场景和道具图片。"},
        {"krea2_local", false, false, true, true, "http://127.0.0.1:8188", "",
         "生成角色底图、场景和道具，并用角色底图制作四视图。"},
        {"apiz", true, true, false, false, "", "apiz/gpt-image-2.5-flare",
         "通过所选服务生成角色定妆图。"},
    };
    // Set once before the loop and looked at after it, since switching between services must not
    // lose the chosen file.
    f.character_views_workflow->setText("/tmp/views.json");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // A typed address must give way to the one of the newly chosen service.
        f.base->setText("http://typed");
        select_data(f.provider, r.id);
        EXPECT_TRUE(shown(f.base, page));
        EXPECT_EQ(shown(f.model, page), r.model);
        EXPECT_EQ(shown(f.key, page), r.key);
        EXPECT_EQ(shown(f.workflow_row, page), r.general);
        EXPECT_EQ(shown(f.views_row, page), r.views);
        // The two local services share one known address. For apiz the check below still makes
        // sure that the typed one was replaced.
        if (!r.base.empty()) {
            EXPECT_EQ(s(f.base->text()), r.base);
        }
        EXPECT_NE(s(f.base->text()), "http://typed");
        EXPECT_EQ(s(f.model->text()), r.model_text);
        EXPECT_EQ(s(f.tip->text()), r.tip);
    }
    EXPECT_EQ(s(f.character_views_workflow->text()), "/tmp/views.json");  // survives provider changes
    // The path itself stays hidden even where its row with the buttons is shown.
    EXPECT_FALSE(f.workflow_json->isVisibleTo(page));
}

TEST_F(DialogTest, SaveThenReopenKeepsValuesAndHidesKeys) {
    {
        ModelDialog dialog;
        select_data(dialog.script_form().kind, "DeepSeek · 官方 API");
        // The blanks are deliberate: a model name is stored exactly as typed, whereas the key on
        // the next line is trimmed on its way to the key file.
        dialog.script.line("model")->setText("  deepseek-x  ");
        dialog.script.line("api_key")->setText("  sk-script-sentinel  ");
        select_data(dialog.video_form().kind, "AutoDL · Zealman 面板工作流（推荐）");
        dialog.video.line("base_url")->setText("https://panel.example:8443");
        dialog.video.line("api_key")->setText("tok-video");
        dialog.video.line("panel_extra")->setText("{\"a\": 1}");
        select_data(dialog.video_form().aspect, "16:9 (Widescreen)");
        select_data(dialog.image_form().provider, "apiz");
        dialog.image.line("api_key")->setText("img-key");
        Json emitted;
        // The signal has to carry what was written, so its argument is compared with the file
        // after the save.
        QObject::connect(&dialog, &ModelDialog::saved, [&emitted](const Json& settings) { emitted = settings; });
        ASSERT_TRUE(dialog.save());
        EXPECT_EQ(emitted, stored());
    }
    EXPECT_EQ(read_file(program.credentials() / ".deepseek_api_key"), "sk-script-sentinel\n");
    // The panel service keeps its key in the file that the AutoDL ids share.
    EXPECT_EQ(read_file(program.credentials() / ".autodl_api_key"), "tok-video\n");
    EXPECT_EQ(read_file(program.credentials() / ".apiz_api_key"), "img-key\n");
    const Json data = stored();
    std::vector<std::string> top;
    for (const auto& [k, v] : data.items()) top.push_back(k);
    // The groups must stand in this order in the file.
    EXPECT_EQ(top, (std::vector<std::string>{"script", "video", "image"}));
    EXPECT_EQ(data["script"]["model"], "  deepseek-x  ");
    EXPECT_EQ(data["video"]["provider"], "AutoDL · Zealman 面板工作流（推荐）");
    EXPECT_EQ(data["video"]["aspect_ratio"], "16:9 (Widescreen)");
    // There is one folder setting for both groups. The script tab's value is stored for video as
    // well.
    EXPECT_EQ(data["video"]["credential_dir"], data["script"]["credential_dir"]);
    EXPECT_EQ(vantoro::json::dump_line(data["image"]).find("api_key"), std::string::npos);
    EXPECT_EQ(read_file(config()).find("sk-script-sentinel"), std::string::npos);
    // Not even an empty api_key member may be left in the settings, so the search is for the name
    // and not just for the typed values.
    EXPECT_EQ(read_file(config()).find("api_key"), std::string::npos);

    // A second dialog knows nothing but the files, so what it shows has passed through them.
    ModelDialog again;
    EXPECT_EQ(s(again.script_form().kind->currentText()), "DeepSeek · 官方 API");
    EXPECT_EQ(s(again.script.line("model")->text()), "  deepseek-x  ");
    // A stored key is not put back into its field; the placeholder alone tells that there is one.
    EXPECT_EQ(again.script.line("api_key")->text(), "");
    EXPECT_EQ(s(again.script.line("api_key")->placeholderText()), "已配置密钥");
    EXPECT_EQ(s(again.video.line("base_url")->text()), "https://panel.example:8443");
    EXPECT_EQ(s(again.video_form().aspect->currentData().toString()), "16:9 (Widescreen)");
    EXPECT_EQ(s(again.video.line("panel_extra")->text()), "{\"a\": 1}");
    EXPECT_EQ(again.video.line("api_key")->text(), "");
    // The label says external although the file lies in the program's own credentials folder: that
    // folder is shown as credential_dir, and a folder given to the lookup is asked before the
    // local one.
    EXPECT_EQ(s(again.image.line("api_key")->placeholderText()), "外部配置 .apiz_api_key");
    // The values a second save would write still name the same service and workflow.
    const Json reopened = again.values(again.video);
    EXPECT_EQ(reopened["provider"], "AutoDL · Zealman 面板工作流（推荐）");
    EXPECT_EQ(reopened["workflow_id"], data["video"]["workflow_id"]);
}

TEST_F(DialogTest, OldKeysMoveToKeyFiles) {
    // Both old keys belong in the same key file, because the doubao script service and the
    // Seedance video service share one. The second key written is therefore the one that remains.
    write_file(config(), R"({"generation_mode": "full", "script": {"provider": "豆包 · 火山方舟", "api_key": " old-s "},)"
                         R"( "video": {"provider": "火山方舟 · Seedance 2.0", "api_key": "old-v"}, "image": {"api_key": "x"}})");
    ModelDialog dialog;
    EXPECT_EQ(read_file(program.credentials() / ".doubao_api_key"), "old-v\n");  // the video key came second
    const std::string text = read_file(config());
    EXPECT_EQ(text.find("old-s"), std::string::npos);
    EXPECT_EQ(text.find("old-v"), std::string::npos);
    // Members that the dialog has no field for must come through the move untouched.
    EXPECT_EQ(stored()["generation_mode"], "full");
    EXPECT_EQ(dialog.script.line("api_key")->text(), "");

    // A custom label's key goes to the custom key file; a blank old key writes nothing.
    write_file(config(), R"({"script": {"provider": "Other", "api_key": "c1"}, "video": {"api_key": "  "}})");
    ModelDialog other;
    // "Other" matches no known label and is treated as custom. The video key of two blanks creates
    // no file.
    EXPECT_EQ(read_file(program.credentials() / ".custom_llm_api_key"), "c1\n");
}

// The key file is written before the key is taken out of the settings. With the replacement
// failing, the key must still be in the settings file, or it would be lost altogether.
TEST_F(DialogTest, OldKeyStaysWhenItsKeyFileCannotBeWritten) {
    const std::string old = R"({"script": {"provider": "Kimi · Moonshot AI", "api_key": "keep-me"}})";
    write_file(config(), old);
    auto previous = storage::set_replace_function(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); });
    {
        // The move happens while the dialog is being built, so the block needs no action in it.
        ModelDialog dialog;
    }
    storage::set_replace_function(previous);
    // Compared byte for byte: a move that fails must not even reformat the file.
    EXPECT_EQ(read_file(config()), old);
    ASSERT_EQ(modals.notices.size(), 1u);
    EXPECT_NE(modals.notices[0].find("密钥迁移未完成"), std::string::npos);
    // The notice reports the failure without quoting the key.
    EXPECT_EQ(modals.notices[0].find("keep-me"), std::string::npos);
}

// An older file's picture key is moved to the picture service's key file, as the script and
// video keys are, whichever picture service the file names; it never stays in the file.
TEST_F(DialogTest, AnOlderFilesPictureKeyMovesToItsKeyFile) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"no picture service named", R"({"api_key": " img-old "})"},
        {"the apiz gateway", R"({"provider": "apiz", "model": "apiz/gpt-image-2.5-flare", "api_key": "img-old"})"},
        {"a local service since", R"({"provider": "comfyui_local", "api_key": "img-old"})"},
    };
    for (const auto& [name, image] : rows) {
        SCOPED_TRACE(name);
        // Clears the key left by the previous row, so the file found below was written in this
        // round.
        fs::remove_all(program.credentials());
        write_file(config(), R"({"generation_mode": "full", "image": )" + image + "}");
        // Kept for the end of the round, to tell whether the file named a picture service before
        // the dialog opened.
        const Json before = stored();
        {
            ModelDialog dialog;
            dialog.show();
            dialog.reject();
        }
        EXPECT_EQ(read_file(program.credentials() / ".apiz_api_key"), "img-old\n");
        EXPECT_EQ(read_file(config()).find("img-old"), std::string::npos);
        EXPECT_EQ(read_file(config()).find("api_key"), std::string::npos);
        EXPECT_EQ(stored()["generation_mode"], "full");
        // A service named in the file stays, even a local one that needs no key. Where none was
        // named, the close stores apiz, the service the dialog shows by default.
        EXPECT_EQ(member_text(group_of(stored(), "image"), "provider"), member_text(group_of(before, "image"), "provider").empty()
                                                                            ? "apiz"
                                                                            : member_text(group_of(before, "image"), "provider"));
    }
}

TEST_F(DialogTest, LoadAppliesOlderExtrasSharedFolderAndProfileProvider) {
    testing::TempDir folder;
    // The profile names a service and a model but no key, which is enough for the form to show
    // them.
    folder.write(".studio_llm.json", R"({"provider": "kimi", "models": {"kimi": "k-profile"}})");
    const std::string dir = folder.path().string();
    // A settings file and what a dialog built on it must show. The check runs against the dialog
    // itself, before anything is saved.
    struct Case { const char* name; std::string file; std::function<void(ModelDialog&)> check; };
    const std::vector<Case> cases = {
        {"resolution from older extras",
         R"({"video": {"provider": "AutoDL · 纯 API 工作流（U24）", "panel_extra": "{\"resolution\": \"480p竖\"}"}})",
         [](ModelDialog& d) { EXPECT_EQ(s(d.video_form().aspect->currentData().toString()), "480p竖"); }},
        {"stored aspect wins over extras",
         R"({"video": {"provider": "AutoDL · 纯 API 工作流（U24）", "aspect_ratio": "768p横",)"
         R"( "panel_extra": "{\"resolution\": \"480p竖\"}"}})",
         [](ModelDialog& d) { EXPECT_EQ(s(d.video_form().aspect->currentData().toString()), "768p横"); }},
        {"unknown video provider selects the first",
         R"({"video": {"provider": "Nope"}})",
         [](ModelDialog& d) { EXPECT_EQ(d.video_form().kind->currentIndex(), 0); }},
        {"profile provider and shared folder",
         R"({"script": {"credential_dir": ")" + dir + R"("}, "video": {"credential_dir": "/elsewhere"}})",
         [dir](ModelDialog& d) {
             // The settings name a folder but no script service, so the service and its model are
             // taken from the profile in that folder.
             EXPECT_EQ(s(d.script_form().kind->currentText()), "Kimi · Moonshot AI");
             EXPECT_EQ(s(d.script.line("model")->text()), "k-profile");
             // The script group's folder replaces the one stored for video, even if the latter is
             // set.
             EXPECT_EQ(s(d.video.line("credential_dir")->text()), dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the dialog is built, because the dialog reads the file in its
        // constructor.
        write_file(config(), c.file);
        ModelDialog dialog;
        c.check(dialog);
    }
}

// Another program (the system's flock program on the program folder, the lock every writer of
// desktop_config.json takes, around python3) sets `member` of `group` to `value` in the file.
void other_program_sets(const fs::path& root, const std::string& group, const std::string& member,
                        const std::string& value) {
    // Reads the whole file, sets one member and writes it back, creating the group if there is
    // none. The other members are kept, as with a program that respects them.
    const QString code = QStringLiteral(
        "import json,sys\n"
        "p=sys.argv[1]\n"
        "d=json.load(open(p,encoding='utf-8'))\n"
        "d.setdefault(sys.argv[2],{})[sys.argv[3]]=sys.argv[4]\n"
        "open(p,'w',encoding='utf-8').write(json.dumps(d,ensure_ascii=False,indent=2))\n");
    // flock runs the command with an exclusive lock on the folder and releases it when the command
    // ends. execute() waits for that, so the change is on disk when the helper returns.
    const int code_run = QProcess::execute(
        QStringLiteral("flock"),
        {QStringLiteral("-x"), QString::fromStdString(root.string()), QStringLiteral("python3"), QStringLiteral("-c"),
         code, QString::fromStdString((root / "desktop_config.json").string()), QString::fromStdString(group),
         QString::fromStdString(member), QString::fromStdString(value)});
    // A system without flock or python3 fails here too, since execute() then gives a negative
    // number or a code other than 0.
    ASSERT_EQ(code_run, 0);
}

// Two windows with 配置 open at once (or another program writing the file meanwhile): each
// dialog writes only what its user changed, so the change closed first stands beside the one
// closed last.
TEST_F(DialogTest, TwoDialogsOpenAtOnceKeepBothChanges) {
    testing::TempDir chosen;
    const std::string folder = chosen.path().string();
    using Change = std::function<void(ModelDialog&)>;
    const Change script_model = [](ModelDialog& d) { d.script.line("model")->setText("model-of-window"); };
    const Change video_model = [](ModelDialog& d) { d.video.line("model")->setText("video-of-window"); };
    const Change image_model = [](ModelDialog& d) { d.image.line("model")->setText("image-of-window"); };
    const Change credential_dir = [folder](ModelDialog& d) {
        d.script.line("credential_dir")->setText(QString::fromStdString(folder));
    };
    // Builds a check for one member. The names are captured as pointers, which works because the
    // callers pass literals; the expected value is a copy.
    const auto holds = [](const char* group, const char* member, std::string value) {
        return [group, member, value](const Json& data) {
            EXPECT_EQ(member_text(group_of(data, group), member), value) << group << "." << member;
        };
    };
    // A changed folder has to appear in both groups, as the two share the setting.
    const auto folder_held = [folder](const Json& data) {
        EXPECT_EQ(member_text(group_of(data, "script"), "credential_dir"), folder);
        EXPECT_EQ(member_text(group_of(data, "video"), "credential_dir"), folder);
    };
    struct Row {
        const char* name;
        Change first;    // closed first; none: another program changes the video model meanwhile
        Change second;   // closed last
        std::vector<std::function<void(const Json&)>> checks;
    };
    const std::vector<Row> rows = {
        {"script model, then video model", script_model, video_model,
         {holds("script", "model", "model-of-window"), holds("video", "model", "video-of-window")}},
        {"video model, then script model", video_model, script_model,
         {holds("video", "model", "video-of-window"), holds("script", "model", "model-of-window")}},
        {"image model, then credential folder", image_model, credential_dir,
         {holds("image", "model", "image-of-window"), folder_held}},
        {"credential folder, then script model", credential_dir, script_model,
         {folder_held, holds("script", "model", "model-of-window")}},
        {"script model, then image model", script_model, image_model,
         {holds("script", "model", "model-of-window"), holds("image", "model", "image-of-window")}},
        {"another program's video model, then script model", nullptr, script_model,
         {holds("video", "model", "video-of-other-program"), holds("script", "model", "model-of-window")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a file, so values typed in an earlier row cannot satisfy a check
        // of this one.
        fs::remove(config());
        {
            ModelDialog first_save;  // the file as an earlier close wrote it: every group whole
            ASSERT_TRUE(first_save.save());
        }
        {
            // Both dialogs read the file before either saves. The second one still holds the old
            // value of the member that the first changes, and writing its whole view back would
            // undo that change.
            ModelDialog one;
            ModelDialog two;
            if (row.first) {
                row.first(one);
                ASSERT_TRUE(one.save());
            } else {
                // A row without a first change lets another process write while both dialogs are
                // open.
                other_program_sets(program.root.path(), "video", "model", "video-of-other-program");
            }
            // The second edit is made after the first save, in a dialog that has not read the file
            // again.
            row.second(two);
            ASSERT_TRUE(two.save());
        }
        const Json data = stored();
        for (const auto& check : row.checks) check(data);
    }

    // Another window's start completes the file (the automatic configuration adds the video
    // group an Ark key allows) while 配置 is open: the dialog's change of the script model
    // keeps that group.
    testing::ScopedEnv ark("ARK_API_KEY", "ark-env");
    // The file has no video group yet, so the dialog opened next finds none to remember.
    write_file(config(), R"({"script": {"provider": "DeepSeek · 官方 API", "model": "m"}})");
    ModelDialog open;
    ensure_automatic_model_config();
    // Makes sure the group was added before the save, as otherwise the last part would prove
    // nothing.
    ASSERT_EQ(member_text(group_of(stored(), "video"), "provider"), "火山方舟 · Seedance 2.0");
    script_model(open);
    ASSERT_TRUE(open.save());
    // The dialog showed a video service of its own all along. As the user did not touch it, the
    // group added in the meantime wins.
    EXPECT_EQ(member_text(group_of(stored(), "video"), "provider"), "火山方舟 · Seedance 2.0");
    EXPECT_EQ(member_text(group_of(stored(), "script"), "model"), "model-of-window");
    EXPECT_EQ(member_text(group_of(stored(), "script"), "provider"), "DeepSeek · 官方 API");
}

// What 配置 shows is what a run reads: after a close the file holds every value of the tab as the
// dialog showed it (a default the file lacked included) and the file's other members stay; a
// member another program changed while the dialog was open keeps that program's value.
TEST_F(DialogTest, EveryValueShownIsStoredAtTheClose) {
    using Change = std::function<void(ModelDialog&)>;
    // One tab with an edit a user could make on it, and the key file and members that the edit
    // must end up in.
    struct Tab {
        const char* name;
        const char* group;
        Change change;
        fs::path key_file;
        std::string key;
        std::vector<std::pair<const char*, std::string>> changed;  // members the change sets
    };
    // The script row does not choose a service, so its expected provider is the one the dialog
    // shows by default. The video row's key goes to the doubao file, which Seedance shares.
    const std::vector<Tab> tabs = {
        {"script", "script",
         [](ModelDialog& d) {
             d.script.line("base_url")->setText("https://gateway.example/v1");
             d.script.line("model")->setText("gpt-typed");
             d.script.line("api_key")->setText("sk-typed");
         },
         ".openai_api_key", "sk-typed",
         {{"provider", "GPT · OpenAI Responses"}, {"base_url", "https://gateway.example/v1"}, {"model", "gpt-typed"}}},
        {"video", "video",
         [](ModelDialog& d) {
             select_data(d.video_form().kind, "火山方舟 · Seedance 2.0");
             d.video.line("api_key")->setText("ark-typed");
         },
         ".doubao_api_key", "ark-typed", {{"provider", "火山方舟 · Seedance 2.0"}}},
        {"image", "image",
         [](ModelDialog& d) {
             d.image.line("model")->setText("apiz/typed");
             d.image.line("api_key")->setText("img-typed");
         },
         ".apiz_api_key", "img-typed", {{"provider", "apiz"}, {"model", "apiz/typed"}}},
    };
    // The last two entries have the same content. The name of the fourth is what makes the loop
    // let another program write while the dialog is open.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"no file", ""}, {"an empty file", "{}"}, {"the window's start", R"({"adaptation_strength": 50})"},
        {"another program meanwhile", R"({"adaptation_strength": 50})"},
    };
    for (const Tab& tab : tabs) {
        // Three tabs, with and without an edit, over four files give 24 rounds. Each begins
        // without keys and without an earlier settings file.
        for (const bool change : {false, true}) {
            for (const auto& [file_name, content] : files) {
                SCOPED_TRACE(std::string(tab.name) + (change ? ", changed, " : ", at its defaults, ") + file_name);
                fs::remove_all(program.credentials());
                fs::remove(config());
                if (!content.empty()) write_file(config(), content);
                const bool meanwhile = std::string(file_name) == "another program meanwhile";
                ModelDialog dialog;
                // Runs after the dialog has read the file and before its close, on a member that
                // no edit here touches, so the two writers do not compete for one value.
                if (meanwhile) other_program_sets(program.root.path(), tab.group, "workflow_json", "/elsewhere/flow.json");
                if (change) tab.change(dialog);
                // Taken before the close, this is what the user saw. The stored file is compared
                // with it and not with a list of defaults.
                Json shown{{"script", dialog.values(dialog.script)},
                           {"image", dialog.values(dialog.image)},
                           {"video", dialog.values(dialog.video)}};
                // Keys belong to the key files, so they are left out of the comparison with the
                // settings.
                for (auto& [name, group] : shown.items()) group.erase("api_key");
                dialog.show();
                // Leaves the dialog the way a user does; closing saves and then reports Accepted.
                dialog.reject();
                EXPECT_EQ(dialog.result(), QDialog::Accepted);
                const Json data = stored();
                for (const auto& [name, group] : shown.items()) {
                    for (const auto& [member, value] : group.items()) {
                        // The one member where the file may differ from what was shown: the value
                        // written by the other program stays, since the user left it alone.
                        const bool other_kept = meanwhile && name == tab.group && member == "workflow_json";
                        // Values are compared as text, so the comparison does not depend on the
                        // JSON type of a member.
                        EXPECT_EQ(member_text(group_of(data, name.c_str()), member.c_str()),
                                  other_kept ? "/elsewhere/flow.json" : value_text(value))
                            << name << "." << member;
                    }
                }
                if (content.find("adaptation_strength") != std::string::npos) {
                    EXPECT_EQ(data.value("adaptation_strength", Json()), 50);
                }
                EXPECT_EQ(read_file(config()).find("api_key"), std::string::npos);
                if (change) {
                    for (const auto& [member, value] : tab.changed)
                        EXPECT_EQ(member_text(group_of(data, tab.group), member), value) << member;
                    // The line end is part of the key file's format, so it is added to the typed
                    // key.
                    EXPECT_EQ(read_file(program.credentials() / tab.key_file), tab.key + "\n");
                }
            }
        }
    }
}

// A video service the list does not offer but the run knows (the local voiced mode, written into
// desktop_config.json by hand) is shown as it stands and stays stored when the user saves a script
// key; a label the run does not know falls back to the list's first service, as before.
TEST_F(DialogTest, AStoredServiceTheListDoesNotOfferIsShownAndKept) {
    // The fallback is read from a new dialog instead of being spelled out, so the row still holds
    // if the list is reordered.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"本地配音动态剧", "本地配音动态剧"},
        {"某个已停用的服务", s(ModelDialog().video_form().kind->itemData(0).toString())},
    };
    for (const auto& [stored_label, kept] : rows) {
        SCOPED_TRACE(stored_label);
        fs::remove_all(program.credentials());
        write_file(config(), R"({"video": {"provider": ")" + stored_label + R"("}})");
        ModelDialog dialog;
        // Checks the choice before any edit, to tell a wrong display from a wrong save.
        EXPECT_EQ(s(dialog.video_form().kind->currentData().toString()), kept);
        // An edit on another tab makes the dialog save, and that must not change the video
        // service.
        dialog.script.line("api_key")->setText("sk-typed");
        dialog.show();
        dialog.reject();
        EXPECT_EQ(member_text(group_of(stored(), "video"), "provider"), kept);
        EXPECT_EQ(models::video_mode(member_text(group_of(stored(), "video"), "provider")),
                  models::video_mode(kept));
    }
}

// The first thing a new user does, through the window: the window's start writes the settings
// file, the user opens 配置, leaves 接入方式 at the service it shows, types an address, a model
// and a key and closes it; 生成样片 then starts a run with that service, address, model and key.
// A model without its key is named with the place where the key is typed.
TEST_F(DialogTest, WhatTheUserTypesIntoConfigurationIsWhatTheRunUses) {
    // What the replaced pipeline starter was called with: the run mode and the complete
    // configuration.
    struct StartCall {
        std::string mode;
        models::ProjectConfig config;
    };
    std::vector<StartCall> calls;
    // Takes the place of the real start. It records the call and registers a job for the resumed
    // folder, so the window gets a job status to go on with while no pipeline runs.
    set_pipeline_starter([&calls](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
        calls.push_back({mode, config});
        models::JobStatus job = pipeline::REGISTRY.create();
        pipeline::REGISTRY.update(job.id, {{"project_dir", resume.string()}});
        return pipeline::REGISTRY.get(job.id);
    });
    const fs::path folder = ready_project();
    // A launch may ask for confirmation, and a declined question would look like a run that did
    // not start.
    modals.confirm_answer = true;
    struct Row {
        const char* name;
        std::function<void(ModelDialog&)> typed;
        QString mode;
        bool starts;
        std::string base_url, model;  // what a run that starts uses
        std::string notice_part;      // what the notice of one that does not says
    };
    // The expected defaults come from the provider table, so a new default model or address does
    // not break the second row.
    const providers::ScriptEntry* shown = providers::script_entry("GPT · OpenAI Responses");
    ASSERT_NE(shown, nullptr);
    const std::vector<Row> rows = {
        {"an address, a model and a key typed for the script model shown",
         [](ModelDialog& d) {
             d.script.line("base_url")->setText("https://gateway.example/v1");
             d.script.line("model")->setText("gpt-typed");
             d.script.line("api_key")->setText("sk-typed");
         },
         QStringLiteral("full"), true, "https://gateway.example/v1", "gpt-typed", ""},
        {"only a key typed over the address and model shown",
         [](ModelDialog& d) { d.script.line("api_key")->setText("sk-typed"); }, QStringLiteral("full"), true,
         shown->base_url, shown->model, ""},
        {"no script key",
         [](ModelDialog& d) { d.script.line("model")->setText("gpt-typed"); }, QStringLiteral("full"), false, "", "",
         "剧本大模型（GPT · OpenAI Responses）缺少 API Key / Token：请在 配置 → 剧本大模型 → API Key / Token 中填写"},
        {"no video key",
         [](ModelDialog& d) {
             d.script.line("api_key")->setText("sk-typed");
             select_data(d.video_form().kind, "火山方舟 · Seedance 2.0");
         },
         QStringLiteral("sample_only"), false, "", "",
         "视频生成模型（火山方舟 · Seedance 2.0）缺少 API Key / Token：请在 配置 → 视频生成模型 → API Key / Token 中填写"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Settings and keys go before the window is built, because its start is the step that has
        // to write the file.
        fs::remove(config());
        fs::remove_all(program.credentials());
        calls.clear();
        modals.notices.clear();
        MainWindow window(testing::q(folder));
        ASSERT_TRUE(fs::exists(config()));  // the window's start made the file
        // Types into the dialog and closes it as a user would. The returned result tells the
        // window whether the settings were saved.
        modals.on_settings = [&row](ModelDialog& dialog) {
            row.typed(dialog);
            dialog.reject();
            return dialog.result();
        };
        window.open_config();
        // The full mode goes through the handler of the run button. The sample mode is passed
        // straight to the launch, which makes the same check for missing keys.
        if (row.mode == QLatin1String("full")) {
            window.run_clicked();
        } else {
            window._launch_pipeline(row.mode, false, true, false);
        }
        if (row.starts) {
            // Expected and not asserted, so that a failing row still reaches the release at the
            // end of the loop.
            EXPECT_EQ(calls.size(), 1u);
            if (!calls.empty()) {
                EXPECT_EQ(calls[0].config.api.provider, "chatgpt");
                EXPECT_EQ(calls[0].config.api.base_url, row.base_url);
                EXPECT_EQ(calls[0].config.api.model, row.model);
                // The key is in no settings file, so the launch has to read it from its key file
                // into the configuration.
                EXPECT_EQ(calls[0].config.api.api_key, "sk-typed");
            }
            for (const auto& n : modals.notices) EXPECT_EQ(n.find("配置尚未完成"), std::string::npos) << n;
        } else {
            EXPECT_TRUE(calls.empty());
            bool named = false;
            // Other notices may come before or after, so it is enough that one of them names the
            // service, the missing key and the place to type it.
            for (const auto& n : modals.notices) named = named || n.find(row.notice_part) != std::string::npos;
            EXPECT_TRUE(named) << ::testing::PrintToString(modals.notices);
        }
        // The registered job has no pipeline behind it that would end it, so the window's run
        // controls are released by hand.
        window._release_run_controls();
    }
    // The starter refers to the local vector and must be gone before the vector is.
    set_pipeline_starter(nullptr);
}

// Opening and closing 配置 without an edit over a file that holds what the dialog shows writes
// nothing (a file that lacked some of it holds all of it after the first close, and a second
// close leaves it byte for byte), and the local credentials folder that the dialog shows for an
// empty setting is told as the default one.
TEST_F(DialogTest, ADialogClosedUnchangedWritesNothing) {
    fs::create_directories(program.credentials());
    // An empty content and "stored" are markers, not file contents: for them the file is made by
    // the automatic configuration or by a first dialog.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"groups without a folder",
         R"({"script": {"provider": "DeepSeek · 官方 API", "model": "m"}, "video": {"provider": "火山方舟 · Seedance 2.0"},)"
         R"( "visual_style": "水墨"})"},
        {"an empty file", "{}"},
        {"what automatic configuration writes", ""},
        {"what a dialog stored", "stored"},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        if (content.empty()) {
            fs::remove(config());
            ensure_automatic_model_config();
        } else if (content == "stored") {
            fs::remove(config());
            ModelDialog first;
            ASSERT_TRUE(first.save());
        } else {
            write_file(config(), content);
        }
        // The state before the first close, used to show that completing the file changes nothing
        // it already held.
        const Json held = stored();
        // The first close may add values that the file lacked. The second finds a complete file
        // and has nothing to write.
        for (int close = 0; close < 2; ++close) {
            const std::string was = read_file(config());
            ModelDialog dialog;
            EXPECT_EQ(s(dialog.script.line("credential_dir")->text()), program.credentials().string());
            EXPECT_EQ(s(dialog.script_form().directory_status->text()), "使用默认目录");
            dialog.show();
            dialog.reject();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // A file written by a dialog is complete from the start, so there even the first close
            // must leave it alone.
            if (close == 1 || content == "stored") {
                EXPECT_EQ(read_file(config()), was) << "close " << close;
            }
        }
        // Members outside the groups, such as visual_style, must be the same afterwards. Groups
        // are passed over because the close may add members to them.
        for (const auto& [member, value] : held.items()) {
            if (!value.is_object()) {
                EXPECT_EQ(stored()[member], value) << member;
            }
        }
        // A service in the file is kept, and a file without one gets the service the dialog
        // showed.
        EXPECT_EQ(member_text(group_of(stored(), "script"), "provider"),
                  member_text(group_of(held, "script"), "provider").empty() ? "GPT · OpenAI Responses"
                                                                             : member_text(group_of(held, "script"), "provider"));
    }
    // A folder the user chooses is told as chosen, and stored.
    testing::TempDir chosen;
    ModelDialog dialog;
    dialog.script.line("credential_dir")->setText(QString::fromStdString(chosen.path().string()));
    // The status follows the text field at once, before anything is saved.
    EXPECT_EQ(s(dialog.script_form().directory_status->text()), "已选择本机目录");
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(member_text(group_of(stored(), "script"), "credential_dir"), chosen.path().string());
}

// A file that holds everything the dialog shows but its folder settings, empty or missing (the
// dialog shows the local credentials folder for them, "使用默认目录"): a close without an edit
// leaves it byte for byte, and a close after an edit writes the edit alone.
TEST_F(DialogTest, TheDefaultFolderShownForAnEmptySettingIsNotWritten) {
    fs::create_directories(program.credentials());
    {
        ModelDialog first;
        // Saving untouched defaults gives a file with everything the dialog shows. The rows below
        // take just the folder out of it.
        ASSERT_TRUE(first.save());
    }
    const Json complete = stored();
    struct Row {
        const char* name;
        // A null value removes the member and an empty string keeps it without a folder. The
        // dialog has to treat both alike.
        Json folder;  // what the file's script and video groups hold as their folder; null: none
        std::function<void(ModelDialog&)> edit;
    };
    const Row rows[] = {
        {"no folder setting, closed unchanged", Json(), {}},
        {"empty folder settings, closed unchanged", Json(""), {}},
        {"no folder setting, the script model edited", Json(),
         [](ModelDialog& d) { d.script.line("model")->setText("model-typed"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json held = complete;
        for (const char* group : {"script", "video"}) {
            if (row.folder.is_null()) held[group].erase("credential_dir");
            else held[group]["credential_dir"] = row.folder;
        }
        // Written in the program's own format and read back as bytes, so the later comparison also
        // notices a rewrite of equal content.
        storage::write_json(config(), held);
        const std::string was = read_file(config());
        {
            ModelDialog dialog;
            EXPECT_EQ(s(dialog.script.line("credential_dir")->text()), program.credentials().string());
            EXPECT_EQ(s(dialog.script_form().directory_status->text()), "使用默认目录");
            if (row.edit) row.edit(dialog);
            dialog.show();
            dialog.reject();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        if (!row.edit) {
            EXPECT_EQ(read_file(config()), was);
            continue;
        }
        // Comparing the whole document shows that the edit is the single difference: a folder
        // written along with it would make the two unequal.
        Json expected = held;
        expected["script"]["model"] = "model-typed";
        EXPECT_EQ(stored(), expected);
    }
}

// With the local voiced mode set, 配置 shows what that mode uses: no service address, model, key
// or picture shape of a video service (an older close may have left 字字动画's in the file); the
// file keeps what it holds.
TEST_F(DialogTest, TheLocalVoicedModeShowsOnlyWhatItUses) {
    // The second row is a file in which the address and model of another service were left beside
    // the mode.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"the mode alone", R"({"provider": "本地配音动态剧"})"},
        {"the mode over another service's address and model",
         R"({"provider": "本地配音动态剧", "base_url": "https://zzdh.example", "model": "zzdh-minimax-h3-限时优惠-480p"})"},
    };
    for (const auto& [name, video] : rows) {
        SCOPED_TRACE(name);
        write_file(config(), R"({"video": )" + video + "}");
        const Json before = group_of(stored(), "video");
        ModelDialog dialog;
        const ProviderForm& f = dialog.video_form();
        QWidget* page = dialog.video.page;
        dialog.show();
        EXPECT_EQ(s(f.kind->currentData().toString()), "本地配音动态剧");
        // Pairs each field with its caption, so a failure names the row as the user sees it.
        const std::vector<std::pair<const char*, QWidget*>> hidden = {
            {"服务地址", f.base},     {"模型 ID", f.model},          {"API Key / Token", f.key},  {"视频画幅", f.aspect},
            {"方案编号", f.workflow}, {"自定义方案", f.import_row}, {"自定义参数", f.panel_extra}};
        for (const auto& [what, field] : hidden) {
            EXPECT_FALSE(shown(field, page)) << what;
            // Not each field has a label of its own in the form: labelForField gives null for a
            // row without one, and then the field alone is checked.
            QWidget* label = f.form->labelForField(field);
            if (label != nullptr) {
                EXPECT_FALSE(shown(label, page)) << what;
            }
        }
        // The service choice has to stay visible, as the user could not leave this mode otherwise.
        EXPECT_TRUE(shown(f.kind, page));
        EXPECT_EQ(s(f.tips->text()), _video_provider_purpose("本地配音动态剧"));
        dialog.reject();
        // Values that are hidden are neither cleared nor filled in: an old address remains, and
        // one that was missing stays empty.
        for (const char* member : {"provider", "base_url", "model"})
            EXPECT_EQ(member_text(group_of(stored(), "video"), member), member_text(before, member)) << member;
    }
}

// A change of 配置 saved while another program holds the program folder waits to be written; a
// run started meanwhile uses what the dialog showed when it closed, and the right bar shows it
// then and once the write lands. What the change leaves alone stays as it was.
TEST_F(DialogTest, AChangeThatWaitsForAnotherProgramIsWhatTheRunUses) {
    std::vector<models::ProjectConfig> calls;
    // Records the configuration and registers a job in place of starting one. Nothing here depends
    // on the settings file having been written.
    set_pipeline_starter([&calls](models::ProjectConfig config, const fs::path& resume, const std::string&) {
        calls.push_back(config);
        models::JobStatus job = pipeline::REGISTRY.create();
        pipeline::REGISTRY.update(job.id, {{"project_dir", resume.string()}});
        return pipeline::REGISTRY.get(job.id);
    });
    const fs::path folder = ready_project();
    modals.confirm_answer = true;
    // Puts the built-in picture scheme from the source tree into the clean program folder for the
    // row that selects local pictures.
    write_file(program.root.path() / "app" / "flux_local_image.json",
               read_file(fs::path(VANTORO_SOURCE_ROOT) / "app" / "flux_local_image.json"));
    const std::string seedance = "火山方舟 · Seedance 2.0";
    const std::string zzdh = "字字动画 · MiniMax H3（在线）";
    struct Row {
        const char* name;
        std::function<void(ModelDialog&)> change;
        // Each row changes one of these and leaves the others at the values of the settings
        // written below, so a run that mixed old and new settings would show.
        std::string video_provider, video_model, image_provider;  // what the run uses
    };
    const Row rows[] = {
        {"another video service", [&](ModelDialog& d) { select_data(d.video_form().kind, zzdh); }, zzdh,
         providers::video_entry(zzdh)->model, "apiz"},
        {"another model of the video service", [](ModelDialog& d) { d.video.line("model")->setText("seedance-typed"); },
         seedance, "seedance-typed", "apiz"},
        {"local pictures", [](ModelDialog& d) { select_data(d.image_form().provider, "comfyui_local"); }, seedance,
         providers::video_entry(seedance)->model, "comfyui_local"},
    };
    // Three changes, each by way of the run button and of the model switch, give six rounds.
    for (const bool switch_model : {false, true})
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (switch_model ? ", 换模型重生视频" : ", 生成样片"));
        fs::remove_all(program.credentials());
        // Each service a row can end up with has its key, so no launch stops for a missing one.
        for (const char* pid : {"deepseek", "video_ark", "zzdh", "apiz"}) cs::save_local_key(pid, "key-of-" + std::string(pid));
        storage::write_json(config(),
                            Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"},
                                             {"model", "deepseek-chat"}}},
                                 {"video", {{"provider", seedance}, {"base_url", providers::video_entry(seedance)->base_url},
                                            {"model", providers::video_entry(seedance)->model}}},
                                 {"image", {{"provider", "apiz"}}}});
        calls.clear();
        // The window is built before the lock is taken, so what its start writes does not wait.
        MainWindow window(testing::q(folder));
        window.show();
        // Kept in an optional so that the lock can be given up in the middle of a round by
        // reset().
        std::optional<testing::FolderLockHolder> other(std::in_place, program.root.path(), std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        // The dialog closes as accepted although its write is still waiting for the folder.
        modals.on_settings = [&row](ModelDialog& dialog) {
            row.change(dialog);
            dialog.reject();
            return dialog.result();
        };
        const std::string way = _video_provider_label(row.video_provider);
        if (switch_model) {
            // The dialog's close saves; the question and the run follow at once.
            modals.notices.clear();
            // Opens the dialog, asks and starts the run in a single call, so there is no moment in
            // between to look at the labels.
            window._switch_model_regen_video(false);
            // The dialog's write and the launch's completion of the file wait.
            ASSERT_GE(setting_writes_waiting(config()), 1u) << ::testing::PrintToString(modals.notices);
        } else {
            window.open_config();
            // Exactly one write is waiting here, as no run has been started yet. The other way
            // allows more, because the launch adds its own.
            ASSERT_EQ(setting_writes_waiting(config()), 1u) << ::testing::PrintToString(modals.notices);
            // The right bar already shows the new service while the file still holds the old one.
            EXPECT_EQ(s(window.video_way_label->text()), way);
            EXPECT_EQ(s(window.script_model_label->text()), "deepseek-chat");
            window.run_clicked();
        }
        // One run has started while the lock was still held, so its values can only have come from
        // the waiting change.
        ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(modals.notices);
        EXPECT_EQ(calls[0].video.provider, row.video_provider);
        EXPECT_EQ(calls[0].video.mode, models::video_mode(row.video_provider));
        EXPECT_EQ(calls[0].video.model, row.video_model);
        EXPECT_EQ(calls[0].image.provider, row.image_provider);
        // The script model was left alone by each row and must be the stored one.
        EXPECT_EQ(calls[0].api.model, "deepseek-chat");
        window._release_run_controls();
        // Once the write lands, every window shows the settings again as the file holds them.
        other.reset();
        // The wait is bounded. After it the file itself has to hold the change, which the next
        // line reads from disk.
        ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
        EXPECT_EQ(member_text(group_of(stored(), "video"), "provider"), row.video_provider);
        window.video_way_label->setText(QStringLiteral("旧"));  // what the landing must show again
        // The refresh comes through the event loop, so the loop is run until the label is right or
        // ten seconds are over.
        EXPECT_TRUE(testing::run_until([&] { return s(window.video_way_label->text()) == way; }, 10000))
            << s(window.video_way_label->text());
        window.close();
    }
    set_pipeline_starter(nullptr);
}

TEST_F(DialogTest, LocalImageCheckKeepsTheDialogOpen) {
    for (const char* name : {"flux_local_image.json", "krea2_local_image.json", "krea2_character_views.json"})
        write_file(program.root.path() / "app" / name, read_file(fs::path(VANTORO_SOURCE_ROOT) / "app" / name));
    ModelDialog dialog;
    dialog.show();
    select_data(dialog.image_form().provider, "krea2_local");
    testing::TempDir dir;
    // A scheme with a single output node and no place for a reference picture, which the character
    // views need. It is valid JSON, so its content is what gets it refused.
    const auto no_reference = dir.write("views.json", R"({"1": {"class_type": "SaveImage", "inputs": {}}})");
    dialog.image.line("character_views_workflow")->setText(QString::fromStdString(no_reference.string()));
    // The close is refused: the dialog stays open with what was typed, one notice is shown and no
    // settings file is written.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(modals.notices.size(), 1u);
    EXPECT_EQ(modals.notices[0], "本地图片配置|无法加载所选方案，请检查文件或使用内置方案。|确定");
    EXPECT_FALSE(fs::exists(config()));

    // Points to another machine, with the built-in scheme back in place, so that the address is
    // the one thing left to object to.
    dialog.image.line("base_url")->setText("http://192.168.1.2:8188");
    dialog.image.line("character_views_workflow")->clear();
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    // A local address with blanks around it and a slash at the end is accepted and stored without
    // both.
    dialog.image.line("base_url")->setText(" http://127.0.0.1:8188/ ");
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored()["image"]["base_url"], "http://127.0.0.1:8188");
    EXPECT_EQ(stored()["image"]["provider"], "krea2_local");
}

TEST_F(DialogTest, FailedSaveOffersToCloseWithoutSaving) {
    ModelDialog dialog;
    dialog.show();
    dialog.script.line("api_key")->setText("sk-unsaved");
    // From here on no file can be put in place, neither the key file nor the settings.
    auto previous = storage::set_replace_function(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); });
    modals.confirm_answer = false;
    // The first answer is to keep the changes, so the dialog stays open after the failure notice
    // and the question.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(modals.notices.size(), 2u);
    // rfind with position 0 tests for a beginning: the title of the notice has to be the first
    // part of the text.
    EXPECT_EQ(modals.notices[0].rfind("保存失败|", 0), 0u);
    EXPECT_NE(modals.notices[1].find("放弃修改"), std::string::npos);
    for (const auto& n : modals.notices) EXPECT_EQ(n.find("sk-unsaved"), std::string::npos);
    // Accepting the same question on a second try closes the dialog without saving, and the result
    // tells callers that nothing was stored.
    modals.confirm_answer = true;
    dialog.reject();
    // Put back before the expectations, so that later tests can write again.
    storage::set_replace_function(previous);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(DialogTest, EveryWayOutSavesAndAccepts) {
    const std::vector<std::pair<const char*, std::function<void(ModelDialog&)>>> ways = {
        {"escape", [](ModelDialog& d) {
             // Sent straight to the dialog, which makes the test independent of keyboard focus.
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &esc);
         }},
        {"title bar close", [](ModelDialog& d) {
             auto* bar = d.findChild<DialogTitleBar*>();
             // The close button is the last one in the title bar.
             bar->findChildren<QPushButton*>().back()->click();
         }},
        {"window close", [](ModelDialog& d) { d.close(); }},
    };
    for (const auto& [name, way] : ways) {
        // Removed for each way, so the file found at the end was written by that way and not by
        // the one before.
        fs::remove(config());
        ModelDialog dialog;
        dialog.show();
        ASSERT_TRUE(testing::wait_until([&] { return dialog.isVisible(); }));
        way(dialog);
        EXPECT_FALSE(dialog.isVisible()) << name;
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << name;
        EXPECT_TRUE(fs::exists(config())) << name;
    }
}

TEST_F(DialogTest, DamagedSettingsOpenOnDefaultsAndMoveAsideOnSave) {
    // Cut off in the middle of an object, so it cannot be parsed.
    write_file(config(), "{\"script\": ");
    ModelDialog dialog;
    ASSERT_EQ(modals.notices.size(), 1u);
    EXPECT_EQ(s(dialog.script_form().kind->currentText()), "GPT · OpenAI Responses");
    // Opening reports the damage and shows defaults but leaves the file as it is; it is moved
    // aside at the save.
    EXPECT_EQ(read_file(config()), "{\"script\": ");  // untouched while open
    ASSERT_TRUE(dialog.save());
    bool moved = false;
    // The name carries a varying part after the prefix, so the folder is searched. The content
    // shows that the damaged text was kept as it stood.
    for (const auto& e : fs::directory_iterator(program.root.path()))
        if (e.path().filename().string().starts_with("desktop_config_damaged_"))
            moved = read_file(e.path()) == "{\"script\": ";
    EXPECT_TRUE(moved);
    EXPECT_TRUE(stored().contains("script"));

    // Valid JSON with unexpected types: a list where a group belongs must not stop the dialog from
    // opening, and a number is shown as text.
    write_file(config(), R"({"script": [], "video": {"provider": "火山方舟 · Seedance 2.0", "model": 5}})");
    ModelDialog odd;
    EXPECT_EQ(s(odd.video.line("model")->text()), "5");
}

TEST_F(DialogTest, PullAndDiscoverRunOffTheGuiThread) {
    testing::StubZealmanPanel panel;
    // Covers an entry without a name and two entries that share one.
    panel.set_workflows(json::parse(R"([{"name": "Flow A", "id": "A1"}, {"id": "B2"}, {"name": "Flow A", "id": "A9"}])"));
    ModelDialog dialog;
    const ProviderForm& f = dialog.video_form();
    select_data(f.kind, "AutoDL · Zealman 面板工作流（推荐）");
    f.base->setText(QString::fromStdString(panel.url()));
    // The picker returns a text, and two workflows are called this. The first one, A1, must be
    // taken and not A9.
    modals.pick = QStringLiteral("Flow A");
    f.fetch_workflows->click();
    // The button is disabled as soon as the request is out and enabled when its result has been
    // handled, so the tests use it to know when to go on.
    EXPECT_FALSE(f.fetch_workflows->isEnabled());
    ASSERT_TRUE(testing::wait_until([&] { return f.fetch_workflows->isEnabled(); }));
    EXPECT_EQ(s(f.workflow->text()), "A1");
    EXPECT_EQ(modals.notices.back(), "生成方案|已选用该方案。|确定");

    f.base->setText("not an address");
    f.fetch_workflows->click();
    ASSERT_TRUE(testing::wait_until([&] { return f.fetch_workflows->isEnabled(); }));
    EXPECT_EQ(modals.notices.back(), "拉取失败|无法加载生成方案，请检查服务连接。|确定");
    // A failed request leaves the workflow chosen before in place.
    EXPECT_EQ(s(f.workflow->text()), "A1");

    // Discovery: no token anywhere, then a typed token against the AutoDL stub.
    f.discover_btn->click();
    // Without a token no request is made, so the notice is there at once and nothing has to be
    // waited for.
    EXPECT_EQ(modals.notices.back(), "缺少 Token|请先输入服务的访问密钥。|确定");
    testing::StubAutoDL autodl;
    autodl.set_instances(json::parse(R"([{"uuid": "u1", "status": "running", "region_name": ""}])"));
    // The instance's snapshot names the host. The dialog makes an https address of it and offers
    // it together with the instance id, which is the text picked below.
    autodl.queue_snapshot(Json{{"service_6008_domain", "panel.host"}});
    select_data(f.kind, "AutoDL · 实例 ComfyUI 工作流");
    f.key->setText("  dev-token ");
    modals.pick = QStringLiteral("https://panel.host  ·  u1");
    f.discover_btn->click();
    ASSERT_TRUE(testing::wait_until([&] { return f.discover_btn->isEnabled(); }));
    EXPECT_EQ(s(f.base->text()), "https://panel.host");
    EXPECT_EQ(s(f.workflow->text()), "u1");
    EXPECT_EQ(modals.notices.back(), "连接设置|已选用该服务。|确定");
    // The token is sent trimmed and by itself, without a scheme word in front.
    EXPECT_EQ(autodl.requests(testing::StubAutoDL::LIST_PATH).at(0).header("Authorization"), "dev-token");
}

// The settings dialog's connection tests and the provider checks against
// services that answer 401 and 500 with the request's headers echoed: no
// notice and no file of the program folder shows the key.
TEST_F(DialogTest, ConnectionTestsAgainstHostileServicesNeverShowTheKey) {
    // A text that occurs nowhere else, so finding it anywhere means that the key got there.
    const std::string sentinel = "Qz7vDialogSentinel93xR";
    for (const int status : {401, 500}) {
        SCOPED_TRACE(status);
        // Answers each request with its own headers, so the key that was sent comes back in the
        // reply.
        const auto hostile = [status](const testing::RecordedRequest& r) { return testing::echo_request(r, status); };
        ModelDialog dialog;
        const ProviderForm& f = dialog.video_form();

        testing::StubAutoDL autodl;
        autodl.set_override(hostile);
        select_data(f.kind, "AutoDL · 实例 ComfyUI 工作流");
        f.key->setText(QString::fromStdString("  " + sentinel + " "));
        f.discover_btn->click();
        ASSERT_TRUE(testing::wait_until([&] { return f.discover_btn->isEnabled(); }));
        ASSERT_FALSE(autodl.requests().empty());
        // Proves that the key was really sent. If it had not been, its absence from the notices
        // would say nothing.
        EXPECT_EQ(autodl.requests().at(0).header("Authorization"), sentinel);

        testing::StubZealmanPanel panel;
        panel.set_override(hostile);
        select_data(f.kind, "AutoDL · Zealman 面板工作流（推荐）");
        f.base->setText(QString::fromStdString(panel.url()));
        f.fetch_workflows->click();
        ASSERT_TRUE(testing::wait_until([&] { return f.fetch_workflows->isEnabled(); }));

        // The provider checks, their failure shown as a notice.
        testing::StubServer service;
        service.set_override(hostile);
        // One configuration for each of three kinds of service, all pointing at the same stub.
        for (const providers::ProviderConfig& config : std::vector<providers::ProviderConfig>{
                 {"GPT · OpenAI Responses", sentinel, service.url("/v1"), "gpt", "", "", nullptr},
                 {"RunningHub · 视频工作流", sentinel, service.url(""), "", "wf-1", "", nullptr},
                 {"AutoDL · 纯 API 工作流", sentinel, service.url(""), "", "minimax_h3_zm_u24", "", nullptr},
             }) {
            try {
                // Each check has to throw. Returning normally is counted as a failure by the line
                // after it.
                providers::test_provider(config);
                ADD_FAILURE() << config.provider << " passed against a hostile service";
            } catch (const std::exception& e) {
                notice(nullptr, QStringLiteral("连接测试"), QString::fromStdString(e.what()));
            }
        }
        // A text that quotes a reply is scrubbed by the notice itself.
        notice(nullptr, QStringLiteral("服务回复"),
               QString::fromStdString("Authorization: Bearer " + sentinel + "\n" + sentinel));
    }
    // Each status gives six notices: one for discovery, one for the workflow list, three from the
    // provider checks and the quoted reply. Two statuses make 12.
    ASSERT_GE(modals.notices.size(), 12u);
    for (const std::string& text : modals.notices) EXPECT_EQ(text.find(sentinel), std::string::npos) << text;
    // Nothing outside the key store holds the key (no key was saved here).
    for (const auto& e : fs::recursive_directory_iterator(program.root.path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(read_file(e.path()).find(sentinel), std::string::npos) << e.path();
        }
    }
}

TEST_F(DialogTest, ResultAfterCloseIsDropped) {
    testing::StubZealmanPanel panel;
    // The reply is held back for 300 ms, so the dialog is closed and gone before it arrives.
    panel.queue("/api/workflow/list", testing::StubReply{200, "{\"workflows\": [{\"id\": \"X\"}]}", "application/json", {},
                                                         std::chrono::milliseconds(300)});
    // On the heap, because the test has to destroy it while the request is still under way.
    auto* dialog = new ModelDialog();
    select_data(dialog->video_form().kind, "AutoDL · Zealman 面板工作流（推荐）");
    dialog->video.line("base_url")->setText(QString::fromStdString(panel.url()));
    modals.pick = QStringLiteral("X");
    dialog->video_form().fetch_workflows->click();
    dialog->reject();
    delete dialog;
    // Runs the event loop for twice the delay of the reply, so a late result would have had the
    // time to show a notice.
    testing::run_for(600);
    EXPECT_TRUE(modals.notices.empty());
}

// ---- the window --------------------------------------------------------------------------------------

TEST_F(DialogTest, TitleBarConfigButtonOpensTheDialogOverABlur) {
    MainWindow window(QString(), true);
    bool blurred_while_open = false;
    modals.on_settings = [&](ModelDialog& dialog) {
        // Must be read while the dialog is open. A window that has _safe_render set is accepted
        // without the blur.
        blurred_while_open = window.is_blurred() || window._safe_render;
        select_data(dialog.script_form().kind, "Kimi · Moonshot AI");
        dialog.script.line("api_key")->setText("SENTINEL-KEY-1234");
        dialog.reject();
        return dialog.result();
    };
    window.title_bar->config_button->click();
    EXPECT_TRUE(blurred_while_open);
    EXPECT_FALSE(window.is_blurred());
    // Only the changed script group is written (the window made the file at its start); no
    // group holds the key.
    const Json data = stored();
    ASSERT_TRUE(data.contains("script"));
    EXPECT_EQ(data["script"]["provider"], "Kimi · Moonshot AI");
    for (const char* group : {"script", "video", "image"})
        EXPECT_FALSE(data.contains(group) && data[group].contains("api_key")) << group;
    // Searches the whole program folder for the key and expects a single file to hold it, which
    // also covers places that no other check names.
    std::vector<fs::path> holders;
    for (const auto& e : fs::recursive_directory_iterator(program.root.path()))
        if (e.is_regular_file() && read_file(e.path()).find("SENTINEL-KEY-1234") != std::string::npos)
            holders.push_back(e.path());
    EXPECT_EQ(holders, (std::vector<fs::path>{program.credentials() / ".kimi_api_key"}));

    // A dialog that fails to save and is then given up still leaves no blur.
    modals.on_settings = [&](ModelDialog&) -> int { throw std::runtime_error("boom"); };
    // open_config has to take the blur off even when the dialog ends in an exception; one that got
    // out of it would fail the test here.
    window.open_config();
    EXPECT_FALSE(window.is_blurred());
}

// Saved settings show at once: the right bar's script model and video way and the import
// page's model line follow what the dialog stored, without another import or a new window.
TEST_F(DialogTest, WhatTheWindowShowsFollowsTheSavedSettingsAtOnce) {
    MainWindow window(QString(), true);
    ASSERT_TRUE(window.script_model_label && window.video_way_label && window.import_model_label);
    // Joins the three labels into one text, so that each comparison covers them together and a
    // failure shows all of them.
    const auto shown = [&] {
        return s(window.script_model_label->text() + QStringLiteral(" | ") + window.video_way_label->text() +
                 QStringLiteral(" | ") + window.import_model_label->text());
    };
    // Takes away what the window's start stored, so the labels begin from having nothing
    // configured.
    storage::write_json(config(), Json::object());
    window._show_model_settings();
    EXPECT_EQ(shown(), "未配置 | 未配置 | 未配置剧本模型：点右上「配置」，在「剧本大模型」中填写服务地址与 API Key");
    modals.on_settings = [&](ModelDialog& dialog) {
        select_data(dialog.script_form().kind, "DeepSeek · 官方 API");
        dialog.script.line("api_key")->setText("sk-deepseek");
        select_data(dialog.video_form().kind, "火山方舟 · Seedance 2.0");
        dialog.video.line("api_key")->setText("ark-typed");  // the run can use it
        dialog.reject();  // closing saves
        return dialog.result();
    };
    // No refresh is called after this: the labels must have changed by the time it returns.
    window.open_config();
    const Json data = stored();
    const std::string model = member_text(group_of(data, "script"), "model");
    ASSERT_FALSE(model.empty());
    const std::string way = _video_provider_label(member_text(group_of(data, "video"), "provider"));
    ASSERT_FALSE(way.empty());
    // Compared with what was stored, so the expected texts do not repeat a default model name.
    EXPECT_EQ(shown(), model + " | " + way + " | 已自动使用：" + model);
    // The object name marks the label as configured.
    EXPECT_EQ(window.script_model_label->objectName(), QStringLiteral("good"));
    // Saves a picture of the window when the variable names a folder, and does nothing otherwise.
    if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR")) {
        window.resize(1536, 960);
        window.show();
        QApplication::processEvents();
        window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/settings-followed.png"));
    }
}

// The right bar's 剧本模型 and 视频方式 rows and the step-1 model line mark a service set only
// when the run can use it: on a fresh program folder a dialog closed at its defaults stores the
// services it shows, but without their keys the run cannot use them, so each row says 未配置 and
// its tooltip names what is missing and where it goes; with the key the service is shown, marked.
TEST_F(DialogTest, TheServicesAreMarkedSetOnlyWhenTheRunCanUseThem) {
    struct Row {
        const char* name;
        const char* script_key;  // typed on the script tab; empty: left empty
        const char* video_key;   // typed on the video tab; empty: left empty
    };
    const Row rows[] = {
        {"both tabs left at their defaults, no key", "", ""},
        {"the script key typed", "sk-script-0001", ""},
        {"both keys typed", "sk-script-0001", "tok-video-0001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Looks at the first character: an empty text begins with the terminating zero, which
        // counts as false.
        const bool script_set = *row.script_key, video_set = *row.video_key;
        // Clears what the previous row stored, keys included, before the window of this row is
        // built.
        storage::write_json(config(), Json::object());
        fs::remove_all(program.credentials());
        MainWindow window(QString(), true);
        modals.on_settings = [&](ModelDialog& dialog) {
            if (script_set) dialog.script.line("base_url")->setText("http://127.0.0.1:9/v1");
            if (script_set) dialog.script.line("api_key")->setText(row.script_key);
            if (video_set) dialog.video.line("api_key")->setText(row.video_key);
            dialog.reject();  // closing saves
            return dialog.result();
        };
        window.open_config();
        // Model and service are stored even without a key. The rows below must therefore tell
        // "stored" apart from "usable".
        const std::string model = member_text(group_of(stored(), "script"), "model");
        const std::string way = _video_provider_label(member_text(group_of(stored(), "video"), "provider"));
        ASSERT_FALSE(model.empty());
        ASSERT_FALSE(way.empty());
        // One entry for each row of the right bar, with the text it shows once its key is there
        // and the place its tooltip has to name if not.
        const struct {
            QLabel* label;
            std::string shown;
            bool set;
            const char* where;
        } marks[] = {{window.script_model_label, model, script_set, "配置 → 剧本大模型"},
                     {window.video_way_label, way, video_set, "配置 → 视频生成模型"}};
        for (const auto& mark : marks) {
            SCOPED_TRACE(mark.where);
            ASSERT_TRUE(mark.label);
            if (mark.set) {
                EXPECT_EQ(s(mark.label->text()), mark.shown);
                EXPECT_EQ(mark.label->objectName(), QStringLiteral("good"));
            } else {
                EXPECT_EQ(s(mark.label->text()), "未配置");
                // The name of a label that stands for a service not yet usable, in contrast to
                // "good".
                EXPECT_EQ(mark.label->objectName(), QStringLiteral("muted"));
                EXPECT_NE(s(mark.label->toolTip()).find(mark.where), std::string::npos) << s(mark.label->toolTip());
            }
        }
        // Without a video key the tooltip has to name the service. With one, the searched text is
        // empty and is found in any tooltip.
        EXPECT_NE(s(window.video_way_label->toolTip()).find(video_set ? "" : way), std::string::npos);
        if (window.import_model_label) {
            // True when the line begins with the prefix for a model in use, which has to agree
            // with whether a script key was typed.
            EXPECT_EQ(s(window.import_model_label->text()).rfind("已自动使用：", 0) == 0, script_set)
                << s(window.import_model_label->text());
        }
        // A new window on the same files shows the same.
        MainWindow again(QString(), true);
        // The new window has nothing but the files to go by, so equal texts show that the marks do
        // not depend on the session in which the keys were typed.
        EXPECT_EQ(again.script_model_label->text(), window.script_model_label->text());
        EXPECT_EQ(again.video_way_label->text(), window.video_way_label->text());
        EXPECT_EQ(again.video_way_label->objectName(), window.video_way_label->objectName());
    }
}

TEST_F(DialogTest, FreshProgramEndToEnd) {
    MainWindow window(QString(), true);
    modals.on_settings = [&](ModelDialog& dialog) {
        select_data(dialog.script_form().kind, "DeepSeek · 官方 API");
        dialog.script.line("api_key")->setText("sk-deepseek");
        dialog.reject();
        return dialog.result();
    };
    window.open_config();
    const Json data = stored();
    const Json script = group_of(data, "script");
    const fs::path folder = member_text(script, "credential_dir");
    // Puts the configuration together from the stored settings and the key file, with the key
    // looked up in the folder that the settings name.
    const providers::ProviderConfig saved{member_text(script, "provider"),
                                           cs::resolve_key(cs::provider_id(member_text(script, "provider")), folder).value_or(""),
                                           member_text(script, "base_url"), member_text(script, "model")};
    // An empty list means that the check found no problem with the service, address, model and
    // key.
    EXPECT_EQ(providers::validate_config(saved), std::vector<std::string>{});
    EXPECT_EQ(saved.api_key, "sk-deepseek");

    const std::string before = read_file(config());
    // The automatic configuration reports success over settings that are already there, and
    // neither it nor a second window changes a byte of them.
    EXPECT_TRUE(run_automatic_model_config());
    MainWindow second(QString(), true);
    EXPECT_EQ(read_file(config()), before);
}

TEST_F(DialogTest, AutomaticConfigurationFailureIsReportedNotThrown) {
    auto previous = storage::set_replace_function(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run_automatic_model_config());
    // Declared outside the check, so that the window lives on past the macro in which it is built.
    std::unique_ptr<MainWindow> window;
    EXPECT_NO_THROW(window = std::make_unique<MainWindow>(QString(), true));  // the window still opens
    // Capturing ends here, and the text covers both the direct call and the window's start.
    const std::string err = ::testing::internal::GetCapturedStderr();
    storage::set_replace_function(previous);
    EXPECT_NE(err.find("自动模型配置失败"), std::string::npos);
    // The failed write leaves no settings file behind, not even an incomplete one.
    EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
}  // namespace vantoro::main_window
