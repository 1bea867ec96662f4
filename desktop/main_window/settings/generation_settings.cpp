/*
 * Builds the rows of generation controls and carries each change between those controls, the
 * settings files and the window's `state`. A setter normalizes the pick, stores it through
 * _store_generation_settings, and then shows what that call returns, which is the file's old value
 * when the deciding file refused the write. _take_saved_generation_settings goes the other way,
 * from the project's file to the window, and writes nothing. Code that moves a control blocks its
 * signals, so showing a value does not start another store.
 */
#include "desktop/main_window/settings/generation_settings.h"

#include "app/adaptation.h"
#include "app/models.h"
#include "app/storage.h"
#include "app/values.h"
#include "app/video_jobs/new_tasks.h"
#include "app/visual_style.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// A whole number as the settings read it: integers, reals cut toward zero, texts holding
// an optionally signed decimal integer.
std::optional<std::int64_t> whole(const Json& value) {
    // The JSON library does not count a boolean as a number, so without this line true and false
    // would end as nullopt instead of 1 and 0.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // NaN and the infinities have no whole part, and casting them to an integer is undefined.
        // Finite reals go on: 59.9 gives 59 and -2.7 gives -2.
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value.is_number() || value.is_string()) return values::to_int(value);
    return std::nullopt;
}

// Runs `body` and turns an exception into a line on stderr that starts with `where`, so it does
// not travel on into Qt's event handling. Nothing is rolled back: what the body changed before the
// throw stays changed.
template <typename F>
void guarded(const char* where, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        std::cerr << where << "：" << e.what() << '\n';
    } catch (...) {
        std::cerr << where << "：未知错误\n";
    }
}

// The keys must cover each tier of STRENGTH_TIERS(): strength_segment looks them up with at(),
// which throws for a tier that has no glyph here.
const std::map<int, QString>& strength_glyphs() {
    static const std::map<int, QString> glyphs{{0, QStringLiteral("adjust")}, {50, QStringLiteral("layers")},
                                               {100, QStringLiteral("edit")}};
    return glyphs;
}

// A run is working on the project: it keeps the settings it began with.
bool run_going(const QString& status) {
    // awaiting_approval gives false here, unlike in the longer list that _set_generation_mode
    // checks before it touches the run buttons.
    return status == QLatin1String("queued") || status == QLatin1String("running") || status == QLatin1String("stopping");
}

// The members of `wanted` as `file` holds them (null for one it lacks or cannot be read).
Json stored_members(const fs::path& file, const Json& wanted) {
    // A failed read leaves this an empty object, so the result still has each wanted key, with
    // null as its value. Callers can therefore index the result, but must normalize it:
    // {"generation_mode": null} is shown as sample.
    Json data = Json::object();
    try {
        data = storage::read_json(file, Json::object());
    } catch (const std::exception&) {
    }
    Json out = Json::object();
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        out[it.key()] = data.is_object() ? data.value(it.key(), Json()) : Json();
    return out;
}

// Checks the button whose key equals `chosen` and unchecks the others. A key that no button has,
// such as tier -1, leaves them all unchecked. Buttons already destroyed read as null through their
// QPointer and are skipped.
template <typename Key>
void check_only(const std::map<Key, QPointer<QPushButton>>& buttons, const Key& chosen) {
    for (const auto& [key, button] : buttons) {
        if (!button) continue;
        const bool on = key == chosen;
        if (button->isChecked() != on) {
            const QSignalBlocker block(button);
            button->setChecked(on);
        }
    }
}

