// A clip stop the disk does not take is told, and stops nothing: the button stays "停止", no
// marker is left, and a marker an older writer left empty does not cancel the clip at the
// next open.
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/file_size_limit.h"

#include "app/json.h"
#include "app/pipeline/stop_signals.h"
#include "desktop/main_window/widgets/dialogs.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;
namespace mw = vantoro::main_window;

// Every notice's texts, answered at once.
struct Notices {
    std::vector<QStringList> shown;
    mw::ScopedDialogRunner runner{[this](QDialog& dialog) {
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
        shown.push_back(texts);
        return int(QDialog::Accepted);
    }};
};

// While alive, no file of this process may grow: a write fails as on a full disk.
using NoRoomToGrow = vantoro::testing::FileSizeLimit;

TEST(ClipStop, AStopThatCannotBeWrittenIsToldAndStopsNothing) {
    ScopedProgramRoot root;
    const fs::path folder = root.projects() / "p";
    const Json running = {{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "running"}, {"task_id", "t"},
                          {"remote_status", "RUNNING"}};
    write_file(folder / "config.json", "{}");
    write_file(folder / "06_video_jobs.json", Json::array({running}).dump());
    const fs::path marker = pipeline::clip_stop_signal_path(folder, 1, "E01_C01");
    Notices notices;
    {
        mw::MainWindow window(q(folder));
        QPushButton button(QStringLiteral("停止"));
        {
            NoRoomToGrow full;
            window._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button);
        }
        ASSERT_EQ(notices.shown.size(), 1u);
        const QString told = notices.shown[0].join("|");
        EXPECT_TRUE(notices.shown[0].contains(QStringLiteral("片段未停止"))) << told.toStdString();
        EXPECT_TRUE(told.contains("第1集 E01_C01 的停止没有写入：无法写入 " + q(marker) + "：")) << told.toStdString();
        EXPECT_FALSE(told.contains(".tmp")) << told.toStdString();
        EXPECT_EQ(button.text(), QStringLiteral("停止"));
        EXPECT_TRUE(button.isEnabled());
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(fs::is_empty(marker.parent_path()));
    }
    // An empty marker an older writer left on a full disk: the next window keeps the clip going.
    write_file(marker, "");
    {
        mw::MainWindow window(q(folder));
        ASSERT_EQ(window.state_tasks().size(), 1u);
        EXPECT_EQ(window.state_tasks()[0]["status"], "running");
    }
    EXPECT_EQ(json::parse(read_file(folder / "06_video_jobs.json"))[0]["status"], "running");
}

}  // namespace
