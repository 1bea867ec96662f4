// The right bar: context line, main action with stop / new / open, the regeneration
// buttons of the step, the step progress bar and the cards "生成设置" and "运行状态";
// the step actions and main-button texts; the running cost row; the pilot approval.
#include "app/cost/ledger.h"
#include "app/json.h"
#include "app/models.h"
#include "app/pipeline/step_progress.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "app/video_jobs/run_gates.h"
#include "app/visual_style.h"
#include "desktop/icons.h"
#include "desktop/main_window/settings/script_model.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/settings/generation_settings.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/widgets/progress_bar.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/widgets/scrolling_body.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/frame/status_file.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/project_config_members.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Both pictures are made at 15 by 15, the fixed size add_card_row and setting_row give their mark
// labels, so swapping one for the other does not move the row.
QPixmap mark(bool ok) {
    return ok ? icons::icon(QStringLiteral("check"), QStringLiteral("#c8ff24"), 15).pixmap(15, 15)
              : icons::icon(QStringLiteral("pending"), QStringLiteral("#6f7872"), 15).pixmap(15, 15);
}

// Qt does not look up style sheet rules again when a widget's object name or a dynamic property
// changes. Taking the style off and putting it on again makes selectors such as #good or #bad
// apply to the new name, so this has to run after the change, not before.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The two labels of a row that change after it is built. The pointers own nothing: the labels
// belong to the widget whose layout holds the row and go away with it.
struct CardRow {
    QLabel* mark = nullptr;
    QLabel* value = nullptr;
};

// A card row's value: one line, cut with "…" at the width its row leaves it, so a long value
// (a failure's message, whole in the label's tooltip) never makes the bar wider than itself.
class RowValueLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A plain QLabel asks for the width of its whole text as its minimum, which would push the
    // fixed-width bar's contents apart. The minimum is capped at the width of a short failure text
    // plus margins; a value shorter than that keeps its own smaller minimum because of the min.
    QSize minimumSizeHint() const override {
        QSize hint = QLabel::minimumSizeHint();
        const QMargins m = contentsMargins();
        hint.setWidth(std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("失败 · …")) + m.left() + m.right()));
        return hint;
    }

protected:
    // The text is cut only while painting. text() still returns the whole value, which
    // _refresh_remote_status_row relies on when it compares the label with the text it set
    // earlier, and a wider row shows more without setting the text again.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

// `ok` picks both the mark and the object name ("good" or "muted") that the style sheet colours
// by. The returned labels are what set_card_row or the refresh methods change later; the caption
// is not handed out because it stays as it is.
CardRow add_card_row(QVBoxLayout* card, const QString& caption, const QString& value, bool ok) {
    auto* row = new QHBoxLayout();
    CardRow out;
    out.mark = new QLabel();
    out.mark->setPixmap(mark(ok));
    out.mark->setFixedSize(15, 15);
    row->addWidget(out.mark);
    row->addWidget(new QLabel(caption));
    row->addStretch(1);
    out.value = new RowValueLabel(value);
    out.value->setObjectName(ok ? QStringLiteral("good") : QStringLiteral("muted"));
    row->addWidget(out.value);
    card->addLayout(row);
    return out;
}

// A row of add_card_row given a new value.
void set_card_row(QLabel* mark_label, QLabel* value, const QString& text, bool ok) {
    // Either label may be null: a missing mark is passed over, and a missing value label ends the
    // call after the mark has been set.
    if (mark_label) mark_label->setPixmap(mark(ok));
    if (!value) return;
    value->setText(text);
    const QString name = ok ? QStringLiteral("good") : QStringLiteral("muted");
    // The style is applied again only when the look really changes. A new text with the same `ok`
    // costs just the setText.
    if (value->objectName() != name) {
        value->setObjectName(name);
        repolish(value);
    }
}

// Returns the layout inside the card, below its header, so the caller adds rows there; the card
// itself is already placed in the bar.
QVBoxLayout* add_card(QVBoxLayout* bar, const QString& icon, const QString& title) {
    QFrame* card = MainWindow::_panel();
    auto* layout = new QVBoxLayout(card);
    auto* header = new QHBoxLayout();
    auto* picture = new QLabel();
    picture->setPixmap(icons::icon(icon, QStringLiteral("#eef2ef")).pixmap(22, 22));
    header->addWidget(picture);
    auto* caption = new QLabel(title);
    caption->setObjectName(QStringLiteral("section"));
    header->addWidget(caption);
    header->addStretch(1);
    layout->addLayout(header);
    bar->addWidget(card);
    return layout;
}

// The mark is fixed as ticked, since a row made here holds a control that has some value selected.
// The row comes back unfinished: the caller adds the control behind the caption.
QHBoxLayout* setting_row(QVBoxLayout* card, const QString& caption) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    auto* check = new QLabel();
    check->setPixmap(mark(true));
    check->setFixedSize(15, 15);
    row->addWidget(check);
    row->addWidget(new QLabel(caption));
    card->addLayout(row);
    return row;
}

// The ledger as last parsed, kept per file while its size and modification time stay.
struct LedgerCache {
    // Guards both maps. It is held for a lookup or a store and not while a ledger is read or
    // summed, so a slow file does not block another window's lookup. Two callers may then do the
    // same work at once, and the later store replaces the earlier one.
    std::mutex lock;
    std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type, Json>> entries;
    // The cost label's text per ledger, for the size and time it was made from.
    std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type, QString>> labels;
};

// Also serves as a marker: _refresh_cost_label recognises a ledger without entries by this prefix,
// so the label text for that case has to keep beginning with exactly this string.
const QString NOT_STARTED = QStringLiteral("¥0.00（未开始）");

// One cache for the process, shared by its windows and created on first use. The language makes
// the creation of a function-local static thread-safe; the contents need LedgerCache::lock.
LedgerCache& ledger_cache() {
    static LedgerCache cache;
    return cache;
}

