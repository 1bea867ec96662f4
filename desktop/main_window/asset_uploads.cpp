// Pictures of the user's own locked as portraits or as location and prop stills: one
// for one card, or many matched to assets by file name. All file work is the engine's;
// each upload holds the project's run lock while it copies and records.
#include "app/asset_images/index.h"
#include "app/asset_images/uploads.h"
#include "app/values.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/card_feeder.h"
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/workbench.h"

#include <QFileInfo>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Takes pictures picked in a file dialog and hands each to the engine's import under the id of a
// character or asset. The methods share one order: find the candidates, ask for files, take the
// run lock, import, release the lock, then report. Asking first means a cancelled dialog never
// takes the lock, and an open one does not hold up other work on the project. In the batch paths,
// unmatched files and failed imports end up in one list, which summary_tail turns into the end of
// the closing notice.
QString text_of(const Json& object, const char* key) {
    return object.is_object() ? QString::fromStdString(values::text_or_empty(object.value(key, Json()))) : QString();
}

QString summary_tail(const QStringList& unmatched) {
    // Shows at most the first five entries: with seven, the last two are left out of the text.
    if (unmatched.isEmpty()) return {};
    return QStringLiteral("；未匹配/失败：") + unmatched.mid(0, 5).join(QStringLiteral("、"));
}

}  // namespace

// `given` spares the library lookup. Without it the entry is searched by id, and an id that is not
// found leaves an empty object: the import still runs, with `cid` as the name and an empty prompt.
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
    auto lock = _take_workbench_run_lock();
    if (!lock) return;
    QString name = text_of(item, "name");
    if (name.isEmpty()) name = cid;
    fs::path stored;
    try {
        stored = asset_images::import_character_upload(folder.toStdString(), cid.toStdString(), path.toStdString(),
                                                       name.toStdString(), text_of(item, "prompt").toStdString());
    } catch (...) {
        // Released before the notice, so the project is already free when the message appears.
        lock.reset();
        notice(this, QStringLiteral("上传失败"), failure_text(std::current_exception()));
        return;
    }
    lock.reset();
    emit characterImageFinished(true, cid, QString::fromStdString(stored.string()));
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
    auto lock = _take_workbench_run_lock();
    if (!lock) return;
    int done = 0;
    QStringList unmatched;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // completeBaseName drops only the last suffix, so "mara.v2.png" is compared as "mara.v2".
        // Both sides of each comparison pass through norm.
        const QString stem = norm(info.completeBaseName());
        const Json* match = nullptr;
        for (const Json& entry : candidates) {
            if (norm(text_of(entry, "id")) == stem || norm(text_of(entry, "name")) == stem) {
                // The first entry that fits by id or name wins, so of two characters with the same
                // name the earlier one gets the picture. The pointer stays valid because
                // `candidates` is const. Two files may match one character; both are then imported
                // in turn and both are counted.
                match = &entry;
                break;
            }
        }
        if (match == nullptr) {
            unmatched << info.fileName();
            continue;
        }
        // The guard sits inside the loop, so one failed picture does not stop the rest: with three
        // matched files and the second failing, `done` ends at 2 and the list gains one line.
        try {
            asset_images::import_character_upload(folder.toStdString(), text_of(*match, "id").toStdString(),
                                                  path.toStdString(), text_of(*match, "name").toStdString(),
                                                  text_of(*match, "prompt").toStdString());
            ++done;
        } catch (...) {
            unmatched << text_of(*match, "name") + QStringLiteral("：") + failure_text(std::current_exception());
        }
    }
    lock.reset();
    // This path emits no signal per picture; the page is redrawn once instead, and only if it is
    // the one on view and something was stored.
    if (done > 0 && viewing_step == 5) show_step(5);
    notice(this, QStringLiteral("上传完成"),
           QStringLiteral("已锁定 %1 张角色参考图").arg(done) + summary_tail(unmatched));
}

