// The client's main window: one window serves one project folder. This file holds the
// frameless frame (rounded surface, outer margins, placement, blur), the title bar, the
// restart, and the declarations the pages of later modules fill: the window state, the
// run id, and the six signals through which the window's worker threads report.
#pragma once

#include "app/json_type.h"
#include "app/models.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/video_catalog.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QProgressBar;
class QSpinBox;
class QHBoxLayout;
class QLayout;
class QVBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QScreen;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QWidget;

namespace vantoro::pipeline {
class RunLock;
}

namespace vantoro::main_window {

class Donut;
class LiveViews;
class ClipListReads;
struct ClipEdit;
struct ClipEditOutcome;
struct ClipEditRelay;
class RoundedSurface;
class SurfaceShadow;
class BlurOverlay;
class StepNavRow;
class TitleBar;
struct TaskFacts;

// The look of one sidebar row: style sheets of the row and its number badge, and the icon
// drawn in the row with its colour.
struct StepStyle {
    QString row_style;
    QString num_style;
    QString shown_icon;
    QString icon_color;
    bool operator==(const StepStyle&) const = default;
};

// One sidebar row as the window keeps it: the row, its number badge, its icon label and
// the step's own icon name.
struct StepWidget {
    QPointer<StepNavRow> row;
    QPointer<QLabel> num;
    QPointer<QLabel> ico;
    QString icon_name;
};

struct WorkbenchShared;
struct RegenTask;
class ThumbLoader;

// One lazy thumbnail label waiting for its picture: the label's turn when it was queued
// (a later choice of picture turns it on), and the side of its square box (0: a step-5 card
// label, as high as its picture).
struct PendingThumb {
    QPointer<QLabel> label;
    QString path;
    QString caption;
    std::uint64_t turn = 0;
    int side = 0;
};

// The widgets of one character card of the step-5 page and its library entry.
struct CharacterCard {
    QPointer<QPushButton> button;
    QPointer<QLabel> photo;
    QPointer<QPushButton> upload;
    Json item;
    QPointer<QPushButton> voice_upload;
    QPointer<QPushButton> voice_play;
};

// The widgets of one location or prop card.
struct StillCard {
    QPointer<QPushButton> button;
    QPointer<QLabel> photo;
    QPointer<QPushButton> upload;
};

// The short status text of one clip record for the clip task tables.
QString clip_status_text(const Json& job);
// The Chinese word for a clip record's own "status" (an unknown one shown beside its word).
QString clip_local_status_text(const std::string& status);
// A service's own word for a clip's task, with the Chinese word before it where it is known.
QString clip_remote_status_text(const std::string& status);

// The settings of one hosted-workflow status query, built on demand and never stored. The
// token lives only here; the text form masks it.
struct AutoDLStatusConfig {
    std::string api_key;
    std::string base_url;
    std::string to_string() const;
};

struct AutoRefreshKeys;
struct ClipReportRelay;
struct NovelImportRelay;
struct NovelImportOutcome;

class MainWindow : public QMainWindow, public DialogHost {
    Q_OBJECT
public:
    // Colours of the sidebar's steps and the pause between automatic remote refreshes.
    static constexpr const char* STEP_COLOR_ACTIVE = "#c8ff24";
    static constexpr const char* STEP_COLOR_DONE = "#5fd38a";
    static constexpr const char* STEP_COLOR_IDLE = "#7f8983";
    static constexpr int AUTO_REMOTE_REFRESH_SECONDS = 15;

    // `project_dir` empty: the most recently modified project (or none); `fresh`: an
    // empty workspace. The constructor does not show the window.
    explicit MainWindow(const QString& project_dir = {}, bool fresh = false);
    ~MainWindow() override;

    // ---- window state ---------------------------------------------------------------
    // The window's view of its project; "folder" is the project folder ("" without one).
    Json state;
    // The project folder of `state` as text; "" when the window has no project (also when
    // the entry is missing, empty or not text-like).
    std::string state_folder() const;
    // A state key as text ("" when missing or empty); the state's step (1 when missing or
    // 0); its runtime step (none when missing or 0).
    QString state_text(const char* key) const;
    int state_step() const;
    std::optional<int> state_runtime_step() const;
    // The state's clip records (an empty array when missing or not an array); no copy.
    const Json& state_tasks() const;
    // The id of the run this window started and still follows; empty when none.
    QString active_job_id;
    TitleBar* title_bar = nullptr;
    // VD_SAFE_RENDER was "1" when the window was built.
    bool _safe_render = false;
    // The folder given to the constructor, absolute with links resolved; "" when none.
    QString _bound_project;

    // ---- frame ----------------------------------------------------------------------
    // The transparent margin around the surface (left, top, right, bottom).
    static std::array<int, 4> _outer_margins(bool safe_render);
    // The smallest window where the screen has room for it.
    static constexpr QSize WINDOW_MINIMUM{1200, 760};
    // The window's minimum on an available screen `area`: WINDOW_MINIMUM, less where the
    // screen is smaller (the pages then scroll up and down).
    static QSize _minimum_for(const QRect& area);
    // The geometry _center_on_screen gives a window of `size` on an available screen `area`
    // with a margin of `gap` where there is room for it: never below `minimum` as far as the
    // screen allows, never larger than `area` nor reaching past any of its edges.
    static QRect _placement_for(const QRect& area, QSize size, QSize minimum, int gap);
    // Fits the window (its size and minimum) to the screen it is on (the primary screen for a
    // new window) and centres it there.
    void _center_on_screen();
    // Fits the minimum, and a size larger than the screen, to `screen` (the window was moved
    // to another screen or the screen changed).
    void _fit_to_screen(QScreen* screen);
    // Lays a blur over the whole window (while a modal dialog is open); off again with
    // false. Does nothing when VD_SAFE_RENDER is "1" at the moment of the call.
    void set_blurred(bool enabled) override;
    bool is_blurred() const;
    // The blur over the window while it is blurred; null otherwise.
    BlurOverlay* blur_overlay() const;

