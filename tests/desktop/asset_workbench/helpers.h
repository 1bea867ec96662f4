// Shared pieces of the workbench tests: a project with an asset library and pictures, a
// window on it with its step-5 page, a fake image service (writes a PNG, fails
// or waits per id), a recorder of notices and a scripted file dialog.
#pragma once

#include "tests/support/desktop/paths.h"
#include "tests/support/desktop/wait.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/storage.h"
#include "desktop/file_picker.h"
#include "desktop/main_window/assets/asset_uploads.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/regen_requests.h"
#include "desktop/main_window/assets/workbench.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantoro::testing {

namespace fs = std::filesystem;
namespace mw = vantoro::main_window;

// Until every upload (and still-index update) of a project is written and its report has
// reached the window.
inline bool uploads_landed(const fs::path& project, int ms = 20000) {
    const bool written = wait_until([&] { return mw::asset_writes_waiting(project) == 0; }, ms);
    // The writer posts its report before it counts the write as done.
    QCoreApplication::sendPostedEvents();
    return written;
}

// Until the viewer shows its picture, decoded off the GUI thread, or says it cannot.
inline bool viewer_settled(mw::ImageViewerDialog& viewer, int ms = 20000) {
    return wait_until([&] { return viewer.picture()->text() != QStringLiteral("图片加载中…"); }, ms);
}

inline void write_picture(const fs::path& path, int w = 40, int h = 60) {
    fs::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(q(path));
}


// The library of the fixture: three characters (the third without an id), four
// locations, five props (the ledger "账本" among them).
inline Json fixture_library() {
    return Json::parse(R"({
      "characters": [
        {"id": "lin_feng", "name": "林峰", "prompt": "短发青年，深色风衣"},
        {"id": "su_wan", "name": "苏婉", "prompt": "长发女子，白色衬衫"},
        {"name": "老陈", "prompt": "花白头发的老人"}
      ],
      "locations": [
        {"id": "loc_yard", "name": "老宅院子", "prompt": "青砖院落"},
        {"id": "loc_study", "name": "老宅 书房", "prompt": "木质书架"},
        {"id": "loc_street", "name": "夜市街口", "prompt": "霓虹小吃摊"},
        {"id": "loc_roof", "name": "天台", "prompt": "城市天际线"}
      ],
      "props": [
        {"id": "props_001", "name": "账本", "prompt": "旧账本", "visible_text": {"layout": "ledger", "title": "账本", "lines": ["三月 收入 120"]}},
        {"id": "props_002", "name": "铜钥匙", "prompt": "一把铜钥匙"},
        {"id": "props_003", "name": "怀表", "prompt": "银色怀表"},
        {"id": "props_004", "name": "信封", "prompt": "牛皮纸信封"},
        {"id": "props_005", "name": "雨伞", "prompt": "黑色长柄伞"}
      ]
    })");
}

// Records every modal dialog: notices by title and message; other dialogs go to `other`.
class Dialogs {
public:
    Dialogs()
        : runner_([this](QDialog& dialog) {
              if (qobject_cast<mw::NoticeDialog*>(&dialog) != nullptr) {
                  const auto labels = dialog.findChildren<QLabel*>();
                  QStringList texts;
                  for (QLabel* label : labels) texts << label->text();
                  notices.push_back(texts);
                  return int(QDialog::Accepted);
              }
              if (other) return other(dialog);
              return int(QDialog::Rejected);
          }) {}
    // Whether a notice with that title and message was shown.
    bool shown(const QString& title, const QString& message = {}) const {
        for (const QStringList& texts : notices)
            if (texts.contains(title) && (message.isEmpty() || texts.contains(message))) return true;
        return false;
    }
    std::vector<QStringList> notices;
    std::function<int(QDialog&)> other;

private:
    mw::ScopedDialogRunner runner_;
};

// Answers file dialogs with queued answers; records the requests.
class Files {
public:
    Files()
        : runner_([this](const file_picker::DialogRequest& request) {
              requests.push_back(request);
              if (answers.empty()) return QStringList();
              QStringList next = answers.front();
              answers.erase(answers.begin());
              return next;
          }) {}
    std::vector<QStringList> answers;
    std::vector<file_picker::DialogRequest> requests;

private:
    file_picker::ScopedDialogRunner runner_;
};

// A gate a fake picture waits at until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable cond;
    bool open = false;
    bool reached = false;
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        cond.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        cond.notify_all();
        cond.wait(lock, [this] { return open; });
    }
    bool was_reached() {
        std::lock_guard<std::mutex> guard(mutex);
        return reached;
    }
};

