// The step sidebar: which production steps are complete or have something to open, the
// three looks of a row, and the column with the seven rows and the skill footer.
#include "app/skill_library.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/frame/main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// The checkpoint file of each step; its existence makes the step complete and available.
const char* checkpoint_file(int step) {
    switch (step) {
        case 1: return "source.txt";
        case 2: return "01_story_bible.json";
        case 3: return "02_series_outline.json";
        case 4: return "03_scripts_index.json";
        case 5: return "04_assets.json";
        case 6: return "05_storyboards_index.json";
        case 7: return "06_video_jobs.json";
        default: return nullptr;
    }
}

// A partial output of a step: a file in `folder` (relative) named `prefix`*`suffix`.
struct PartialPattern {
    const char* folder;
    const char* prefix;
    const char* suffix;
};

// Steps 1, 2, 5 and 7 yield nullptr, so for them the checkpoint file alone decides. The patterns
// are function statics, so the returned pointer stays valid after the call and nobody has to free
// it.
const PartialPattern* partial_pattern(int step) {
    static const PartialPattern outline{"", "02_outline_batch_", ".json"};
    static const PartialPattern scripts{"03_scripts_txt", "第", "集.txt"};
    static const PartialPattern storyboards{"05_storyboards", "episode_", ".json"};
    switch (step) {
        case 3: return &outline;
        case 4: return &scripts;
        case 6: return &storyboards;
        default: return nullptr;
    }
}

// Looks at the direct entries of one folder and stops at the first hit. A missing or unreadable
// folder sets `ec` and ends the loop before its first pass, so it counts as no match instead of
// throwing.
bool any_match(const fs::path& folder, const PartialPattern& pattern) {
    std::error_code ec;
    fs::directory_iterator it(folder / pattern.folder, ec);
    const std::string prefix = pattern.prefix;
    const std::string suffix = pattern.suffix;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first: it keeps the subtraction in the suffix comparison from
        // wrapping below zero and stops prefix and suffix from sharing characters. For
        // "02_outline_batch_" and ".json" a name needs at least 17 + 5 = 22 characters, so
        // "02_outline_batch_.json", with nothing in between, still matches.
        if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

struct StepRow {
    const char* icon;
    const char* name;
    const char* subtitle;
};

// Indexed by step number minus one, so the order has to follow the numbering in checkpoint_file.
// The captions hold non-ASCII text and go through fromUtf8; the icon keys are plain ASCII.
constexpr StepRow STEP_ROWS[7] = {
    {"script", "小说导入", "上传原著 / 文本解析"},  {"bible", "剧情发展", "主线 / 人物 / 关键事件"},
    {"outline", "全剧大纲", "多集剧情结构"},        {"script", "逐集剧本", "台词 / 场次 / 连续性"},
    {"person", "角色资产", "角色形象 / 人物档案"},  {"frame", "导演分镜", "镜头设计 / 画面提示"},
    {"play", "视频生成", "批量生成 / 监控管理"},
};

QPixmap step_icon(const QString& name, const QString& color) { return icons::icon(name, color, 20).pixmap(20, 20); }

}  // namespace

// While a run is live, a checkpoint file alone proves nothing for later steps, since it may
// already have been there when the run began; steps past the running one are therefore held back.
// In any other status the file's existence decides.
bool MainWindow::_step_complete(int index, std::optional<int> /*active_step*/, std::optional<int> runtime_step) {
    const QString status = state_text("status_state");
    if (status == QLatin1String("queued") || status == QLatin1String("running") || status == QLatin1String("stopping")) {
        // The running step is taken from the first source that has one: the argument unless it is
        // 0, then the window's runtime step, then a nonzero "step" in the state. With none of them
        // only step 1 can count as complete.
        int boundary = 1;
        if (runtime_step && *runtime_step != 0) {
            boundary = *runtime_step;
        } else if (auto r = state_runtime_step()) {
            boundary = *r;
        } else if (auto s = values::to_int(state.value("step", Json())); s && *s != 0) {
            boundary = static_cast<int>(*s);
        }
        // With boundary 3, steps 4 to 7 are incomplete whatever is on disk, while steps 1 to 3 go
        // on to the file check below.
        if (index > boundary) return false;
    }
    const QString folder = state_text("folder");
    // Without a project folder there are no files to test, so a source already entered in the
    // state completes step 1 and nothing else.
    if (folder.isEmpty()) return index == 1 && !state_text("source").isEmpty();
    const char* file = checkpoint_file(index);
    if (file == nullptr) return false;
    std::error_code ec;
    return fs::exists(fs::path(folder.toStdString()) / file, ec);
}

// Looser than _step_complete: the run boundary is not applied, so outputs on disk stay open to the
// user during a run, and a partial output is enough. With step 4, one matching script in
// 03_scripts_txt makes the row available before 03_scripts_index.json exists.
bool MainWindow::_step_available(int step) {
    const QString folder = state_text("folder");
    if (folder.isEmpty()) return step == 1 && !state_text("source").isEmpty();
    const fs::path root(folder.toStdString());
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing; such an error reads as "no
    // checkpoint" and the partial pattern is tried next.
    if (const char* file = checkpoint_file(step); file && fs::exists(root / file, ec)) return true;
    const PartialPattern* pattern = partial_pattern(step);
    return pattern != nullptr && any_match(root, *pattern);
}

