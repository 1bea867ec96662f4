// Pictures of the user's own locked as portraits or as location and prop stills: one
// for one card, or many matched to assets by file name. All file work is the engine's and
// runs on the asset-index writer thread (asset_uploads.h): each picture is copied once beside
// its place, then put there together with its record when the index's lock is had, however
// long that waits (a refused or abandoned upload changes nothing). Each upload holds the
// project's run lock from the click until its pictures are placed and recorded.
#include "desktop/main_window/assets/asset_uploads.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/upload_choice.h"
#include "app/asset_images/uploads.h"
#include "app/file_lock.h"
#include "app/values.h"
#include "app/voice_refs/voice_refs.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/assets/card_write_waiting.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/assets/workbench.h"
#include "desktop/main_window/ends/write_queue.h"

#include <QFileInfo>
#include <QMetaObject>

#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

QString text_of(const Json& object, const char* key) {
    return object.is_object() ? QString::fromStdString(values::text_or_empty(object.value(key, Json()))) : QString();
}

QString summary_tail(const QStringList& unmatched) {
    if (unmatched.isEmpty()) return {};
    return QStringLiteral("；未匹配/失败：") + unmatched.mid(0, 5).join(QStringLiteral("、"));
}

// Runs `deliver` with the window on the GUI thread, unless the window has closed by then.
void to_window(const std::shared_ptr<WorkbenchShared>& relay, std::function<void(MainWindow&)> deliver) {
    if (!relay || !deliver) return;
    relay->report([&](MainWindow& window) {
        QMetaObject::invokeMethod(
            &window,
            [target = &window, deliver = std::move(deliver)] {
                try {
                    deliver(*target);
                } catch (...) {
                }
            },
            Qt::QueuedConnection);
    });
}

WriteQueue& writer() {
    static WriteQueue* queue = new WriteQueue("asset-index-write", "素材图片索引");  // never destroyed
    return *queue;
}

// The run locks held by queued writes, per project.
std::mutex run_locks_mutex;
std::map<fs::path, std::weak_ptr<pipeline::RunLock>> run_locks;

// For each candidate of a batch upload, in order: why it takes no picture because an earlier
// candidate has its id ("" for the first of an id).
std::vector<QString> duplicate_refusals(const std::vector<Json>& candidates) {
    asset_images::DuplicateIds seen;
    std::vector<QString> out;
    for (const Json& candidate : candidates) out.push_back(duplicate_id_refusal(seen, candidate));
    return out;
}

// A picture the user chose for an asset (a library entry or a still record), with the choice
// taken when it was chosen: of two chosen for one asset in a row, the last goes in place.
struct ChosenUpload {
    Json entry;
    std::string source;
    asset_images::UploadChoice choice;
};

ChosenUpload chosen(const QString& folder, const QString& what, const Json& entry, const QString& path) {
    return {entry, path.toStdString(),
            asset_images::UploadChoice::take(folder.toStdString(), what.toStdString(), text_of(entry, "id").toStdString())};
}

// The chosen files matched to the assets they name, as `what` (a file's name without its ending
// is an asset's id or name, compared by norm). A file that names none is listed in `unmatched` by
// its name, an asset refused (a repeated id) by its label and the reason.
std::vector<ChosenUpload> match_chosen_files(const QString& folder, const QString& what, const QStringList& paths,
                                             const std::vector<Json>& candidates, QStringList& unmatched) {
    const std::vector<QString> refusals = duplicate_refusals(candidates);
    std::vector<ChosenUpload> pairs;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString stem = norm(info.completeBaseName());
        std::optional<std::size_t> match;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (norm(text_of(candidates[i], "id")) == stem || norm(text_of(candidates[i], "name")) == stem) {
                match = i;
                break;
            }
        }
        if (!match) {
            unmatched << info.fileName();
        } else if (!refusals[*match].isEmpty()) {
            unmatched << entry_label(candidates[*match]) + QStringLiteral("：") + refusals[*match];
        } else {
            pairs.push_back(chosen(folder, what, candidates[*match], path));
        }
    }
    return pairs;
}

// The run lock an upload holds: the one that uploads of the project still being written hold,
// else the project's own (refused with a notice while a run holds it).
std::shared_ptr<pipeline::RunLock> upload_run_lock(MainWindow& window) {
    if (auto held = held_run_lock(window.state_folder())) return held;
    return window._take_workbench_run_lock();
}

}  // namespace

