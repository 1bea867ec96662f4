// Step 1 of the window: the novel import page (drop panel, file card, first generation
// settings) and the import itself, which turns the chosen files into a new project and
// opens a window on it.
#include "app/json.h"
#include "app/adaptation.h"
#include "app/clock.h"
#include "app/storage.h"
#include "app/models.h"
#include "app/visual_style.h"
#include "desktop/file_picker.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/settings/generation_settings.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/import/novel_drop.h"
#include "desktop/main_window/import/novel_import_job.h"
#include "desktop/main_window/widgets/progress_bar.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/settings/script_model.h"
#include "desktop/main_window/widgets/scrolling_body.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/novel_import.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iostream>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Entries that are not text are kept as their JSON text, so the list has as many names as the
// state has entries. A state that is no object, or has no such array, gives an empty list.
std::vector<std::string> state_source_names(const Json& state) {
    std::vector<std::string> names;
    if (!state.is_object()) return names;
    auto it = state.find("source_names");
    if (it == state.end() || !it->is_array()) return names;
    for (const Json& name : *it) names.push_back(name.is_string() ? name.get<std::string>() : json::dump_line(name));
    return names;
}

}  // namespace

void MainWindow::_select_novel() {
    try {
        // Checked before the picker opens, so the user does not choose files that would then be
        // refused.
        if (_novel_import) {
            _show_novel_import_busy_notice();
            return;
        }
        set_blurred(true);
        QStringList paths;
        try {
            paths = file_picker::open_files(this, QStringLiteral("novel"), QStringLiteral("选择小说文件"), QDir::homePath(),
                                            QStringLiteral("小说文件 (*.txt *.md *.docx);;所有文件 (*)"), true);
        } catch (...) {
            // The blur has to be taken back on this path too, or the window would stay blurred
            // after a picker that failed. The exception then goes on to the outer handler.
            set_blurred(false);
            throw;
        }
        set_blurred(false);
        // An empty list means that nothing was chosen, and the page stays as it is.
        if (!paths.isEmpty()) _import_novels(paths);
    } catch (const std::exception& e) {
        std::cerr << "选择小说失败：" << e.what() << '\n';
    }
}

// This is the window's half of an import: it collects the files and settings, registers a relay as
// the running import, locks the controls and hands the request over. The outcome comes back
// through _novel_import_finished. A running import is tested again here because dropped files
// arrive without passing through _select_novel.
void MainWindow::_import_novels(const QStringList& paths) {
    try {
        // One import at a time: files dropped or picked meanwhile are refused, saying why.
        if (_novel_import) {
            _show_novel_import_busy_notice();
            return;
        }
        NovelImportRequest request;
        try {
            for (const QString& p : paths) request.files.push_back(native_path(p));
            // With no project open the state may not be an object, and reading members with
            // value() would throw. The empty state takes its place, so the lines below work alike
            // in both cases.
            const Json st = state.is_object() ? state : _empty_state();
            novel_import::NewProjectSettings& settings = request.settings;
            // The choices made on the page live in the state and go into the new project from
            // there. Each is normalised first, so a missing or odd stored value does not reach the
            // request as it is.
            settings.adaptation_strength = adaptation::normalize_strength(st.value("adaptation_strength", Json()));
            settings.generation_mode = _generation_mode().toStdString();
            settings.visual_style = visual_style::normalize(st.value("visual_style", Json()));
            settings.video_resolution = models::normalize_video_resolution(st.value("video_resolution", Json()));
            settings.video_aspect_ratio = models::normalize_video_aspect_ratio(st.value("video_aspect_ratio", Json()));
            settings.video_concurrency = models::normalize_video_concurrency(st.value("video_concurrency", Json()));
            const EpisodeShape shape = coerce_episode_shape(st.value("episode_count", Json()), st.value("episode_seconds_min", Json()),
                                                            st.value("episode_seconds_max", Json()));
            settings.episode_count = shape.count;
            settings.episode_seconds_min = shape.low;
            settings.episode_seconds_max = shape.high;
            // With a script model that passes a run's checks, the next step is the run itself.
            const SettingsFile program_settings = read_settings(CONFIG());
            // If the settings are damaged or the script model has a problem, run_button keeps the
            // value the request was created with.
            if (!program_settings.damaged && script_model_problems(program_settings.data).empty()) {
                settings.run_button = _generation_button_text().toStdString();
            }
            request.projects_dir = ROOT() / "projects";
            // The stamp runs from the year down to the second and is taken once, when the import
            // is asked for.
            request.stamp = timestamps::local_format_now("%Y%m%d_%H%M%S");
        } catch (const std::exception& e) {
            // Nothing is locked or registered yet at this point, so a notice and a plain return
            // are enough.
            notice(this, QStringLiteral("导入失败"), QString::fromStdString(storage::failure_message(e)));
            return;
        }
        // The relay is shared: the window holds it as the sign of a running import, and
        // start_novel_import gets its own reference. It therefore outlives the window's release of
        // it for as long as the other side keeps it.
        auto relay = std::make_shared<NovelImportRelay>();
        relay->window = this;
        relay->open = report_token();
        // Must come before _show_novel_import, which returns at once while no import is
        // registered.
        _novel_import = relay;
        // The first file's name and the number of files are read here because the request is moved
        // away below.
        const QString first = QString::fromStdString(request.files.empty() ? std::string() : request.files.front().filename().string());
        _show_novel_import(request.files.size() > 1 ? QStringLiteral("正在读取小说：%1 等 %2 份…").arg(first).arg(request.files.size())
                                                    : QStringLiteral("正在读取小说：%1…").arg(first));
        start_novel_import(std::move(request), relay);
    } catch (const std::exception& e) {
        // Unlocks whatever was locked before the failure. If no import had been registered, the
        // call only hides the busy display.
        _end_novel_import();
        std::cerr << "导入小说失败：" << e.what() << '\n';
    }
}