StepStyle MainWindow::_step_style(int index, const QString& icon_name, std::optional<int> active_step,
                                  std::optional<int> runtime_step) {
    const bool active = active_step && index == *active_step;
    // Active wins over done, so the open step keeps its own icon even when its checkpoint exists.
    // The short circuit also spares the disk check for that row.
    const bool done = !active && _step_complete(index, active_step, runtime_step);
    if (active) {
        return {QStringLiteral("background:#212b22;border-radius:4px"),
                QStringLiteral("background:#c8ff24;color:#091009;border-radius:4px;font-weight:700"), icon_name,
                QString::fromLatin1(STEP_COLOR_ACTIVE)};
    }
    if (done) {
        const QString color = QString::fromLatin1(STEP_COLOR_DONE);
        return {QStringLiteral("background:transparent"),
                QStringLiteral("background:transparent;color:") + color + QStringLiteral(";border:1px solid ") + color +
                    QStringLiteral(";border-radius:4px;font-weight:700"),
                QStringLiteral("check"), color};
    }
    return {QStringLiteral("background:transparent"),
            QStringLiteral("background:#303632;color:#c8d0cb;border-radius:4px;font-weight:700"), icon_name,
            QString::fromLatin1(STEP_COLOR_IDLE)};
}

// Builds the column from scratch and returns it without a parent, so the caller has to place it in
// a layout or otherwise own it. The labels and rows get their parent from the layouts they are
// added to.
QFrame* MainWindow::_sidebar() {
    auto* column = new QFrame();
    column->setObjectName(QStringLiteral("sidebar"));
    column->setFixedWidth(230);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 24, 10, 10);
    auto* heading = new QLabel(QStringLiteral("制作流水线"));
    heading->setObjectName(QStringLiteral("section"));
    layout->addWidget(heading);
    layout->addSpacing(12);

    // _update_step_visual takes a record's position as its step number, so entries of an earlier
    // sidebar must be gone before the seven new ones are appended in order.
    step_widgets.clear();
    const int current = state_step();
    const std::optional<int> runtime = state_runtime_step();
    for (int i = 1; i <= 7; ++i) {
        const StepRow& info = STEP_ROWS[i - 1];
        const QString icon_name = QString::fromLatin1(info.icon);
        const StepStyle look = _step_style(i, icon_name, current, runtime);
        auto* row = new StepNavRow(i);
        row->setAccessibleName(QString::fromUtf8(info.name));
        row->setStyleSheet(look.row_style);
        // The current step stays available even when it has produced no file yet;
        // _update_step_visual applies the same rule.
        row->set_available(_step_available(i) || i == current);
        connect(row, &StepNavRow::clicked, this, [this](int step) { show_step(step); });
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(2, 8, 2, 8);
        auto* num = new QLabel(QString::number(i));
        num->setFixedSize(30, 30);
        num->setAlignment(Qt::AlignCenter);
        num->setStyleSheet(look.num_style);
        row_layout->addWidget(num);
        auto* ico = new QLabel();
        ico->setPixmap(step_icon(look.shown_icon, look.icon_color));
        // Remembers which pixmap the label shows, as icon name, '|' and color. _update_step_visual
        // compares this text instead of pixels, so both places must build it the same way.
        ico->setProperty("iconKey", look.shown_icon + QLatin1Char('|') + look.icon_color);
        row_layout->addWidget(ico);
        auto* texts = new QVBoxLayout();
        auto* name = new QLabel(QString::fromUtf8(info.name));
        name->setStyleSheet(QStringLiteral("font-weight:750"));
        auto* subtitle = new QLabel(QString::fromUtf8(info.subtitle));
        subtitle->setObjectName(QStringLiteral("muted"));
        subtitle->setStyleSheet(QStringLiteral("font-size:11px;color:#859089"));
        texts->addWidget(name);
        texts->addWidget(subtitle);
        row_layout->addLayout(texts, 1);
        layout->addWidget(row);
        // Stores the step's own icon name, not look.shown_icon. A done row shows "check", and it
        // could not get its own icon back on becoming active if that name were stored.
        step_widgets.push_back({row, num, ico, icon_name});
    }
    layout->addStretch();

    auto* footer = new QHBoxLayout();
    auto* mark = new QLabel();
    mark->setPixmap(icons::icon(QStringLiteral("check"), QStringLiteral("#c8ff24"), 16).pixmap(16, 16));
    footer->addWidget(mark);
    const Json audit = skill_library::audit();
    // A count that does not convert to an integer is shown as 0.
    auto* count = new QLabel(QStringLiteral("资料技能  %1/%2")
                                 .arg(values::to_int(audit.value("available", Json())).value_or(0))
                                 .arg(values::to_int(audit.value("total", Json())).value_or(0)));
    count->setObjectName(QStringLiteral("good"));
    footer->addWidget(count);
    footer->addStretch();
    layout->addLayout(footer);
    return column;
}

// Brings the existing rows up to date without rebuilding them. The active step comes from the
// argument, not from state_step(), and the looks come from the same _step_style that _sidebar
// uses, so both paths agree.
void MainWindow::_update_step_visual(int active_step, std::optional<int> runtime_step) {
    int index = 0;
    for (const StepWidget& record : step_widgets) {
        ++index;
        const StepStyle look = _step_style(index, record.icon_name, active_step, runtime_step);
        // Called on every poll tick: a widget is restyled only when its look changed.
        if (record.row && record.row->styleSheet() != look.row_style) record.row->setStyleSheet(look.row_style);
        if (record.num && record.num->styleSheet() != look.num_style) record.num->setStyleSheet(look.num_style);
        if (record.ico) {
            const QString key = look.shown_icon + QLatin1Char('|') + look.icon_color;
            if (record.ico->property("iconKey").toString() != key) {
                record.ico->setPixmap(step_icon(look.shown_icon, look.icon_color));
                record.ico->setProperty("iconKey", key);
            }
        }
        // Not covered by the look comparison: availability can change while the look stays the
        // same, for example when the first partial file of an idle step appears. It is therefore
        // looked up on disk again in each call.
        if (record.row) record.row->set_available(_step_available(index) || index == active_step);
    }
}

}  // namespace vantoro::main_window