// Shows a value without reporting it as an edit: valueChanged is the signal shape_spins connects
// to its callback, so an unblocked setValue would come back as a user's change.
void set_spin(QSpinBox* spin, int value) {
    if (spin == nullptr || spin->value() == value) return;
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

// The two known texts pass unchanged. Any other text, the empty one included, goes through the
// models' normalizer, and whatever that answers the result is one of these two ratios.
QString normalize_ratio(const QString& value) {
    if (value == QLatin1String("9:16") || value == QLatin1String("16:9")) return value;
    return models::normalize_video_aspect_ratio(Json(value.toStdString())) == "16:9" ? QStringLiteral("16:9")
                                                                                    : QStringLiteral("9:16");
}

// Selects the item of `combo` that holds `data`, without signalling the change; nothing when
// there is no combo or no such item.
void select_quietly(QComboBox* combo, const QVariant& data) {
    if (combo == nullptr) return;
    const int index = combo->findData(data);
    // findData gives -1 for a value that no item holds. The combo then keeps its current item,
    // even though the caller may already have put the new value into `state`.
    if (index >= 0 && index != combo->currentIndex()) {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

}  // namespace

// Compares strength levels, not numbers, so a stored value between two tiers finds the first tier
// that shares its level. -1 means that no tier does, and the callers then show no button as
// checked.
int shown_strength_tier(const Json& value) {
    const std::string level = adaptation::strength_level(value);
    for (const auto& [tier, label] : STRENGTH_TIERS())
        if (adaptation::strength_level(Json(tier)) == level) return tier;
    return -1;
}

// The row and its buttons are created without a parent, so the caller has to place the row in a
// widget's layout, which then owns them. The returned map lets check_only move the mark later
// without rebuilding the row.
StrengthRow strength_segment(const Json& value, std::function<void(int)> on_pick) {
    StrengthRow result;
    result.row = new QHBoxLayout();
    result.row->setSpacing(3);
    result.row->setContentsMargins(0, 0, 0, 0);
    const int selected = shown_strength_tier(value);
    for (const auto& [tier, label] : STRENGTH_TIERS()) {
        auto* button = new PushButton(label, nullptr, Glyph{strength_glyphs().at(tier)});
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setChecked(tier == selected);
        button->setToolTip(QString::fromStdString(adaptation::strength_label(Json(tier))));
        // A structured binding cannot be captured by a lambda before C++20, so the tier is copied
        // into a plain variable first.
        const int picked = tier;
        // clicked is emitted for a user's click but not by setChecked, so marking a button from
        // code does not call `on_pick`. With the button as context, the connection ends when the
        // button is destroyed.
        QObject::connect(button, &QPushButton::clicked, button, [on_pick, picked](bool) { on_pick(picked); });
        result.row->addWidget(button, 1);
        result.strength_buttons[tier] = button;
    }
    return result;
}

// Works like strength_segment, with the mode's text as the key in place of a tier number.
ModeRow generation_segment(const Json& value, std::function<void(const QString&)> on_pick) {
    ModeRow result;
    result.row = new QHBoxLayout();
    result.row->setSpacing(3);
    result.row->setContentsMargins(0, 0, 0, 0);
    // A value that is not a text, or is not one of GENERATION_MODES(), leaves sample selected, so
    // one button is marked whatever the settings hold.
    QString selected = QStringLiteral("sample");
    if (value.is_string()) {
        const QString given = QString::fromStdString(value.get<std::string>());
        for (const auto& mode : GENERATION_MODES()) {
            if (mode == given) selected = given;
        }
    }
    for (const auto& mode : GENERATION_MODES()) {
        const QString glyph = mode == QLatin1String("sample") ? QStringLiteral("play") : QStringLiteral("layers");
        auto* button = new PushButton(MODE_LABELS().at(mode), nullptr, Glyph{glyph});
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setChecked(mode == selected);
        button->setToolTip(MODE_TOOLTIPS().at(mode));
        const QString picked = mode;
        QObject::connect(button, &QPushButton::clicked, button, [on_pick, picked](bool) { on_pick(picked); });
        result.row->addWidget(button, 1);
        result.mode_buttons[mode] = button;
    }
    return result;
}

// Returns the position of the preset whose two ends both match. Anything else, unreadable values
// included, gives the number of presets: with four presets, index 4. _set_episode_shape uses the
// result as an index of the import combo, so that combo's items must keep the order of
// DURATION_PRESETS().
int duration_preset_index(const Json& low, const Json& high) {
    const auto lo = whole(low);
    const auto hi = whole(high);
    const auto& presets = DURATION_PRESETS();
    if (!lo || !hi) return static_cast<int>(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].first == *lo && presets[i].second == *hi) return static_cast<int>(i);
    }
    return static_cast<int>(presets.size());
}

// The callback gets the box that changed, not its value, because a shape is judged from all three
// boxes together. The boxes have no parent until a layout takes them, as shape_field's does.
ShapeSpins shape_spins(QObject* context, const std::function<void(QSpinBox*)>& on_change) {
    const ShapeSpins spins{new QSpinBox(), new QSpinBox(), new QSpinBox()};
    for (QSpinBox* spin : {spins.min, spins.max}) {
        spin->setRange(models::EPISODE_SECONDS_FLOOR, models::EPISODE_SECONDS_CEIL);
        spin->setSuffix(QStringLiteral("秒"));
    }
    spins.count->setRange(1, 200);
    spins.count->setSuffix(QStringLiteral("集"));
    // Connected after the ranges are set: the count box starts at 0 and setRange(1, 200) moves it
    // to 1, which would otherwise reach `on_change` while the boxes are still being built. The
    // connections end with `context`.
    for (QSpinBox* spin : {spins.min, spins.max, spins.count})
        QObject::connect(spin, &QSpinBox::valueChanged, context, [on_change, spin](int) { on_change(spin); });
    return spins;
}