void MainWindow::_novel_import_writing(const NovelImportRelay* from) {
    // The sender is compared by address and not dereferenced. A message that arrives after its
    // import has ended, or while another one is registered, is dropped.
    if (!_novel_import || _novel_import.get() != from) return;
    _show_novel_import(QStringLiteral("正在写入新项目…"));
}

void MainWindow::_novel_import_finished(const NovelImportRelay* from, const NovelImportOutcome& outcome) {
    try {
        if (!_novel_import || _novel_import.get() != from) return;
        // The import ends before any notice opens, so the page behind the notice no longer shows
        // it as running. Its controls are free again whether it succeeded or failed.
        _end_novel_import();
        if (!outcome.failure.empty()) {
            notice(this, QStringLiteral("导入失败"), QString::fromStdString(outcome.failure));
            return;
        }
        notice(this, QStringLiteral("小说导入成功"), QString::fromStdString(outcome.success));
        auto* window = new MainWindow(QString::fromStdString(outcome.folder.string()));
        _append_window(window);
        _replacement = window;
        // The new window is shown before this one closes. Qt by default quits the application when
        // its last visible window closes, so the reverse order could end the program.
        window->show();
        close();
    } catch (const std::exception& e) {
        std::cerr << "导入小说失败：" << e.what() << '\n';
    }
}

void MainWindow::_show_novel_import_busy_notice() {
    notice(this, QStringLiteral("正在导入小说"), QStringLiteral("上一次导入还没有完成，请等它完成后再拖入或选择文件。"));
}

// Called at the start, at each change of stage and after the page is rebuilt. Repeating it is
// harmless: controls locked earlier are already disabled and are not recorded twice, while those
// of a new page are locked and added.
void MainWindow::_show_novel_import(const QString& stage) {
    if (!_novel_import) return;
    NovelImportRelay& import = *_novel_import;
    import.stage = stage;
    if (import_busy_label) {
        import_busy_label->setText(stage);
        import_busy_label->show();
    }
    // The cast gives null when the page has no busy bar, and the step is skipped. The range of 0
    // to 0 stands for no percentage, as the import reports only stages.
    if (auto* bar = qobject_cast<TaskProgressBar*>(import_busy_bar.data())) {
        bar->setRange(0, 0);
        bar->show();
    }
    // The controls that start another import, a run or a switch of project wait for this one;
    // those locked here (and only they) are unlocked at its end.
    if (novel_drop && novel_drop->acceptDrops()) {
        novel_drop->setAcceptDrops(false);
        import.locked_drop = novel_drop;
    }
    for (QWidget* widget : {static_cast<QWidget*>(replace_novel_button), static_cast<QWidget*>(run_button),
                            center_run_button.data(), static_cast<QWidget*>(new_project_button),
                            static_cast<QWidget*>(open_project_button)}) {
        // A control that was already disabled is not recorded, so the end of the import does not
        // enable something that another rule had turned off.
        if (widget != nullptr && widget->isEnabled()) {
            widget->setEnabled(false);
            import.locked.emplace_back(widget);
        }
    }
}