// A cost value as a number: empty values are 0, numbers as they are, texts only as a
// finite decimal number. No value for anything else.
std::optional<double> cost_of(const Json& value) {
    // Emptiness is tested before the type, so a value that counts as empty gives 0 whatever its
    // type is. That keeps "costs nothing" apart from the no-value result, which makes the cost
    // label report a read failure.
    if (values::is_empty(value)) return 0.0;
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (value.is_string()) {
        const std::string t = text::trim(value.get<std::string>());
        double d = 0;
        // from_chars ignores the locale and stops at the first character that does not fit, so the
        // end pointer must reach the end of the text: " 1.25 " is trimmed and gives 1.25, while
        // "1.25x" stops early and gives no value. It does accept "inf" and "nan", hence the
        // isfinite test.
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

}  // namespace

// The fraction is cut off, not rounded, and a run that is still live stops at 99: 99.7 shows 99,
// and 100 shows 99 while "running" but 100 once the state is something else. A full bar therefore
// means that the run is no longer live.
int shown_percent(double within, const QString& status_state) {
    int percent = static_cast<int>(within);
    if (status_state == QLatin1String("queued") || status_state == QLatin1String("running") ||
        status_state == QLatin1String("stopping")) {
        percent = std::min(percent, 99);
    }
    return percent;
}

// The step the buttons act on, from the first source that has one: the page being viewed, the
// state's step, the step of the stage text, and at last 1. A 0 counts as "not set" in the first
// two, so it falls through to the next source.
int MainWindow::_current_action_step() {
    if (viewing_step && *viewing_step != 0) return *viewing_step;
    const auto step = values::to_int(state.is_object() ? state.value("step", Json()) : Json());
    if (step && *step != 0) return static_cast<int>(*step);
    const QString stage = state_text("stage");
    if (!stage.isEmpty()) return _stage_step(stage);
    return 1;
}

// Unlike _current_action_step this ignores the viewed page: the line tells where the run is, so
// browsing another step does not change it. A step without an entry in STEP_NAMES gives the number
// with no name behind it.
QString MainWindow::_action_context_text() {
    int step = 1;
    if (auto runtime = state_runtime_step()) {
        step = *runtime;
    } else if (state.is_object()) {
        const auto s = values::to_int(state.value("step", Json()));
        if (s && *s != 0) step = static_cast<int>(*s);
    }
    const auto it = STEP_NAMES().find(step);
    return QStringLiteral("运行步骤 · 第%1步 · ").arg(step) + (it != STEP_NAMES().end() ? it->second : QString());
}

// With 48 episodes in the state and 2 entries marked "completed" in the list file, the text says
// 48 in all, 2 done, 46 left. A missing or unreadable list counts as 0 done, and the remainder
// stops at 0 when the list holds more finished episodes than the state now asks for.
QString MainWindow::_remaining_episode_hint() {
    const std::int64_t total = state.is_object() ? values::to_int(state.value("episodes", Json(0))).value_or(0) : 0;
    std::int64_t done = 0;
    const std::string folder = state_folder();
    if (!folder.empty()) {
        const Json episodes = project_files::read(fs::path(folder) / "07_final_episodes.json", Json());
        if (episodes.is_array()) {
            for (const Json& item : episodes) {
                if (item.is_object() && item.value("status", Json()) == Json("completed")) ++done;
            }
        }
    }
    if (total == 0) return QStringLiteral("全剧集数待定");
    return QStringLiteral("共 %1 集，已完成 %2 集，剩余约 %3 集").arg(total).arg(done).arg(std::max<std::int64_t>(0, total - done));
}

QString MainWindow::_generate_all_tooltip() {
    return QStringLiteral("从第%1步一次性生成剩余全部（%2），跳过前2集试产确认；点击后弹窗确认")
        .arg(_current_action_step())
        .arg(_remaining_episode_hint());
}

// Depends on the generation mode at the time of the call, so it has to be set on the buttons again
// after the mode, the step or the pilot count changes; _refresh_step_actions does that for both
// run buttons.
QString MainWindow::_generation_tooltip() {
    if (_generation_mode() == QLatin1String("sample")) {
        return QStringLiteral("从第%1步生成前%2集；第4-7步均只生成样片范围").arg(_current_action_step()).arg(_pilot_episode_count());
    }
    return _generate_all_tooltip();
}

// Brings the context line, the regeneration buttons, the run buttons and the status row in line
// with the present state. An exception from a step ends the whole refresh, is printed and goes no
// further, so the steps after it keep what they showed before.
void MainWindow::_refresh_step_actions() {
    try {
        const auto& remote = _detached_remote_running();
        const QString status = state_text("status_state");
        // A job of this window or a live state in the status counts as a local run. Both are
        // needed: the status can show a run that this window holds no job id for.
        const bool local_active = !active_job_id.isEmpty() || status == QLatin1String("queued") ||
                                  status == QLatin1String("running") || status == QLatin1String("stopping");
        if (remote.empty() && remote_timer) remote_timer->stop();
        if (action_context_label) {
            // Clips running remotely take the context line only while no local run is active;
            // otherwise the local run's step stands.
            const QString context = !remote.empty() && !local_active ? QStringLiteral("远端执行 · 第7步 · 视频生成")
                                                                     : _action_context_text();
            if (action_context_label->text() != context) action_context_label->setText(context);
        }
        const int step = _current_action_step();
        const bool has_source = !state_text("source").isEmpty();
        const auto listed = STEP_ACTIONS().find(step);
        // A button shows only when the project has a source and the current step lists the
        // button's key. Without a source, or on a step that has no entry in STEP_ACTIONS, the
        // whole group is hidden.
        for (const auto& [key, button] : step_action_buttons) {
            if (!button) continue;
            bool visible = false;
            if (has_source && listed != STEP_ACTIONS().end()) {
                visible = std::find(listed->second.begin(), listed->second.end(), key) != listed->second.end();
            }
            button->setVisible(visible);
        }
        for (QWidget* widget : {static_cast<QWidget*>(run_button), center_run_button.data()}) {
            // The cast gives null for a button that does not exist as well as for a widget that is
            // not a push button; both are passed over. During a local run the buttons are left
            // alone, because their text and enabled state belong to that run.
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button == nullptr || local_active) continue;
            // The text is put back only on a button that was marked as running. One that _rightbar
            // has just given the retry text of a failed run, or the approval text, has no such
            // mark and keeps its words through this refresh.
            if (button->property("running").toBool()) {
                button->setProperty("running", false);
                repolish(button);
                set_button_text(button, _generation_button_text());
            }
            button->setEnabled(true);
            button->setToolTip(_generation_tooltip());
        }
        _refresh_remote_status_row();
    } catch (const std::exception& e) {
        std::cerr << "步骤操作刷新失败：" << e.what() << '\n';
    }
}

