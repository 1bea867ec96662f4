#include "desktop/app.h"

#include "app/brand.h"
#include "desktop/icons.h"
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"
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
#include <memory>

namespace vantoro::desktop {

namespace {

QApplication* application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    // No toolkit options are read from the command line: only the program name is passed.
    static int argc = 1;
    static char program[] = "vantoro";
    static char* argv[] = {program, nullptr};
    return new QApplication(argc, argv);
}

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

int run(const QString& project_dir) {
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