void MainWindow::_end_novel_import() {
    // The member is cleared first, and the local copy keeps the relay alive while its list of
    // locked controls is read. A second call finds nothing and stops after hiding the busy
    // display.
    const std::shared_ptr<NovelImportRelay> import = std::exchange(_novel_import, nullptr);
    if (import_busy_label) import_busy_label->hide();
    if (import_busy_bar) import_busy_bar->hide();
    if (!import) return;
    // A run that locked the window meanwhile keeps it locked.
    if (_running_percent.has_value() || !active_job_id.isEmpty()) return;
    if (import->locked_drop) import->locked_drop->setAcceptDrops(true);
    for (const QPointer<QWidget>& widget : import->locked) {
        // A page rebuilt during the import has destroyed its old widgets. Their QPointers are then
        // null and are passed over.
        if (widget) widget->setEnabled(true);
    }
}

// Builds the whole page from the state and keeps the widgets that change later in members, where
// the import, strength and shape methods reach them. It can run again at any time, also during an
// import, so the new widgets replace the old ones in those members and the running import is put
// back on display at the end.
QWidget* MainWindow::_import_center() {
    // Whether a source is recorded decides the title, what the main button does and whether the
    // button for choosing another novel exists.
    const bool has_source = !state_text("source").isEmpty();
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("workspace"));
    // The page scrolls when the window is too small for it, instead of laying the drop panel
    // and the settings below it over each other.
    QVBoxLayout* layout = scrolling_body(root, QStringLiteral("import"), QMargins(38, 30, 38, 16));
    layout->setSpacing(18);

    auto* eyebrow = new QLabel(QStringLiteral("第 1 步  /  小说导入"));
    eyebrow->setObjectName(QStringLiteral("good"));
    layout->addWidget(eyebrow);
    center_eyebrow = eyebrow;
    auto* title = new QLabel(has_source ? QStringLiteral("小说已导入") : QStringLiteral("上传小说"));
    title->setObjectName(QStringLiteral("title"));
    title->setStyleSheet(QStringLiteral("font-size:32px;font-weight:800"));
    layout->addWidget(title);
    center_title = title;
    auto* description = new QLabel(QStringLiteral("自动整理故事脉络并生成多集剧本"));
    description->setObjectName(QStringLiteral("muted"));
    description->setStyleSheet(QStringLiteral("font-size:14px"));
    layout->addWidget(description);
    center_description = description;
    layout->addSpacing(18);

    auto* drop = new NovelDropFrame();
    drop->setObjectName(QStringLiteral("panel"));
    drop->setMinimumHeight(300);
    drop->setStyleSheet(QStringLiteral("QFrame#panel{background:#151a17;border:1px dashed #465049;border-radius:8px}"));
    // Dropped files take the same way as picked ones, straight into _import_novels.
    connect(drop, &NovelDropFrame::filesDropped, this, [this](const QStringList& paths) { _import_novels(paths); });
    novel_drop = drop;
    auto* panel = new QVBoxLayout(drop);
    panel->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel();
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(icons::icon(QStringLiteral("script"), QStringLiteral("#c8ff24"), 58).pixmap(58, 58));
    panel->addWidget(icon);

    const std::vector<std::string> names = state_source_names(state);
    // Only the last part of the stored path is used: "books/a.txt" becomes "a.txt". The fallback
    // is handed over along with the names, which may be empty.
    const std::string fallback = has_source ? fs::path(state_text("source").toStdString()).filename().string() : "选择文件";
    const auto [big, hint] = novel_import::source_display(names, fallback);
    auto* file_label = new QLabel(QString::fromStdString(big));
    file_label->setAlignment(Qt::AlignCenter);
    file_label->setWordWrap(true);
    file_label->setStyleSheet(QStringLiteral("font-size:20px;font-weight:750"));
    // The order in which several files are merged matters, so the tooltip lists them all, one per
    // line. With a single name there is no order to show.
    if (names.size() > 1) {
        QStringList lines;
        for (const auto& n : names) lines << QString::fromStdString(n);
        file_label->setToolTip(QStringLiteral("合并顺序：\n") + lines.join(QLatin1Char('\n')));
    }
    panel->addWidget(file_label);
    // A hint from source_display comes first. If it is empty, the text depends on whether a source
    // has been saved.
    auto* hint_label = new QLabel(!hint.empty() ? QString::fromStdString(hint)
                                  : has_source  ? QStringLiteral("已保存原文")
                                                : QStringLiteral("TXT / MD / DOCX · 支持多选和拖入"));
    hint_label->setAlignment(Qt::AlignCenter);
    hint_label->setObjectName(QStringLiteral("muted"));
    panel->addWidget(hint_label);

    PushButton* main = nullptr;
    // One button has two roles: with a source it starts the run, and its text tells whether the
    // last run failed; without one it opens the file picker.
    if (has_source) {
        main = new PushButton(icons::icon(QStringLiteral("play"), QStringLiteral("#091009"), 18),
                              QStringLiteral(" ") + (_last_run_failed() ? _ended_run_button_text(QStringLiteral("failed"))
                                                                         : _generation_button_text()));
        connect(main, &QPushButton::clicked, this, [this](bool checked) { run_clicked(checked); });
    } else {
        main = new PushButton(icons::icon(QStringLiteral("script"), QStringLiteral("#091009"), 18), QStringLiteral(" 选择文件"));
        connect(main, &QPushButton::clicked, this, [this](bool) { _select_novel(); });
    }
    main->setObjectName(QStringLiteral("primary"));
    main->setFixedWidth(180);
    panel->addWidget(main, 0, Qt::AlignHCenter);
    // Kept in a member so that _show_novel_import can lock the button during an import, whichever
    // role it has.
    center_run_button = main;
    if (has_source) {
        panel->addSpacing(5);
        auto* replace = new PushButton(icons::icon(QStringLiteral("folder"), QStringLiteral("#b9ccbc"), 16), QStringLiteral("重选小说"));
        replace->setObjectName(QStringLiteral("replaceNovel"));
        replace->setMinimumSize(134, 36);
        replace->setToolTip(QStringLiteral("重新选择要导入的小说文件"));
        connect(replace, &QPushButton::clicked, this, [this](bool) { _select_novel(); });
        panel->addWidget(replace, 0, Qt::AlignHCenter);
        replace_novel_button = replace;
    }
    auto* busy_label = new QLabel();
    busy_label->setAlignment(Qt::AlignCenter);
    busy_label->setObjectName(QStringLiteral("muted"));
    // The label and the bar stay hidden until _show_novel_import finds them through their members,
    // and _end_novel_import hides them again.
    busy_label->hide();
    panel->addSpacing(6);
    panel->addWidget(busy_label);
    auto* busy_bar = new TaskProgressBar();
    busy_bar->setFixedWidth(240);
    busy_bar->hide();
    panel->addWidget(busy_bar, 0, Qt::AlignHCenter);
    import_busy_label = busy_label;
    import_busy_bar = busy_bar;
    layout->addWidget(drop);

    // A state that is no object, or that has no stored strength, counts as 50.
    const Json stored_strength = state.is_object() ? state.value("adaptation_strength", Json(50)) : Json(50);
    auto* strength_row = new QHBoxLayout();
    strength_row->setSpacing(10);
    auto* strength_caption = new QLabel(QStringLiteral("改编幅度"));
    strength_caption->setObjectName(QStringLiteral("section"));
    strength_row->addWidget(strength_caption);
    StrengthRow strength = strength_segment(stored_strength, [this](int tier) { _set_adaptation_strength(Json(tier)); });
    strength_row->addLayout(strength.row, 1);
    auto* desc = new QLabel();
    desc->setObjectName(QStringLiteral("muted"));
    desc->setWordWrap(true);
    strength_row->addWidget(desc, 1);
    auto* strength_note = new QLabel(QStringLiteral("理顺：人名剧情数字全不动 · 改编：骨干保留、指纹全换（默认） · 重写：原作仅作参考"));
    strength_note->setObjectName(QStringLiteral("muted"));
    strength_note->setStyleSheet(QStringLiteral("font-size:11px"));
    import_strength_buttons = strength.strength_buttons;
    adaptation_desc_label = desc;
    // Building the page shows the stored value; only the user's choice writes one.
    _show_adaptation_strength(adaptation::normalize_strength(stored_strength));
    auto* strength_block = new QVBoxLayout();
    strength_block->setSpacing(2);
    strength_block->addLayout(strength_row);
    strength_block->addWidget(strength_note);
    layout->addLayout(strength_block);

    // The row is the page's widest: at the window's minimum size, with the scroll bar shown, it
    // fits inside the page's margins with this spacing.
    auto* shape_row = new QHBoxLayout();
    shape_row->setSpacing(4);
    shape_row->addWidget(new QLabel(QStringLiteral("每集时长")));
    auto* presets = new IconComboBox(QStringLiteral("clock"));
    for (const auto& [low, high] : DURATION_PRESETS()) {
        // Each preset carries its shortest and longest seconds as item data. The custom entry
        // added after the loop carries none.
        presets->addItem(QString::fromStdString(models::ProjectConfig::duration_label(low, high)), QVariantList{low, high});
    }
    presets->addItem(QStringLiteral("自定义"));
    set_wheel_tooltip(presets, QStringLiteral("按原文体量选择；短原文可选更短时长并减少集数"));
    // Connected only after the entries are in place. Adding the first entry to an empty combo box
    // changes its current index, which would otherwise call _on_duration_preset while the page is
    // still being built.
    connect(presets, &QComboBox::currentIndexChanged, this, [this](int i) { _on_duration_preset(i); });
    shape_row->addWidget(presets, 1);
    // The spin boxes share one handler without parameters, so the box that changed is noted in
    // _shape_sender before the call.
    const ShapeSpins spins = shape_spins(this, [this](QSpinBox* spin) {
        _shape_sender = spin;
        _on_shape_spin();
    });
    spins.min->setToolTip(QStringLiteral("每集最短秒数；直接改数字即自定义"));
    spins.max->setToolTip(QStringLiteral("每集最长秒数；直接改数字即自定义"));
    spins.count->setToolTip(QStringLiteral("原文很短时请调小集数，程序不会强行把短文本拉长"));
    shape_row->addWidget(shape_field(QStringLiteral("最短"), spins.min, 56));
    shape_row->addWidget(new QLabel(QStringLiteral("–")));
    shape_row->addWidget(shape_field(QStringLiteral("最长"), spins.max, 56));
    shape_row->addWidget(shape_field(QStringLiteral("集数"), spins.count, 56));
    import_duration_combo = presets;
    import_min_spin = spins.min;
    import_max_spin = spins.max;
    import_count_spin = spins.count;
    // The note tells the shape set now; _set_episode_shape below and every later change fill it.
    auto* shape_note = new QLabel(_import_shape_text(models::DEFAULT_EPISODE_COUNT, models::DEFAULT_EPISODE_SECONDS_MIN,
                                                     models::DEFAULT_EPISODE_SECONDS_MAX));
    import_shape_note = shape_note;
    shape_note->setObjectName(QStringLiteral("muted"));
    shape_note->setStyleSheet(QStringLiteral("font-size:11px"));
    auto* shape_block = new QVBoxLayout();
    shape_block->setSpacing(2);
    shape_block->addLayout(shape_row);
    shape_block->addWidget(shape_note);
    layout->addLayout(shape_block);
    // Has to follow the assignments above, since the note is filled through import_shape_note.
    _set_episode_shape(std::nullopt, std::nullopt, std::nullopt, false);

    // The settings file is read anew each time the page is built, so the line names the model
    // configured at that moment.
    auto* model_line = new QLabel(_import_model_text(read_settings(CONFIG()).data));
    model_line->setObjectName(QStringLiteral("muted"));
    import_model_label = model_line;
    layout->addWidget(model_line);

    auto* progress = new TaskProgressBar();
    progress->hide();
    layout->addWidget(progress);
    center_progress = progress;
    // The stretch takes the spare height, so the blocks stay together at the top of a tall window.
    layout->addStretch(1);
    // A page built again while an import runs shows it as the old one did.
    if (_novel_import) _show_novel_import(_novel_import->stage);
    return root;
}

// The text names the seconds before the count, unlike the parameters. A count of 40 with 60 and 90
// reads "每集 60–90 秒，共 40 集", followed by the limits for the seconds.
QString MainWindow::_import_shape_text(int count, int low, int high) {
    return QStringLiteral("每集 %1–%2 秒，共 %3 集（每集时长可在 %4–%5 秒之间选择）；集数可按原文调整。")
        .arg(low)
        .arg(high)
        .arg(count)
        .arg(models::EPISODE_SECONDS_FLOOR)
        .arg(models::EPISODE_SECONDS_CEIL);
}

QString MainWindow::_import_model_text(const Json& settings) {
    const std::string model = member_text(group_of(settings, "script"), "model");
    // A model that is named but has problems gets the same text as no model at all. _import_novels
    // applies the same test before it sets run_button.
    if (!model.empty() && script_model_problems(settings).empty())
        return QStringLiteral("已自动使用：") + QString::fromStdString(model);
    return QStringLiteral("未配置剧本模型：点右上「配置」，在「剧本大模型」中填写服务地址与 API Key");
}

}  // namespace vantoro::main_window
