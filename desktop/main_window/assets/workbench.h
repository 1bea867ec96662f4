// The asset workbench's shared pieces: the image-service seam behind the batches and the
// regeneration queue, one regeneration task, and what the window shares with its worker
// threads (the queue with its lock, a copy of the visual style, the report gate).
#pragma once

#include "app/asset_images/index.h"
#include "app/json_type.h"
#include "app/models.h"
#include "app/pipeline/run_lock.h"
#include "desktop/main_window/frame/main_window.h"

#include <QIcon>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::main_window {

// The engine calls that make pictures for the workbench. Every member is called on a
// worker thread and reports failure by throwing (its what() is the user's text).
struct ImageService {
    // One location or prop still: asset_images::generate.
    std::function<Json(const std::filesystem::path& folder, const models::ImageConfig& config, const Json& record,
                       bool force, const std::string& prompt_addition)>
        still;
    // One portrait at `target`: generation::generate_character_image.
    std::function<std::string(const models::ImageConfig& config, const std::string& prompt,
                              const std::filesystem::path& target)>
        portrait;
    // The two-stage sheet of "krea2_local": base portrait, then the four views.
    std::function<std::filesystem::path(const models::ImageConfig& config, const std::string& prompt,
                                        const std::filesystem::path& target)>
        krea_base;
    std::function<std::string(const models::ImageConfig& config, const std::string& prompt,
                              const std::filesystem::path& target, const std::string& prompt_addition)>
        krea_views;
};

// The accent-coloured glyph of the workbench's card buttons, painted once per name and
// size (a step-5 page has hundreds of such buttons). GUI thread only.
QIcon workbench_icon(const QString& name, int size);

// The engine's own calls.
ImageService engine_image_service();
// The service new batches and tasks take (each keeps the one it took).
std::shared_ptr<const ImageService> current_image_service();
// Replaces the service (tests); members left empty use the engine's.
void set_image_service(ImageService service);

class ScopedImageService {
public:
    explicit ScopedImageService(ImageService service);
    ~ScopedImageService();
    ScopedImageService(const ScopedImageService&) = delete;
    ScopedImageService& operator=(const ScopedImageService&) = delete;

private:
    std::shared_ptr<const ImageService> previous_;
};

// One regeneration of one picture, filled on the GUI thread and then read only by the
// queue worker.
struct RegenTask {
    QString key;   // "characters:<id>" or "<kind>:<id>"
    QString kind;  // "characters", "locations" or "props"
    QString id;
    std::filesystem::path folder;
    models::ImageConfig image_cfg;
    Json record = Json::object();  // stills: the still record without style
    Json item = Json::object();    // portraits: the library entry
    std::string prompt_addition;
    // The image service taken when the task was made.
    std::shared_ptr<const ImageService> service;
    // Making it sends a request a service charges for (picture_buys; set as it is queued).
    bool buys = false;
};

// Whether making a picture sends a request a service charges for: the image service is not one
// on the user's machine, and the picture is drawn, not a prop page typeset here
// (asset_images::typeset_here). `still` is the still record of a location or prop, nothing for
// a portrait.
bool picture_buys(const models::ImageConfig& config, const Json& still = nullptr, const std::string& addition = {});

struct WorkbenchShared {
    explicit WorkbenchShared(MainWindow* owner) : window(owner) {}

    // Runs `emit_fn(window)` while the window still takes reports; a closed or destroyed
    // window receives nothing. The window closes the gate under the same lock, so an
    // emission never meets a window being destroyed.
    template <typename F>
    void report(F&& emit_fn) {
        std::lock_guard<std::mutex> guard(report_mutex);
        if (open) emit_fn(*window);
    }
    void close() {
        std::lock_guard<std::mutex> guard(report_mutex);
        open = false;
    }

    // The visual style value the worker threads read (the GUI thread keeps it current).
    Json style() const {
        std::lock_guard<std::mutex> guard(style_mutex);
        return style_value;
    }
    void set_style(const Json& value) {
        std::lock_guard<std::mutex> guard(style_mutex);
        style_value = value;
    }