// Wraps a box and its caption in a frame whose layout reparents both, so deleting the frame
// deletes the box too. Compact puts the caption above the box; otherwise the caption stands left
// and the box right.
QFrame* shape_field(const QString& label, QSpinBox* spin, int width, bool compact) {
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    spin->setObjectName(QStringLiteral("shapeSpin"));
    spin->setFixedWidth(width);
    wheel_only_when_focused(spin);
    // A box without a tooltip of its own says what it holds; every one says how the wheel works.
    set_wheel_tooltip(spin, spin->toolTip().isEmpty() ? label + QStringLiteral("：可直接输入数值，或点选后滚动鼠标滚轮调整") : spin->toolTip());
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("shapeField"));
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("shapeLabel"));
    spin->setAccessibleName(label);
    if (compact) {
        frame->setProperty("compact", true);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(4, 5, 4, 4);
        layout->setSpacing(0);
        layout->addWidget(caption, 0, Qt::AlignHCenter);
        layout->addWidget(spin, 0, Qt::AlignHCenter);
    } else {
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(9, 0, 6, 0);
        layout->setSpacing(4);
        layout->addWidget(caption);
        layout->addStretch(1);
        layout->addWidget(spin);
    }
    return frame;
}

// Meant for the AutoDL workflow alone: 480p is under the cap and stays as it is, while 720p
// becomes "720p → 768p（工作流上限）".
QString effective_resolution_text(const QString& tier) {
    if (tier == QLatin1String("480p")) return tier;
    return tier + QStringLiteral(" → 768p（工作流上限）");
}

// ---- the window's setters ----------------------------------------------------------------

void MainWindow::_set_generation_mode(const Json& mode_value) {
    guarded("生成模式", [&] {
        // Used twice: on the pick before it is stored, and on the answer of the store, which after
        // a refused write may be null or a text that is no known mode.
        const auto known = [](const Json& value) {
            QString mode = QStringLiteral("sample");
            if (value.is_string()) {
                const QString given = QString::fromStdString(value.get<std::string>());
                for (const auto& m : GENERATION_MODES()) {
                    if (m == given) mode = given;
                }
            }
            return mode;
        };
        const Json shown = _store_generation_settings(Json{{"generation_mode", known(mode_value).toStdString()}});
        const QString mode = known(shown["generation_mode"]);
        if (state.is_object()) state["generation_mode"] = mode.toStdString();
        check_only(generation_mode_buttons, mode);
        const QString status = state_text("status_state");
        // During a run or while approval is awaited the main buttons do not offer a start, so
        // their text is left alone. The new mode is already stored, in `state` and marked on the
        // mode buttons by then.
        if (status == QLatin1String("queued") || status == QLatin1String("running") ||
            status == QLatin1String("stopping") || status == QLatin1String("awaiting_approval")) {
            return;
        }
        for (QPushButton* button : {static_cast<QPushButton*>(run_button), qobject_cast<QPushButton*>(center_run_button.data())}) {
            if (button == nullptr) continue;
            // setText is not virtual in Qt, so a PushButton is addressed through its own type;
            // through the base pointer a setText of its own would be bypassed.
            if (auto* pb = qobject_cast<PushButton*>(button)) {
                pb->setText(_generation_button_text());
            } else {
                button->setText(_generation_button_text());
            }
            button->setToolTip(_generation_tooltip());
        }
    });
}

