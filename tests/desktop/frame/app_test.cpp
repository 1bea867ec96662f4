/*
 * Exercises the desktop client's start from two sides: desktop::run() and its helpers are called
 * inside this process, and the built program is launched as a child with a prepared environment.
 * Where run() is expected to refuse a folder, a ScopedDialogRunner answers the message box at once
 * and copies its words into a Box for the checks. The in-process tests share process-wide state:
 * environment variables, working folder, numeric locale, application font and the list behind
 * _windows(). For that reason window counts are compared with the count taken at the start of the
 * test, and variables or folders a test changes are put back at its end.
 */
#include "desktop/app.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/platform.h"
#include "desktop/video_player.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using main_window::MainWindow;
using main_window::ScopedDialogRunner;

// What the dialogs of one run said: shown counts dialogs of every class, while title and text keep
// the words of the latest QMessageBox.
struct Box {
    int shown = 0;
    QString title;
    QString text;
};

// The runner holds a reference to the box, so the box must outlive it. Callers declare the Box
// first, and since locals are destroyed in reverse order the runner goes before it.
ScopedDialogRunner recording(Box& box) {
    return ScopedDialogRunner([&box](QDialog& dialog) {
        ++box.shown;
        // Another kind of dialog raises the count but leaves title and text alone, so a count of 1
        // together with the expected text proves that the message box was the sole dialog.
        if (auto* message = qobject_cast<QMessageBox*>(&dialog)) {
            box.title = message->windowTitle();
            box.text = message->text();
        }
        return int(QDialog::Accepted);
    });
}

TEST(Run, AMissingFolderOrAFileShowsTheMessageAndReturnsZeroBeforeAnyFontOrWindow) {
    // Substitutions are global to the process and an earlier run() may have set them. Cleared
    // here, they can be found again at the end only if this run() reached its font setup.
    QFont::removeSubstitutions(QStringLiteral("Microsoft YaHei UI"));
    const auto windows_before = main_window::_windows().size();
    testing::TempDir tmp;
    const fs::path file = tmp.write("novel.txt", "x");
    // Two ways of not being a folder: a path where nothing exists, and a path that exists but is a
    // regular file. Both must give the same message.
    for (const fs::path& given : {tmp / "no_such_folder", file}) {
        Box box;
        auto runner = recording(box);
        EXPECT_EQ(desktop::run(QString::fromStdString(given.string())), 0);
        EXPECT_EQ(box.shown, 1);
        EXPECT_EQ(box.title, QStringLiteral("工程目录不存在"));
        // weakly_canonical() resolves the part of the path that exists and keeps the rest, whereas
        // canonical() would throw for the missing folder.
        const fs::path resolved = fs::weakly_canonical(given);
        EXPECT_EQ(box.text, QStringLiteral("找不到项目目录：\n") + QString::fromStdString(resolved.string()));
    }
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Microsoft YaHei UI")).isEmpty());
    EXPECT_EQ(main_window::_windows().size(), windows_before);
}