    RoundedSurface* surface() const { return _surface; }
    // The drop shadow behind the surface; null in safe rendering.
    SurfaceShadow* surface_shadow() const { return _shadow; }
    // The body row under the title bar; the sidebar, page stack and right bar go here.
    QHBoxLayout* body_layout() const { return _body; }
    QStackedWidget* pages() const { return center_stack; }

    // ---- restart --------------------------------------------------------------------
    // The command line of a new instance of the program that opens `folder`.
    static QStringList _restart_argv(const QString& folder = {});
    // Closes the whole program and starts it again on the same project, after asking.
    // Refused while any main window of the process follows a live run.
    void _restart_app(bool checked = false);

    // ---- navigation and pages (behaviour added by the modules that own them) -----------
    void open_config();
    // The right bar's script model and video way rows and the import page's model line, as
    // desktop_config.json holds them now.
    void _show_model_settings();
    // The right bar's 视频方式 row from the settings file: the chosen service, marked, when the
    // run can use it (its key or address found, as the run's own check has it); else 未配置,
    // with a tooltip naming the chosen service and where its key is typed.
    void _show_video_way(const Json& settings);
    // The import page's model line for the script model `model` ("" when none is set).
    // The script model's line of the step-1 page, from desktop_config.json as read: named as set
    // only when the run can use it (its key found), as the right bar's row.
    static QString _import_model_text(const Json& settings);
    // The right bar's 剧本模型 row: marked set only when the run can use the model.
    void _show_script_model(const Json& settings);
    // The import page's note on the episode shape set: `count` episodes of `low`–`high` seconds.
    static QString _import_shape_text(int count, int low, int high);
    // Model configuration (model_config.cpp): completes desktop_config.json from the local
    // credentials folder (errors propagate: callers catch and report them), and builds the
    // engine's image and video configurations from the saved groups.
    static void _ensure_automatic_model_config();
    static models::ImageConfig _image_config(const Json& data, const Json& script_values);
    models::VideoConfig _video_config(const Json& data, const Json& script_values) const;

    // ---- run fields -------------------------------------------------------------------
    std::optional<int> pending_regenerate_step;
    // The step whose result page the centre shows; none while the live page is shown.
    std::optional<int> viewing_step;
    bool force_resume_dir = false;
    bool _job_finished = false;
    // Heartbeat of the waiting indicators, 0 to 3.
    int _activity_tick = 0;
    // The (stage, percent) pair last reported by the job and when it last changed
    // (monotonic seconds).
    std::pair<std::optional<QString>, std::optional<double>> _last_work;
    double _last_work_at = 0;
    std::optional<QString> _comparison_job_id;
    double _stop_deadline = 0;
    // When this window last stopped one clip of its run (monotonic seconds; 0: never).
    double _clip_stop_at = 0;
    // The status row and the wait chip say what a stop waits for.
    bool _telling_awaited_answers = false;
    // The window that replaced this one (it stays alive through this field).
    QPointer<MainWindow> _replacement;
    // Project switching is locked while a run holds the window.
    bool _project_switch_locked = false;
    // The percent the run controls were last locked with.
    std::optional<int> _running_percent;

    // ---- asset workbench fields -------------------------------------------------------
    // What the workbench's worker threads share with the window (queue, its lock, the
    // style copy, the report gate); they hold it through shared_ptr and may outlive the
    // window. Made on first use.
    std::shared_ptr<WorkbenchShared> _workbench;
    WorkbenchShared& workbench();
    // Record key -> regeneration tasks accepted whose result has not arrived (GUI thread).
    std::map<QString, int> _regen_queued_counts;
    // "batch:" + kind while a batch runs, a still's record key while the queue makes it.
    std::optional<QString> _asset_image_pending;
    // The character id the queue is making.
    std::optional<QString> _image_pending;
    std::map<QString, QPointer<QPushButton>> _asset_image_batch_buttons;
    // Lazy thumbnails not yet asked for (label, path, caption), in creation order; the
    // loader decodes them off the GUI thread, those in view first. Made on first use.
    std::optional<std::deque<PendingThumb>> _pending_thumbs;
    std::shared_ptr<ThumbLoader> _thumb_loader;
    ThumbLoader& thumb_loader();
    // Registries of the step-5 page built last.
    QPointer<QPushButton> _character_batch_button;
    std::map<QString, CharacterCard> _character_image_widgets;
    std::map<QString, QPointer<QPushButton>> _image_buttons;
    std::map<QString, StillCard> _asset_image_widgets;
    // Cards whose chosen picture is still to be written, by card key (card_write_waiting.h),
    // each with how many of its writes are queued or in hand; once one of them has had to wait
    // for another program (`_card_writes_stalled`), each such card says so until its own write
    // is done or given up. Queued writes of one project run one after another, so a write
    // behind a waiting one waits as well.
    // Keyed by project folder and card key: a card of another project with the same key says nothing.
    std::map<std::pair<std::string, QString>, int> _card_writes_waiting;
    bool _card_writes_stalled = false;
    void _note_card_writes(const std::string& project, const std::vector<QString>& cards, int change);
    void _note_card_writes_stalled();
    void _show_card_write_waiting(const QString& key);

