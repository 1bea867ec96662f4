/*
 * Adapts fonts, paths, PATH, process starts and the settings store to this platform. The functions
 * stand alone except for start_detached and set_detached_starter, which share one replaceable
 * starter behind a mutex. The path functions ask the standard library first, with error codes, and
 * fall back to a simpler answer when that fails.
 */
#include "desktop/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vantoro::platform {

namespace {
std::mutex starter_mutex;
DetachedStarter& starter_slot() {
    static DetachedStarter slot;
    return slot;
}
}  // namespace

void register_ui_fonts() {
    const QString substitute = QString::fromUtf8(UI_FONT_SUBSTITUTE);
    for (const char* family : {UI_FONT_FAMILY, "Microsoft YaHei"}) {
        const QString name = QString::fromUtf8(family);
        // insertSubstitution appends to the family's list, so without this check each repeated
        // call would add the same substitute again.
        if (!QFont::substitutes(name).contains(substitute, Qt::CaseInsensitive)) QFont::insertSubstitution(name, substitute);
    }
}

QString executable_path() {
    std::error_code ec;
    // The link is read through the kernel, so neither argv nor an application object is needed.
    const auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return QString::fromStdString(target.string());
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString resolved_path(const QString& path) {
    if (path.isEmpty()) return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path.toStdString()), ec);
    if (ec) return QFileInfo(path).absoluteFilePath();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return QString::fromStdString((ec ? absolute : canonical).string());
}

void prepend_to_path(const QString& folder) {
    const char* old = std::getenv("PATH");
    // The old value is copied into `value` before setenv runs, because setenv may invalidate the
    // pointer getenv gave. "/opt/a" in front of "/usr/bin" gives "/opt/a:/usr/bin", which
    // processes started later inherit.
    const QByteArray value = QDir::toNativeSeparators(folder).toLocal8Bit() + QDir::listSeparator().toLatin1() +
                             QByteArray(old ? old : "");
    ::setenv("PATH", value.constData(), 1);
}

bool start_detached(const QString& program, const QStringList& arguments, const QString& workdir,
                    QString* error) {
    {
        std::lock_guard lock(starter_mutex);
        // The replacement runs with the mutex held, so it must not call start_detached or
        // set_detached_starter itself.
        if (starter_slot()) return starter_slot()(program, arguments, workdir, error);
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workdir);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    if (error) {
        *error = process.errorString();
        if (error->isEmpty()) *error = QStringLiteral("无法启动 %1").arg(program);
    }
    return false;
}

void set_detached_starter(DetachedStarter starter) {
    std::lock_guard lock(starter_mutex);
    starter_slot() = std::move(starter);
}

std::unique_ptr<QSettings> settings_store() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VantoroDesk"),
                                       QStringLiteral("Desktop"));
}

}  // namespace vantoro::platform