// Writes `members` to the project's file, if there is one, and then to the global file. Returns
// what the window must show: normally `members`, but the stored old values when the file that
// decides refused. Callers therefore have to use the returned object, not the values they passed
// in.
Json MainWindow::_store_generation_settings(const Json& members, SettingsWriteRule global_rule) {
    // The project's file first: when it refuses, the default for new projects is left as it
    // was too, so the two files never tell different stories about one change.
    const fs::path project = project_config_file(state_folder());
    std::string problem;
    fs::path refused;
    bool written = false;
    // A write that waited for another program's hold and then failed is told when it fails.
    const QPointer<MainWindow> window(this);
    // Makes one callback for each file, so a late notice names the right one. The write can fail
    // after the window is gone; the captured QPointer is null by then and the callback does
    // nothing.
    const auto later = [window](const fs::path& file) {
        return [window, file](const std::string& why) {
            if (window == nullptr) return;
            notice(window, QStringLiteral("设置未能保存"),
                   QStringLiteral("设置未能写入 %1：%2")
                       .arg(QString::fromStdString(file.string()), QString::fromStdString(why)));
        };
    };
    // A queued write counts as landed, since its failure is reported later through the callback.
    // An outcome that is neither of these nor Failed causes no notice and does not by itself cause
    // the saved message.
    const auto landed = [](SettingsWrite outcome) {
        return outcome == SettingsWrite::Written || outcome == SettingsWrite::Queued;
    };
    if (!project.empty()) {
        const SettingsWrite outcome =
            store_setting_members(project, members, SettingsWriteRule{false, false}, &problem, later(project));
        if (outcome == SettingsWrite::Failed) refused = project;
        // While a write is queued the file still holds the old value. These keys keep
        // _take_saved_generation_settings from putting that old value back over the user's pick.
        if (outcome == SettingsWrite::Queued)
            for (auto it = members.begin(); it != members.end(); ++it) _settings_waiting.insert(it.key());
        written = landed(outcome);
    }
    // With no project open `refused` is still empty here, so the global file is then the only one
    // written and the one that decides.
    if (refused.empty()) {
        const SettingsWrite outcome = store_setting_members(CONFIG(), members, global_rule, &problem, later(CONFIG()));
        if (outcome == SettingsWrite::Failed) refused = CONFIG();
        written = written || landed(outcome);
    }
    if (refused.empty()) {
        // The message says that the setting is for the next run, so it appears only while a run
        // goes on, and only if a file took the change or has it queued.
        if (written && run_going(state_text("status_state"))) {
            _flash_saved(centralWidget(), QString::fromUtf8(SETTING_FOR_NEXT_RUN_TEXT));
        }
        return members;
    }
    const QString file = QString::fromStdString(refused.string());
    const QString why = QString::fromStdString(problem);
    if (refused == project || project.empty()) {
        // The file that decides this window's settings keeps the old value: that is what is shown
        // (and what this window's runs and the next start use).
        notice(this, QStringLiteral("设置未能保存"),
               QStringLiteral("设置未能写入 %1：%2\n\n窗口已改回文件中保存的设置；本窗口的运行和下次启动都使用这一设置。")
                   .arg(file, why));
        return stored_members(refused, members);
    }
    // What remains is a project file that took the change and a global file that refused it. The
    // project's file decides for this window, so the new values stay on show.
    notice(this, QStringLiteral("设置未能保存"),
           QStringLiteral("本项目已保存新设置，但新建项目的默认设置未能写入 %1：%2").arg(file, why));
    return members;
}