    // ---- timers and centre ------------------------------------------------------------
    QTimer* remote_timer = nullptr;  // 1000 ms heartbeat of remote waits
    QTimer* job_timer = nullptr;     // 800 ms job poll
    QTimer* status_watch_timer = nullptr;  // 800 ms watch for runs while none is followed
    QStackedWidget* center_stack = nullptr;
    QPointer<QWidget> live_center;
    // Phase signature of the page in live_center (a JSON array).
    std::optional<Json> _live_center_signature;
    QPointer<QWidget> review_center;
    std::optional<int> _review_step;
    QPointer<QScrollArea> overview_center;
    QPointer<QWidget> _overview_close;  // the overview's round close button, which toasts keep clear of
    QPointer<Donut> overview_donut;
    std::map<QString, QPointer<QLabel>> overview_video_labels;
    std::vector<StepWidget> step_widgets;
    // Widgets of the live pages that the job monitor updates; absent while no page has them.
    QPointer<QLabel> center_eyebrow;
    QPointer<QLabel> center_title;
    QPointer<QLabel> center_description;
    QPointer<QFrame> wait_chip;
    QPointer<QLabel> wait_dot;
    QPointer<QLabel> wait_label;
    QPointer<QLabel> wait_seconds;
    // In the wait chip: gives up the answers a stop waits for (shown only while it waits).
    QPointer<QPushButton> stop_waiting_button;
    QPointer<QLabel> remote_wait_hint;
    QPointer<QWidget> center_run_button;
    QPointer<QWidget> center_percent;
    QPointer<QWidget> center_progress;
    std::optional<double> _remote_wait_started;
    // Right bar widgets (built by the run controls).
    QPointer<QLabel> run_status_label;
    QPointer<QLabel> real_clips_label;
    QPointer<QLabel> failed_tasks_label;
    // Under 失败任务: the errors the last run recorded and the clips made without their picture.
    QPointer<QLabel> run_notes_label;
    // The number of failed clips at the last change of that number.
    int _last_failed_count = 0;
    QPointer<QPushButton> run_button;
    QPointer<QPushButton> new_project_button;
    QPointer<QPushButton> open_project_button;
    // Further right bar widgets: context line, stop and regeneration buttons, the step
    // progress bar, the cost row and the settings controls of the "生成设置" card.
    QPointer<QLabel> action_context_label;
    QPointer<QPushButton> stop_button;
    QPointer<QPushButton> regen_bible_button;
    QPointer<QPushButton> regen_outline_button;
    QPointer<QPushButton> regen_script_button;
    std::map<QString, QPointer<QPushButton>> step_action_buttons;
    QPointer<QProgressBar> run_progress;
    QPointer<QLabel> cost_label;
    // What the model settings say, on the right bar and the import page: shown again from
    // desktop_config.json whenever the settings dialog closes (_show_model_settings).
    QPointer<QLabel> script_model_label;
    QPointer<QLabel> script_model_mark;
    QPointer<QLabel> video_way_label;
    QPointer<QLabel> video_way_mark;
    QPointer<QLabel> import_model_label;
    QPointer<QLabel> cost_state_icon;
    std::map<int, QPointer<QPushButton>> right_strength_buttons;
    std::map<QString, QPointer<QPushButton>> generation_mode_buttons;
    QPointer<QComboBox> visual_style_combo;
    QPointer<QComboBox> video_resolution_combo;
    QPointer<QComboBox> video_aspect_ratio_combo;
    QPointer<QComboBox> video_concurrency_combo;
    QPointer<QSpinBox> side_min_spin;
    QPointer<QSpinBox> side_max_spin;
    QPointer<QSpinBox> side_count_spin;
    QPointer<QLabel> side_count_caption;
    QPointer<QLabel> side_outline_tip;
    // Widgets of the novel import page; absent while that page does not exist.
    QPointer<QFrame> novel_drop;
    QPointer<QPushButton> replace_novel_button;
    std::map<int, QPointer<QPushButton>> import_strength_buttons;
    QPointer<QLabel> adaptation_desc_label;
    QPointer<QComboBox> import_duration_combo;
    QPointer<QSpinBox> import_min_spin;
    QPointer<QSpinBox> import_max_spin;
    QPointer<QSpinBox> import_count_spin;
    QPointer<QLabel> import_shape_note;
    // The import under way (its worker reads and writes off the GUI thread) and the page's line
    // and busy bar that show it; none while no import runs.
    std::shared_ptr<NovelImportRelay> _novel_import;
    QPointer<QLabel> import_busy_label;
    QPointer<QProgressBar> import_busy_bar;
    // The run just launched builds in an existing project folder.
    bool _resuming_job = false;
    // The spin box whose change _on_shape_spin handles (set by the connection).
    QPointer<QObject> _shape_sender;

    // ---- window state ---------------------------------------------------------------
    static Json _empty_state();
    // The project read here and now, on the GUI thread: it never waits for the clip list's
    // lock; a list another program holds is reconciled without writing it back, and
    // _write_back_deferred_reconcile has a worker write it back once the state is in place.
    Json _load_project_state(const QString& preferred = {});
    bool _clip_list_write_back_due = false;
    void _write_back_deferred_reconcile();
    // What one read of a project folder gives: the window state, the clip list's stamp at
    // that read (with its folder) and the files that are there but could not be parsed.
    struct LoadedProject {
        Json state;
        std::optional<std::pair<std::string, std::array<std::int64_t, 3>>> wait_stamp;
        std::vector<std::string> damaged;
        // The facts of the state's clip records, gathered by the read (none when it gave no state).
        std::shared_ptr<TaskFacts> task_facts;
        // The clip list was not read: it still had the stamp `keep_tasks_at` named, so the
        // state's "tasks" is empty here and the caller keeps the records it holds.
        bool tasks_kept = false;
        // The clip list was reconciled without being written back: its lock was taken and the
        // read did not wait (a read in a NoWaitScope).
        bool clip_list_write_back_deferred = false;
    };
    // _load_project_state without a window: `previous_state` gives the earlier values that
    // stand in for settings the project lacks. Any thread; writes nothing but what the
    // reconciliation of the clip list writes.
    // `keep_tasks_at`: the folder and clip list stamp of records the caller already holds;
    // when the folder's clip list still has that stamp (and is not younger than 2 s), it is
    // not read again (tasks_kept).
    static LoadedProject read_project_state(
        const QString& preferred, const Json& previous_state, bool note_damaged_files = false,
        const std::optional<std::pair<std::string, std::array<std::int64_t, 3>>>& keep_tasks_at = std::nullopt);
    // The folder _load_project_state reads for `preferred` ("" when it gives the empty state).
    static std::string _project_folder_for(const QString& preferred);
    // Whether a window opened on a project reads it on a worker thread after its frame is
    // shown (the program's way) or while it is built (tests that look at a window at once).
    static void set_background_project_reads(bool enabled);
    static bool background_project_reads();
    // True from construction until the project read in the background has been put into
    // the window's pages.
    bool project_loading() const { return _project_loading; }
    // Runs `action` once the window holds its project's state and its pages stand: at once when
    // they already do, else on the turn the right bar is built after the read (after the notice
    // naming damaged files). A window closed before that never runs it.
    void when_project_read(std::function<void()> action);
    void _update_window_title();