// _remote_status_text remembers what this method last wrote into the row. It is how a later call
// tells its own text from one that the run's own reporting has put there since.
void MainWindow::_refresh_remote_status_row() {
    if (!run_status_label) return;
    // Empty while a run is live here or on disk: the run's own texts stand.
    const auto& remote = _detached_remote_running();
    if (!remote.empty()) {
        _remote_status_text = QStringLiteral("远端生成中 · %1 个片段").arg(remote.size());
        run_status_label->setText(_remote_status_text);
        run_status_label->setObjectName(QStringLiteral("good"));
        repolish(run_status_label);
        return;
    }
    // The clips it named no longer run remotely (their list is gone or they ended): the row
    // says again how the run ended.
    const QString status = state_text("status_state");
    // The ended run's text replaces the row only when the row still shows exactly the remembered
    // remote text, no job is active and the run has ended. If another text has taken the row
    // meanwhile, that text stays.
    if (!_remote_status_text.isEmpty() && run_status_label->text() == _remote_status_text && active_job_id.isEmpty() &&
        status_file::is_terminal(status)) {
        _show_ended_run_status(status, state_text("stage"), state_text("message"));
    }
    // Forgetting the text after the replacement above keeps later ticks from writing the ended
    // status again. While a run is live the text is kept, so the replacement can still happen when
    // that run ends.
    if (active_job_id.isEmpty() && !status_file::is_live(status)) _remote_status_text.clear();
}

// ---- cost ---------------------------------------------------------------------------------

