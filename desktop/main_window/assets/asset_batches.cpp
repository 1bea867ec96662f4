// "全部生成": every missing portrait, or every unfinished location or prop still, made one
// after another on a thread of its own, each result reported to its card as it arrives
// and one summary at the end. A batch holds the project's run lock from start to end.
#include "app/project_folders.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/prompts.h"
#include "app/media/creating_reply.h"
#include "app/prop_typesetting/layout.h"
#include "app/values.h"
#include "app/visual_style.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/program_end.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/assets/workbench.h"

#include <QPushButton>

#include <algorithm>
#include <map>
#include <thread>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

void mark_busy(QPushButton* button) {
    if (button == nullptr) return;
    button->setEnabled(false);
    if (auto* own = qobject_cast<PushButton*>(button)) {
        own->setText(QStringLiteral("生成中"));
    } else {
        button->setText(QStringLiteral("生成中"));
    }
}

Json new_counters() { return Json{{"finished", 0}, {"failures", Json::array()}}; }

QString text_of(const Json& object, const char* key) {
    return object.is_object() ? QString::fromStdString(values::text_or_empty(object.value(key, Json()))) : QString();
}

// The queue holds, runs or is within a burst: no batch may start beside it.
bool queue_busy(WorkbenchShared& shared) {
    std::lock_guard<std::mutex> guard(shared.queue_lock);
    return !shared.queue.empty() || shared.current_key.has_value() || shared.run_lock != nullptr;
}

// The portraits of one batch, on the batch thread.
void character_batch_work(WorkbenchShared& shared, const ImageService& service, const fs::path& folder,
                          const models::ImageConfig& cfg, const std::vector<Json>& items, Json& counters) {
    storage::create_folders(asset_images::character_folder(folder));
    // A portrait file another character keeps is neither drawn over nor taken (ids compared as
    // a case-insensitive disk compares them); a failed base portrait fails its sheet.
    const Json library = read_asset_library(QString::fromStdString(folder.string()));
    std::map<QString, QString> refusals;
    for (const Json& item : items) {
        const QString id = text_of(item, "id");
        try {
            asset_images::refuse_portrait_name_collision(folder, library, id.toStdString(),
                                                         values::text_or_empty(item.value("name", Json())),
                                                         asset_images::PortraitName::Generated);
        } catch (...) {
            refusals[id] = failure_text(std::current_exception());
        }
    }
    if (cfg.uses_krea2()) {
        for (const Json& item : items) {
            const QString id = text_of(item, "id");
            if (refusals.count(id)) continue;
            try {
                service.krea_base(cfg, values::text_or_empty(item.value("prompt", Json())),
                                  asset_images::portrait_target(folder, id.toStdString(), "krea2_local"));
            } catch (...) {
                refusals[id] = failure_text(std::current_exception());
            }
        }
    }
    for (const Json& item : items) {
        // The window was closed over the batch: no picture that buys is started.
        if (shared.purchases_ended.load() && picture_buys(cfg)) break;
        const QString id = text_of(item, "id");
        try {
            const fs::path target = asset_images::portrait_target(folder, id.toStdString(), cfg.provider);
            if (auto failed = refusals.find(id); failed != refusals.end())
                throw std::runtime_error(failed->second.toStdString());
            const std::string prompt = values::text_or_empty(item.value("prompt", Json()));
            if (cfg.uses_krea2()) {
                service.krea_views(cfg, prompt, target, "");
            } else {
                const std::string style = visual_style::normalize(shared.style());
                service.portrait(cfg, asset_images::character_reference_prompt(Json(prompt), Json(style)), target);
            }
            record_portrait(folder, id, item, target);
            const QString path = QString::fromStdString(target.string());
            shared.report([&](MainWindow& w) { emit w.characterImageFinished(true, id, path); });
            counters["finished"] = counters["finished"].get<int>() + 1;
        } catch (...) {
            const QString message = failure_text(std::current_exception());
            shared.report([&](MainWindow& w) { emit w.characterImageFinished(false, id, message); });
            QString name = text_of(item, "name");
            if (name.isEmpty()) name = id;
            counters["failures"].push_back((name + QStringLiteral("：") + message).toStdString());
        }
    }
}