    // ---- steps and sidebar ------------------------------------------------------------
    bool _step_available(int step);
    QFrame* _sidebar();

    // ---- centre pages -----------------------------------------------------------------
    // The phase signature of the live page for a job state and step (with the number of
    // clips still running remotely where the page shows them).
    Json _live_signature(const QString& status_state, int step);
    QWidget* _center();
    void _sync_live_center(const std::optional<QString>& status_state, std::optional<int> step);
    void show_step(int step);
    void show_live_progress();
    void _rebuild_review_center(int step);
    QWidget* _plot_development_center();
    QWidget* _story_graph_center();
    // `parent`: where the page will live (the centre stack), so it is styled once, as a child
    // of the window, instead of again when it moves there.
    QWidget* _running_center(QWidget* parent = nullptr);
    QWidget* _video_step_center(QWidget* parent = nullptr);
    QWidget* _remote_running_center(QWidget* parent = nullptr);
    void _tick_remote_wait();
    // The step-7 wait tick, the status header of the step-7 page, and the wait banner of
    // the step-7 result page with its tick (video_wait.cpp, video_step_page.cpp).
    void _tick_video_wait();
    void _apply_video_step_status();
    void _add_review_wait_banner(QLayout* content, const std::vector<Json>& jobs);
    void _tick_review_wait_banner(const std::vector<Json>& jobs);
    QPointer<QLabel> _review_wait_dot;
    QPointer<QLabel> _review_wait_progress;
    // Size and modification time of 06_video_jobs.json and the modification time of
    // 06_video_clips/ at the step-7 tick's last reconciliation (none before the first).
    std::optional<std::array<std::int64_t, 3>> _video_wait_stamp;
    // That stamp of a folder (-1 for what cannot be read), and the stamp taken by the last
    // _load_project_state right after it read the clip records (with its folder): a window
    // that adopts that state does not read the same records again on its first tick.
    static std::array<std::int64_t, 3> _video_wait_stamp_of(const std::filesystem::path& folder);
    std::optional<std::pair<std::string, std::array<std::int64_t, 3>>> _loaded_wait_stamp;
    // Adopts _loaded_wait_stamp when it belongs to the state's folder.
    void _adopt_loaded_wait_stamp();
    // The folder and clip list stamp of the last whole read of the state's clip records that
    // the window adopted (the overview reads the list again only when it changed since).
    std::optional<std::pair<std::string, std::array<std::int64_t, 3>>> _tasks_read_stamp;
    // The records of that read as the state holds them (every change of the state's records
    // replaces the whole list): records set since then are not taken for the list's.
    const void* _tasks_read_identity = nullptr;
    const void* _tasks_identity() const;
    // True when a stamp of _video_wait_stamp_of is younger than 2 s (a second write within
    // the file system's time grain may hide behind it).
    static bool _stamp_young(const std::array<std::int64_t, 3>& stamp);
    QFrame* _rightbar();
    void _refresh_step_actions();

    // ---- overview ---------------------------------------------------------------------
    QScrollArea* _overview_center();
    void show_overview();
    // Plays a video in the embedded player (the video catalogue's player).
    void play_video(const QString& path, const QString& title = {});

    // ---- clip queue -------------------------------------------------------------------
    // The clip list read here and now, as the job timer's run poll reads it on a worker
    // (clip stops settled when no job of this window runs); a list replaces the records.
    void _refresh_video_tasks_from_disk();
    void _refresh_task_stats();
    // 失败任务 and the notes under it, from the clip facts and the run's recorded errors
    // (state "errors", as status.json holds them).
    void _show_failure_counts();
    // Clips are in production: a run is queued or running, a stopping run still has clips that
    // have not ended, or a service still executes a clip.
    bool _video_step_jobs_active();
    bool _at_video_gate();
    // The clip records that still run remotely while no local job runs: copies kept with the
    // facts of the window's records, valid until those records are replaced.
    const std::vector<Json>& _detached_remote_running();
    QString _generation_mode();
    QString _generation_button_text();

    // ---- job monitor slots --------------------------------------------------------------
    void _poll_active_job();
    void _poll_disk_status();
    // The watch of status.json while no run is followed (status_watch_timer): one stat of the
    // file per tick; when it changed, a run that went live, from this program or another, is
    // followed as one live at open (the disk follower and its timer), and a run that ended
    // unseen is shown as the follower shows an end. The stamp of the file at the last tick,
    // with its folder.
    void _watch_project_status();
    std::optional<std::pair<std::string, std::array<std::int64_t, 3>>> _watched_status;
    // The followed project's folder is gone: the follower stops and the window says so.
    void _show_project_gone();
    // Asks whether to go on with a run that was interrupted (status "running", no run in the
    // folder); once at a time: a check that comes while the question is open asks nothing.
    void _resume_if_interrupted();
    bool _asking_resume = false;
    static QLabel* _flash_saved(QWidget* host, const QString& message = QStringLiteral("已保存"));
    static QFrame* _panel();
    // Empties `layout`: deletes its widgets and empties its nested layouts.
    static void _clear_layout(QLayout* layout);

    // Run controls: while a run holds the window the settings button is locked.
    void _set_running_controls(double progress);
    void _release_run_controls(const std::optional<QString>& text = std::nullopt,
                               const std::optional<QString>& tooltip = std::nullopt);

    // Declared here for the modules that define them (project workspace, run controls,
    // job monitor, asset workbench, live views); nothing calls them before they exist.
    void _open_project(bool checked = false);
    void _open_project_here(const QString& folder);
    void _open_project_new(const QString& folder);
    QWidget* _import_center();
    void _select_novel();
    void _import_novels(const QStringList& paths);
    // The import's reports, from its relay (GUI thread); a report of another import is ignored.
    void _novel_import_writing(const NovelImportRelay* from);
    void _novel_import_finished(const NovelImportRelay* from, const NovelImportOutcome& outcome);
    // Shows the import's `stage` and locks the controls that start an import, a run or a switch
    // of project; its end unlocks those it locked (unless a run holds the window meanwhile).
    void _show_novel_import(const QString& stage);
    void _end_novel_import();
    void _show_novel_import_busy_notice();
    static QString _resume_dir_for(const QString& folder, bool force_resume = false);
    static int _stage_step(const QString& stage);
    static int _reported_step(const Json& step, const QString& stage, int fallback);
    static int _poll_step_for(int state_step, const QString& job_state, const QString& stage, double progress,
                              bool adapted_exists, bool resuming);
    static QString _batch_summary(const Json& counters, int total);
    static Json _cost_entries(const QString& folder);
    // The cost row's text of a project folder, summed again only when its ledger changed;
    // any thread (the project read warms it on its worker).
    static QString cost_label_text_of(const QString& folder);
    static Json _asset_pictures(const QString& folder);
    static Json _read_outline_cards(const QString& path);
    static double _status_updated_age(const Json& data);

