// The window's regeneration queue: single pictures remade one after another on one
// worker thread per burst ("排队中", then "生成中" on the card), duplicates refused, one
// summary per burst. A burst holds the project's run lock from its first accepted
// request until the queue has stayed empty for 0.3 s after its last picture.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/prompts.h"
#include "app/media/creating_reply.h"
#include "app/values.h"
#include "app/visual_style.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/program_end.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/assets/workbench.h"

#include <QPushButton>

#include <chrono>
#include <thread>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Makes one still for any task whose kind is not "characters" and returns whether it succeeded,
// which queue_worker adds to its tally. Nothing thrown while drawing leaves here: it becomes a
// failed index entry and a failure signal under the same task key.
bool run_asset(WorkbenchShared& shared, const RegenTask& task) {
    try {
        // A still file another asset keeps is neither drawn over nor taken.
        asset_images::refuse_still_name_collision(
            task.folder, read_asset_library(QString::fromStdString(task.folder.string())), task.record);
        // The style is read when the picture's turn comes, not when it was queued.
        const std::string style = visual_style::normalize(shared.style());
        // The styled prompt goes into a copy, so the queued task keeps its own prompt without the
        // style text. A record without a prompt counts as having an empty one.
        Json record = task.record;
        record["prompt"] = asset_images::with_style(task.record.value("prompt", Json("")), Json(style));
        const Json result = task.service->still(task.folder, task.image_cfg, record, true, task.prompt_addition);
        const QString path = QString::fromStdString(values::text_or_empty(result.value("path", Json())));
        shared.report([&](MainWindow& w) { emit w.assetImageFinished(true, task.key, path); });
        return true;
    } catch (...) {
        const QString message = failure_text(std::current_exception());
        try {
            // This write has its own try because an exception leaving the handler would skip the
            // failure signal below.
            asset_images::update_record(task.folder, task.kind.toStdString(), task.id.toStdString(),
                                        Json{{"status", "failed"}, {"error", message.toStdString()}});
        } catch (...) {
            // The card still gets its failure; the index keeps its last state.
        }
        shared.report([&](MainWindow& w) { emit w.assetImageFinished(false, task.key, message); });
        return false;
    }
}

// The portrait counterpart of run_asset, with the same result and signal pattern. Its signals
// carry the bare character id, not the queue key, and a failure is only reported, with no failed
// status written here.
bool run_character(WorkbenchShared& shared, const RegenTask& task) {
    try {
        const fs::path target = asset_images::portrait_target(task.folder, task.id.toStdString(), task.image_cfg.provider);
        // Nor is a portrait file another character keeps.
        asset_images::refuse_portrait_name_collision(
            task.folder, read_asset_library(QString::fromStdString(task.folder.string())), task.id.toStdString(),
            values::text_or_empty(task.item.value("name", Json())), asset_images::PortraitName::Generated);
        const std::string prompt = values::text_or_empty(task.item.value("prompt", Json()));
        // The two paths take the prompt differently: krea_views gets the character's own text and
        // the addition as separate arguments, while portrait gets one finished text, the styled
        // reference sheet prompt with the addition appended.
        if (task.image_cfg.uses_krea2()) {
            task.service->krea_views(task.image_cfg, prompt, target, task.prompt_addition);
        } else {
            const std::string style = visual_style::normalize(shared.style());
            const std::string sheet = asset_images::character_reference_prompt(Json(prompt), Json(style));
            const Json full = asset_images::append_prompt_text(Json(sheet), task.prompt_addition);
            task.service->portrait(task.image_cfg, values::text_or_empty(full), target);
        }
        // The portrait is recorded only after the service call has returned, and before the
        // success signal, so a listener finds the record in place. If recording throws, the
        // picture counts as failed.
        record_portrait(task.folder, task.id, task.item, target);
        const QString path = QString::fromStdString(target.string());
        shared.report([&](MainWindow& w) { emit w.characterImageFinished(true, task.id, path); });
        return true;
    } catch (...) {
        const QString message = failure_text(std::current_exception());
        shared.report([&](MainWindow& w) { emit w.characterImageFinished(false, task.id, message); });
        return false;
    }
}

// Runs one burst from its first picture to its summary. The worker shares ownership of the state,
// so that state lives as long as the thread needs it. Both tallies cover this burst alone, and a
// dropped task enters neither: three requests with one failure and one dropped give 1 made and 1
// failed.
void queue_worker(std::shared_ptr<WorkbenchShared> shared) {
    // Once the window was closed over paid work, no paid request starts here.
    const media::PurchaseGate gate([shared] { return shared->purchases_ended.load(); });
    int ok_count = 0;
    int fail_count = 0;
    for (;;) {
        RegenTask task;
        bool dropped = false;
        {
            std::unique_lock<std::mutex> lock(shared->queue_lock);
            shared->cond.wait(lock, [&] { return !shared->queue.empty(); });
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
            // Set under the same lock as the pop, so the duplicate check in _enqueue_regen finds
            // the key either in the queue or here, with no gap between. It stays set through the
            // wait after the picture, so the same key is refused until another task starts or the
            // burst ends.
            shared->current_key = task.key;
            // A picture that buys is not started for a window closed over it.
            dropped = task.buys && shared->purchases_ended.load();
            shared->current_buys = task.buys && !dropped;
        }
        if (!dropped) {
            shared->report([&](MainWindow& w) { emit w.regenTaskState(task.key, QStringLiteral("running")); });
            bool ok = false;
            try {
                ok = task.kind == QStringLiteral("characters") ? run_character(*shared, task) : run_asset(*shared, task);
            } catch (...) {
                ok = false;
            }
            ++(ok ? ok_count : fail_count);
        }
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(shared->queue_lock);
            shared->current_buys = false;
            // A request arriving within these 300 ms joins the burst: it keeps the run lock and is
            // counted in the same summary. The mutex is released during the wait, so the window
            // can add to the queue.
            if (shared->queue.empty())
                shared->cond.wait_for(lock, std::chrono::milliseconds(300), [&] { return !shared->queue.empty(); });
            // The emptiness test and the end of the burst share one hold of the mutex. A request
            // either gets in before it and is handled by this worker, or comes after it, finds
            // running false and starts a new one.
            if (shared->queue.empty()) {
                done = true;
                shared->current_key.reset();
                shared->run_lock.reset();
                // The burst's end is the worker's: the next request starts a new one, so no idle
                // worker is left for the program's end to wait for.
                shared->running = false;
            }
        }
        if (done) {
            const int made = ok_count;
            const int failed = fail_count;
            shared->report([&](MainWindow& w) { emit w.regenQueueFinished(made, failed); });
            return;
        }
    }
}

}  // namespace