// The stills of one batch, on the batch thread. A failure to record a failure leaves.
void asset_batch_work(WorkbenchShared& shared, const ImageService& service, const fs::path& folder,
                      const models::ImageConfig& cfg, const QString& kind, const std::vector<Json>& items,
                      Json& counters, bool force) {
    // A still file another asset keeps is neither drawn over nor taken, whatever the order of
    // the library.
    const Json library = read_asset_library(QString::fromStdString(folder.string()));
    for (const Json& record : items) {
        // The window was closed over the batch: no picture that buys is started.
        if (shared.purchases_ended.load() && picture_buys(cfg, record)) continue;
        const QString id = text_of(record, "id");
        const QString key = QString::fromStdString(asset_images::record_key(kind.toStdString(), id.toStdString()));
        try {
            asset_images::refuse_still_name_collision(folder, library, record);
            const std::string style = visual_style::normalize(shared.style());
            Json styled = record;
            styled["prompt"] = asset_images::with_style(record.value("prompt", Json("")), Json(style));
            const Json result = service.still(folder, cfg, styled, force, "");
            const QString path = text_of(result, "path");
            shared.report([&](MainWindow& w) { emit w.assetImageFinished(true, key, path); });
            counters["finished"] = counters["finished"].get<int>() + 1;
        } catch (...) {
            const QString message = failure_text(std::current_exception());
            asset_images::update_record(folder, kind.toStdString(), id.toStdString(),
                                        Json{{"status", "failed"}, {"error", message.toStdString()}});
            shared.report([&](MainWindow& w) { emit w.assetImageFinished(false, key, message); });
            QString name = text_of(record, "name");
            if (name.isEmpty()) name = key;
            counters["failures"].push_back((name + QStringLiteral("：") + message).toStdString());
        }
    }
}

// Runs `work` on a detached thread that owns what it uses, then reports the batch's end;
// a failure outside the per-picture guard still ends the batch (not ok).
// `refused`: the batch's assets refused before it starts, counted as its first failures.
// `buys`: some picture of the batch is paid for; the batch counts among the paid ones until
// it ends, and no paid request starts on its thread once the window was closed over it.
template <typename Work>
void start_batch_thread(std::shared_ptr<WorkbenchShared> shared, std::unique_ptr<pipeline::RunLock> lock,
                        QString kind, int total, const QStringList& refused, bool buys, Work work) {
    if (buys) ++shared->paid_batches;
    desktop::start_worker_thread([shared = std::move(shared), lock = std::move(lock), kind, total, refused, buys,
                 work = std::move(work)]() mutable {
        const media::PurchaseGate gate([shared] { return shared->purchases_ended.load(); });
        Json counters = new_counters();
        for (const QString& failure : refused) counters["failures"].push_back(failure.toStdString());
        bool ok = false;
        QString summary;
        try {
            work(counters);
            ok = counters["finished"].get<int>() == total;
            summary = MainWindow::_batch_summary(counters, total);
        } catch (...) {
            counters["failures"].push_back(failure_text(std::current_exception()).toStdString());
            summary = MainWindow::_batch_summary(counters, total);
        }
        lock.reset();
        if (buys) --shared->paid_batches;
        shared->report([&](MainWindow& w) { emit w.assetImageBatchFinished(kind, ok, summary); });
    });
}

}  // namespace

QString MainWindow::_batch_summary(const Json& counters, int total) {
    const int finished = counters.is_object() ? counters.value("finished", 0) : 0;
    QString text = QStringLiteral("已生成 %1/%2 张").arg(finished).arg(total);
    const Json failures = counters.is_object() ? counters.value("failures", Json::array()) : Json::array();
    if (failures.is_array() && !failures.empty()) {
        QStringList first;
        for (std::size_t i = 0; i < failures.size() && i < 2; ++i)
            first << QString::fromStdString(values::text_or_empty(failures[i]));
        text += QStringLiteral("；失败：") + first.join(QStringLiteral("；"));
    }
    return text;
}

void MainWindow::_generate_all_character_images(bool) {
    if ((_asset_image_pending && !_asset_image_pending->isEmpty()) ||
        (_image_pending && !_image_pending->isEmpty()) || queue_busy(workbench()))
        return;
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> items;
    QStringList refused;
    asset_images::DuplicateIds duplicates;
    for (Json& item : library_entries(folder, QStringLiteral("characters"))) {
        if (const QString why = duplicate_id_refusal(duplicates, item); !why.isEmpty()) {
            refused << entry_label(item) + QStringLiteral("：") + why;
            continue;
        }
        if (values::is_empty(item.value("prompt", Json()))) continue;
        if (asset_images::character_image_path(folder.toStdString(), values::text_or_empty(item["id"]))) continue;
        items.push_back(std::move(item));
    }
    if (items.empty() && refused.isEmpty()) {
        notice(this, QStringLiteral("无需生成"),
               QStringLiteral("角色定妆图已全部生成；如需重做请点击单张卡片上的重生按钮。"));
        return;
    }
    const models::ImageConfig cfg = workbench_image_config();
    if (!cfg.is_configured()) {
        notice(this, QString::fromUtf8(MODEL_MISSING_TITLE), QString::fromUtf8(MODEL_MISSING_MESSAGE));
        return;
    }
    _run_character_batch(folder, cfg, items, refused);
}