    // Button handlers: `checked` is the button's state, so a direct call without arguments
    // behaves like a click of an unchecked button.
    void run_clicked(bool checked = false);
    void _regen_bible(bool checked = false);
    void _regen_outline(bool checked = false);
    void _regen_scripts(bool checked = false);
    void _regen_sample_rebuild(bool checked = false);
    void _switch_model_regen_video(bool checked = false);
    void _regen_sample(bool checked = false, const QString& video_label = {});
    void _new_project(bool checked = false);
    // Value-change handlers: the value is ignored and the control itself is read.
    void _on_duration_preset(std::optional<int> _index = std::nullopt);
    void _on_shape_spin(std::optional<int> _value = std::nullopt);
    void _on_visual_style_combo(std::optional<int> _index = std::nullopt);
    void _on_video_output_combo(std::optional<int> _index = std::nullopt);
    void _show_live_script(std::optional<int> index = std::nullopt);
    void _open_live_script();

    // Live views (live_views.cpp): the boxes of the live page and their refreshers.
    LiveViews& live_views();
    // The window's reads of its clip list on a worker (clip_list_reads.cpp).
    ClipListReads& clip_reads();
    void _refresh_live_outline_graph();
    void _refresh_live_scripts();
    void _refresh_live_assets();
    void _refresh_live_files(int step);
    void _refresh_live_boxes(int step, bool outline_every_step);

    // Pages, steps and assets.
    bool _step_complete(int index, std::optional<int> active_step = std::nullopt,
                        std::optional<int> runtime_step = std::nullopt);
    StepStyle _step_style(int index, const QString& icon_name, std::optional<int> active_step,
                          std::optional<int> runtime_step = std::nullopt);
    void _refresh_overview_video_progress(const std::optional<QString>& stage = std::nullopt,
                                          const std::optional<QString>& message = std::nullopt);
    // The figures of the overview page: the playable films and the video progress, computed
    // from the clip records the window state already holds (any thread).
    struct OverviewFigures {
        std::vector<video_catalog::EpisodeVideoRow> films;
        video_catalog::VideoProgress progress;
    };
    // Computed once per change of what they count (the clip list, the film and clip folders,
    // the pilot folders and config.json, by modification time and size): an unchanged project
    // gives the figures of the last computation. `tasks` null: the records are read from the
    // clip list when the figures have to be computed.
    static OverviewFigures overview_figures(const std::filesystem::path& folder, int episodes, int clips,
                                            const Json* tasks);
    // Computes the overview figures of a state just read whole (its clip records in hand), so
    // that the first overview of the project does not read the clip list again. Any thread.
    static void prime_overview_figures(const Json& loaded_state);
    // How many times the figures have been computed in this process (a measure for tests).
    static int overview_figure_computations();
    // The overview page from figures already computed (null: computed here).
    // With `on_first_rows` the page is made ahead of its showing: its first grid rows come on
    // the next event-loop turns and then `on_first_rows` runs, on a turn of its own.
    QScrollArea* _overview_page(const OverviewFigures* figures, std::function<void()> on_first_rows = nullptr);
    void _place_overview(const OverviewFigures* figures);
    // The page of a background read: made now, put in front a few turns later when the
    // request `request` is still the current one and the overview button still checked.
    void _stage_overview(const OverviewFigures* figures, int request);
    void _show_staged_overview(QScrollArea* page, int request);
    QPointer<QScrollArea> _overview_staged;
    // Counts the overview requests; a reply of an earlier one is dropped.
    int _overview_request = 0;
    QWidget* _review_center(int step, bool show_back = true);
    // `shown_name`: how the user knows the picture (the file an upload was chosen from), else its file name.
    void _show_image_viewer(const QString& path, const QString& caption = {}, const QString& shown_name = {});
    QLabel* _image_thumbnail(const QString& path, const QString& caption = {}, bool lazy = false);
    void _set_thumbnail(QLabel* photo, const QString& path, const QString& caption = {});
    // Shows the picture `path` that the clickable `label` names now (its set_image was just
    // called): what the memory layer holds at once, else a placeholder while it is queued for
    // the loader. `side`: the label's square box (the pixmap fitted into it), 0 for a card
    // label as high as its picture. The caller runs _process_pending_thumbs.
    void _show_picture(QLabel* label, const QString& path, int side = 0);
    void _upload_asset_images(const QString& kind, const std::optional<QString>& asset_id = std::nullopt);
    void _upload_character_image(const QString& cid, const std::optional<Json>& item = std::nullopt);
    void _upload_character_voice(const QString& cid, const std::optional<Json>& item = std::nullopt);
    // The end of a voice upload's conversion, on the GUI thread: the notice and the play button.
    void _voice_upload_done(const QString& cid, const QString& name, const QString& error);
    void _regenerate_asset_image(const QString& kind, const std::optional<QString>& asset_id = std::nullopt);
    void _regenerate_character_image(const std::optional<QString>& character_id = std::nullopt);
    // `refused`: "<name>：<why>" of assets of the batch refused before it starts (counted
    // among its pictures and its failures).
    void _run_asset_batch(const QString& folder, const models::ImageConfig& image_cfg, const QString& kind,
                          const std::vector<Json>& items, bool force = false, const QStringList& refused = {});

