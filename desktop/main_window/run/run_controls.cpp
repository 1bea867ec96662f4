// Starting a run and the window's run controls: the main action with its confirmations,
// the one launch path, the lock and the single idempotent release, the adoption of a
// project folder, and the resume of a run cut off by a closed program.
#include "desktop/main_window/run/run_controls.h"
#include "app/json.h"

#include "app/adaptation.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/step_progress.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"
#include "desktop/credential_store.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/settings/script_model.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/providers.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

PipelineStarter& starter_slot() {
    static PipelineStarter slot;
    return slot;
}

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Whether the project holds a portrait or a still: a look at the first entries of the two
// picture folders, so a folder of any size costs the same.
bool has_pictures(const fs::path& dir) {
    constexpr int LOOKED_AT = 64;
    for (const char* folder : {"04_character_images", "04_asset_images"}) {
        std::error_code ec;
        fs::directory_iterator it(dir / folder, ec), end;
        for (int n = 0; !ec && it != end && n < LOOKED_AT; it.increment(ec), ++n) {
            std::string suffix = it->path().extension().string();
            for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::error_code file_ec;
            if ((suffix == ".png" || suffix == ".jpg" || suffix == ".jpeg" || suffix == ".webp") &&
                it->is_regular_file(file_ec))
                return true;
        }
    }
    return false;
}

// The video gate's "费用：" line: the pictures are made, the run renders only.
QString gate_cost_line(const std::optional<RunServices>& services) {
    return cost_line(services, RunMakes{false, false, true}, false);
}

bool is_live(const QString& status) {
    return status == QLatin1String("queued") || status == QLatin1String("running") || status == QLatin1String("stopping");
}

// "A, else B": the saved member when present (whatever it holds), else the fallback.
Json saved_or(const Json& saved, const char* key, const Json& fallback) {
    auto it = saved.find(key);
    return it != saved.end() ? *it : fallback;
}

// A whole number for the launch: numbers cut toward zero, whole-number texts, booleans;
// anything else stops the launch naming the field.
int whole_number(const Json& value, const char* field) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 2e9) return static_cast<int>(std::trunc(d));
    } else if (value.is_number() || value.is_string()) {
        if (auto n = values::to_int(value); n && *n > -2000000000 && *n < 2000000000) return static_cast<int>(*n);
    }
    throw std::runtime_error(std::string("项目设置 ") + field + " 不是整数：" + json::dump_line(value));
}

bool truthy(const Json& value) { return !values::is_empty(value); }

std::string read_utf8_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取原文文件：" + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string content = std::move(buffer).str();
    if (!text::is_valid_utf8(content)) throw std::runtime_error("原文文件不是 UTF-8 文本：" + path.string());
    return content;
}

}  // namespace

void set_pipeline_starter(PipelineStarter starter) { starter_slot() = std::move(starter); }

models::JobStatus start_run(models::ProjectConfig config, const fs::path& resume_dir, const std::string& mode) {
    if (starter_slot()) return starter_slot()(std::move(config), resume_dir, mode);
    return pipeline::start_pipeline(std::move(config), resume_dir, mode);
}

void set_button_text(QPushButton* button, const QString& text) {
    if (button == nullptr) return;
    if (auto* client = qobject_cast<PushButton*>(button)) {
        client->setText(text);
    } else {
        button->setText(text);
    }
}

// ---- lock and release ---------------------------------------------------------------------

void MainWindow::_set_running_controls(double progress) {
    _running_percent = static_cast<int>(progress);
    double within = 0;
    try {
        within = pipeline::step_progress_for(state.value("stage", Json("")), Json(progress)).within;
    } catch (const std::exception&) {
        within = 0;
    }
    const int percent = shown_percent(within, state_text("status_state"));
    _refresh_step_actions();
    if (run_button) {
        run_button->setEnabled(false);
        run_button->setProperty("running", true);
        repolish(run_button);
    }
    if (run_progress) {
        run_progress->setValue(percent);
        run_progress->show();
    }
    if (title_bar && title_bar->config_button) title_bar->config_button->setEnabled(false);
    for (const auto& [key, b] : step_action_buttons) {
        if (b) b->setEnabled(false);
    }
    for (const auto& [mode, button] : generation_mode_buttons) {
        if (button) button->setEnabled(false);
    }
    if (auto* center = qobject_cast<QPushButton*>(center_run_button.data())) {
        center->setEnabled(false);
        center->setProperty("running", true);
        repolish(center);
    }
    // The stage and percent, as the job monitor shows them later.
    _set_primary_progress(state_text("stage"), Json(percent));
    if (replace_novel_button) replace_novel_button->setEnabled(false);
    if (novel_drop) novel_drop->setAcceptDrops(false);
    if (auto* bar = qobject_cast<QProgressBar*>(center_progress.data())) {
        bar->setValue(percent);
        bar->show();
    }
    if (stop_button) stop_button->setEnabled(true);
    _stop_deadline = 0;
    _set_project_switch_locked(true);
    sync_run_buttons(*this);
}

