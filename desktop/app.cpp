#include "desktop/app.h"

#include "app/brand.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/platform.h"
#include "desktop/program_end.h"
#include "desktop/video_player.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace vantoro::desktop {

namespace {

// What is said when the toolkit cannot start its platform, followed by Qt's own words.
QString platform_failure_text(const QStringList& details) {
    QString text = QStringLiteral("无法打开图形界面：Qt 无法启动显示平台。请在桌面会话中启动 vantoro，"
                                  "或检查 DISPLAY / WAYLAND_DISPLAY 与 QT_QPA_PLATFORM 的设置。");
    if (!details.isEmpty()) text += QStringLiteral("\nQt 的说明：") + details.join(QStringLiteral("\n"));
    return text;
}

// Qt's messages while the application object is made: a fatal one (no platform plugin could be
// started) ends the program with a Chinese message and exit code 1 instead of an abort; the
// others are held and passed on once the object stands.
std::mutex held_mutex;
QStringList* held_messages = nullptr;
QtMessageHandler previous_handler = nullptr;

void starting_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::lock_guard<std::mutex> guard(held_mutex);
    if (type == QtFatalMsg) {
        QStringList details = held_messages ? *held_messages : QStringList();
        details << message;
        std::fprintf(stderr, "%s\n", platform_failure_text(details).toUtf8().constData());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (held_messages) held_messages->push_back(message);
}

QApplication* application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    // No toolkit options are read from the command line: only the program name is passed.
    static int argc = 1;
    static char program[] = "vantoro";
    static char* argv[] = {program, nullptr};
    QStringList held;
    held_messages = &held;
    previous_handler = qInstallMessageHandler(starting_handler);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(previous_handler);
    {
        const std::lock_guard<std::mutex> guard(held_mutex);
        held_messages = nullptr;
    }
    for (const QString& message : held) qWarning("%s", message.toUtf8().constData());
    return app;
}

#if defined(__linux__)
QString environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// Whether libxcb reaches the X display DISPLAY names; true when libxcb is not there to ask
// (Qt then says what is missing).
bool x_display_reached() {
    void* library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
    bool reached = true;
    if (connect && has_error && disconnect) {
        void* connection = connect(nullptr, nullptr);
        reached = connection != nullptr && has_error(connection) == 0;
        if (connection != nullptr) disconnect(connection);
    }
    ::dlclose(library);
    return reached;
}
#endif

}  // namespace

int load_qt_translations() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || app->property("vantoroQtTranslations").toBool()) return 0;
    app->setProperty("vantoroQtTranslations", true);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    int installed = 0;
    for (const char* catalogue : {"qtbase", "qtmultimedia"}) {
        auto* translator = new QTranslator(app);
        bool loaded = false;
        for (const QString& folder : folders) {
            if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
                loaded = true;
                break;
            }
        }
        if (loaded && QCoreApplication::installTranslator(translator)) {
            ++installed;
        } else {
            delete translator;
        }
    }
    return installed;
}

CommandLine read_command_line(const QStringList& arguments) {
    CommandLine out;
    bool options_end = false;
    for (const QString& argument : arguments) {
        if (!options_end && argument == QLatin1String("--")) {
            options_end = true;
            continue;
        }
        if (!options_end && (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            out.action = CommandLine::Action::help;
            out.project_dir.clear();
            return out;
        }
        if (!options_end && argument.startsWith(QLatin1Char('-'))) {
            out.action = CommandLine::Action::refuse;
            out.message = QStringLiteral("vantoro：无法识别的选项“%1”\n用法：vantoro [项目目录]（vantoro --help 查看说明）")
                              .arg(argument);
            return out;
        }
        if (out.project_dir.isEmpty()) out.project_dir = argument;
    }
    return out;
}

QString usage_text() {
    return QStringLiteral(
        "用法：vantoro [项目目录]\n"
        "\n"
        "打开 Vantoro 窗口，把小说改编成竖屏短剧。\n"
        "给出项目目录时打开该项目；不给时打开最近修改的项目。\n"
        "名称以“-”开头的目录请写作 ./-名称，或写在 -- 之后。\n"
        "\n"
        "选项：\n"
        "  -h, --help    显示本说明并退出\n");
}

QString display_problem() {
#if defined(__linux__)
    const QString platform = environment("QT_QPA_PLATFORM").trimmed();
    const QString display = environment("DISPLAY");
    const QString wayland = environment("WAYLAND_DISPLAY");
    const QString plugin = platform.section(QLatin1Char(':'), 0, 0);
    // Only X11 is judged: a list of platforms, Wayland and the platforms without a display are
    // left to Qt (a failure there still ends with a message, see run).
    if (platform.contains(QLatin1Char(';'))) return {};
    if (platform.isEmpty() && !wayland.isEmpty()) return {};
    if (!platform.isEmpty() && plugin != QLatin1String("xcb")) return {};
    if (display.isEmpty()) {
        return QStringLiteral("无法打开图形界面：没有可用的显示（DISPLAY 与 WAYLAND_DISPLAY 都未设置）。"
                              "请在桌面会话中启动 vantoro，或通过远程桌面、ssh -X 等方式连接显示后再试。");
    }
    if (!x_display_reached()) {
        return QStringLiteral("无法打开图形界面：无法连接显示 %1。请确认该显示正在运行并允许本用户连接"
                              "（DISPLAY 是否正确、xhost / Xauthority 是否允许），然后再试。")
            .arg(display);
    }
#endif
    return {};
}

int run(const QString& project_dir) {
    if (QCoreApplication::instance() == nullptr) {
        const QString problem = display_problem();
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
            return 1;
        }
    }
    video_player::select_media_backend();
    // The application object made here lives as long as the process; the media threads started
    // for it end before this returns, so the process never exits under a player or a frame
    // being converted.
    const bool own_application = QCoreApplication::instance() == nullptr;
    QApplication* app = application();
    // A logout or shutdown ends the program as closing its windows does.
    end_on_session_signals();
    const int code = [&] {
        // The application object takes the C library locale from the environment;
        // under a comma-decimal locale strtod would read "1.5" as 1 and printf
        // would write "15,35". Numbers stay in the "C" form; texts keep the rest.
        std::setlocale(LC_NUMERIC, "C");
        QApplication::setApplicationName(QString::fromUtf8(brand::APP_NAME));
        QApplication::setWindowIcon(icons::app_icon());
        load_qt_translations();
        // The media back end loads on its own thread meanwhile, so the first film opens at once.
        video_player::preload_media_backend();

        const QString folder = platform::resolved_path(project_dir);
        if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
            const QString title = QStringLiteral("工程目录不存在");
            const QString text = QStringLiteral("找不到项目目录：\n") + folder;
            std::fprintf(stderr, "%s\n%s\n", title.toUtf8().constData(), text.toUtf8().constData());
            QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok);
            main_window::run_dialog(box);
            return 0;
        }

        platform::register_ui_fonts();
        QApplication::setFont(QFont(QString::fromUtf8(platform::UI_FONT_FAMILY), 9));

        auto* window = new main_window::MainWindow(folder);
        window->show();
        main_window::_append_window(window);
        return app->exec();
    }();
    if (own_application) video_player::end_media_threads();
    return code;
}

}  // namespace vantoro::desktop
