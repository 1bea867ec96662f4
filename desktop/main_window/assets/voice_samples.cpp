// A voice sample per character: bound from the card's "上传语音" (only a sound the player
// can read: the engine refuses an empty, unreadable or silent file and converts what is not
// a WAV file; of two chosen in a row the last one is bound, the earlier told "上传未采用")
// and played in the embedded player.
#include "app/asset_images/upload_choice.h"
#include "app/storage.h"
#include "app/values.h"
#include "app/voice_refs/voice_refs.h"
#include "desktop/file_picker.h"
#include "desktop/program_end.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/assets/workbench.h"

#include "desktop/video_player.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>

#include <thread>

namespace vantoro::main_window {

namespace fs = std::filesystem;

void MainWindow::_upload_character_voice(const QString& cid, const std::optional<Json>& given) {
    const QString folder = QString::fromStdString(state_folder());
    std::error_code ec;
    if (folder.isEmpty() || !fs::is_directory(folder.toStdString(), ec)) {
        notice(this, QStringLiteral("无法上传"), QStringLiteral("请先创建或打开一个工程"));
        return;
    }
    Json item = Json::object();
    if (given) {
        item = *given;
    } else {
        for (const Json& entry : library_entries(folder, QStringLiteral("characters"))) {
            if (QString::fromStdString(values::text_or_empty(entry.value("id", Json()))) == cid) {
                item = entry;
                break;
            }
        }
    }
    QString name = QString::fromStdString(values::text_or_empty(item.value("name", Json())));
    if (name.isEmpty()) name = cid;
    const QString path = file_picker::open_file(this, QStringLiteral("voiceRefs"),
                                                QStringLiteral("上传「") + name + QStringLiteral("」的角色语音"), folder,
                                                QString::fromUtf8(voice_refs::FILE_FILTER.data()));
    if (path.isEmpty()) return;
    // Chosen now: an earlier upload of this character still converting is dropped when it ends.
    const auto choice = asset_images::UploadChoice::take(folder.toStdString(), "voice", cid.toStdString());
    // The conversion runs ffmpeg (up to 180 s): off the GUI thread, the result coming back
    // through the workbench's report gate, so a closed window receives nothing.
    workbench();
    desktop::start_worker_thread([shared = _workbench, folder = folder.toStdString(), cid, name, path = path.toStdString(), choice] {
        QString error;
        bool dropped = false;
        try {
            voice_refs::import_voice_upload(folder, cid.toStdString(), path, choice);
        } catch (...) {
            error = failure_text(std::current_exception());
            dropped = dropped_for_later_choice(std::current_exception());
        }
        shared->report([&](MainWindow& w) {
            QMetaObject::invokeMethod(
                &w,
                [window = &w, cid, name, error, dropped] {
                    if (dropped)
                        notice(window, upload_title(0, 0, QStringLiteral("语音已绑定"), 1), error);
                    else
                        window->_voice_upload_done(cid, name, error);
                },
                Qt::QueuedConnection);
        });
    });
}

void MainWindow::_voice_upload_done(const QString& cid, const QString& name, const QString& error) {
    if (!error.isEmpty()) {
        notice(this, upload_title(0, 1), error);
        return;
    }
    CardFeeder::finish_all();  // every card of the page exists
    auto card = _character_image_widgets.find(cid);
    if (card != _character_image_widgets.end() && card->second.voice_play) {
        card->second.voice_play->setEnabled(true);
        card->second.voice_play->setToolTip(QStringLiteral("播放已绑定的角色语音"));
    }
    std::vector<fs::path> bound;
    if (const auto voice = voice_refs::find_voice(state_folder(), cid.toStdString())) bound.push_back(*voice);
    const std::optional<QString> paid = paid_note_for(*this, bound);
    if (!paid) return;  // the window closed during the count
    tell(this, upload_title(1, 0, QStringLiteral("语音已绑定")),
           QStringLiteral("已为「") + name + QStringLiteral("」绑定音色参考；生成视频时会自动锁定该角色的声音。") + *paid);
}

QString MainWindow::_character_display_name(const QString& cid) {
    // The card on the page already holds the record; otherwise the project's asset library.
    QString name;
    CardFeeder::finish_all();  // every card of the page exists
    if (auto card = _character_image_widgets.find(cid);
        card != _character_image_widgets.end() && card->second.item.is_object())
        name = QString::fromStdString(values::text_or_empty(card->second.item.value("name", Json())));
    if (name.isEmpty()) {
        const QString folder = QString::fromStdString(state_folder());
        if (!folder.isEmpty()) {
            for (const Json& entry : library_entries(folder, QStringLiteral("characters"))) {
                if (!entry.is_object()) continue;
                if (QString::fromStdString(values::text_or_empty(entry.value("id", Json()))) == cid) {
                    name = QString::fromStdString(values::text_or_empty(entry.value("name", Json())));
                    break;
                }
            }
        }
    }
    return name.isEmpty() ? cid : name;
}

void MainWindow::_play_audio(const QString& path, const QString& title) { video_player::play_audio(path, title, this); }

void MainWindow::_play_character_voice(const QString& cid) {
    const QString folder = QString::fromStdString(state_folder());
    const auto sample = voice_refs::find_voice(folder.toStdString(), cid.toStdString());
    if (!sample) {
        notice(this, QStringLiteral("暂无语音"), QStringLiteral("该角色尚未绑定语音，请先点「上传语音」。"));
        return;
    }
    try {
        const QString absolute = QFileInfo(QString::fromStdString(sample->string())).canonicalFilePath();
        if (absolute.isEmpty()) throw std::runtime_error("无法读取语音文件：" + sample->string());
        _play_audio(absolute, QStringLiteral("角色语音 · ") + _character_display_name(cid));
    } catch (const std::exception& error) {
        notice(this, QStringLiteral("无法播放"), QString::fromStdString(storage::failure_message(error)));
    }
}

}  // namespace vantoro::main_window