TEST(CommandLine, OptionsHelpAndTheFolder) {
    using Action = desktop::CommandLine::Action;
    struct Row {
        QStringList arguments;
        Action action;
        QString folder;
        QString message_part;
    };
    // Of two folders the first is taken, and --help wins even after a folder. A folder whose name
    // begins with a dash can be given in two ways: after "--", which ends the options, or with
    // "./" in front, so that the argument no longer starts with a dash.
    const std::vector<Row> rows = {
        {{}, Action::run, QString(), QString()},
        {{QStringLiteral("projects/甲")}, Action::run, QStringLiteral("projects/甲"), QString()},
        {{QStringLiteral("a"), QStringLiteral("b")}, Action::run, QStringLiteral("a"), QString()},
        {{QStringLiteral("--help")}, Action::help, QString(), QString()},
        {{QStringLiteral("-h")}, Action::help, QString(), QString()},
        {{QStringLiteral("a"), QStringLiteral("--help")}, Action::help, QString(), QString()},
        {{QStringLiteral("--version")}, Action::refuse, QString(), QStringLiteral("无法识别的选项“--version”")},
        {{QStringLiteral("-x")}, Action::refuse, QString(), QStringLiteral("用法：vantoro [项目目录]")},
        {{QStringLiteral("--"), QStringLiteral("-名称")}, Action::run, QStringLiteral("-名称"), QString()},
        {{QStringLiteral("./-名称")}, Action::run, QStringLiteral("./-名称"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const desktop::CommandLine read = desktop::read_command_line(row.arguments);
        EXPECT_EQ(read.action, row.action);
        EXPECT_EQ(read.project_dir, row.folder);
        // A default QString is contained in every text, so rows without a message part check just
        // the action and the folder.
        EXPECT_TRUE(read.message.contains(row.message_part)) << read.message.toStdString();
    }
    EXPECT_TRUE(desktop::usage_text().startsWith(QStringLiteral("用法：vantoro [项目目录]\n")));
}

// The built program, started as a user starts it: its answer to --help and to an unknown option,
// and its end where no display can be opened (a message in Chinese and exit code 1, never Qt's
// abort).
TEST(Program, CommandLineAndNoDisplayEndWithAMessageAndACode) {
    // Serves the child as both HOME and VANTORO_ROOT, which keeps the projects and home folder of
    // whoever runs the tests out of the result.
    testing::TempDir home;
    struct Row {
        const char* name;
        QStringList arguments;
        std::vector<std::pair<QString, QString>> set;  // environment set for the program
        std::vector<QString> unset;
        int code;
        QString out_part;
        QString err_part;
    };
    const QString x = QStringLiteral("QT_QPA_PLATFORM");
    const QStringList displays{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
    // The exit codes tell the cases apart: 0 for help, 2 for an unknown option, 1 when no display
    // can be opened. The "-h" row removes the platform and both display variables, so help has to
    // be answered without any display.
    const std::vector<Row> rows = {
        {"--help", {QStringLiteral("--help")}, {{x, QStringLiteral("offscreen")}}, {}, 0,
         QStringLiteral("用法：vantoro [项目目录]"), QString()},
        {"-h without a display", {QStringLiteral("-h")}, {}, {x, displays[0], displays[1]}, 0,
         QStringLiteral("-h, --help"), QString()},
        {"an unknown option", {QStringLiteral("--nope")}, {{x, QStringLiteral("offscreen")}}, {}, 2, QString(),
         QStringLiteral("无法识别的选项“--nope”")},
        {"no display at all", {}, {}, {x, displays[0], displays[1]}, 1, QString(),
         QStringLiteral("没有可用的显示")},
        {"an X display nobody serves", {}, {{x, QStringLiteral("xcb")}, {displays[0], QStringLiteral(":8765")}},
         {displays[1]}, 1, QString(), QStringLiteral("无法打开图形界面")},
        {"a platform Qt cannot start", {}, {{x, QStringLiteral("no-such-platform")}}, {}, 1, QString(),
         QStringLiteral("无法打开图形界面")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh copy of the test's own environment, so what one row sets or
        // removes does not reach the next.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTORO_ROOT"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        for (const auto& [name, value] : row.set) env.insert(name, value);
        for (const QString& name : row.unset) env.remove(name);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QString::fromUtf8(VANTORO_PROGRAM), row.arguments);
        if (!program.waitForFinished(60000)) {
            // A program that waits (for a click on a message box) has not answered.
            program.kill();
            // kill() returns without waiting, so this second wait lets the child end before its
            // QProcess is destroyed. The row is then left, as its output and exit code would say
            // nothing about a normal end.
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end by itself";
            continue;
        }
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // A child ended by a signal, as abort() ends it, reports CrashExit, and its exit code
        // would then mean nothing.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), row.code) << err.toStdString();
        EXPECT_TRUE(out.contains(row.out_part)) << out.toStdString();
        EXPECT_TRUE(err.contains(row.err_part)) << err.toStdString();
        if (row.code == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        // No row names a folder, so this message would mean that an option or an empty command
        // line had been taken for one.
        EXPECT_FALSE(err.contains(QStringLiteral("找不到项目目录"))) << err.toStdString();
    }
}

TEST(Run, NumbersAreReadAndWrittenInTheCFormWhateverTheEnvironmentsLocale) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test.sh makes it)";
    // German writes the decimal sign as a comma, so strtod reads "1" from "1.5" and stops at the
    // point. This proves the locale is in force before run() is called.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the fault the start of the client mends
    Box box;
    auto runner = recording(box);
    // A missing folder makes run() return without opening a window, yet the numeric locale must
    // already be set by then.
    EXPECT_EQ(desktop::run(QStringLiteral("/no/such/vantoro/folder")), 0);
    // With a null second argument setlocale() reports the current locale and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
}

TEST(Run, ARelativeFolderIsResolvedAgainstTheWorkingFolder) {
    testing::TempDir tmp;
    const QString old_cwd = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(tmp.path().string()));
    Box box;
    auto runner = recording(box);
    EXPECT_EQ(desktop::run(QStringLiteral("missing/project")), 0);
    QDir::setCurrent(old_cwd);
    // Links are resolved in the temporary folder, which exists, and the missing tail is added
    // afterwards as plain names.
    const fs::path expected = fs::weakly_canonical(tmp.path()) / "missing" / "project";
    EXPECT_EQ(box.text, QStringLiteral("找不到项目目录：\n") + QString::fromStdString(expected.string()));
}

TEST(Run, AnExistingFolderOpensOneWindowForItWithTheApplicationFont) {
    testing::TempDir tmp;
    const fs::path project = tmp / "plain_folder";  // not a project: a given folder is used as is
    fs::create_directories(project);
    const auto windows_before = main_window::_windows().size();
    // Queued before run(), because run() blocks in the event loop: the timer fires once the loop
    // turns and ends it with code 0.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(desktop::run(QString::fromStdString(project.string())), 0);
    // An assertion that stops the test, since back() on an empty list would be undefined.
    ASSERT_EQ(main_window::_windows().size(), windows_before + 1);
    MainWindow* window = main_window::_windows().back();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->_bound_project, QString::fromStdString(fs::canonical(project).string()));
    EXPECT_EQ(window->state.value("folder", std::string()), fs::canonical(project).string());
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Vantoro"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(QApplication::font().pointSize(), 9);
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Microsoft YaHei UI")).contains(QStringLiteral("Noto Sans CJK SC"), Qt::CaseInsensitive));
    delete window;
    // Qt's own dialogs and the editors' context menus speak Chinese; a second load adds nothing.
    struct Text {
        const char* context;
        const char* english;
    };
    for (const Text& t : {Text{"QFileDialog", "Look in:"}, Text{"QFileDialog", "File &name:"},
                          Text{"QPlatformTheme", "Cancel"}, Text{"QWidgetTextControl", "&Copy"},
                          Text{"QLineEdit", "Select All"}}) {
        // translate() hands back the source text when it finds no translation, so a differing text
        // shows that one is loaded.
        const QString shown = QCoreApplication::translate(t.context, t.english);
        EXPECT_NE(shown, QString::fromLatin1(t.english)) << t.context << " " << t.english;
        // At least one character must lie in the range of the common Chinese ideographs, U+4E00 to
        // U+9FFF; a German translation, for instance, would differ from the English and still fail
        // here.
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; }))
            << shown.toStdString();
    }
    EXPECT_EQ(desktop::load_qt_translations(), 0);
    // run() started loading the media back end on its own thread; it ends before the program does.
    QElapsedTimer clock;
    // The wait for the back end is limited to 60 seconds, and events are processed meanwhile so
    // that work posted to this thread can go on.
    clock.start();
    while (!video_player::media_backend_ready() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(video_player::media_backend_ready());
}

