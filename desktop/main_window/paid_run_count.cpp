#include "desktop/main_window/paid_run_count.h"

#include "app/video_jobs/new_tasks.h"
#include "desktop/main_window/main_window.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <exception>
#include <iostream>
#include <memory>
#include <thread>

namespace vantoro::main_window {

namespace fs = std::filesystem;
namespace vj = vantoro::video_jobs;

namespace {

// The preview of the one count on a worker thread; the GUI thread handles events until it
// is done (the run button is held meanwhile; the preview only reads, so a count asked for
// in between runs beside it). Nothing when the project has no folder, the configuration
// cannot be assembled or the planning fails (its reason in `failure`).
std::optional<vj::NewPaidTasks> preview_off_gui(MainWindow& window, std::optional<bool> pilot_approved,
                                                 std::string* failure = nullptr) {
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
    if (!vj::paid_mode(cfg->video).buys) return vj::paid_mode(cfg->video);

    struct Outcome {
        std::optional<vj::NewPaidTasks> tasks;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QPushButton> button = window.run_button.data();
    const bool was_enabled = button && button->isEnabled();
    if (button) button->setEnabled(false);
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    std::thread worker([outcome, dir = fs::path(folder), config = *cfg, &loop] {
        try {
            outcome->tasks = vj::preview_new_paid_tasks(dir, config);
        } catch (const std::exception& e) {
            outcome->error = e.what();
        } catch (...) {
            outcome->error = "未知错误";
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    if (button && was_enabled) button->setEnabled(true);
    if (!outcome->error.empty()) {
        std::cerr << "付费视频片段未能核对：" << outcome->error << '\n';
        if (failure != nullptr) *failure = outcome->error;
    }
    return outcome->tasks;
}

}  // namespace

PaidRunCount count_paid_run(MainWindow& window, std::optional<bool> pilot_approved) {
    std::string failure;
    const std::optional<vj::NewPaidTasks> tasks = preview_off_gui(window, pilot_approved, &failure);
    // A plan that cannot be made now is said so: the confirmation never claims nothing is bought.
    if (!failure.empty())
        return {QStringLiteral("付费视频：未能核对需新建付费视频任务的片段数（") + QString::fromStdString(failure) +
                    QStringLiteral("）。"),
                0};
    if (!tasks) return {};
    return {QString::fromStdString(vj::new_paid_tasks_line(*tasks)), tasks->count()};
}

PaidRunCount rebuild_paid_run(MainWindow& window, int episodes) {
    std::optional<models::ProjectConfig> cfg;
    try {
        cfg = window._run_config(false, nullptr, false);
    } catch (const std::exception& e) {
        std::cerr << "付费视频片段未能核对：" << e.what() << '\n';
    }
    if (!cfg) return {};
    const vj::NewPaidTasks mode = vj::paid_mode(cfg->video);
    // Every clip of the pilot is made anew; how many there are is known once the storyboards are.
    return {QString::fromStdString(vj::rebuild_paid_tasks_line(mode, episodes)), 0};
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

QString paid_note_for(MainWindow& window, const std::vector<fs::path>& files) {
    if (files.empty()) return {};
    // Every finished clip of the series, whichever run renders it next.
    const std::optional<vj::NewPaidTasks> tasks = preview_off_gui(window, true);
    if (!tasks || tasks->count() == 0) return {};
    const fs::path dir(window.state_folder());
    const std::size_t affected = vj::tasks_using_files(dir, *tasks, files);
    if (affected == 0) return {};
    return QStringLiteral("\n用到%1的 %2 个已完成片段下次生成视频时需新建付费视频任务。")
        .arg(files.size() == 1 ? QStringLiteral("它") : QStringLiteral("它们"))
        .arg(affected);
}

}  // namespace vantoro::main_window