    // The regeneration queue: guarded by queue_lock.
    std::mutex queue_lock;
    std::condition_variable cond;
    std::deque<RegenTask> queue;
    bool running = false;                       // the worker thread was started
    std::optional<QString> current_key;         // the task taken last, until the next or the burst's end
    bool current_buys = false;                  // the task in hand buys its picture
    std::unique_ptr<pipeline::RunLock> run_lock;  // held from a burst's first request to its end

    // Pictures that are paid for (picture_buys): the batches making them, and the window's close
    // over them. Once purchases ended, no request that creates a paid task starts on the
    // workers (each holds a media::PurchaseGate on it), and the batches and the queue start no
    // picture that buys; a request already sent runs to its end.
    std::atomic<int> paid_batches{0};
    std::atomic<bool> purchases_ended{false};
    // True while a paid batch runs or a task of the queue that buys is in hand or waits; and
    // how many of the queue's tasks buy. Any thread.
    bool buying();
    int queued_purchases();

private:
    MainWindow* window;
    std::mutex report_mutex;
    bool open = true;
    mutable std::mutex style_mutex;
    Json style_value;
};

// The notice of a refused picture action while the project's run lock is held.
inline constexpr const char* RUN_LOCK_TITLE = "工程正在运行";
inline constexpr const char* RUN_LOCK_MESSAGE = "该工程有任务正在生成，请在任务结束或停止后再生成或上传图片";
inline constexpr const char* MODEL_MISSING_TITLE = "图片模型未配置";
inline constexpr const char* MODEL_MISSING_MESSAGE = "请先在“配置 → 人物图片模型”中配置可用的出图模型。";
inline constexpr const char* PICTURE_FILTER = "图片文件 (*.png *.jpg *.jpeg *.webp);;所有文件 (*)";

// desktop_config.json as an object (empty when missing or damaged) and the image
// configuration the window builds from it.
Json workbench_settings();
models::ImageConfig workbench_image_config();

// The asset library of a project folder (an empty object when unreadable or not an object).
Json read_asset_library(const QString& folder);
// The name of a library entry or still record, else its id.
QString entry_label(const Json& entry);
// The message refusing a library entry (or still record, taken in the index's order) whose id
// an earlier one of its list has; "" for the first entry of an id.
QString duplicate_id_refusal(asset_images::DuplicateIds& seen, const Json& entry);

// The object entries of one library list ("characters", "locations", "props") in file
// order, each with its id, or the engine's positional id ("character_003",
// "locations_001") when it has none.
std::vector<Json> library_entries(const QString& folder, const QString& list);

// The matching form of an id, a name or a file stem for the bulk uploads: lower case,
// then every run outside ASCII digits, a-z and U+4E00..U+9FFF removed.
QString norm(const QString& value);

// The title of every upload's notice (stills, portraits, voice samples), by what became of the
// chosen files: `all_done` when every one landed, "上传未采用" when none landed and none failed
// (each was dropped for a later choice, asset_images::Superseded), "上传部分完成" when some
// landed and others failed or were dropped, "上传失败" when none landed and one failed.
QString upload_title(int done, int failed, const QString& all_done = QStringLiteral("上传完成"), int dropped = 0);

// Whether an upload's failure is its drop for a later choice of the same card (asset_images::Superseded).
bool dropped_for_later_choice(const std::exception_ptr& error);

// The title of the notice when the project's run lock could not be taken though no run holds
// it: "工程文件夹无法写入" (no space, read-only, no permission, ...) or "无法锁定工程" (the
// file system has no locks, or the lock file's place holds something else).
QString run_lock_failure_title(const std::exception& error);

// The message of a failure caught on a worker thread ("未知错误" for one that is no exception).
QString failure_text(const std::exception_ptr& error);

// Rewrites the portrait index with `record` as the character's only, last record.
void record_portrait(const std::filesystem::path& folder, const QString& id, const Json& item,
                     const std::filesystem::path& target);

}  // namespace vantoro::main_window