// Brings values of the project's file that differ from `state` into the window. It uses the _show_
// and _sync_ methods, and _set_episode_shape with persist false, because the other _set_ methods
// would write the values back.
void MainWindow::_take_saved_generation_settings() {
    guarded("生成设置", [&] {
        const fs::path project = project_config_file(state_folder());
        if (project.empty() || !state.is_object()) return;
        // With no write left waiting, the file is no longer behind the user's picks, so its values
        // may be taken again. This has to come before `newer` is first used, because that looks in
        // the set.
        if (setting_writes_waiting(project) == 0) _settings_waiting.clear();
        // Read without waiting for any lock: the file is only ever replaced whole.
        Json saved = Json::object();
        try {
            saved = project_files::read_unlocked(project, Json::object());
        } catch (const std::exception&) {
            return;  // the run's start names a file it cannot read
        }
        if (!saved.is_object()) return;
        // True for a key that the file holds, that has no queued write and whose value differs
        // from `state`. A key missing from the file is not a change: the window keeps its value.
        const auto newer = [&](const char* key) {
            const auto it = saved.find(key);
            return it != saved.end() && !_settings_waiting.count(key) && state.value(key, Json()) != *it;
        };
        if (newer("adaptation_strength")) {
            _show_adaptation_strength(adaptation::normalize_strength(saved["adaptation_strength"]));
        }
        if (newer("generation_mode")) {
            QString mode = QStringLiteral("sample");
            for (const auto& known : GENERATION_MODES())
                if (saved["generation_mode"].is_string() && known.toStdString() == saved["generation_mode"].get<std::string>())
                    mode = known;
            state["generation_mode"] = mode.toStdString();
            check_only(generation_mode_buttons, _generation_mode());
            for (QPushButton* button : {static_cast<QPushButton*>(run_button), qobject_cast<QPushButton*>(center_run_button.data())}) {
                // A button marked as running shows the run's own text, which a changed mode must
                // not replace.
                if (button == nullptr || button->property("running").toBool()) continue;
                if (auto* pb = qobject_cast<PushButton*>(button)) pb->setText(_generation_button_text());
                else button->setText(_generation_button_text());
                button->setToolTip(_generation_tooltip());
            }
        }
        // An empty style in the file is passed over, so the style on show stays instead of being
        // replaced by whatever normalize makes of an empty value.
        if (newer("visual_style") && !values::is_empty(saved["visual_style"])) {
            _show_visual_style(visual_style::normalize(saved["visual_style"]));
        }
        // Changed members are first copied raw, then all three are normalized and the controls are
        // synced once. A file that differs only in the ratio thus still leaves the other two
        // normalized in `state`.
        bool output = false;
        for (const char* key : {"video_resolution", "video_aspect_ratio", "video_concurrency"}) {
            if (!newer(key)) continue;
            state[key] = saved[key];
            output = true;
        }
        if (output) {
            state["video_resolution"] = models::normalize_video_resolution(state.value("video_resolution", Json()));
            state["video_aspect_ratio"] = models::normalize_video_aspect_ratio(state.value("video_aspect_ratio", Json()));
            state["video_concurrency"] = models::normalize_video_concurrency(state.value("video_concurrency", Json()));
            _sync_video_output_controls();
        }
        // Gathered first and applied in one call, so that the new values are judged together. One
        // at a time, a new minimum of 100 would meet the old maximum of 90. An empty slot makes
        // _set_episode_shape use the value in `state`.
        std::optional<int> shape[3];
        const char* shape_keys[] = {"episode_count", "episode_seconds_min", "episode_seconds_max"};
        bool reshaped = false;
        for (int i = 0; i < 3; ++i) {
            if (!newer(shape_keys[i])) continue;
            // The bounds keep the cast to int exact: 99999 is passed on, 100000 is ignored.
            // Fitting the number to the allowed shape is left to coerce_episode_shape.
            if (const auto n = whole(saved[shape_keys[i]]); n && *n > -100000 && *n < 100000) {
                shape[i] = static_cast<int>(*n);
                reshaped = true;
            }
        }
        if (reshaped) _set_episode_shape(shape[0], shape[1], shape[2], false);
    });
}

void MainWindow::_set_adaptation_strength(const Json& value_json) {
    guarded("改编幅度", [&] {
        // A value that cannot be read as a whole number counts as 50, one of the tiers that have a
        // button.
        const int wanted = static_cast<int>(whole(value_json).value_or(50));
        // A button of the tier already set changes nothing a run does: the stored value stays.
        const Json current = state.is_object() ? state.value("adaptation_strength", Json()) : Json();
        // A null current value is not compared but goes on to be stored, so a first pick is saved
        // whichever tier it is.
        if (!current.is_null() && adaptation::strength_level(current) == adaptation::strength_level(Json(wanted))) {
            // Still needed although nothing is stored: Qt toggles a checkable button on a click,
            // so clicking the checked one has just unchecked it, and this puts the mark back.
            _show_adaptation_strength(adaptation::normalize_strength(current));
            return;
        }
        const Json shown = _store_generation_settings(Json{{"adaptation_strength", wanted}});
        const int value = static_cast<int>(whole(shown["adaptation_strength"]).value_or(50));
        _show_adaptation_strength(value);
    });
}

// Shows a strength on the import page and in the right bar without storing it. `state` keeps the
// exact number, not the tier: 60 stays 60 while the button that shares its level is checked.
void MainWindow::_show_adaptation_strength(int value) {
    if (state.is_object()) state["adaptation_strength"] = value;
    const int tier = shown_strength_tier(Json(value));
    check_only(import_strength_buttons, tier);
    check_only(right_strength_buttons, tier);
    if (adaptation_desc_label)
        adaptation_desc_label->setText(QString::fromStdString(adaptation::strength_label(Json(value))));
}

// The index passed by the signal is not used; the choice is read from the combo's item data. No
// selection, or an item without data, gives an empty name and changes nothing.
void MainWindow::_on_visual_style_combo(std::optional<int>) {
    guarded("视觉风格", [&] {
        if (!visual_style_combo) return;
        const QString name = visual_style_combo->currentData().toString();
        if (name.isEmpty()) return;
        _set_visual_style(Json(name.toStdString()));
    });
}

