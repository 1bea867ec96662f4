#include "desktop/main_window/run/paid_run_count.h"

#include "app/video_jobs/new_tasks.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QThreadPool>

#include <exception>
#include <iostream>
#include <memory>
#include <tuple>

namespace vantoro::main_window {

namespace fs = std::filesystem;
namespace vj = vantoro::video_jobs;

namespace {

std::function<void()>& count_hook() {
    static std::function<void()> hook;
    return hook;
}

// Ends a count's wait once its window has closed (a close the window refused keeps it) or is
// destroyed.
class WindowWatch : public QObject {
public:
    WindowWatch(MainWindow& window, QEventLoop& loop) : _window(&window), _loop(loop) {
        window.installEventFilter(this);
        connect(&window, &QObject::destroyed, &loop, &QEventLoop::quit);
    }
    bool gone() const { return !_window || _window->closed(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Looked at once the close is over: the window decides in its own handler.
        if (event->type() == QEvent::Close)
            QMetaObject::invokeMethod(this, [this] { if (gone()) _loop.quit(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<MainWindow> _window;
    QEventLoop& _loop;
};

RunServices services_of(const models::ProjectConfig& cfg) {
    RunServices used;
    used.pictures = !cfg.image.is_configured() ? RunServices::Pictures::None
                    : cfg.image.is_local()      ? RunServices::Pictures::Local
                                                : RunServices::Pictures::Paid;
    const vj::NewPaidTasks mode = vj::paid_mode(cfg.video);
    used.video_configured = mode.configured;
    used.video_buys = mode.buys;
    return used;
}

// The preview of the one count on a worker of the project reads; the GUI thread handles events
// until it is done (the run button is held meanwhile; the preview only reads, so a count asked
// for in between runs beside it). Nothing when the project has no folder, the configuration
// cannot be assembled or the planning fails (its reason in `failure`). When the window closes
// or is destroyed meanwhile (or the program ends), the wait ends at once, the count is left to
// its worker and `gone` is set: the caller then touches the window no more.
std::optional<vj::NewPaidTasks> preview_off_gui(MainWindow& window, std::optional<bool> pilot_approved, bool& gone,
                                                 std::string* failure = nullptr,
                                                 std::optional<RunServices>* services = nullptr) {
    gone = false;
    const std::string folder = window.state_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
    std::optional<models::ProjectConfig> cfg;
    try {
        cfg = window._run_config(pilot_approved, nullptr, false);
    } catch (const std::exception& e) {
        std::cerr << "付费视频片段未能核对：" << e.what() << '\n';
    }
    if (!cfg) return std::nullopt;
    if (services != nullptr) *services = services_of(*cfg);
    if (!vj::paid_mode(cfg->video).buys) return vj::paid_mode(cfg->video);

    // Shared with the worker, which may outlive this call; `loop` and `ready` are used on the
    // GUI thread only.
    struct Outcome {
        std::optional<vj::NewPaidTasks> tasks;
        std::string error;
        QEventLoop* loop = nullptr;
        bool ready = false;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    outcome->loop = &loop;
    const WindowWatch watch(window, loop);
    QPointer<QPushButton> button = window.run_button.data();
    const bool was_enabled = button && button->isEnabled();
    if (button) button->setEnabled(false);
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    const auto body = [outcome, dir = fs::path(folder), config = *cfg, hook = count_hook()] {
        std::optional<vj::NewPaidTasks> tasks;
        std::string error;
        try {
            if (hook) hook();
            tasks = vj::preview_new_paid_tasks(dir, config);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "未知错误";
        }
        try {
            QMetaObject::invokeMethod(
                qApp,
                [outcome, tasks = std::move(tasks), error = std::move(error)]() mutable {
                    if (!outcome->loop) return;  // nobody waits any more
                    outcome->tasks = std::move(tasks);
                    outcome->error = std::move(error);
                    outcome->ready = true;
                    outcome->loop->quit();
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    };
    bool started = false;
    try {
        project_read_pool().start(body);
        started = true;
    } catch (...) {
    }
    if (started) loop.exec();
    outcome->loop = nullptr;
    QApplication::restoreOverrideCursor();
    if (watch.gone() || (started && !outcome->ready)) {
        gone = true;
        return std::nullopt;
    }
    if (button && was_enabled) button->setEnabled(true);
    if (!outcome->error.empty()) {
        std::cerr << "付费视频片段未能核对：" << outcome->error << '\n';
        if (failure != nullptr) *failure = outcome->error;
    }
    return outcome->tasks;
}

}  // namespace

static PaidRunCount count_of(const std::string& failure, const std::optional<vj::NewPaidTasks>& tasks);

PaidRunCount count_paid_run(MainWindow& window, std::optional<bool> pilot_approved) {
    std::string failure;
    bool gone = false;
    std::optional<RunServices> services;
    const std::optional<vj::NewPaidTasks> tasks = preview_off_gui(window, pilot_approved, gone, &failure, &services);
    if (gone) return {{}, 0, 0, true};
    PaidRunCount counted = count_of(failure, tasks);
    counted.services = services;
    return counted;
}

static PaidRunCount count_of(const std::string& failure, const std::optional<vj::NewPaidTasks>& tasks) {
    // A plan that cannot be made now is said so: the confirmation never claims nothing is bought.
    if (!failure.empty())
        return {QStringLiteral("付费视频：未能核对需新建付费视频任务的片段数（") + QString::fromStdString(failure) +
                    QStringLiteral("）。"),
                0};
    if (!tasks) return {};
    return {QString::fromStdString(vj::new_paid_tasks_line(*tasks)), tasks->count(),
            tasks->count() - tasks->count(vj::NewTaskReason::NotMade)};
}

PaidRunCount rebuild_paid_run(MainWindow& window, int episodes) {
    std::optional<models::ProjectConfig> cfg;
    try {
        cfg = window._run_config(false, nullptr, false);
    } catch (const std::exception& e) {
        std::cerr << "付费视频片段未能核对：" << e.what() << '\n';
    }
    if (!cfg) return {};
    vj::NewPaidTasks mode = vj::paid_mode(cfg->video);
    std::tie(mode.estimated_low, mode.estimated_high) = vj::estimated_clips(*cfg, static_cast<std::size_t>(episodes));
    // Every clip of the pilot is made anew; how many there are is known once the storyboards are.
    PaidRunCount counted{QString::fromStdString(vj::rebuild_paid_tasks_line(mode, episodes)), 0};
    counted.services = services_of(*cfg);
    return counted;
}

namespace {

// "A", "A与B", "A、B与C".
QString and_joined(QStringList names) {
    if (names.isEmpty()) return {};
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral("、")) + QStringLiteral("与") + last;
}

}  // namespace

QString cost_line(const std::optional<RunServices>& services, RunMakes makes, bool whole_series) {
    if (!services) {
        QStringList models;
        if (makes.text) models << QStringLiteral("文本");
        if (makes.pictures) models << QStringLiteral("图像");
        if (makes.video) models << QStringLiteral("视频");
        if (models.isEmpty()) return QStringLiteral("费用：不调用模型。");
        return QStringLiteral("费用：会调用") + and_joined(models) + QStringLiteral("模型") +
               (whole_series && makes.video ? QStringLiteral("，费用较高。") : QStringLiteral("。"));
    }
    QStringList paid;
    if (makes.text) paid << QStringLiteral("文本");
    if (makes.pictures && services->pictures == RunServices::Pictures::Paid) paid << QStringLiteral("图像");
    if (makes.video && services->video_buys) paid << QStringLiteral("视频");
    QStringList here;
    if (makes.pictures) {
        if (services->pictures == RunServices::Pictures::Local) here << QStringLiteral("图片由本机 ComfyUI 生成");
        if (services->pictures == RunServices::Pictures::None) here << QStringLiteral("未配置图片模型，不生成图片");
    }
    if (makes.video) {
        if (services->video_configured && !services->video_buys) here << QStringLiteral("视频在本机合成，不新建付费视频任务");
        if (!services->video_configured) here << QStringLiteral("未配置视频模型，不生成视频");
    }
    QString line = QStringLiteral("费用：");
    if (paid.isEmpty()) {
        // "不调用付费的图像或视频模型"; a run of one kind names it when that kind is configured.
        if (makes.pictures && makes.video)
            line += QStringLiteral("不调用付费的图像或视频模型");
        else if (makes.video && services->video_configured)
            line += QStringLiteral("不调用付费视频模型");
        else if (makes.pictures && services->pictures != RunServices::Pictures::None)
            line += QStringLiteral("不调用付费图像模型");
        else
            line += QStringLiteral("不调用付费模型");
    } else {
        line += QStringLiteral("会调用") + and_joined(paid) + QStringLiteral("模型");
        if (whole_series && makes.video && services->video_buys) line += QStringLiteral("，费用较高");
    }
    if (!here.isEmpty()) line += QStringLiteral("；") + here.join(QStringLiteral("；"));
    return line + QStringLiteral("。");
}

QString cost_line(const std::optional<RunServices>& services, bool text_model, bool whole_series) {
    return cost_line(services, RunMakes{text_model, true, true}, whole_series);
}

std::optional<RunServices> run_services(MainWindow& window) {
    try {
        if (const std::optional<models::ProjectConfig> cfg = window._run_config(std::nullopt, nullptr, false))
            return services_of(*cfg);
    } catch (const std::exception& e) {
        std::cerr << "运行配置未能组装：" << e.what() << '\n';
    }
    return std::nullopt;
}

QString with_paid_count(const QString& message, const PaidRunCount& count) {
    if (count.line.isEmpty()) return message;
    QStringList lines = message.split(QLatin1Char('\n'));
    if (count.count > 0) {
        for (QString& line : lines) {
            if (!line.startsWith(QStringLiteral("保留：")) || !line.endsWith(QStringLiteral("。"))) continue;
            line.chop(1);
            line += QStringLiteral("；输入有变的片段除外（见下行）。");
        }
    }
    int at = static_cast<int>(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("费用："))) {
            at = i;
            break;
        }
    lines.insert(at, count.line);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> paid_note_for(MainWindow& window, const std::vector<fs::path>& files) {
    if (files.empty()) return QString();
    // The note belongs to a message for the user: a window waiting to close waits for it too.
    const MainWindow::Telling telling(&window);
    // Every finished clip of the series, whichever run renders it next.
    bool gone = false;
    const std::optional<vj::NewPaidTasks> tasks = preview_off_gui(window, true, gone);
    if (gone) return std::nullopt;
    if (!tasks || tasks->count() == 0) return QString();
    const fs::path dir(window.state_folder());
    const std::size_t affected = vj::tasks_using_files(dir, *tasks, files);
    if (affected == 0) return QString();
    return QStringLiteral("\n用到%1的 %2 个已完成片段下次生成视频时需新建付费视频任务。")
        .arg(files.size() == 1 ? QStringLiteral("它") : QStringLiteral("它们"))
        .arg(affected);
}

void set_paid_count_hook(std::function<void()> hook) { count_hook() = std::move(hook); }

}  // namespace vantoro::main_window