void AssetWriteTurn::run(const std::function<void()>& write) const {
    write_patiently(write, [this] {
        if (_told || !_waiting) return;
        _told = true;
        _waiting();
    });
}

void queue_asset_write(const fs::path& project, const std::shared_ptr<WorkbenchShared>& relay,
                       std::shared_ptr<pipeline::RunLock> run_lock, AssetWrite work, std::vector<QString> cards) {
    if (run_lock) {
        std::lock_guard<std::mutex> guard(run_locks_mutex);
        for (auto it = run_locks.begin(); it != run_locks.end();)
            it = it->second.expired() ? run_locks.erase(it) : std::next(it);
        run_locks[project] = run_lock;
    }
    if (!cards.empty())
        to_window(relay, [folder = project.string(), cards](MainWindow& window) { window._note_card_writes(folder, cards, +1); });
    writer().queue(project, [relay, folder = project.string(), run_lock = std::move(run_lock), work = std::move(work),
                             cards = std::move(cards)]() mutable {
        std::function<void(MainWindow&)> deliver;
        const AssetWriteTurn turn([relay] {
            to_window(relay, [](MainWindow& window) {
                window._note_card_writes_stalled();
                MainWindow::_flash_saved(window.centralWidget(), QString::fromUtf8(WAITING_FOR_FILE_TEXT));
            });
        });
        try {
            deliver = work(turn);
        } catch (const std::exception& error) {
            turn.failed();
            std::fprintf(stderr, "素材图片索引未写入：%s\n", error.what());
        }
        // Counted before the write counts as done: a window waiting to close does not close over it.
        if (turn.has_failed()) writer().failed(fs::path(folder));
        // The project is free for the next action before the window hears of this one.
        run_lock.reset();
        // The cards stop saying they wait (written or given up) before the outcome is shown.
        if (!cards.empty())
            to_window(relay, [folder, cards](MainWindow& window) { window._note_card_writes(folder, cards, -1); });
        // Counted until the window has it: a window waiting to close hears the outcome first.
        if (deliver)
            deliver = [deliver = std::move(deliver), held = writer().delivering(fs::path(folder))](MainWindow& window) {
                deliver(window);
            };
        to_window(relay, std::move(deliver));
    });
}

std::shared_ptr<pipeline::RunLock> held_run_lock(const fs::path& project) {
    std::lock_guard<std::mutex> guard(run_locks_mutex);
    auto it = run_locks.find(project);
    return it == run_locks.end() ? nullptr : it->second.lock();
}