Json MainWindow::_cost_entries(const QString& folder) {
    // Gives the ledger's entries as an array, empty for no folder, no file or a file whose size or
    // time cannot be read. A parsed ledger is reused until its size or modification time differs
    // from the cached pair.
    if (folder.isEmpty()) return Json::array();
    const fs::path file = fs::path(folder.toStdString()) / "cost_ledger.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return Json::array();
    // The stamp is taken before the content is read. If the ledger is written in between, the
    // newer content is kept under the older stamp, the next call sees a different stamp and reads
    // again. Taken after the read, the stamp could pin old content to the new file.
    const auto size = fs::file_size(file, ec);
    if (ec) return Json::array();
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return Json::array();
    LedgerCache& cache = ledger_cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.entries.find(file.string());
        if (it != cache.entries.end() && std::get<0>(it->second) == size && std::get<1>(it->second) == mtime) {
            return std::get<2>(it->second);
        }
    }
    // Read without holding the cache lock, so other callers can use the cache while this file is
    // parsed.
    const Json parsed = project_files::read(file, Json());
    Json entries = Json::array();
    if (parsed.is_array()) {
        entries = parsed;
    } else if (parsed.is_object()) {
        // An object is accepted too, and the first of these keys that holds an array wins: with
        // "entries" set to null and "calls" set to a list, the list under "calls" is used. Content
        // of another shape leaves the array empty, and that result is cached like any other.
        for (const char* key : {"entries", "calls", "records"}) {
            auto found = parsed.find(key);
            if (found != parsed.end() && found->is_array()) {
                entries = *found;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.entries[file.string()] = {size, mtime, entries};
    return entries;
}

QString MainWindow::_cost_label_text() { return cost_label_text_of(QString::fromStdString(state_folder())); }

namespace {

// Entries of this process's runs that wait because the ledger could not be written: the
// label says so, so a lasting failure is seen in the window and not only on the error output.
QString with_unwritten(QString text, const fs::path& file) {
    // Asks for the count at the time of the call; with nothing waiting the text is returned
    // unchanged. The note goes at the end so that the beginning of the text can still be compared
    // with NOT_STARTED.
    const cost::UnwrittenEntries unwritten = cost::unwritten_entries(file);
    if (unwritten.count == 0) return text;
    return text + QStringLiteral(" · %1 条未写入账本").arg(unwritten.count);
}

}  // namespace

// Takes the folder as an argument and reads nothing of a window's state. The sum comes from the
// cache or is made anew, and the note about unwritten entries is added last.
QString MainWindow::cost_label_text_of(const QString& folder) {
    if (folder.isEmpty()) return QStringLiteral("暂无");
    const fs::path file = fs::path(folder.toStdString()) / cost::LEDGER_FILE_NAME;
    const auto summed = [&]() -> QString {
        // The label runs on every poll tick: it is summed again only when the ledger changed.
        std::error_code ec;
        // Taken before the entries are summed, for the same reason as in _cost_entries. When
        // either the size or the time fails, as for a ledger that does not exist yet, `stamped` is
        // false and the text is made without looking in the cache or storing to it.
        const auto size = fs::file_size(file, ec);
        const auto mtime = ec ? fs::file_time_type() : fs::last_write_time(file, ec);
        const bool stamped = !ec;
        LedgerCache& cache = ledger_cache();
        if (stamped) {
            std::lock_guard<std::mutex> guard(cache.lock);
            auto it = cache.labels.find(file.string());
            if (it != cache.labels.end() && std::get<0>(it->second) == size && std::get<1>(it->second) == mtime)
                return std::get<2>(it->second);
        }
        const Json entries = _cost_entries(folder);
        QString text;
        if (entries.empty()) {
            text = NOT_STARTED;
        } else {
            double total = 0;
            for (const Json& entry : entries) {
                if (!entry.is_object()) continue;
                const auto cost = cost_of(entry.value("cost_cny", Json()));
                // One cost that cannot be read makes the whole label say so instead of showing a
                // total that is too low. The text being non-empty after the loop is what tells
                // this case from a finished sum.
                if (!cost) {
                    text = QStringLiteral("读取失败");
                    break;
                }
                // Costs of 0.5 and "0.25" add up to 0.75 and show as "¥0.750 · 2 次调用". The number
                // of calls is the size of the list, so an entry that is not an object adds no cost
                // but is still counted.
                total += *cost;
            }
            if (text.isEmpty())
                text = QStringLiteral("¥") + QString::number(total, 'f', 3) + QStringLiteral(" · %1 次调用").arg(entries.size());
        }
        if (stamped) {
            std::lock_guard<std::mutex> guard(cache.lock);
            cache.labels[file.string()] = {size, mtime, text};
        }
        return text;
    };
    // Added outside the cached part: the number of waiting entries can change while the ledger
    // file stays the same, and a cached note would then be out of date.
    return with_unwritten(summed(), file);
}

void MainWindow::_refresh_cost_label() {
    if (!cost_label) return;
    // Called on every poll tick: the ledger is parsed only when it changed, and the
    // label is restyled only when its look changes.
    const QString text = _cost_label_text();
    if (cost_label->text() != text) cost_label->setText(text);
    const std::string folder = state_folder();
    // Asked separately from the label's text, because the tooltip needs the reason and the look
    // needs the count. With no folder there is no ledger to ask about, and an empty record stands
    // for nothing waiting.
    const cost::UnwrittenEntries unwritten =
        folder.empty() ? cost::UnwrittenEntries{} : cost::unwritten_entries(fs::path(folder) / cost::LEDGER_FILE_NAME);
    const QString tip = unwritten.count == 0 ? QString() : QString::fromStdString(unwritten.reason);
    if (cost_label->toolTip() != tip) cost_label->setToolTip(tip);
    // A prefix test, since the note about unwritten entries may follow NOT_STARTED. The look is
    // then chosen by weight: waiting entries make it "bad" whether or not there are costs, then
    // come started and not started.
    const bool started = text != QStringLiteral("暂无") && !text.startsWith(NOT_STARTED);
    const QString name = unwritten.count > 0 ? QStringLiteral("bad")
                         : started          ? QStringLiteral("good")
                                            : QStringLiteral("muted");
    // The property is missing on a label that was just built, so the first call always styles it
    // and sets the mark, even if the name already fits. From then on an unchanged name ends the
    // call here, which keeps a poll tick cheap.
    if (cost_label->objectName() == name && cost_label->property("cost_started").isValid()) return;
    cost_label->setProperty("cost_started", started);
    cost_label->setObjectName(name);
    repolish(cost_label);
    if (cost_state_icon) cost_state_icon->setPixmap(mark(started));
}

// ---- pilot approval -----------------------------------------------------------------------

bool MainWindow::_sample_finished() { return state_text("status_state") == QLatin1String("awaiting_approval"); }

// In full mode the button carries the ordinary generation text, otherwise the words for confirming
// the pilot. _approval_button_tooltip splits on the same mode, so the two have to be changed
// together.
QString MainWindow::_approval_button_text() {
    return _generation_mode() == QLatin1String("full") ? _generation_button_text() : QStringLiteral("确认续跑");
}

QString MainWindow::_approval_button_tooltip() {
    if (_generation_mode() == QLatin1String("full")) return _generate_all_tooltip();
    return QStringLiteral("确认前%1集，继续生成剩余全部剧集").arg(_pilot_episode_count());
}

// Switches a finished pilot to full mode and returns true only when this call made the switch.
// With the mode already "full" it does nothing, so calling it again is harmless.
bool MainWindow::_auto_promote_to_full_after_sample() {
    if (!_sample_finished() || _generation_mode() == QLatin1String("full")) return false;
    _set_generation_mode(Json("full"));
    return true;
}

// Falls back to 2 when the config has not been read, the member is empty or it cannot be
// converted. Fractions are cut toward zero and the result is at least 1: 3.9 gives 3, and -4 gives
// 1.
int MainWindow::_pilot_episode_count() {
    std::int64_t n = 2;
    const std::string folder = state_folder();
    // Asked by the step-7 page's tick and the buttons' texts: config.json (the novel) is never
    // parsed on this thread.
    const project_config::Members members = config_members(fs::path(folder.empty() ? "." : folder));
    if (members) {
        const Json& config = *members;
        const Json value = config.value("pilot_episodes", Json());
        if (values::is_empty(value)) {
            n = 2;
        } else if (value.is_number_float()) {
            n = static_cast<std::int64_t>(std::trunc(value.get<double>()));
        } else if (auto v = values::to_int(value)) {
            n = *v;
        }
    }
    return static_cast<int>(std::max<std::int64_t>(1, n));
}

// The larger of the numbers of episode files in the two folders, not their sum: 12 scripts and 10
// storyboards give 12. A folder that does not exist counts as 0, and with no usable folder the
// result is 0.
int MainWindow::_disk_episode_count() {
    const std::string folder = state_folder();
    const fs::path base(folder.empty() ? "." : folder);
    std::optional<int> best;
    for (const char* sub : {"03_scripts", "05_storyboards"}) {
        std::error_code ec;
        if (!fs::exists(base / sub, ec)) {
            best = std::max(best.value_or(0), 0);
            continue;
        }
        int count = 0;
        fs::directory_iterator it(base / sub, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            // Goes by the name alone: "episode_001.json" counts, while a name with another ending,
            // such as a ".json.tmp" file, does not.
            if (text::starts_with(name, "episode_") && text::ends_with(name, ".json")) ++count;
        }
        // A listing that broke off partway is dropped instead of giving a count that is too low;
        // the other folder can still supply the number.
        if (ec) continue;
        best = std::max(best.value_or(0), count);
    }
    return best.value_or(0);
}

// The order matters: count the paid clips, ask if needed, store the approval, then start the run.
// Leaving at an earlier point starts nothing, and the run is launched only when storing the
// approval reported no problem.
void MainWindow::_approve_pilot() {
    try {
        // The rest of the series is made from the pilot as it stands now. Clips of it that were
        // finished and need a new paid task (their inputs changed since, or their file is gone)
        // are asked for first, with the count of the run; an unchanged pilot is approved at once.
        // A second press while the count is made (the step page's button stays live) adds nothing.
        static std::set<const MainWindow*> counting;
        // Keyed by the window, so a second press in the same window returns at once while another
        // window can still make its own count.
        if (!counting.insert(this).second) return;
        PaidRunCount paid;
        try {
            paid = count_paid_run(*this, true);
        } catch (...) {
            // Without this a failed count would leave the window in the set, and its later presses
            // would be ignored for as long as the process runs.
            counting.erase(this);
            throw;
        }
        // Only the address is used here and the set is static, so this works even when the window
        // was destroyed during the count. The window_gone test that follows has to stay ahead of
        // the first use of a member.
        counting.erase(this);
        if (paid.window_gone) return;
        // Refusing the question returns before anything is written, so the pilot keeps waiting for
        // the decision. Only the fixed text goes through arg(); the cost line is appended
        // afterwards, so a percent sign in it is not taken for a placeholder.
        if (paid.again > 0 &&
            !confirm(this, QStringLiteral("确认续跑"),
                     with_paid_count(QStringLiteral("【确认续跑】确认前 %1 集样片，继续生成剩余全部剧集。\n"
                                                    "注意：样片完成后有 %2 个已完成片段的输入有变，续跑会为它们重新新建付费视频任务。\n"
                                                    "保留：已完成的片段直接复用，不重复生成。\n")
                                             .arg(_pilot_episode_count())
                                             .arg(paid.again) +
                                         cost_line(paid.services, false, true),
                                     paid),
                     QStringLiteral("继续生成")))
            return;
        const fs::path file = fs::path(state_folder().empty() ? "." : state_folder()) / "config.json";
        std::string problem;
        // The decision is the run's too (it starts approved and writes its settings at its
        // start): a file another program holds this moment is written by the settings writer.
        const QPointer<MainWindow> window(this);
        // A problem can be reported in two ways: through `problem` during this call, or later
        // through the callback for a write that had to wait.
        const SettingsWrite outcome = store_setting_members(
            file, Json{{"pilot_approved", true}}, SettingsWriteRule{}, &problem, [window, file](const std::string& why) {
                // The QPointer becomes null when the window is destroyed, so a failure reported
                // after that opens no notice on a window that no longer exists.
                if (window != nullptr) notice(window, QStringLiteral("无法继续生成"), QString::fromStdString(why));
            });
        // A skipped write is turned into a reason the user can act on: the file is missing, it
        // cannot be read, or it is readable but not an object.
        if (outcome == SettingsWrite::Skipped) {
            std::error_code ec;
            if (!fs::exists(file, ec)) {
                problem = "找不到项目配置文件：" + file.string();
            } else {
                try {
                    // Called only for the exception it may raise; the value is dropped. If it
                    // returns, the file was readable, which leaves the wrong top-level type as the
                    // reason.
                    storage::read_json(file, Json());
                    problem = "项目配置文件不是 JSON 对象：" + file.string();
                } catch (const std::exception& e) {
                    problem = storage::failure_message(e);
                }
            }
        }
        if (!problem.empty()) {
            notice(this, QStringLiteral("无法继续生成"), QString::fromStdString(problem));
            return;
        }
        // Changes the state in memory before the launch, so that code asking for
        // "awaiting_approval", such as _sample_finished and sync_run_buttons, stops offering a
        // decision that has been made.
        if (state.is_object()) state["status_state"] = "ready";
        _launch_pipeline(QStringLiteral("full"), false, false, true);
    } catch (const std::exception& e) {
        std::cerr << "确认续跑失败：" << e.what() << '\n';
    }
}

// ---- the bar ------------------------------------------------------------------------------

void sync_run_buttons(MainWindow& window) {
    // A pilot that waits for the decision offers only the decision; any run of the window,
    // the one that decision starts included, can always be stopped.
    const bool awaiting =
        window.active_job_id.isEmpty() && window.state_text("status_state") == QLatin1String("awaiting_approval");
    for (QPushButton* button :
         {window.stop_button.data(), window.new_project_button.data(), window.open_project_button.data()}) {
        // isHidden() tells whether the button itself was hidden, also while the bar is not on
        // screen yet, as when _rightbar calls this; isVisible() would be false for each of them
        // then. The comparison leaves out calls that would change nothing.
        if (button != nullptr && button->isHidden() != awaiting) button->setVisible(!awaiting);
    }
}

// Builds a new bar from the present state and stores its changeable widgets in members. The _show_
// and _refresh_ methods work through those members, so the members must be assigned before such a
// method is called further down.
QFrame* MainWindow::_rightbar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("rightbar"));
    bar->setFixedWidth(330);
    // The bar's contents scroll when the window is too low for them.
    QVBoxLayout* layout = scrolling_body(bar, QStringLiteral("rightbar"), QMargins(10, 18, 10, 10));

    // Has to come before the texts below are made: button text, tooltips and the mode switch all
    // read the generation mode, and a finished pilot may change it here.
    _auto_promote_to_full_after_sample();
    const QString status = state_text("status_state");
    const bool approval = status == QLatin1String("awaiting_approval");
    // A window opened on a project whose last run failed shows that run's end as the job
    // monitor shows it when it sees the run fail: the retry button and "失败 · <reason>".
    const bool failed_run = _last_run_failed();

    auto* context = new QLabel(_action_context_text());
    context->setObjectName(QStringLiteral("runtimeStep"));
    layout->addWidget(context);
    action_context_label = context;

    auto* actions = new QHBoxLayout();
    // Three cases for the text: a pilot waiting for approval, a last run that failed (the retry
    // words) and the ordinary generation text.
    auto* run = new PushButton(icons::icon(QStringLiteral("play"), QStringLiteral("#091009")),
                               approval ? _approval_button_text()
                                        : QStringLiteral(" ") + (failed_run ? _ended_run_button_text(status)
                                                                            : _generation_button_text()));
    run->setObjectName(QStringLiteral("primary"));
    run->setToolTip(approval ? _approval_button_tooltip() : _generation_tooltip());
    connect(run, &QPushButton::clicked, this, [this](bool checked) { run_clicked(checked); });
    actions->addWidget(run, 1);
    auto square = [&](const QString& icon, const QString& tip) {
        auto* b = new PushButton(icons::icon(icon, QStringLiteral("#d7ddd9"), icon == QLatin1String("stop") ? 18 : 19), QString());
        b->setFixedSize(46, 46);
        b->setToolTip(tip);
        actions->addWidget(b);
        return b;
    };
    auto* stop = square(QStringLiteral("stop"), QStringLiteral("停止当前任务并保留检查点"));
    stop->setEnabled(false);
    connect(stop, &QPushButton::clicked, this, [this](bool) { stop_current_task(); });
    auto* fresh = square(QStringLiteral("newproject"),
                         QStringLiteral("新建项目（旧项目的视频仍保留在项目目录中，可自行查看）"));
    connect(fresh, &QPushButton::clicked, this, [this](bool checked) { _new_project(checked); });
    auto* open = square(QStringLiteral("folder"), QStringLiteral("打开工程：加载之前未做完的项目；可新开窗口多工程并行"));
    connect(open, &QPushButton::clicked, this, [this](bool checked) { _open_project(checked); });
    layout->addLayout(actions);
    layout->addSpacing(6);
    run_button = run;
    stop_button = stop;
    new_project_button = fresh;
    open_project_button = open;
    // Works through the window's members, so it follows their assignment; called earlier, it would
    // act on the previous bar's buttons or on none.
    sync_run_buttons(*this);

    auto* regen = new QHBoxLayout();
    regen->setSpacing(6);
    const bool has_source = !state_text("source").isEmpty();
    // Having a source decides here whether the button can be pressed. Whether it is shown is
    // decided separately in _refresh_step_actions, by the key it gets in step_action_buttons.
    auto regen_button = [&](const QString& text, const QString& tip, void (MainWindow::*handler)(bool)) {
        auto* b = new PushButton(icons::icon(QStringLiteral("frame"), QStringLiteral("#d7ddd9"), 16), text);
        b->setObjectName(QStringLiteral("assetAction"));
        b->setToolTip(tip);
        b->setEnabled(has_source);
        connect(b, &QPushButton::clicked, this, [this, handler](bool checked) { (this->*handler)(checked); });
        regen->addWidget(b, 1);
        return b;
    };
    regen_bible_button = regen_button(QStringLiteral(" 重生剧情"),
                                      QStringLiteral("按当前改编幅度完整重跑第2步：改名→设定→小说改写→主线→大纲→已有集数剧本与分镜；资产图片不变，不出图/不出视频"),
                                      &MainWindow::_regen_bible);
    regen_outline_button = regen_button(QStringLiteral(" 重生大纲"),
                                        QStringLiteral("复用主线与资产图片，只重生成全剧大纲及已有集数的剧本与分镜；主线与改写底稿不变，不出图/不出视频"),
                                        &MainWindow::_regen_outline);
    regen_script_button = regen_button(QStringLiteral(" 重生剧本"),
                                       QStringLiteral("复用大纲/资产/图片，按最新对白规范重新生成现有集数的剧本与分镜（不改剧情主干、不出图/视频）"),
                                       &MainWindow::_regen_scripts);
    QPushButton* regen_storyboard_button = regen_button(
        QStringLiteral(" 重生分镜"),
        QStringLiteral("复用主线/大纲/剧本台词/资产，只重新生成现有集数的导演分镜（剧情与台词不变、不出图/视频）"),
        &MainWindow::_regen_storyboard);
    layout->addLayout(regen);
    layout->addSpacing(6);
    // The keys are matched against the lists in STEP_ACTIONS. A key spelled differently there
    // would leave its button hidden on that step.
    step_action_buttons = {{QStringLiteral("bible"), regen_bible_button},
                           {QStringLiteral("outline"), regen_outline_button},
                           {QStringLiteral("script"), regen_script_button},
                           {QStringLiteral("storyboard"), regen_storyboard_button}};

    double within = 0;
    try {
        // The progress within the current step, not over the whole production. A stage or progress
        // value that makes the conversion raise leaves the bar at 0 instead of stopping the window
        // from being built.
        within = pipeline::step_progress_for(state.value("stage", Json("")), state.value("progress", Json(0))).within;
    } catch (const std::exception&) {
        within = 0;
    }
    auto* progress = new TaskProgressBar();
    progress->setValue(shown_percent(within, status));
    progress->setVisible(status == QLatin1String("queued") || status == QLatin1String("running"));
    layout->addWidget(progress);
    run_progress = progress;

    const Json settings = read_settings(CONFIG()).data;
    const Json script = group_of(settings, "script");

    QVBoxLayout* setup = add_card(layout, QStringLiteral("layers"), QStringLiteral("生成设置"));
    // The row starts as not configured and gets its real value from _show_script_model, which
    // writes through the two members set next. The row for the video way is built in the same
    // manner.
    const CardRow model_row = add_card_row(setup, QStringLiteral("剧本模型"), QStringLiteral("未配置"), false);
    script_model_label = model_row.value;
    script_model_mark = model_row.mark;
    _show_script_model(settings);

    QHBoxLayout* strength_row = setting_row(setup, QStringLiteral("改编幅度"));
    StrengthRow strength = strength_segment(state.value("adaptation_strength", Json(50)),
                                            [this](int tier) { _set_adaptation_strength(Json(tier)); });
    strength_row->addLayout(strength.row, 1);
    right_strength_buttons = strength.strength_buttons;

    // The spin box is noted as the sender before the handler runs, because _on_shape_spin takes no
    // argument that says which of the three was changed.
    const ShapeSpins spins = shape_spins(this, [this](QSpinBox* spin) {
        _shape_sender = spin;
        _on_shape_spin();
    });
    auto* shape_row = new QHBoxLayout();
    shape_row->setSpacing(6);
    shape_row->addWidget(shape_field(QStringLiteral("最短"), spins.min, 58, true), 1);
    shape_row->addWidget(shape_field(QStringLiteral("最长"), spins.max, 58, true), 1);
    QFrame* count_field = shape_field(QStringLiteral("集数"), spins.count, 58, true);
    shape_row->addWidget(count_field, 1);
    setup->addLayout(shape_row);
    auto* tip = new QLabel();
    tip->setObjectName(QStringLiteral("muted"));
    tip->setStyleSheet(QStringLiteral("font-size:10px"));
    tip->setWordWrap(true);
    setup->addWidget(tip);
    side_min_spin = spins.min;
    side_max_spin = spins.max;
    side_count_spin = spins.count;
    // Found by object name, so it depends on shape_field naming its caption "shapeLabel";
    // findChild gives null when no label has that name.
    side_count_caption = count_field->findChild<QLabel*>(QStringLiteral("shapeLabel"));
    side_outline_tip = tip;

    QHBoxLayout* mode_row = setting_row(setup, QStringLiteral("生成模式"));
    ModeRow modes = generation_segment(Json(_generation_mode().toStdString()),
                                       [this](const QString& mode) { _set_generation_mode(Json(mode.toStdString())); });
    mode_row->addLayout(modes.row, 1);
    generation_mode_buttons = modes.mode_buttons;

    auto combo_row = [&](const QString& caption, const QString& glyph, const std::vector<std::pair<QString, QVariant>>& items,
                         const QVariant& current) {
        QHBoxLayout* row = setting_row(setup, caption);
        auto* combo = new IconComboBox(glyph);
        for (const auto& [label, data] : items) combo->addItem(label, data);
        // A stored value that is not on offer selects the first entry: a resolution of "2K" is not
        // found, findData gives -1 and "480p" is shown. The combo is returned unconnected, so this
        // selection does not reach a change handler.
        const int index = combo->findData(current);
        combo->setCurrentIndex(index >= 0 ? index : 0);
        row->addWidget(combo, 1);
        return combo;
    };
    std::vector<std::pair<QString, QVariant>> styles;
    for (const auto& [label, name] : visual_style::choices()) {
        styles.emplace_back(QString::fromStdString(label), QString::fromStdString(name));
    }
    const std::string style = visual_style::normalize(state.value("visual_style", Json()));
    visual_style_combo = combo_row(QStringLiteral("视觉风格"), QStringLiteral("landscape"), styles, QString::fromStdString(style));
    set_wheel_tooltip(visual_style_combo, QString::fromStdString(visual_style::tooltip(Json(style))));
    // Connected after the selection was set, so building the bar does not look like a choice made
    // by the user. The three output combos below keep to the same order.
    connect(visual_style_combo, &QComboBox::currentIndexChanged, this, [this](int i) { _on_visual_style_combo(i); });

    // fromUtf8 on a bare pointer reads up to the terminating zero, so the default constant has to
    // be zero-terminated. The default is used only when the state holds no resolution.
    const QString resolution = state_text("video_resolution").isEmpty() ? QString::fromUtf8(models::DEFAULT_VIDEO_RESOLUTION.data())
                                                                       : state_text("video_resolution");
    video_resolution_combo = combo_row(QStringLiteral("视频分辨率"), QStringLiteral("frame"),
                                       {{"480p", "480p"}, {"720p", "720p"}, {"1080p", "1080p"}}, resolution);
    const QString ratio = state_text("video_aspect_ratio").isEmpty() ? QString::fromUtf8(models::DEFAULT_VIDEO_ASPECT_RATIO.data())
                                                                    : state_text("video_aspect_ratio");
    video_aspect_ratio_combo = combo_row(QStringLiteral("视频比例"), QStringLiteral("landscape"),
                                         {{"9:16", "9:16"}, {"16:9", "16:9"}}, ratio);
    // The items carry whole numbers as data, unlike the texts of the two combos above, so the
    // value looked up has to be a number too.
    video_concurrency_combo = combo_row(QStringLiteral("并发视频数量"), QStringLiteral("frame"),
                                        {{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}},
                                        models::normalize_video_concurrency(state.value("video_concurrency", Json())));
    for (QComboBox* combo : {video_resolution_combo.data(), video_aspect_ratio_combo.data(), video_concurrency_combo.data()}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this](int i) { _on_video_output_combo(i); });
    }
    _refresh_video_output_tooltips();

    const CardRow way_row = add_card_row(setup, QStringLiteral("视频方式"), QStringLiteral("未配置"), false);
    video_way_label = way_row.value;
    video_way_mark = way_row.mark;
    _show_video_way(settings);

    QVBoxLayout* run_card = add_card(layout, QStringLiteral("bolt"), QStringLiteral("运行状态"));
    const QString stage = state_text("stage");
    const double progress_value = values::to_float(state.value("progress", Json(0))).value_or(0);
    run_status_label = add_card_row(run_card, QStringLiteral("剧本任务"), stage.isEmpty() ? QStringLiteral("暂无") : stage,
                                    progress_value > 0 && !failed_run)
                           .value;
    // Clips of the run still running remotely take the row (below) until they end.
    if (failed_run) _show_ended_run_status(status, stage, state_text("message"));
    // Built with the muted look even when there are costs already; the first _refresh_cost_label
    // gives it its real look and mark.
    CardRow cost = add_card_row(run_card, QStringLiteral("文本成本"), _cost_label_text(), false);
    cost_label = cost.value;
    cost_state_icon = cost.mark;
    const TaskFacts& facts = live_views().task_facts();
    const int real = facts.real, failed = facts.failed;
    real_clips_label = add_card_row(run_card, QStringLiteral("真实视频片段"), QString::number(real), !state_tasks().empty()).value;
    failed_tasks_label = add_card_row(run_card, QStringLiteral("失败任务"), QString::number(failed), false).value;
    auto* notes = new QLabel();
    notes->setObjectName(QStringLiteral("bad"));
    notes->setStyleSheet(QStringLiteral("font-size:11px"));
    notes->setWordWrap(true);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until there is something to say, so that the empty label takes no room in the card;
    // _show_failure_counts shows it when it has a text.
    notes->hide();
    run_card->addWidget(notes);
    run_notes_label = notes;
    _show_failure_counts();

    _set_episode_shape(std::nullopt, std::nullopt, std::nullopt, false);
    // Runs once the buttons and the status label exist. It picks the regeneration buttons for the
    // step and may put the remote clips' text over the ended run's text set above.
    _refresh_step_actions();
    layout->addStretch(1);
    return bar;
}

