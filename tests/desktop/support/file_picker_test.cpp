/*
 * Runs the file and folder pickers against a scripted runner in place of real dialogs, then
 * compares the recorded requests and the settings store with what is expected. The start folder is
 * the one remembered for the purpose if it still exists, then the caller's fallback, then the home
 * folder. A choice updates the remembered folder; a cancel leaves it alone. Each test installs its
 * ScopedDialogRunner before the first picker call and queues answers in the order of the calls.
 */
#include "desktop/file_picker.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QSettings>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace vantoro;
namespace fs = std::filesystem;

namespace {

using vantoro::testing::q;

// Keeps the settings store in a temporary folder and answers dialogs from a script:
// every dialog is recorded, and the next queued answer is returned.
class FilePicker : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each starts with its own folders and empty
    // queues. The settings paths come first because QSettings::setPath has no effect on QSettings
    // objects that already exist. Both formats are redirected, so the tests do not depend on which
    // of the two the picker uses.
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, q(tmp_ / "settings"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(tmp_ / "settings"));
        folder_a_ = tmp_ / "a";
        folder_b_ = tmp_ / "b";
        fs::create_directories(folder_a_);
        fs::create_directories(folder_b_);
        tmp_.write("a/one.txt", "1");
        tmp_.write("a/two.txt", "2");
        tmp_.write("b/three.txt", "3");
    }

    // The lambda captures this, so it must not outlive the fixture; the tests hold it in a local
    // ScopedDialogRunner, which ends with the test body. With no answers queued it returns an
    // empty list, which the picker takes as a cancel.
    file_picker::DialogRunner runner() {
        return [this](const file_picker::DialogRequest& request) {
            requests_.push_back(request);
            if (answers_.empty()) return QStringList();
            QStringList answer = answers_.front();
            answers_.erase(answers_.begin());
            return answer;
        };
    }

    // A missing key yields an empty string, so "nothing remembered" is tested with isEmpty().
    QString stored(const QString& purpose) const {
        return file_picker::settings()->value(file_picker::settings_key(purpose)).toString();
    }

    vantoro::testing::TempDir tmp_;
    fs::path folder_a_;
    fs::path folder_b_;
    std::vector<file_picker::DialogRequest> requests_;
    // One entry is the whole answer to one dialog, so a multiple selection is a single inner list.
    std::vector<QStringList> answers_;
};

}  // namespace

TEST_F(FilePicker, FirstUseOpensInTheFallbackOrHome) {
    file_picker::ScopedDialogRunner scoped(runner());
    struct Case {
        QString fallback;
        QString expected;
    };
    const std::vector<Case> cases = {
        {q(folder_a_), q(folder_a_)},                     // an existing folder
        {q(folder_b_ / "three.txt"), q(folder_b_)},       // a file stands for its folder
        {QString(), QDir::homePath()},                    // no fallback
        {q(tmp_ / "missing"), QDir::homePath()},          // a fallback that does not exist
        {QString::fromUtf8("bad\0name", 8), QDir::homePath()},  // a path the file system rejects
    };
    for (const Case& c : cases) {
        // Cleared so that requests_[0] belongs to the current case. No answer is queued, so each
        // round is a cancel and no remembered folder can hide the next fallback.
        requests_.clear();
        file_picker::open_files(nullptr, "novel", "选择小说", c.fallback, "文本 (*.txt)");
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].start_dir, c.expected) << c.fallback.toStdString();
    }
    EXPECT_TRUE(stored("novel").isEmpty());  // cancelled every time: nothing remembered
}