void MainWindow::_set_visual_style(const Json& value) {
    guarded("视觉风格", [&] {
        const Json shown = _store_generation_settings(Json{{"visual_style", visual_style::normalize(value)}});
        // Normalized again because the store may return the file's old value, or null if the file
        // lacks one.
        _show_visual_style(visual_style::normalize(shown["visual_style"]));
    });
}

// `state` is set first and the rest of the window is synced even when the style combo does not
// exist, so the combo is only one of the places that show the style.
void MainWindow::_show_visual_style(const std::string& name) {
    if (state.is_object()) state["visual_style"] = name;
    _sync_workbench_style();
    if (!visual_style_combo) return;
    select_quietly(visual_style_combo, QString::fromStdString(name));
    set_wheel_tooltip(visual_style_combo, QString::fromStdString(visual_style::tooltip(Json(name))));
}

// The one place where a shape reaches `state` and the controls. Parts not given come from `state`,
// then from the defaults, and the three are coerced together. `persist` is false for values that
// were just read from the file, which need no writing back.
void MainWindow::_set_episode_shape(std::optional<int> count, std::optional<int> low, std::optional<int> high,
                                    bool persist) {
    guarded("每集时长", [&] {
        if (!state.is_object()) return;
        EpisodeShape shape = coerce_episode_shape(count ? Json(*count) : state.value("episode_count", Json(models::DEFAULT_EPISODE_COUNT)),
                                                  low ? Json(*low) : state.value("episode_seconds_min", Json(models::DEFAULT_EPISODE_SECONDS_MIN)),
                                                  high ? Json(*high) : state.value("episode_seconds_max", Json(models::DEFAULT_EPISODE_SECONDS_MAX)));
        if (persist) {
            Json members = Json::object();
            members["episode_count"] = shape.count;
            members["episode_seconds_min"] = shape.low;
            members["episode_seconds_max"] = shape.high;
            // The midpoint is stored beside the two ends and is cut to a whole number: 60 and 95
            // give 77.
            members["episode_seconds"] = (shape.low + shape.high) / 2;
            const Json shown = _store_generation_settings(members);
            // A different answer means that the deciding file refused and sent back what it holds.
            // Members it lacks are null and take the defaults, and the old shape is coerced like a
            // new one, so the controls get a valid trio.
            if (shown != members) {
                const auto or_default = [](const Json& v, int fallback) { return v.is_null() ? Json(fallback) : v; };
                shape = coerce_episode_shape(or_default(shown["episode_count"], models::DEFAULT_EPISODE_COUNT),
                                             or_default(shown["episode_seconds_min"], models::DEFAULT_EPISODE_SECONDS_MIN),
                                             or_default(shown["episode_seconds_max"], models::DEFAULT_EPISODE_SECONDS_MAX));
            }
        }
        // Written only after the store, so that a refused change does not stay in `state`.
        state["episode_count"] = shape.count;
        state["episode_seconds_min"] = shape.low;
        state["episode_seconds_max"] = shape.high;
        state["episode_seconds"] = (shape.low + shape.high) / 2;
        // A nonzero plan means that the outline already has its own number of episodes. `episodes`
        // then stays as it is and the new count is only a target for the next outline; with no
        // plan, `episodes` of an open project follows the count at once.
        const std::int64_t plan = values::to_int(state.value("outline_plan", Json(0))).value_or(0);
        if (!state_folder().empty() && plan == 0) state["episodes"] = shape.count;
        if (side_count_caption) side_count_caption->setText(plan != 0 ? QStringLiteral("重生目标") : QStringLiteral("集数"));
        if (side_outline_tip) {
            if (plan != 0) {
                const bool outline = values::to_int(state.value("outline_episodes", Json(0))).value_or(0) != 0;
                side_outline_tip->setText((outline ? QStringLiteral("现有大纲") : QStringLiteral("当前大纲计划")) +
                                          QStringLiteral(" %1 集 · 修改目标后需重生大纲").arg(plan));
            } else {
                side_outline_tip->setText(QStringLiteral("每集时长可在 %1–%2 秒之间选择；集数可按原文体量调整")
                                              .arg(models::EPISODE_SECONDS_FLOOR)
                                              .arg(models::EPISODE_SECONDS_CEIL));
            }
        }
        // The three boxes are set with signals blocked: otherwise the first change would be
        // reported while the minimum is new and the maximum still old.
        if (import_min_spin && import_max_spin && import_count_spin) {
            set_spin(import_min_spin, shape.low);
            set_spin(import_max_spin, shape.high);
            set_spin(import_count_spin, shape.count);
        }
        if (import_shape_note) import_shape_note->setText(_import_shape_text(shape.count, shape.low, shape.high));
        if (side_min_spin && side_max_spin && side_count_spin) {
            set_spin(side_min_spin, shape.low);
            set_spin(side_max_spin, shape.high);
            set_spin(side_count_spin, shape.count);
        }
        if (import_duration_combo) {
            // A pair that is no preset gives the index just past the presets. Blocking the combo's
            // signal keeps this display step from being taken as a preset pick.
            const int index = duration_preset_index(Json(shape.low), Json(shape.high));
            if (import_duration_combo->currentIndex() != index) {
                const QSignalBlocker block(import_duration_combo);
                import_duration_combo->setCurrentIndex(index);
            }
        }
    });
}