    // ---- asset workbench (asset_thumbs, asset_results, asset_batches, regen_queue,
    // regen_requests, asset_uploads, asset_still_cards, voice_samples) ---------------------
    // Asks the loader for the next queued thumbnails (those in view first) while it has
    // room; a result fills its label when it arrives and asks for more. Once the queue is
    // worked off the disk cache is pruned off the GUI thread.
    void _process_pending_thumbs();
    QString _image_provider() const;
    void _show_generation_issue(const QString& message);
    void _generate_all_character_images(bool checked = false);
    void _run_character_batch(const QString& folder, const models::ImageConfig& image_cfg,
                              const std::vector<Json>& items, const QStringList& refused = {});
    void _generate_all_asset_images(const QString& kind);
    bool _enqueue_regen(RegenTask task);
    QPushButton* _regen_button(const QString& key) const;
    std::optional<std::pair<Json, QString>> _request_image_regeneration(const std::vector<Json>& items,
                                                                        const std::optional<Json>& selected);
    void _upload_character_images();
    void _play_character_voice(const QString& cid);
    // The character's name for titles: the card's record, else the asset library, else the id.
    QString _character_display_name(const QString& cid);
    // Plays an audio file in the embedded player (audio only, modal).
    void _play_audio(const QString& path, const QString& title);
    void _asset_image_center(QLayout* content, const QString& folder, const Json& assets);
    // The run lock of the project for picture work, taken without waiting; null (after
    // the notice "工程正在运行") while a run or another window holds it.
    std::unique_ptr<pipeline::RunLock> _take_workbench_run_lock();
    // The project's visual style as the workbench threads read it.
    void _sync_workbench_style();
    void _update_step_visual(int active_step, std::optional<int> runtime_step = std::nullopt);

    // Runs, stops and the job monitor.
    void _update_wait_chip(const Json& job, bool waiting, int waiting_seconds);
    // While a stop of this window's run (`run_stopping`) or of one of its clips waits for the
    // answers of paid creating requests already sent: the status row, the wait chip and the
    // stop button say so and offer 停止等待. True while they do.
    bool _tell_awaited_answers(bool run_stopping);
    // Gives up the answers a stop waits for: their submissions stay unconfirmed, named.
    void stop_waiting(bool checked = false);
    // The whole percent a display shows: at most 99 while the run is queued, running or
    // stopping. The percent on the main buttons ("逐集剧本 · 45%", the tooltip alike).
    int _shown_percent(const Json& percent) const;
    void _set_primary_progress(const QString& stage, const Json& percent);
    void _launch_pipeline(const QString& mode = QStringLiteral("full"), bool force_resume = false,
                          bool ignore_approval = false, std::optional<bool> pilot_approved = std::nullopt);
    // The configuration a run starts with (nothing, with the problems, when the script model is incomplete).
    std::optional<models::ProjectConfig> _run_config(std::optional<bool> pilot_approved,
                                                     std::vector<std::string>* problems = nullptr,
                                                     bool with_source = true);
    void _set_video_output(const std::optional<QString>& resolution = std::nullopt,
                           const std::optional<QString>& aspect_ratio = std::nullopt,
                           std::optional<int> video_concurrency = std::nullopt);
    void _set_episode_shape(std::optional<int> count = std::nullopt, std::optional<int> low = std::nullopt,
                            std::optional<int> high = std::nullopt, bool persist = true);
    void _set_project_switch_locked(bool locked);
    // Run controls: adoption of a project folder, the main-action texts and step actions,
    // the cost row, the generation settings with their persistence, the pilot approval.
    void _adopt_project_folder(const QString& folder);
    QString _generation_tooltip();
    QString _generate_all_tooltip();
    QString _remaining_episode_hint();
    int _current_action_step();
    QString _action_context_text();
    QString _cost_label_text();
    void _refresh_cost_label();
    void _set_generation_mode(const Json& mode);
    // Stores generation settings in the project's config.json (never created) and then in
    // desktop_config.json (by `global_rule`). A file that cannot be written is told in a
    // notice, and the members come back as the file that decides this window's settings holds
    // them (null for one it lacks): what the window is to show. During a run a stored change
    // is said to apply from the next run (the run keeps the settings it began with).
    Json _store_generation_settings(const Json& members, SettingsWriteRule global_rule = SettingsWriteRule{true, true});
    void _set_adaptation_strength(const Json& value);
    // Shows an adaptation strength (its tier's button, its description) without writing it.
    void _show_adaptation_strength(int value);
    void _set_visual_style(const Json& value);
    // Shows the normalised style `name` as the window's: its state, the workbench, the drop-down
    // (without a change signal) and its tooltip.
    void _show_visual_style(const std::string& name);
    void _sync_video_output_controls();
    // Before a run starts: the generation settings saved in the project's config.json since
    // this window read them (by another window or program) are taken into the window's state
    // and shown, except those this window changed itself and still waits to write; the run
    // then starts with them and writes back only what this window changed.
    void _take_saved_generation_settings();
    // Members of the project's config.json this window changed whose write still waits for
    // another program's hold.
    std::set<std::string> _settings_waiting;
    void _refresh_video_output_tooltips();
    bool _sample_finished();
    QString _approval_button_text();
    QString _approval_button_tooltip();
    bool _auto_promote_to_full_after_sample();
    int _pilot_episode_count();
    int _disk_episode_count();
    void _approve_pilot();
    void _generate_story_comparison(bool checked = false);
    void stop_current_task(bool checked = false);
    bool _stop_deadline_expired();
    void _recover_lost_job(const QString& reason);
    void _converge_interrupted_status(const QString& message);
    bool _is_stale_stopping(const Json& data);
    void _sync_terminal_status(const Json& data);
    // The main button's text once a run has ended in `run_state` ("重试生成" after a failed run);
    // the ordinary generation text for a state that is no end.
    QString _ended_run_button_text(const QString& run_state);
    // No run of this window goes and the project's last run failed: the pages built now show
    // that end as the job monitor shows it when it sees the run fail.
    bool _last_run_failed();
    // The status row of a run that ended in `run_state` ("失败 · " and the message for a failed run).
    void _show_ended_run_status(const QString& run_state, const QString& stage, const QString& message);
    // The status row while clips of an ended run still run remotely ("远端生成中 · N 个片段");
    // once none does, a row that still says so shows again how the run ended.
    void _refresh_remote_status_row();
    QString _remote_status_text;
    void _ensure_disk_polling();
    void _force_release_after_stop();
    // The best live status record of any project folder: (folder, record). Reads only.
    static std::optional<std::pair<QString, Json>> _find_live_project_status();
    // Monotonic time of the last re-read of the clip records by either poller (0: never), and
    // the size and modification time of 06_video_jobs.json at that read.
    double _last_task_refresh_at = 0;
    std::pair<std::intmax_t, std::int64_t> _task_file_signature{-1, 0};