// The fake image service: stills and portraits become small PNG files; ids listed in
// `failing` fail with "服务拒绝：<id>"; ids with a latch wait for it first.
struct FakeImages {
    std::mutex mutex;
    std::set<std::string> failing;
    std::map<std::string, std::shared_ptr<Latch>> latches;
    std::vector<std::string> prompts;  // every prompt, in call order
    std::vector<std::string> ids;      // every id made or tried, in call order

    std::shared_ptr<Latch> hold(const std::string& id) {
        std::lock_guard<std::mutex> guard(mutex);
        return latches[id] = std::make_shared<Latch>();
    }
    void pass(const std::string& id, const std::string& prompt) {
        std::shared_ptr<Latch> latch;
        bool fail = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            ids.push_back(id);
            prompts.push_back(prompt);
            if (auto found = latches.find(id); found != latches.end()) latch = found->second;
            fail = failing.count(id) > 0;
        }
        if (latch) latch->wait();
        if (fail) throw std::runtime_error("服务拒绝：" + id);
    }
    std::vector<std::string> made_ids() {
        std::lock_guard<std::mutex> guard(mutex);
        return ids;
    }

    mw::ImageService service() {
        mw::ImageService s;
        s.still = [this](const fs::path& folder, const models::ImageConfig& config, const Json& record, bool,
                         const std::string& addition) {
            const std::string kind = record.value("kind", "");
            const std::string id = record.value("id", "");
            std::string prompt = record.value("prompt", "");
            if (!addition.empty()) prompt += "\n\n" + addition;
            pass(id, prompt);
            const fs::path target = asset_images::target_path(folder, kind, id, config.provider);
            write_picture(target, 120, 90);
            return asset_images::update_record(folder, kind, id,
                                               Json{{"status", "completed"}, {"path", target.string()},
                                                    {"error", ""}, {"source", "generated"}});
        };
        s.portrait = [this](const models::ImageConfig&, const std::string& prompt, const fs::path& target) {
            pass(target.stem().string(), prompt);
            write_picture(target, 60, 90);
            return target.string();
        };
        return s;
    }
};

// A project with the fixture library, a window on it and its step-5 page.
struct Workbench {
    ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<mw::MainWindow> window;
    std::unique_ptr<QWidget> page;

    explicit Workbench(const Json& library = fixture_library(), bool configured = true) {
        FixtureProject spec;
        spec.last_step = 4;
        spec.episodes = 4;
        spec.clip_episodes = 0;
        spec.films = 0;
        spec.state = "ready";
        spec.stage = "";
        spec.step = 5;
        spec.message = "";
        spec.ledger_entries = 0;
        folder = write_fixture_project(root.projects() / "asset_project", spec);
        for (const char* name : {"location_reference_sheet.txt", "location_reference_sheet_outdoor.txt",
                                 "character_reference_sheet.txt"}) {
            std::ofstream(root / "prompts" / name) << "版式：" << name;
        }
        storage::write_json(folder / "04_assets.json", library);
        if (configured) configure(Json{{"image", {{"provider", "comfyui_local"}}}});
        window = std::make_unique<mw::MainWindow>(q(folder));
    }
    ~Workbench() {
        page.reset();
        if (window) window->close();
        window.reset();
    }

    void configure(const Json& settings) { storage::write_json(root / "desktop_config.json", settings); }
    // Pictures from the apiz task gateway at `base_url`, its key in a key file of `keys`.
    void configure_apiz(const std::string& base_url, const fs::path& keys) {
        std::ofstream(keys / ".apiz_api_key") << "test-key\n";
        configure(Json{{"image", {{"provider", "apiz"}, {"base_url", base_url}}},
                       {"script", {{"credential_dir", keys.string()}}}});
    }

    // The step-5 page as the window builds it (a new page on every call).
    QWidget* build() {
        page.reset();
        page.reset(window->_review_center(5, false));
        return page.get();
    }

    QPushButton* still_button(const QString& key) {
        mw::CardFeeder::finish_all();  // as the window's own look-ups do
        return window->_asset_image_widgets.at(key).button;
    }
    Json record(const std::string& kind, const std::string& id) {
        return asset_images::find_record(folder, kind, id).value_or(Json());
    }
};

// What an upload test needs: the answering dialogs and file picker, a folder for the user's
// files and a workbench with its step-5 page built.
struct UploadScene {
    Dialogs dialogs;
    Files files;
    TempDir source;
    Workbench bench;
    mw::MainWindow& w;

    UploadScene() : w(*bench.window) { bench.build(); }
};

}  // namespace vantoro::testing