// Stores the shape after an edit in one of the boxes. `_shape_sender` must be set to the edited
// box before the call, as it decides which trio is read: the other trio still shows the old values
// until _set_episode_shape updates it.
void MainWindow::_on_shape_spin(std::optional<int>) {
    guarded("每集时长", [&] {
        QObject* from = _shape_sender;
        // Cleared at once, so that a later call without a new sender matches no box and stores
        // nothing.
        _shape_sender = nullptr;
        if (import_min_spin && import_max_spin && import_count_spin &&
            (from == import_min_spin || from == import_max_spin || from == import_count_spin)) {
            _set_episode_shape(import_count_spin->value(), import_min_spin->value(), import_max_spin->value(), true);
            return;
        }
        if (side_min_spin && side_max_spin && side_count_spin &&
            (from == side_min_spin || from == side_max_spin || from == side_count_spin)) {
            _set_episode_shape(side_count_spin->value(), side_min_spin->value(), side_max_spin->value(), true);
        }
    });
}

void MainWindow::_on_duration_preset(std::optional<int>) {
    guarded("每集时长", [&] {
        if (!import_duration_combo) return;
        const QVariant data = import_duration_combo->currentData();
        const QVariantList pair = data.toList();
        // Only an item that holds a pair of minimum and maximum is a preset. Any other item leaves
        // the durations as they are.
        if (pair.size() != 2) return;
        // A preset sets the durations only, so the count is carried over from the import box, or
        // from `state` when that box does not exist; 48 stands in for a missing or unreadable
        // count.
        const int count = import_count_spin
                              ? import_count_spin->value()
                              : static_cast<int>(values::to_int(state.value("episode_count", Json(48))).value_or(48));
        _set_episode_shape(count, pair[0].toInt(), pair[1].toInt(), true);
    });
}

// A change in one of the combos sends all of them, because the output settings are stored as one
// group. Items without data count as 720p and 9:16. Without a concurrency combo `workers` stays
// empty, and _set_video_output keeps the value in `state`.
void MainWindow::_on_video_output_combo(std::optional<int>) {
    guarded("视频输出", [&] {
        if (!video_resolution_combo || !video_aspect_ratio_combo) return;
        QString resolution = video_resolution_combo->currentData().toString();
        if (resolution.isEmpty()) resolution = QStringLiteral("720p");
        QString ratio = video_aspect_ratio_combo->currentData().toString();
        if (ratio.isEmpty()) ratio = QStringLiteral("9:16");
        std::optional<int> workers;
        if (video_concurrency_combo) {
            workers = models::normalize_video_concurrency(Json(video_concurrency_combo->currentData().toInt()));
        }
        _set_video_output(resolution, ratio, workers);
    });
}

// An absent resolution or ratio is not taken from `state`: it goes to the normalizers as null or
// empty text. Only an absent concurrency falls back to the current value.
void MainWindow::_set_video_output(const std::optional<QString>& resolution, const std::optional<QString>& aspect_ratio,
                                   std::optional<int> video_concurrency) {
    guarded("视频输出", [&] {
        Json members = Json::object();
        members["video_resolution"] =
            models::normalize_video_resolution(resolution ? Json(resolution->toStdString()) : Json());
        members["video_aspect_ratio"] = normalize_ratio(aspect_ratio.value_or(QString())).toStdString();
        members["video_concurrency"] = models::normalize_video_concurrency(
            video_concurrency ? Json(*video_concurrency) : state.value("video_concurrency", Json()));
        const Json shown = _store_generation_settings(members, SettingsWriteRule{false, false});
        // The answer is normalized like the input, since after a refused write it holds the file's
        // own values, which may be null or in another form.
        const QString tier = QString::fromStdString(models::normalize_video_resolution(shown["video_resolution"]));
        const QString ratio = normalize_ratio(
            shown["video_aspect_ratio"].is_string() ? QString::fromStdString(shown["video_aspect_ratio"].get<std::string>()) : QString());
        const int workers = models::normalize_video_concurrency(shown["video_concurrency"]);
        if (state.is_object()) {
            state["video_resolution"] = tier.toStdString();
            state["video_aspect_ratio"] = ratio.toStdString();
            state["video_concurrency"] = workers;
        }
        select_quietly(video_resolution_combo, tier);
        select_quietly(video_aspect_ratio_combo, ratio);
        select_quietly(video_concurrency_combo, workers);
        _refresh_video_output_tooltips();
    });
}

