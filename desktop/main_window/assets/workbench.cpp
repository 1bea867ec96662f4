/*
 * Supplies picture making in the workbench with its image service, its count of paid work, its
 * readers of settings and library, and the texts of its notices. The service lives in one
 * process-wide slot as an immutable object behind a shared pointer: replacing it swaps the pointer
 * under a mutex, and whoever took the earlier one keeps it. The window creates its WorkbenchShared
 * on first use and copies the visual style into it for the workers. The readers turn unreadable
 * input into empty values, while taking the run lock tells the user itself why it failed.
 */
#include "desktop/main_window/assets/workbench.h"
#include "app/redaction.h"

#include "app/asset_images/generate.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/upload_choice.h"
#include "app/generation/pictures.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/widgets/tables.h"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

std::mutex& service_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out the slot itself, not a copy, so callers hold service_mutex() for as long as they use
// the reference. The slot starts with the engine's service and is never null.
std::shared_ptr<const ImageService>& service_slot() {
    static std::shared_ptr<const ImageService> slot = std::make_shared<const ImageService>(engine_image_service());
    return slot;
}

}  // namespace

QIcon workbench_icon(const QString& name, int size) {
    // Has no lock, and keeps each icon until the process ends. The size is part of the key, so one
    // name at 16 and at 20 makes two entries.
    static std::map<std::pair<QString, int>, QIcon> painted;
    auto found = painted.find({name, size});
    if (found == painted.end())
        found = painted.emplace(std::make_pair(name, size), icons::icon(name, QStringLiteral("#c8ff24"), size)).first;
    return found->second;
}

// Fills all four members, which set_image_service relies on to complete a partial replacement.
ImageService engine_image_service() {
    ImageService service;
    service.still = [](const fs::path& folder, const models::ImageConfig& config, const Json& record, bool force,
                       const std::string& addition) {
        return asset_images::generate(folder, config, record, force, addition);
    };
    service.portrait = [](const models::ImageConfig& config, const std::string& prompt, const fs::path& target) {
        return generation::generate_character_image(config, prompt, target);
    };
    service.krea_base = [](const models::ImageConfig& config, const std::string& prompt, const fs::path& target) {
        return asset_images::krea_character_base(config, prompt, target);
    };
    service.krea_views = [](const models::ImageConfig& config, const std::string& prompt, const fs::path& target,
                            const std::string& addition) {
        return asset_images::krea_character_views(config, prompt, target, addition);
    };
    return service;
}

std::shared_ptr<const ImageService> current_image_service() {
    // The returned pointer is copied before the guard lets go, so a replacement at the same moment
    // cannot disturb it.
    std::lock_guard<std::mutex> guard(service_mutex());
    return service_slot();
}

void set_image_service(ImageService service) {
    // The gaps are filled before the lock is taken, so no reader can obtain a service with an
    // empty member.
    const ImageService engine = engine_image_service();
    if (!service.still) service.still = engine.still;
    if (!service.portrait) service.portrait = engine.portrait;
    if (!service.krea_base) service.krea_base = engine.krea_base;
    if (!service.krea_views) service.krea_views = engine.krea_views;
    std::lock_guard<std::mutex> guard(service_mutex());
    service_slot() = std::make_shared<const ImageService>(std::move(service));
}

// The earlier service is saved before the body replaces it. Nested scopes must end in reverse
// order, or an outer service would be put back too late.
ScopedImageService::ScopedImageService(ImageService service) : previous_(current_image_service()) {
    set_image_service(std::move(service));
}

ScopedImageService::~ScopedImageService() {
    std::lock_guard<std::mutex> guard(service_mutex());
    service_slot() = previous_;
}

bool picture_buys(const models::ImageConfig& config, const Json& still, const std::string& addition) {
    // A local service settles the answer before the still is looked at. With any other, a
    // portrait, whose still is null, always counts as bought.
    if (config.is_local()) return false;
    return !still.is_object() || !asset_images::typeset_here(still, addition);
}

// Takes queue_lock itself, so the caller must not hold it. With a buying task in hand and three
// waiting, two of which buy, the result is 3.
int WorkbenchShared::queued_purchases() {
    std::lock_guard<std::mutex> guard(queue_lock);
    int count = current_key && current_buys ? 1 : 0;
    for (const RegenTask& task : queue) count += task.buys ? 1 : 0;
    return count;
}

// The atomic batch count is read first, so the queue is locked only when no paid batch runs.
bool WorkbenchShared::buying() { return paid_batches.load() > 0 || queued_purchases() > 0; }

Json workbench_settings() {
    try {
        return read_settings(CONFIG()).data;
    } catch (...) {
        return Json::object();
    }
}

models::ImageConfig workbench_image_config() {
    const Json settings = workbench_settings();
    return MainWindow::_image_config(settings, group_of(settings, "script"));
}

Json read_asset_library(const QString& folder) {
    if (folder.isEmpty()) return Json::object();
    const fs::path path = fs::path(folder.toStdString()) / "04_assets.json";
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return Json::object();
        Json data = storage::read_json(path, Json::object());
        // A file holding an array, say, also becomes an empty object, so library_entries can look
        // up a key without checking the type.
        return data.is_object() ? data : Json::object();
    } catch (...) {
        return Json::object();
    }
}