void MainWindow::_run_character_batch(const QString& folder, const models::ImageConfig& image_cfg,
                                      const std::vector<Json>& items, const QStringList& refused) {
    std::unique_ptr<pipeline::RunLock> lock = _take_workbench_run_lock();
    if (!lock) return;
    _asset_image_pending = QStringLiteral("batch:characters");
    mark_busy(_character_batch_button);
    for (const Json& item : items) {
        CardFeeder::finish_all();  // every card of the page exists
        auto card = _character_image_widgets.find(text_of(item, "id"));
        if (card != _character_image_widgets.end()) mark_busy(card->second.button);
    }
    _sync_workbench_style();
    workbench();
    _resume_purchases();
    std::shared_ptr<WorkbenchShared> shared = _workbench;
    auto service = current_image_service();
    const fs::path project = folder.toStdString();
    start_batch_thread(shared, std::move(lock), QStringLiteral("characters"),
                       static_cast<int>(items.size() + refused.size()), refused, !items.empty() && picture_buys(image_cfg),
                       [shared, service, project, image_cfg, items](Json& counters) {
                           character_batch_work(*shared, *service, project, image_cfg, items, counters);
                       });
}

void MainWindow::_generate_all_asset_images(const QString& kind) {
    if ((_asset_image_pending && !_asset_image_pending->isEmpty()) || queue_busy(workbench())) return;
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> pending;
    QStringList refused;
    asset_images::DuplicateIds duplicates;
    for (const Json& record : asset_images::load_records(folder.toStdString())) {
        if (text_of(record, "kind") != kind) continue;
        // A later record of an id is a later library entry with that id: the id's still is the
        // first entry's, so this one is refused and counted, never made over the first's.
        if (const QString why = duplicate_id_refusal(duplicates, record); !why.isEmpty()) {
            refused << entry_label(record) + QStringLiteral("：") + why;
            continue;
        }
        if (values::text_or_empty(record.value("status", Json())) == "completed") continue;
        pending.push_back(record);
    }
    if (pending.empty() && refused.isEmpty()) {
        notice(this, QStringLiteral("无需生成"),
               QStringLiteral("本类目图片已全部生成；如需重做请点击单张卡片上的按钮。"));
        return;
    }
    const models::ImageConfig cfg = workbench_image_config();
    const bool needs_model = std::any_of(pending.begin(), pending.end(), [](const Json& record) {
        return prop_typesetting::text_layout(record).empty();
    });
    if (needs_model && !cfg.is_configured()) {
        notice(this, QString::fromUtf8(MODEL_MISSING_TITLE), QString::fromUtf8(MODEL_MISSING_MESSAGE));
        return;
    }
    _run_asset_batch(folder, cfg, kind, pending, false, refused);
}

void MainWindow::_run_asset_batch(const QString& folder, const models::ImageConfig& image_cfg, const QString& kind,
                                  const std::vector<Json>& items, bool force, const QStringList& refused) {
    std::unique_ptr<pipeline::RunLock> lock = _take_workbench_run_lock();
    if (!lock) return;
    _asset_image_pending = QStringLiteral("batch:") + kind;
    if (auto button = _asset_image_batch_buttons.find(kind); button != _asset_image_batch_buttons.end())
        mark_busy(button->second);
    for (const Json& record : items) {
        const QString key = QString::fromStdString(
            asset_images::record_key(kind.toStdString(), values::text_or_empty(record.value("id", Json()))));
        CardFeeder::finish_all();  // every card of the page exists
        auto card = _asset_image_widgets.find(key);
        if (card != _asset_image_widgets.end()) mark_busy(card->second.button);
    }
    _sync_workbench_style();
    workbench();
    _resume_purchases();
    std::shared_ptr<WorkbenchShared> shared = _workbench;
    auto service = current_image_service();
    const fs::path project = folder.toStdString();
    const bool buys = std::any_of(items.begin(), items.end(), [&](const Json& record) {
        return picture_buys(image_cfg, record);
    });
    start_batch_thread(shared, std::move(lock), kind, static_cast<int>(items.size() + refused.size()), refused, buys,
                       [shared, service, project, image_cfg, kind, items, force](Json& counters) {
                           asset_batch_work(*shared, *service, project, image_cfg, kind, items, counters, force);
                       });
}

}  // namespace vantoro::main_window