// A non-empty `asset_id` means one file for that asset, with the file name ignored; an absent or
// empty one means many files matched by name. Both fill `pairs`, so the import loop below serves
// them alike.
void MainWindow::_upload_asset_images(const QString& kind, const std::optional<QString>& asset_id) {
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> candidates;
    for (const Json& record : asset_images::load_records(folder.toStdString()))
        if (text_of(record, "kind") == kind) candidates.push_back(record);
    if (candidates.empty()) {
        notice(this, QStringLiteral("无法上传"), QStringLiteral("当前项目没有可用的类目资产"));
        return;
    }
    std::vector<std::pair<Json, QString>> pairs;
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
        // An unknown id is refused here, before the user is asked for a file.
        if (record == nullptr) {
            notice(this, QStringLiteral("无法上传"), QStringLiteral("未找到此资产"));
            return;
        }
        const QString path =
            file_picker::open_file(this, QStringLiteral("referenceImages"), QStringLiteral("上传参考图"), folder, filter);
        if (!path.isEmpty()) pairs.emplace_back(*record, path);
    } else {
        const QStringList paths =
            file_picker::open_files(this, QStringLiteral("referenceImages"),
                                    QStringLiteral("批量上传参考图（文件名匹配资产名或ID）"), folder, filter);
        if (paths.isEmpty()) return;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            const QString name = info.fileName();
            const QString stem = norm(info.completeBaseName());
            const Json* match = nullptr;
            for (const Json& candidate : candidates) {
                if (norm(text_of(candidate, "id")) == stem || norm(text_of(candidate, "name")) == stem) {
                    match = &candidate;
                    break;
                }
            }
            if (match == nullptr) {
                unmatched << name;
            } else {
                pairs.emplace_back(*match, path);
            }
        }
    }
    std::unique_ptr<pipeline::RunLock> lock;
    // When no file of a batch matched there is nothing to write, so no lock is taken and the
    // notice just lists the unmatched names.
    if (!pairs.empty()) {
        lock = _take_workbench_run_lock();
        if (!lock) return;
    }
    int done = 0;
    for (const auto& [record, path] : pairs) {
        // The label names the asset in a failure line, falling back to its id.
        QString label = text_of(record, "name");
        if (label.isEmpty()) label = text_of(record, "id");
        try {
            const std::string id = values::text_or_empty(record.value("id", Json()));
            const Json result = asset_images::import_upload(folder.toStdString(), kind.toStdString(), id,
                                                            path.toStdString(), _image_provider().toStdString());
            const QString stored = text_of(result, "path");
            const QString key = QString::fromStdString(asset_images::record_key(kind.toStdString(), id));
            CardFeeder::finish_all();  // every card of the page exists
            auto card = _asset_image_widgets.find(key);
            // The thumbnail is replaced only if the page has a card for this key and the stored
            // file is really on disk; the signal below is emitted either way.
            if (card != _asset_image_widgets.end() && !stored.isEmpty() && QFileInfo(stored).isFile()) {
                Json caption_record = Json::object();
                // Records are read again because `record` was copied before the import, and the
                // caption should come from the index as it stands now. If no record has the key,
                // the caption stays empty.
                for (const Json& candidate : asset_images::load_records(folder.toStdString())) {
                    if (asset_images::record_key(values::text_or_empty(candidate.value("kind", Json())),
                                                 values::text_or_empty(candidate.value("id", Json()))) ==
                        key.toStdString()) {
                        caption_record = candidate;
                        break;
                    }
                }
                QString caption = text_of(caption_record, "name");
                if (caption.isEmpty()) caption = text_of(caption_record, "id");
                if (!text_of(caption_record, "name").isEmpty()) label = text_of(caption_record, "name");
                _set_thumbnail(card->second.photo, stored, caption);
            }
            emit assetImageFinished(true, key, stored);
            ++done;
        } catch (...) {
            unmatched << label + QStringLiteral("：") + failure_text(std::current_exception());
        }
    }
    // Does nothing when no lock was taken.
    lock.reset();
    notice(this, QStringLiteral("上传完成"),
           QStringLiteral("已锁定 %1 张参考图，后续生成会使用这些图片").arg(done) + summary_tail(unmatched));
}

}  // namespace vantoro::main_window