void MainWindow::_release_run_controls(const std::optional<QString>& text, const std::optional<QString>& tooltip) {
    active_job_id.clear();
    _comparison_job_id.reset();
    _job_finished = true;
    _stop_deadline = 0;
    _running_percent.reset();
    for (QWidget* widget : {static_cast<QWidget*>(run_button), center_run_button.data()}) {
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button == nullptr) continue;
        if (button->property("running").toBool()) {
            button->setProperty("running", false);
            repolish(button);
        }
        button->setEnabled(true);
        if (text) {
            set_button_text(button, *text);
            button->setToolTip(tooltip && !tooltip->isEmpty() ? *tooltip : _generation_tooltip());
        }
    }
    if (stop_button) stop_button->setEnabled(false);
    sync_run_buttons(*this);
    for (const auto& [key, b] : step_action_buttons) {
        if (b) b->setEnabled(true);
    }
    for (const auto& [mode, button] : generation_mode_buttons) {
        if (button) button->setEnabled(true);
    }
    if (title_bar && title_bar->config_button) title_bar->config_button->setEnabled(true);
    if (replace_novel_button) replace_novel_button->setEnabled(true);
    if (novel_drop) novel_drop->setAcceptDrops(true);
    for (QWidget* widget : {static_cast<QWidget*>(run_progress), center_progress.data()}) {
        if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
            bar->setRange(0, 100);
            bar->hide();
        }
    }
    _set_project_switch_locked(false);
}

void MainWindow::_set_project_switch_locked(bool locked) {
    _project_switch_locked = locked;
    if (new_project_button) new_project_button->setEnabled(!locked);
    if (open_project_button) open_project_button->setEnabled(!locked);
}

// ---- adoption -----------------------------------------------------------------------------

void MainWindow::_adopt_project_folder(const QString& folder) {
    if (folder.isEmpty() || folder == QString::fromStdString(state_folder())) return;
    if (!QFileInfo(folder).isDir()) return;
    const std::optional<int> viewed = viewing_step;
    state = _load_project_state(folder);
    clip_reads().forget();
    _write_back_deferred_reconcile();
    viewing_step = viewed;
    _bound_project = QFileInfo(folder).canonicalFilePath();
    _update_window_title();
    _sync_video_output_controls();
    _update_step_visual(viewed ? *viewed : state_step(), state_runtime_step());
    _refresh_step_actions();
    _refresh_cost_label();
    const QString status = state_text("status_state");
    _sync_live_center(status.isEmpty() ? QStringLiteral("idle") : status, state_step());
    if (viewed && review_center) _rebuild_review_center(*viewed);
}

// ---- launch -------------------------------------------------------------------------------

QString MainWindow::_resume_dir_for(const QString& folder, bool force_resume) {
    if (folder.isEmpty()) return {};
    std::error_code ec;
    const fs::path dir(folder.toStdString());
    if (!fs::is_directory(dir, ec)) return {};
    if (force_resume || fs::is_regular_file(dir / "source.txt", ec) || fs::is_regular_file(dir / "original_source.txt", ec)) {
        return folder;
    }
    return {};
}