TEST(ProjectChoice, TheNewestEligibleProjectWinsAndAGivenFolderIsUsedAsIs) {
    testing::TempDir root;
    const char* old_root = std::getenv("VANTORO_ROOT");
    // Copied because setenv() may invalidate the pointer from getenv(). Afterwards old_root tells
    // only whether the variable was set.
    const std::string saved = old_root ? old_root : "";
    ::setenv("VANTORO_ROOT", root.path().c_str(), 1);

    MainWindow window(QString(), true);
    EXPECT_EQ(window._load_project_state().value("title", std::string()), "未创建项目");
    EXPECT_FALSE(fs::exists(root / "projects"));  // looking for projects creates nothing

    const auto now = fs::file_time_type::clock::now();
    root.write("projects/old_one/config.json", R"({"title": "旧剧"})");
    root.write("projects/new_one/config.json", R"({"title": "新剧"})");
    root.write("projects/_backup/config.json", "{}");
    fs::create_directories(root / "projects/no_config");
    // Times are set after all the writing, since creating an entry in a folder renews the folder's
    // own time. The two ineligible folders, _backup and the one without config.json, get the
    // newest time, so a choice by time alone would pick one of them instead of new_one, which is
    // an hour old.
    fs::last_write_time(root / "projects/old_one", now - std::chrono::hours(2));
    fs::last_write_time(root / "projects/new_one", now - std::chrono::hours(1));
    fs::last_write_time(root / "projects/_backup", now);
    fs::last_write_time(root / "projects/no_config", now);

    Json state = window._load_project_state();
    EXPECT_EQ(state["folder"], (root / "projects/new_one").string());
    EXPECT_EQ(state["title"], "新剧");

    // The same folder that the search passed over for lack of a config.json is accepted when it is
    // named outright.
    const QString given = QString::fromStdString((root / "projects/no_config").string());
    EXPECT_EQ(window._load_project_state(given)["folder"], given.toStdString());

    // A variable that was unset must be removed again, because an empty value is not the same as
    // none.
    if (old_root) {
        ::setenv("VANTORO_ROOT", saved.c_str(), 1);
    } else {
        ::unsetenv("VANTORO_ROOT");
    }
}

TEST(Platform, PathGetsTheFolderInFrontWithTheListSeparator) {
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::unsetenv("PATH");
    platform::prepend_to_path(QStringLiteral("/opt/vantoro"));
    // With no PATH to extend, the separator is still written after the folder.
    EXPECT_STREQ(std::getenv("PATH"), "/opt/vantoro:");
    ::setenv("PATH", "/usr/bin:/bin", 1);
    platform::prepend_to_path(QStringLiteral("/opt/vantoro"));
    EXPECT_STREQ(std::getenv("PATH"), "/opt/vantoro:/usr/bin:/bin");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(Platform, SettingsStoreIsTheNativeOneOfTheClient) {
    auto settings = platform::settings_store();
    // QSettings derives the place of its store from these two names, so a change to either would
    // make the client start without the settings saved before.
    EXPECT_EQ(settings->organizationName(), QStringLiteral("VantoroDesk"));
    EXPECT_EQ(settings->applicationName(), QStringLiteral("Desktop"));
    EXPECT_EQ(settings->format(), QSettings::NativeFormat);
}

}  // namespace
}  // namespace vantoro