// Called while the bar is built and usable on its own afterwards; labels that do not exist are
// passed over. The failed row covers clips and pictures together.
void MainWindow::_show_failure_counts() {
    const TaskFacts& facts = live_views().task_facts();
    const Json errors = state.is_object() ? state.value("errors", Json::array()) : Json::array();
    const int pictures = failed_pictures_of(state);
    if (failed_tasks_label) {
        failed_tasks_label->setText(failed_tasks_text(facts.failed, pictures));
        // Failures of either kind colour the row: no failed clip but 2 failed pictures still give
        // "bad", and only 0 of both gives "muted".
        const char* look = facts.failed + pictures > 0 ? "bad" : "muted";
        if (failed_tasks_label->objectName() != QLatin1String(look)) {
            failed_tasks_label->setObjectName(QLatin1String(look));
            failed_tasks_label->style()->unpolish(failed_tasks_label);
            failed_tasks_label->style()->polish(failed_tasks_label);
        }
    }
    if (run_notes_label) {
        const QString notes = run_notes_text(errors, facts.without_picture);
        if (run_notes_label->text() != notes) run_notes_label->setText(notes);
        // Visibility follows the text, so the notes disappear again when the last reason for them
        // has gone.
        run_notes_label->setVisible(!notes.isEmpty());
    }
}