void MainWindow::run_clicked(bool) {
    try {
        if (state_text("status_state") == QLatin1String("awaiting_approval")) {
            _approve_pilot();
            return;
        }
        if (state_text("source").isEmpty()) {
            _select_novel();
            return;
        }
        // The question and the count speak of the settings the run will start with.
        _take_saved_generation_settings();
        const int step = _current_action_step();
        const auto name_it = STEP_NAMES().find(step);
        const QString step_name = name_it != STEP_NAMES().end() ? name_it->second : QString();
        if (_generation_mode() == QLatin1String("sample")) {
            const int n = _pilot_episode_count();
            bool ok = false;
            const PaidRunCount paid = count_paid_run(*this, false);
            if (paid.window_gone) return;
            if (_at_video_gate()) {
                // At the gate the pictures are made: the run only renders, and says which pictures it has.
                const QString ready =
                    has_pictures(fs::path(state_folder()))
                        ? QStringLiteral("【生成样片视频】前 %1 集的剧本、角色图片与分镜已就绪。\n将使用你当前调整后的角色图片与角色语音生成视频；已完成的文本与图片不会重复生成。\n")
                        : QStringLiteral("【生成样片视频】前 %1 集的剧本与分镜已就绪，还没有角色或场景图片。\n将使用当前的角色语音生成视频，片段不带参考图；已完成的文本不会重复生成。\n");
                ok = confirm(this, QStringLiteral("生成样片视频"),
                             with_paid_count(ready.arg(n) + gate_cost_line(paid.services), paid), QStringLiteral("生成视频"));
            } else {
                ok = confirm(this, QStringLiteral("生成样片"),
                             with_paid_count(QStringLiteral("【生成样片】从第 %1 步（%2）生成前 %3 集。\n范围：第4、5、6、7步均只处理前 %3 集，完成后暂停等你确认。\n保留：已完成的结果直接复用，不重复生成。\n")
                                                     .arg(step)
                                                     .arg(step_name)
                                                     .arg(n) +
                                                 cost_line(paid.services, false, false),
                                             paid),
                             QStringLiteral("生成样片"));
            }
            if (ok) _launch_pipeline(QStringLiteral("full"), false, true, false);
            return;
        }
        const PaidRunCount paid = count_paid_run(*this, true);
        if (paid.window_gone) return;
        if (confirm(this, QStringLiteral("生成全部"),
                    with_paid_count(QStringLiteral("【生成全部】从第 %1 步（%2）直出剩余全部，跳过试产确认。\n范围：%3。\n保留：已完成的集数直接复用，不重复生成。\n")
                                            .arg(step)
                                            .arg(step_name)
                                            .arg(_remaining_episode_hint()) +
                                        cost_line(paid.services, false, true),
                                    paid),
                    QStringLiteral("生成全部"))) {
            _launch_pipeline(QStringLiteral("full"), false, false, true);
        }
    } catch (const std::exception& e) {
        std::cerr << "开始生成失败：" << e.what() << '\n';
    }
}