    // Clips of the video step page.
    void _stop_one_clip(const Json& episode, const QString& clip_id, QPushButton* button = nullptr,
                        QTableWidget* table = nullptr, std::optional<int> row = std::nullopt);
    Json _query_clip_remote(const QString& episode, const QString& clip_id, const QString& task_id,
                            const Json& job);
    void _refresh_clip_status(const QString& episode, const QString& clip_id, QWidget* button = nullptr);
    // Remote status refresh (remote_refresh.cpp): the query settings, the automatic sweep of
    // detached hosted clips and its bookkeeping.
    static AutoDLStatusConfig _autodl_status_config();
    void _maybe_auto_refresh_detached(const std::vector<Json>& jobs);
    double _last_auto_remote_refresh = 0;
    std::shared_ptr<std::atomic<bool>> _auto_refresh_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<AutoRefreshKeys> _auto_refresh_keys;
    // The relay through which this window's query threads report; made on first use.
    std::shared_ptr<ClipReportRelay> _clip_report_relay();
    // Refresh buttons of manual queries still out, by (episode, clip id).
    std::multimap<std::pair<QString, QString>, QPointer<QWidget>> _refresh_buttons;
    // Changes to clip records, written by the clip-list writer thread (clip_list_writes.h):
    // one that waits for another program's hold of the list, and how one ended (the written
    // list, moved out of `outcome`, becomes the window's records); the relay they come through.
    void _clip_edit_waiting(const ClipEdit& edit);
    void _clip_edit_landed(const ClipEdit& edit, ClipEditOutcome& outcome);
    void _remote_status_landed(const ClipEdit& edit, const ClipEditOutcome& outcome);
    void _stop_landed(const ClipEdit& edit, const ClipEditOutcome& outcome);
    std::shared_ptr<ClipEditRelay> _clip_edit_relay();
    // The stop button and table row of each clip whose stop waits to be written.
    struct StopRow {
        QPointer<QPushButton> button;
        QPointer<QTableWidget> table;
        std::optional<int> row;
    };
    std::map<std::pair<std::string, std::string>, StopRow> _stops_waiting;

    // ---- step result pages ---------------------------------------------------------------
    // Storyboard index news of the window's project (storyboard_autosave.cpp): a notice when
    // its updates begin to fail, a toast once one succeeds again.
    void _listen_to_board_index();
    void _board_index_news(const std::optional<std::string>& failure);
    // The (label, path) pairs a result page of step 1, 4 or 6 offers, of files that exist.
    std::vector<std::pair<QString, QString>> _review_files(int step);
    // A cheap, read-only summary of what a step's result page shows (a JSON array whose
    // first element is the step); none for steps without one or when a read fails.
    std::optional<Json> _review_signature(int step);
    void _refresh_step_review_if_viewing(std::optional<int> step);
    // The step of the result page the user looks at: the viewed step, else the step of a
    // result page still in front after a run started from it; none on the other pages.
    std::optional<int> _shown_review_step() const;
    // (label, name, path, mtime ns, size) of every finished portrait and design still.
    Json _asset_picture_signature();
    // The signature of the page last built or refreshed per step, the page cache (step 5
    // only) and the signature its cached page was built with.
    std::map<int, Json> _review_signatures;
    std::map<int, QPointer<QWidget>> _review_pages;
    std::map<int, std::optional<Json>> _review_page_signatures;
    // Regeneration of one layer (no control is connected to the storyboard one and to the
    // pilot-from-step one), and the scope note of a pilot rebuild.
    void _regen_storyboard(bool checked = false);
    void _generate_or_regen_sample(bool checked = false);
    QString _scope_note(int planned);
    // Reset from a step: deletes that step's results and all later ones, then restarts.
    void regenerate_current_project();
    void _reset_from_step(int step);
    // The job followed by the monitor has ended: a reset waiting for it runs when it ended
    // cancelled and is dropped, with a notice, otherwise.
    void _finish_pending_reset(bool cancelled);
    // The bodies of the step-5 and step-7 result pages, built into `page` below its header.
    QWidget* _step5_body(QWidget* page, QVBoxLayout* root);
    QWidget* _step7_body(QWidget* page, QVBoxLayout* root);

    // ---- worker reports ---------------------------------------------------------------
    // Worker threads may read this flag before they report; it turns false when the window
    // closes, and from then on the six signals reach nothing.
    std::shared_ptr<const std::atomic<bool>> report_token() const { return _reports_open; }
    bool closed() const override { return !_reports_open->load(); }
    // The window is closed, or its close waits for changes still being written: it confirms
    // none of its own writes any more (`notice_written` goes to standard error); what fails
    // meanwhile is still shown, and ends the wait; any other message for the user (`tell`) is
    // shown, and the wait goes on.
    bool closing() const override { return _close_requested || closed(); }
    // A close that waits for writes is given up (a write failed): the window stays open and says
    // so. Nothing when no close waits.
    void _stop_waiting_to_close() override;
    // While one lives, a message for the user is being made or shown (a notice open, a count a
    // notice will carry): a window waiting to close does not close by itself meanwhile, and
    // closes once the message is through and its writes are.
    class Telling {
    public:
        explicit Telling(MainWindow* window);
        ~Telling();
        Telling(const Telling&) = delete;
        Telling& operator=(const Telling&) = delete;