// Shows the output settings of `state` in the combos without storing them. The values are
// normalized on the way to the combos, while `state` itself is left as it is.
void MainWindow::_sync_video_output_controls() {
    const QString tier = QString::fromStdString(models::normalize_video_resolution(state.value("video_resolution", Json())));
    const QString ratio = normalize_ratio(state_text("video_aspect_ratio"));
    const int workers = models::normalize_video_concurrency(state.value("video_concurrency", Json()));
    select_quietly(video_resolution_combo, tier);
    select_quietly(video_aspect_ratio_combo, ratio);
    select_quietly(video_concurrency_combo, workers);
    _refresh_video_output_tooltips();
}

// Rebuilds the tooltips from the combos' current items, so the combos must be set before the call,
// as both callers do.
void MainWindow::_refresh_video_output_tooltips() {
    if (!video_resolution_combo || !video_aspect_ratio_combo) return;
    QString requested = video_resolution_combo->currentData().toString();
    if (requested.isEmpty()) requested = QStringLiteral("720p");
    // What the resolution does depends on the selected video service: only AutoDL's H3 workflow
    // caps it at 768p, a local preview has a size of its own, and no service makes no clip.
    QString note = QStringLiteral("全工程所有片段共用");
    // Each branch works out its text before it adds to the note, so an exception leaves the plain
    // first sentence, which is still shown.
    try {
        // The mode's request as its settings make it (no key is needed to build one).
        const Json video = group_of(read_settings(CONFIG()).data, "video");
        const std::string label = member_text(video, "provider");
        models::VideoConfig config;
        config.mode = models::video_mode(label);
        config.model = member_text(video, "model");
        config.workflow_id = member_text(video, "workflow_id");
        config.workflow_json = member_text(video, "workflow_json");
        // Taken from the combo, not from the settings file, so the note describes the ratio now on
        // screen.
        config.aspect_ratio = video_aspect_ratio_combo->currentData().toString().toStdString();
        const QString service = QString::fromStdString(_video_provider_label(label));
        // The modes with a fixed answer are tested first; whether the resolution changes the
        // requests is asked only for the remaining services. With 720p chosen, the AutoDL note
        // ends in "720p → 768p（工作流上限）".
        if (config.mode == "autodl_api") {
            note += QStringLiteral("；AutoDL H3 实际输出：") + effective_resolution_text(requested);
        } else if (config.mode == "manifest") {
            note += QStringLiteral("；未选择视频服务：不生成视频片段，分辨率不起作用");
        } else if (config.mode == "motion_comic") {
            const auto [width, height] = config.frame_size();
            note += QStringLiteral("；本地配音动态剧的预览为 %1×%2，不随分辨率变化").arg(width).arg(height);
        } else if (!video_jobs::resolution_changes_requests(config)) {
            note += QStringLiteral("；%1 不发送分辨率，改动它不会重新生成片段").arg(service);
        } else {
            note += QStringLiteral("；向 %1 请求 %2，实际输出以服务返回为准").arg(service, requested);
        }
    } catch (const std::exception&) {
        // The settings cannot be read now: the note is left out.
    }
    set_wheel_tooltip(video_resolution_combo, note);
    set_wheel_tooltip(video_aspect_ratio_combo, QStringLiteral("全工程所有片段共用；9:16 竖屏 / 16:9 横屏"));
    // This combo may be absent while the other two exist, so it has a check of its own and does
    // not hold back their tooltips.
    if (video_concurrency_combo) {
        set_wheel_tooltip(video_concurrency_combo, QStringLiteral("全工程所有片段共用；同时提交的视频依赖链数量（链内串行保尾帧接续）"));
    }
}

}  // namespace vantoro::main_window