// The project configuration a run of the window starts with: the saved settings, the window's
// state and the models of desktop_config.json with their keys. Nothing when the script model is
// incomplete (its problems in `problems`); errors of reading or checking a file raise. Without
// `with_source` the novel is not read (the configuration serves a count, not a run).
std::optional<models::ProjectConfig> MainWindow::_run_config(std::optional<bool> pilot_approved,
                                                            std::vector<std::string>* problems, bool with_source) {
    std::error_code ec;
    const SettingsFile settings_file = read_settings(CONFIG());
    if (settings_file.damaged) {
        throw std::runtime_error("全局配置文件 " + CONFIG().string() + " 无法读取：" + settings_file.problem);
    }
    const Json settings = settings_file.data;
    const Json script = group_of(settings, "script");
    const std::string pid = credential_store::provider_id(member_text(script, "provider"));
    const providers::ProviderConfig provider = script_provider_config(settings);
    const auto found = setup_problems(provider, ModelTab::script);
    if (!found.empty()) {
        if (problems != nullptr) *problems = found;
        return std::nullopt;
    }

    const std::string folder = state_folder();
    const fs::path project(folder);
    fs::path source_file = project / "original_source.txt";
    if (folder.empty() || !fs::is_regular_file(source_file, ec)) source_file = fs::path(state_text("source").toStdString());
    const std::string source_text = with_source ? read_utf8_file(source_file) : std::string("。");
    Json saved = Json::object();
    if (!folder.empty() && fs::exists(project / "config.json", ec)) {
        try {
            saved = storage::read_json(project / "config.json", Json::object());
        } catch (const std::exception& e) {
            throw std::runtime_error("项目配置文件 " + (project / "config.json").string() + " 无法读取：" +
                                     storage::failure_message(e));
        }
        if (!saved.is_object()) throw std::runtime_error("项目配置文件 " + (project / "config.json").string() + " 不是 JSON 对象");
        // What this window shows and still waits to write (another program holds the file) is
        // what the run uses: every setting shown at the run's start is the run's.
        const Json waiting = pending_setting_members(project / "config.json");
        for (auto it = waiting.begin(); it != waiting.end(); ++it) saved[it.key()] = it.value();
    }
    const Json st = state.is_object() ? state : Json::object();
    auto state_or = [&](const char* key, const Json& fallback) {
        auto it = st.find(key);
        return it != st.end() ? *it : fallback;
    };
    Json values = Json::object();
    const QString title = state_text("title");
    values["title"] = title.isEmpty() ? "未命名短剧" : title.toStdString();
    std::string original_title;
    if (!saved.empty()) {
        original_title = values::text_or_empty(saved.value("original_title", Json()));
        if (original_title.empty()) {
            const std::string name = project.filename().string();
            const auto cut = name.rfind('_');
            original_title = cut == std::string::npos ? name : name.substr(0, cut);
        }
    }
    values["original_title"] = original_title;
    values["source_text"] = source_text;
    values["episode_count"] = whole_number(saved_or(saved, "episode_count", state_or("episode_count", Json(models::DEFAULT_EPISODE_COUNT))), "episode_count");
    values["episode_seconds_min"] = whole_number(saved_or(saved, "episode_seconds_min", state_or("episode_seconds_min", Json(models::DEFAULT_EPISODE_SECONDS_MIN))), "episode_seconds_min");
    values["episode_seconds_max"] = whole_number(saved_or(saved, "episode_seconds_max", state_or("episode_seconds_max", Json(models::DEFAULT_EPISODE_SECONDS_MAX))), "episode_seconds_max");
    values["episode_seconds"] = whole_number(saved_or(saved, "episode_seconds", state_or("episode_seconds", Json(models::DEFAULT_EPISODE_SECONDS))), "episode_seconds");
    values["clip_seconds"] = whole_number(saved_or(saved, "clip_seconds", Json(15)), "clip_seconds");
    values["adaptation_strength"] = adaptation::normalize_strength(
        st.contains("adaptation_strength") ? st["adaptation_strength"] : saved_or(saved, "adaptation_strength", Json()));
    values["generation_mode"] = _generation_mode().toStdString();
    const Json saved_style = saved.value("visual_style", Json());
    values["visual_style"] = visual_style::normalize(!values::is_empty(saved_style) ? saved_style : state_or("visual_style", Json()));
    values["pilot_episodes"] = whole_number(saved_or(saved, "pilot_episodes", Json(2)), "pilot_episodes");
    values["pilot_approved"] = pilot_approved ? *pilot_approved : truthy(saved.value("pilot_approved", Json(false)));
    values["video_resolution"] = models::normalize_video_resolution(saved_or(saved, "video_resolution", state_or("video_resolution", Json())));
    values["video_aspect_ratio"] = models::normalize_video_aspect_ratio(saved_or(saved, "video_aspect_ratio", state_or("video_aspect_ratio", Json())));
    values["video_concurrency"] = models::normalize_video_concurrency(saved_or(saved, "video_concurrency", state_or("video_concurrency", Json())));
    models::ProjectConfig config = models::ProjectConfig::from_json(values);
    config.api.provider = pid;
    config.api.base_url = member_text(script, "base_url");
    config.api.model = member_text(script, "model");
    config.api.api_key = provider.api_key;
    config.image = _image_config(settings, script);
    config.video = _video_config(settings, script);
    config.video.resolution = config.video_resolution;
    config.video.aspect_ratio = config.video_aspect_ratio;
    config.video.concurrency = config.video_concurrency;
    return config;
}