// Returns true once the task is queued, and false for a key already queued or current, or when the
// run lock cannot be had. The duplicate check comes first, so a refused duplicate never tries for
// the run lock.
bool MainWindow::_enqueue_regen(RegenTask task) {
    WorkbenchShared& shared = workbench();
    if (!task.service) task.service = current_image_service();
    task.buys = picture_buys(task.image_cfg, task.kind == QStringLiteral("characters") ? Json() : task.record,
                             task.prompt_addition);
    bool need_lock = false;
    {
        std::lock_guard<std::mutex> guard(shared.queue_lock);
        if (shared.current_key == task.key) return false;
        for (const RegenTask& queued : shared.queue)
            if (queued.key == task.key) return false;
        need_lock = shared.run_lock == nullptr;
    }
    std::unique_ptr<pipeline::RunLock> lock;
    // Only a request that finds no held run lock takes one, and it does so with the queue mutex
    // released, so the worker is not held up meanwhile.
    if (need_lock) {
        lock = _take_workbench_run_lock();
        if (!lock) return false;
    }
    _sync_workbench_style();
    _resume_purchases();
    // Copied now because the task is moved into the queue before the signal needs its key.
    const QString key = task.key;
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(shared.queue_lock);
        if (!shared.run_lock) shared.run_lock = std::move(lock);
        ++_regen_queued_counts[key];
        shared.queue.push_back(std::move(task));
        if (!shared.running) {
            shared.running = true;
            start = true;
        }
        shared.cond.notify_one();
    }
    // When this request starts the worker, the queued state is emitted before the thread exists,
    // so it comes ahead of that worker's "running".
    emit regenTaskState(key, QStringLiteral("queued"));
    if (start) desktop::start_worker_thread([shared = _workbench] { queue_worker(shared); });
    return true;
}

// Finds the card button for a queue key, or null when there is none. Everything after the first
// colon is the character id, so "characters:a:b" looks up "a:b"; other keys are looked up whole.
QPushButton* MainWindow::_regen_button(const QString& key) const {
    CardFeeder::finish_all();  // every card of the page exists
    if (key.startsWith(QStringLiteral("characters:"))) {
        auto found = _image_buttons.find(key.section(QLatin1Char(':'), 1));
        return found == _image_buttons.end() ? nullptr : found->second.data();
    }
    auto found = _asset_image_widgets.find(key);
    return found == _asset_image_widgets.end() ? nullptr : found->second.button.data();
}

void MainWindow::_regen_task_state(const QString& key, const QString& state) {
    if (QPushButton* button = _regen_button(key)) {
        button->setEnabled(false);
        const QString text = state == QStringLiteral("queued") ? QStringLiteral("排队中") : QStringLiteral("生成中");
        // QAbstractButton::setText is not virtual, so a PushButton has to be called through its
        // own type for its own version to run.
        if (auto* own = qobject_cast<PushButton*>(button)) {
            own->setText(text);
        } else {
            button->setText(text);
        }
    }
    // A queued picture only changes its button; the pending mark names the one being made.
    if (state != QStringLiteral("running")) return;
    if (key.startsWith(QStringLiteral("characters:"))) {
        _image_pending = key.section(QLatin1Char(':'), 1);
    } else {
        _asset_image_pending = key;
    }
}

void MainWindow::_regen_queue_finished(int ok_count, int fail_count) {
    _image_pending.reset();
    // A batch's mark belongs to the batch; only a still key of the queue is cleared.
    if (_asset_image_pending && !_asset_image_pending->startsWith(QStringLiteral("batch:")))
        _asset_image_pending.reset();
    // The page is shown again only if the user is on it, and after the marks are cleared, so it is
    // not built with a finished picture still pending.
    if (viewing_step == 5) show_step(5);
    // Any failure is reported with both figures, while a single success stays silent: 2 and 1 give
    // "已生成 2 张，失败 1 张", 3 and 0 give "已生成 3 张", 1 and 0 give no message.
    if (fail_count != 0) {
        _show_generation_issue(QStringLiteral("已生成 %1 张，失败 %2 张").arg(ok_count).arg(fail_count));
    } else if (ok_count > 1) {
        tell(this, QStringLiteral("生成完成"), QStringLiteral("已生成 %1 张").arg(ok_count));
    }
}

}  // namespace vantoro::main_window