TEST_F(FilePicker, RemembersTheFolderOfTheFirstChosenFile) {
    file_picker::ScopedDialogRunner scoped(runner());
    QWidget parent;
    // One answer holding two files from different folders. The first lies in folder a, so a is
    // stored although the second file and the fallback are both in b.
    answers_ = {{q(folder_a_ / "two.txt"), q(folder_b_ / "three.txt")}};
    const QStringList chosen =
        file_picker::open_files(&parent, "referenceImages", "上传图片", q(folder_b_), "图片 (*.png *.jpg)");
    EXPECT_EQ(chosen, (QStringList{q(folder_a_ / "two.txt"), q(folder_b_ / "three.txt")}));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].kind, file_picker::DialogKind::OpenFiles);
    EXPECT_EQ(requests_[0].parent, &parent);
    EXPECT_EQ(requests_[0].title, "上传图片");
    EXPECT_EQ(requests_[0].filters, "图片 (*.png *.jpg)");
    EXPECT_EQ(stored("referenceImages"), q(folder_a_));

    // The next dialog of the purpose opens there even with another fallback ...
    EXPECT_EQ(file_picker::open_file(nullptr, "referenceImages", "上传图片", q(folder_b_), ""), "");
    EXPECT_EQ(requests_.back().kind, file_picker::DialogKind::OpenFile);
    EXPECT_EQ(requests_.back().start_dir, q(folder_a_));
    // ... and the cancel left the stored folder as it was.
    EXPECT_EQ(stored("referenceImages"), q(folder_a_));

    // Once the remembered folder is gone, the fallback serves; the stale value stays.
    fs::remove_all(folder_a_);
    file_picker::open_file(nullptr, "referenceImages", "上传图片", q(folder_b_), "");
    EXPECT_EQ(requests_.back().start_dir, q(folder_b_));
    EXPECT_EQ(stored("referenceImages"), q(folder_a_));
}

TEST_F(FilePicker, PurposesKeepSeparateFolders) {
    file_picker::ScopedDialogRunner scoped(runner());
    // Two answers of one file each, used up by the first two calls. The later calls are therefore
    // cancels that just reveal where each purpose would open.
    answers_ = {{q(folder_a_ / "one.txt")}, {q(folder_b_ / "three.txt")}};
    EXPECT_EQ(file_picker::open_file(nullptr, "imageWorkflow", "选择", "", "JSON (*.json)"), q(folder_a_ / "one.txt"));
    EXPECT_EQ(file_picker::open_file(nullptr, "videoWorkflow", "选择", "", "JSON (*.json)"), q(folder_b_ / "three.txt"));
    EXPECT_EQ(stored("imageWorkflow"), q(folder_a_));
    EXPECT_EQ(stored("videoWorkflow"), q(folder_b_));
    file_picker::open_file(nullptr, "voiceRefs", "选择", "", "");
    EXPECT_EQ(requests_.back().start_dir, QDir::homePath());
    file_picker::open_file(nullptr, "imageWorkflow", "选择", "", "");
    EXPECT_EQ(requests_.back().start_dir, q(folder_a_));
}

TEST_F(FilePicker, FolderDialogRemembersTheFolderItself) {
    file_picker::ScopedDialogRunner scoped(runner());
    answers_ = {{q(folder_b_)}};
    // A chosen folder is stored as it is, whereas a chosen file stores its parent.
    EXPECT_EQ(file_picker::open_directory(nullptr, "credentials", "选择配置目录", q(folder_a_)), q(folder_b_));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].kind, file_picker::DialogKind::Directory);
    EXPECT_EQ(requests_[0].start_dir, q(folder_a_));
    EXPECT_EQ(stored("credentials"), q(folder_b_));
    // Cancelled: "" and the folder stays remembered.
    EXPECT_EQ(file_picker::open_directory(nullptr, "credentials", "选择配置目录", q(folder_a_)), "");
    EXPECT_EQ(requests_.back().start_dir, q(folder_b_));
    EXPECT_EQ(stored("credentials"), q(folder_b_));
}

TEST_F(FilePicker, ScopedRunnerRestoresThePreviousOne) {
    int outer_calls = 0;
    file_picker::ScopedDialogRunner outer([&](const file_picker::DialogRequest&) {
        ++outer_calls;
        return QStringList();
    });
    {
        file_picker::ScopedDialogRunner inner(runner());
        file_picker::open_file(nullptr, "novel", "t", "", "");
    }
    // The inner runner has gone out of scope here, so this call must reach the outer one: one
    // request recorded by the fixture, one counted in outer_calls. Had the inner destructor
    // cleared the runner instead of restoring it, outer_calls would stay 0.
    file_picker::open_file(nullptr, "novel", "t", "", "");
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(outer_calls, 1);
}