    private:
        QPointer<MainWindow> _window;
    };
    bool telling() const { return _telling > 0; }
    void hold_for_message(bool held) override { held ? ++_telling : --_telling; }
    // Whether `failure` (the storage's wording of a failure of `file`) is to be told now: once
    // while it lasts, whichever of the window's writers and readers of that file meets it. Once
    // the file has changed on disk (a write of it went through), it is told again when met again.
    bool _first_telling_of(const std::filesystem::path& file, const std::string& failure);

signals:
    void characterImageFinished(bool ok, const QString& cid, const QString& message);
    void assetImageFinished(bool ok, const QString& key, const QString& message);
    void assetImageBatchFinished(const QString& kind, bool ok, const QString& summary);
    void regenTaskState(const QString& key, const QString& state);
    void regenQueueFinished(int ok_count, int fail_count);
    void clipStatusRefreshed(const QString& episode, const QString& clip_id, const QJsonObject& result);

public:
    // Receivers of the six worker signals (filled by the asset workbench and the video page).
    void _character_image_done(bool ok, const QString& cid, const QString& message);
    void _asset_image_done(bool ok, const QString& key, const QString& message);
    void _asset_image_batch_done(const QString& kind, bool ok, const QString& message);
    void _regen_task_state(const QString& key, const QString& state);
    void _regen_queue_finished(int ok_count, int fail_count);
    void _apply_clip_status_refresh(const QString& episode, const QString& clip_id, const QJsonObject& result);

    // ---- closing with changes still waiting (closing_writes.cpp) -------------------------
    // Changes of this window's project queued or in hand with the clip-list writer, the
    // asset-index writer, the storyboard writer and the settings writer, an edit of the
    // storyboard shown that waits for its save, and settings of desktop_config.json that wait.
    struct WaitingWrites {
        std::size_t clip_list = 0;
        std::size_t assets = 0;
        std::size_t boards = 0;
        // Settings of the project's config.json, and of desktop_config.json (the program's).
        std::size_t settings = 0;
        std::size_t program_settings = 0;
        std::size_t total() const { return clip_list + assets + boards + settings + program_settings; }
        // Writes the writers could not make, so far (not waiting).
        std::size_t failed = 0;
    };
    WaitingWrites _writes_waiting() const;
    // True when a close must not go on now: the last open window has changes that still wait.
    // They get a moment to land (the window then closes by itself); when they still wait the
    // user chooses to wait (the window closes once they are written) or to leave.
    bool _close_waits_for_writes();
    void _close_watch_tick();
    // The question of a close while changes wait; true when the user leaves.
    bool _ask_to_leave(const WaitingWrites& waiting);
    // A close while this window's workers make pictures that are paid for asks first; false when
    // the user keeps the window. Once it goes on, no paid request of those workers starts any
    // more (one already sent runs to its end). A close of a window that buys nothing asks nothing.
    bool _close_ends_purchases();
    // A close while paid creating requests already sent wait for their answers says so and
    // waits (the question closes by itself once they came, within http::AWAITED_ANSWER_BOUND);
    // the user may stop waiting (what they bought stays unconfirmed, named) or keep the window
    // (false).
    bool _close_awaits_answers();
    // A closed window's workers start no paid request any more; paid work the user starts in a
    // window that stayed open (a close given up) may buy again. GUI thread.
    void _end_purchases();
    void _resume_purchases();

protected:
    // A closed window stops its timers and its worker reports: nothing polls for it. The last
    // open window first waits for, or asks about, changes that still wait to be written.
    void closeEvent(QCloseEvent* event) override;
    // The first show starts following the screen the window is on (_fit_to_screen).
    void showEvent(QShowEvent* event) override;

private:
    void _connect_worker_signals();
    void _stop_reports();
    // Construction after the state: the live page, its signature, the right bar, a live run's
    // controls and the resume check (at once, or when the background read arrives).
    void _finish_pages();
    // Its two halves, which a project read on a worker puts on two turns: the centre page,
    // then the right bar with the controls of a live run and the resume check; the second
    // half of a read also unlocks the sidebar and names damaged files.
    void _finish_center_page();
    void _finish_right_bar();
    void _finish_loaded_project(const std::vector<std::string>& damaged, const QString& shown_folder);
    void _apply_loaded_project(LoadedProject loaded);
    void _start_project_read();
    QWidget* _loading_center(const std::string& folder);
    bool _project_loading = false;
    std::vector<std::function<void()>> _after_project_read;
    QPointer<QWidget> _sidebar_frame;
    QPointer<QWidget> _rightbar_frame;

    std::shared_ptr<LiveViews> _live_views;
    std::shared_ptr<ClipListReads> _clip_reads;
    std::shared_ptr<ClipReportRelay> _relay;
    std::shared_ptr<ClipEditRelay> _edit_relay;
    RoundedSurface* _surface = nullptr;
    SurfaceShadow* _shadow = nullptr;
    bool _follows_screen = false;  // screen changes reach _fit_to_screen
    QPointer<BlurOverlay> _blur_overlay;
    QHBoxLayout* _body = nullptr;
    std::shared_ptr<std::atomic<bool>> _reports_open = std::make_shared<std::atomic<bool>>(true);
    // A close that waits for changes still being written (closing_writes.cpp).
    QTimer* _close_watch = nullptr;
    double _close_started = 0;  // monotonic seconds
    bool _close_wait_chosen = false;
    bool _close_requested = false;
    std::size_t _close_failures = 0;  // the writers' failures when the close began to wait
    bool _leaving = false;
    int _telling = 0;
    // Failures told, by file, with the file's size and modification time when they were told.
    struct ToldFailures {
        std::pair<std::intmax_t, std::int64_t> stamp{-1, 0};
        std::set<std::string> failures;
    };
    std::map<std::filesystem::path, ToldFailures> _told_failures;
};

// The entries of a project folder that a reset from `step` deletes, in deletion order.
std::vector<std::string> reset_entries(int step);

// ---- the application's window list ------------------------------------------------------
// Every main window opened in this process, in opening order; nothing removes an entry.
const std::vector<QPointer<MainWindow>>& _windows();
void _append_window(MainWindow* window);
// True when any main window of the process follows a live run.
bool any_window_has_live_run();

// Replaces the application quit that ends a restart (tests); an empty function restores it.
void set_application_quitter(std::function<void()> quitter);

}  // namespace vantoro::main_window