// Reads the settings file once and hands the same content to the rows, so they cannot show two
// different versions of it.
void MainWindow::_show_model_settings() {
    const Json settings = read_settings(CONFIG()).data;
    _show_script_model(settings);
    _show_video_way(settings);
    if (import_model_label) import_model_label->setText(_import_model_text(settings));
}

void MainWindow::_show_script_model(const Json& settings) {
    const std::string model = member_text(group_of(settings, "script"), "model");
    std::vector<std::string> problems;
    try {
        // A check that raises is treated as one more problem. The row then says not configured and
        // the tooltip carries the message.
        problems = script_model_problems(settings);
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }
    // The name appears only when there is one and the checks passed. A name that fails them goes
    // into the tooltip with the reasons; with no name the tooltip is emptied, since the row
    // already says enough.
    const bool usable = !model.empty() && problems.empty();
    set_card_row(script_model_mark, script_model_label, usable ? QString::fromStdString(model) : QStringLiteral("未配置"),
                 usable);
    if (script_model_label)
        script_model_label->setToolTip(
            usable || model.empty()
                ? QString()
                : QStringLiteral("已填写模型「%1」，但运行前的检查未通过：%2。请在「配置 → 剧本大模型」中补全。")
                      .arg(QString::fromStdString(model), QString::fromStdString(text::join(problems, "；"))));
}

// A provider without a label counts as not configured and is not checked further. With one, the
// check runs on a configuration built from the settings and their script group, and an exception
// leaves the row as not configured.
void MainWindow::_show_video_way(const Json& settings) {
    const std::string provider_label = _video_provider_label(member_text(group_of(settings, "video"), "provider"));
    bool usable = false;
    if (!provider_label.empty()) {
        try {
            usable = video_jobs::video_mode_configured(_video_config(settings, group_of(settings, "script")));
        } catch (const std::exception& e) {
            std::cerr << "视频方式：读取视频服务的设置失败：" << e.what() << "\n";
        }
    }
    const QString label = QString::fromStdString(provider_label);
    set_card_row(video_way_mark, video_way_label, usable ? label : QStringLiteral("未配置"), usable);
    // The tooltip is set only for a provider that was chosen but is not usable yet; in the other
    // cases it is cleared, so an old hint does not outlive the settings it was about.
    if (video_way_label)
        video_way_label->setToolTip(
            usable || label.isEmpty()
                ? QString()
                : QStringLiteral("已选「%1」，但还没有它的密钥或地址：运行时不生成视频。请在「配置 → 视频生成模型」中填写。")
                      .arg(label));
}

}  // namespace vantoro::main_window