void settle_asset_placings(const fs::path& project) {
    voice_refs::remove_abandoned_conversions_later(project);  // a voice conversion a kill cut short
    std::error_code ec;
    if (!fs::exists(asset_images::placing_path(asset_images::index_path(project)), ec) &&
        !fs::exists(asset_images::placing_path(asset_images::character_index_path(project)), ec))
        return;
    writer().queue(project, [project] {
        try {
            write_patiently([&] { asset_images::settle_placings(project); }, [] {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "素材图片索引未能整理：%s\n", error.what());
        }
    });
}

std::size_t asset_writes_waiting(const fs::path& project) { return writer().waiting(project); }

std::size_t asset_writes_failed(const fs::path& project) { return writer().failures(project); }

std::size_t asset_writes_undelivered(const fs::path& project) { return writer().undelivered(project); }

bool finish_asset_writes(std::chrono::milliseconds limit) { return writer().finish(limit); }

void MainWindow::_upload_character_image(const QString& cid, const std::optional<Json>& given) {
    const QString folder = QString::fromStdString(state_folder());
    Json item = Json::object();
    if (given) {
        item = *given;
    } else {
        for (const Json& entry : library_entries(folder, QStringLiteral("characters"))) {
            if (text_of(entry, "id") == cid) {
                item = entry;
                break;
            }
        }
    }
    const QString path = file_picker::open_file(this, QStringLiteral("referenceImages"), QStringLiteral("上传角色定妆图"),
                                                folder, QString::fromUtf8(PICTURE_FILTER));
    if (path.isEmpty()) return;
    const std::shared_ptr<pipeline::RunLock> lock = upload_run_lock(*this);
    if (!lock) return;
    QString name = text_of(item, "name");
    if (name.isEmpty()) name = cid;
    // Chosen now: a later choice for this portrait drops this one if it is not in place by then.
    const auto choice = asset_images::UploadChoice::take(folder.toStdString(), "portrait", cid.toStdString());
    workbench();
    queue_asset_write(
        folder.toStdString(), _workbench, lock,
        [folder = folder.toStdString(), cid, source = path.toStdString(), name = name.toStdString(),
         prompt = text_of(item, "prompt").toStdString(),
         choice](const AssetWriteTurn& turn) -> std::function<void(MainWindow&)> {
            fs::path stored;
            try {
                // Copied once beside its place; put there with its record when the index is free.
                asset_images::StagedUpload staged =
                    asset_images::stage_character_upload(folder, cid.toStdString(), source, choice);
                turn.run([&] { stored = asset_images::place_character_upload(folder, staged, name, prompt); });
            } catch (...) {
                turn.failed();
                const QString error = failure_text(std::current_exception());
                const bool dropped = dropped_for_later_choice(std::current_exception());
                return [error, dropped](MainWindow& w) {
                    notice(&w, upload_title(0, dropped ? 0 : 1, QStringLiteral("上传完成"), dropped ? 1 : 0), error);
                };
            }
            return [folder, cid, stored = QString::fromStdString(stored.string())](MainWindow& w) {
                // The card of a project the window has left is not there to take it.
                if (w.state_folder() == folder) {
                    emit w.characterImageFinished(true, cid, stored);
                } else {
                    notice_written(&w, QStringLiteral("角色参考图已更新"), stored);
                }
            };
        },
        {portrait_card_key(cid)});
}

void MainWindow::_upload_character_images() {
    const QString folder = QString::fromStdString(state_folder());
    const std::vector<Json> candidates = library_entries(folder, QStringLiteral("characters"));
    if (candidates.empty()) {
        notice(this, QStringLiteral("无法上传"), QStringLiteral("没有可用的角色资产"));
        return;
    }
    const QStringList paths =
        file_picker::open_files(this, QStringLiteral("referenceImages"),
                                QStringLiteral("批量上传角色定妆图（文件名匹配角色名或ID）"), folder,
                                QString::fromUtf8(PICTURE_FILTER));
    if (paths.isEmpty()) return;
    const std::shared_ptr<pipeline::RunLock> lock = upload_run_lock(*this);
    if (!lock) return;
    QStringList unmatched;
    std::vector<ChosenUpload> pairs = match_chosen_files(folder, QStringLiteral("portrait"), paths, candidates, unmatched);
    std::vector<QString> cards;
    for (const auto& pair : pairs) cards.push_back(portrait_card_key(text_of(pair.entry, "id")));
    workbench();
    queue_asset_write(
        folder.toStdString(), _workbench, lock,
        [folder = folder.toStdString(), pairs = std::move(pairs),
         unmatched](const AssetWriteTurn& turn) mutable -> std::function<void(MainWindow&)> {
            int done = 0;
            int dropped = 0;
            std::vector<fs::path> placed;
            for (const auto& [entry, source, choice] : pairs) {
                try {
                    asset_images::StagedUpload staged =
                        asset_images::stage_character_upload(folder, text_of(entry, "id").toStdString(), source, choice);
                    turn.run([&] {
                        placed.push_back(asset_images::place_character_upload(
                            folder, staged, text_of(entry, "name").toStdString(), text_of(entry, "prompt").toStdString()));
                    });
                    ++done;
                } catch (...) {
                    turn.failed();
                    if (dropped_for_later_choice(std::current_exception())) ++dropped;
                    unmatched << text_of(entry, "name") + QStringLiteral("：") + failure_text(std::current_exception());
                }
            }
            return [folder, done, dropped, unmatched, placed](MainWindow& w) {
                if (done > 0 && w.viewing_step == 5 && w.state_folder() == folder) w.show_step(5);
                const std::optional<QString> paid = w.state_folder() == folder ? paid_note_for(w, placed) : QString();
                if (!paid) return;  // the window closed during the count
                // Only a batch that placed every picture is a mere confirmation.
                const QString title =
                    upload_title(done, static_cast<int>(unmatched.size()) - dropped, QStringLiteral("上传完成"), dropped);
                const QString said = QStringLiteral("已锁定 %1 张角色参考图").arg(done) + summary_tail(unmatched);
                if (unmatched.isEmpty()) {
                    notice_written(&w, title, said, *paid);
                } else {
                    notice(&w, title, said + *paid);
                }
            };
        },
        std::move(cards));
}

void MainWindow::_upload_asset_images(const QString& kind, const std::optional<QString>& asset_id) {
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> candidates;
    for (const Json& record : asset_images::load_records(folder.toStdString()))
        if (text_of(record, "kind") == kind) candidates.push_back(record);
    if (candidates.empty()) {
        notice(this, QStringLiteral("无法上传"), QStringLiteral("当前项目没有可用的类目资产"));
        return;
    }
    std::vector<ChosenUpload> pairs;
    QStringList unmatched;
    const QString filter = QString::fromUtf8(PICTURE_FILTER);
    if (asset_id && !asset_id->isEmpty()) {
        const Json* record = nullptr;
        for (const Json& candidate : candidates) {
            if (text_of(candidate, "id") == *asset_id) {
                record = &candidate;
                break;
            }
        }
        if (record == nullptr) {
            notice(this, QStringLiteral("无法上传"), QStringLiteral("未找到此资产"));
            return;
        }
        const QString path =
            file_picker::open_file(this, QStringLiteral("referenceImages"), QStringLiteral("上传参考图"), folder, filter);
        if (!path.isEmpty()) pairs.push_back(chosen(folder, kind, *record, path));
    } else {
        const QStringList paths =
            file_picker::open_files(this, QStringLiteral("referenceImages"),
                                    QStringLiteral("批量上传参考图（文件名匹配资产名或ID）"), folder, filter);
        if (paths.isEmpty()) return;
        pairs = match_chosen_files(folder, kind, paths, candidates, unmatched);
    }
    std::shared_ptr<pipeline::RunLock> lock;
    if (!pairs.empty()) {
        lock = upload_run_lock(*this);
        if (!lock) return;
    }
    std::vector<QString> cards;
    for (const auto& pair : pairs)
        cards.push_back(QString::fromStdString(
            asset_images::record_key(kind.toStdString(), values::text_or_empty(pair.entry.value("id", Json())))));
    workbench();
    queue_asset_write(
        folder.toStdString(), _workbench, lock,
        [folder = folder.toStdString(), kind = kind.toStdString(),
         pairs = std::move(pairs), unmatched](const AssetWriteTurn& turn) mutable -> std::function<void(MainWindow&)> {
            // Each still as written: its card's key, its stored picture and its caption.
            std::vector<std::array<QString, 3>> landed;
            int dropped = 0;
            for (const auto& [record, source, choice] : pairs) {
                QString label = text_of(record, "name");
                if (label.isEmpty()) label = text_of(record, "id");
                try {
                    const std::string id = values::text_or_empty(record.value("id", Json()));
                    Json result;
                    // Copied once beside its place; put there with its record when the index is free.
                    asset_images::StagedUpload staged = asset_images::stage_upload(folder, kind, id, source, choice);
                    turn.run([&] { result = asset_images::place_upload(folder, staged); });
                    QString caption = text_of(result, "name");
                    if (caption.isEmpty()) caption = text_of(result, "id");
                    landed.push_back({QString::fromStdString(asset_images::record_key(kind, id)), text_of(result, "path"),
                                      caption});
                } catch (...) {
                    turn.failed();
                    if (dropped_for_later_choice(std::current_exception())) ++dropped;
                    unmatched << label + QStringLiteral("：") + failure_text(std::current_exception());
                }
            }
            return [folder, landed = std::move(landed), dropped, unmatched](MainWindow& w) {
                // The cards of the project the window still shows take their new pictures.
                if (w.state_folder() == folder) {
                    CardFeeder::finish_all();  // every card of the page exists
                    for (const auto& [key, stored, caption] : landed) {
                        auto card = w._asset_image_widgets.find(key);
                        if (card != w._asset_image_widgets.end() && !stored.isEmpty() && QFileInfo(stored).isFile())
                            w._set_thumbnail(card->second.photo, stored, caption);
                        emit w.assetImageFinished(true, key, stored);
                    }
                }
                std::vector<fs::path> placed;
                for (const auto& still : landed)
                    if (!still[1].isEmpty()) placed.push_back(still[1].toStdString());
                const std::optional<QString> paid = w.state_folder() == folder ? paid_note_for(w, placed) : QString();
                if (!paid) return;  // the window closed during the count
                const QString title =
                    upload_title(static_cast<int>(landed.size()), static_cast<int>(unmatched.size()) - dropped,
                                 QStringLiteral("上传完成"), dropped);
                const QString said =
                    QStringLiteral("已锁定 %1 张参考图，后续生成会使用这些图片").arg(static_cast<int>(landed.size())) +
                    summary_tail(unmatched);
                if (unmatched.isEmpty()) {
                    notice_written(&w, title, said, *paid);
                } else {
                    notice(&w, title, said + *paid);
                }
            };
        },
        std::move(cards));
}

}  // namespace vantoro::main_window