QString entry_label(const Json& entry) {
    if (!entry.is_object()) return {};
    std::string name = values::text_or_empty(entry.value("name", Json()));
    if (name.empty()) name = values::text_or_empty(entry.value("id", Json()));
    return QString::fromStdString(name);
}

// `seen` gathers ids from call to call: use one per list and pass the entries in order. An entry
// that is no object leaves it untouched.
QString duplicate_id_refusal(asset_images::DuplicateIds& seen, const Json& entry) {
    if (!entry.is_object()) return {};
    return QString::fromStdString(seen.refusal(values::text_or_empty(entry.value("id", Json())),
                                               values::text_or_empty(entry.value("name", Json()))));
}

std::vector<Json> library_entries(const QString& folder, const QString& list) {
    const Json entries = read_asset_library(folder).value(list.toStdString(), Json::array());
    std::vector<Json> out;
    if (!entries.is_array()) return out;
    const std::string prefix = list == QStringLiteral("characters") ? "character" : list.toStdString();
    std::size_t position = 0;
    for (const Json& entry : entries) {
        // Counted before the type check, so a skipped entry still uses up its number: in a list of
        // object, number, object, the last one has position 3.
        ++position;
        if (!entry.is_object()) continue;
        Json item = entry;
        item["id"] = asset_images::entry_id(entry, prefix, position);
        out.push_back(std::move(item));
    }
    return out;
}

QString norm(const QString& value) {
    static const text::Regex outside("[^0-9a-z\\x{4e00}-\\x{9fff}]+");
    // Lowering comes first because the pattern keeps only small letters; capitals would otherwise
    // be removed. "Hero_01 (A)" becomes "hero01a".
    const std::string lowered = value.toLower().toStdString();
    return QString::fromStdString(outside.sub("", lowered));
}

// Two landed and one dropped gives the partial title; none landed with two dropped gives "上传未采用";
// none landed with one failed and one dropped gives "上传失败".
QString upload_title(int done, int failed, const QString& all_done, int dropped) {
    if (failed == 0 && dropped == 0) return all_done;
    if (done > 0) return QStringLiteral("上传部分完成");
    return failed == 0 ? QStringLiteral("上传未采用") : QStringLiteral("上传失败");
}

// Rethrowing is how the type behind the pointer is found. `error` must not be null, since
// rethrowing a null pointer is undefined.
bool dropped_for_later_choice(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const asset_images::Superseded&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString run_lock_failure_title(const std::exception& error) {
    const auto* failure = dynamic_cast<const std::system_error*>(&error);
    if (failure != nullptr) {
        const int e = failure->code().value();
        // These codes speak of locking rather than writing, so they fall through to the locking
        // title, as does an exception without a system code. ENOSPC, for one, gets the title about
        // writing.
        if (e != ENOLCK && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS) return QStringLiteral("工程文件夹无法写入");
    }
    return QStringLiteral("无法锁定工程");
}

QString failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(redaction::redact(storage::failure_message(e)));
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

void record_portrait(const fs::path& folder, const QString& id, const Json& item, const fs::path& target) {
    Json record = Json::object();
    record["id"] = id.toStdString();
    // A name or prompt that is missing or no string is stored as "", so the record has both keys
    // whatever the library entry holds.
    record["name"] = item.is_object() && item.value("name", Json()).is_string() ? item["name"] : Json("");
    record["status"] = "completed";
    record["path"] = target.string();
    record["prompt"] = item.is_object() && item.value("prompt", Json()).is_string() ? item["prompt"] : Json("");
    asset_images::replace_character_record(folder, record);
}

WorkbenchShared& MainWindow::workbench() {
    if (!_workbench) {
        _workbench = std::make_shared<WorkbenchShared>(this);
        // Must follow the assignment: the sync returns at once while _workbench is empty, and the
        // workers would start without a style.
        _sync_workbench_style();
    }
    return *_workbench;
}

void MainWindow::_sync_workbench_style() {
    if (!_workbench) return;
    _workbench->set_style(state.is_object() ? state.value("visual_style", Json()) : Json());
}

// Null means the user has already been told why, so the caller just stops. Otherwise the caller
// owns the lock, and the project stays locked while it keeps the object.
std::unique_ptr<pipeline::RunLock> MainWindow::_take_workbench_run_lock() {
    std::unique_ptr<pipeline::RunLock> lock;
    const std::string folder = state_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        notice(this, QStringLiteral("无法生成"), QStringLiteral("请先创建或打开一个工程"));
        return nullptr;
    }
    try {
        lock = pipeline::RunLock::try_acquire(folder);
    } catch (const std::exception& error) {
        // No run holds the project: the lock file could not be made or locked, and the notice says which.
        notice(this, run_lock_failure_title(error), QString::fromStdString(storage::failure_message(error)));
        return nullptr;
    }
    // Null without an exception is the ordinary refusal, a lock already held, and so has its own
    // notice.
    if (!lock) notice(this, QString::fromUtf8(RUN_LOCK_TITLE), QString::fromUtf8(RUN_LOCK_MESSAGE));
    return lock;
}

}  // namespace vantoro::main_window