void MainWindow::_launch_pipeline(const QString& mode, bool force_resume, bool ignore_approval,
                                  std::optional<bool> pilot_approved) {
    try {
        if (!ignore_approval && state_text("status_state") == QLatin1String("awaiting_approval")) return;
        if (!active_job_id.isEmpty()) return;
        if (state_text("source").isEmpty()) {
            _select_novel();
            return;
        }
        // A setting saved by another window or program since this one read it is not undone.
        _take_saved_generation_settings();
        run_automatic_model_config();
        std::error_code ec;
        if (!fs::exists(CONFIG(), ec)) {
            notice(this, QStringLiteral("未找到剧本配置"), QStringLiteral("没有检测到可用的剧本模型。请在配置中选择自己的配置目录。"));
            open_config();
            return;
        }
        // Steps 6 to 16 end in one notice; a broken desktop_config.json is named there too.
        try {
            std::vector<std::string> problems;
            std::optional<models::ProjectConfig> assembled = _run_config(pilot_approved, &problems);
            if (!assembled) {
                notice(this, QStringLiteral("配置尚未完成"), QString::fromStdString(text::join(problems, "\n")));
                return;
            }
            models::ProjectConfig config = std::move(*assembled);
            const std::string folder = state_folder();
            const fs::path project(folder);

            const std::string video_mode_name = config.video.mode;
            if (mode == QLatin1String("sample_only") && (video_mode_name == "manifest" || video_mode_name == "motion_comic")) {
                throw std::runtime_error("请选择可生成动态样片的视频模型");
            }
            if (mode == QLatin1String("sample_only") ||
                (mode != QLatin1String("comparison_only") && (video_mode_name == "autodl_comfyui" || video_mode_name == "zealman"))) {
                providers::ProviderConfig video{config.video.provider, config.video.api_key, config.video.base_url,
                                                config.video.model, config.video.workflow_id, config.video.workflow_json, Json()};
                auto issues = setup_problems(video, ModelTab::video);
                const std::string model = text::trim(config.video.model);
                if (video_mode_name == "ark" && (model.empty() || text::starts_with(model, "请从方舟控制台"))) {
                    issues.push_back("请填写方舟控制台中可用的模型 ID");
                }
                if (!issues.empty()) throw std::runtime_error("视频配置尚未完成：" + text::join(issues, "；"));
            }

            const QString resume = _resume_dir_for(QString::fromStdString(folder), force_resume || force_resume_dir);
            if (mode == QLatin1String("comparison_only") && resume.isEmpty()) throw std::runtime_error("找不到要补生成对比的项目");
            static const QStringList partial{QStringLiteral("text_only"), QStringLiteral("storyboard_only"), QStringLiteral("sample_only"),
                                             QStringLiteral("script_only"), QStringLiteral("bible_only"), QStringLiteral("outline_only")};
            if (resume.isEmpty() && partial.contains(mode) && !folder.empty() && fs::exists(project, ec)) {
                throw std::runtime_error("找不到可重生的项目目录，请先完成一次生成");
            }
            const models::JobStatus job = start_run(std::move(config), fs::path(resume.toStdString()), mode.toStdString());
            // The job runs from here on: its id is recorded before anything else can fail.
            active_job_id = QString::fromStdString(job.id);
            if (mode == QLatin1String("comparison_only")) _comparison_job_id = active_job_id;
            try {
                _adopt_project_folder(!job.project_dir.empty() ? QString::fromStdString(job.project_dir) : resume);
            } catch (const std::exception& e) {
                std::cerr << "无法切换到任务的项目目录：" << e.what() << '\n';
            }
            if (mode == QLatin1String("comparison_only")) {
                if (run_button) run_button->setEnabled(false);
                if (stop_button) stop_button->setEnabled(true);
                _set_project_switch_locked(true);
                sync_run_buttons(*this);
                _rebuild_review_center(2);
                if (job_timer) job_timer->start();
                return;
            }
            viewing_step.reset();
            _resuming_job = !resume.isEmpty();
            force_resume_dir = false;
            _job_finished = false;
            const double progress = resume.isEmpty() ? 0.0 : values::to_float(state.value("progress", Json(0))).value_or(0);
            _set_running_controls(progress);
            if (run_status_label) {
                run_status_label->setText(QStringLiteral("启动中"));
                run_status_label->setObjectName(QStringLiteral("good"));
                repolish(run_status_label);
            }
            if (job_timer) job_timer->start();
            _poll_active_job();
        } catch (const std::exception& e) {
            notice(this, QStringLiteral("启动失败"), QString::fromStdString(storage::failure_message(e)));
        }
    } catch (const std::exception& e) {
        std::cerr << "启动失败：" << e.what() << '\n';
    }
}

// ---- resume -------------------------------------------------------------------------------

void MainWindow::_resume_if_interrupted() {
    // The question's own event loop (and the blur it draws first) may run a later check.
    if (_asking_resume) return;
    _asking_resume = true;
    const auto asked = qScopeGuard([this] { _asking_resume = false; });
    try {
        if (state_text("status_state") != QLatin1String("running") || state_text("source").isEmpty() ||
            !active_job_id.isEmpty()) {
            return;
        }
        const QString folder = QString::fromStdString(state_folder());
        if (!_bound_project.isEmpty() && !folder.isEmpty() && !same_path(_bound_project, folder)) return;
        // A run of this process or of another one still works in the folder: the status is
        // live, not interrupted, and the disk follower shows it.
        for (const auto& window : _windows()) {
            if (window && !window->active_job_id.isEmpty() && same_path(QString::fromStdString(window->state_folder()), folder)) {
                return;
            }
        }
        if (!folder.isEmpty() && pipeline::is_run_locked(fs::path(folder.toStdString()))) return;
        run_clicked();
        if (active_job_id.isEmpty() && is_live(state_text("status_state"))) {
            _converge_interrupted_status(QStringLiteral("上次任务已中断，未继续生成；检查点已保留，可重新生成"));
        }
    } catch (const std::exception& e) {
        std::cerr << "中断任务检查失败：" << e.what() << '\n';
    }
}

}  // namespace vantoro::main_window
