// Linux stand-ins for the facilities the client takes from Windows, one function each.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSettings;

namespace vantoro::platform {

// The UI font family the client names everywhere ("Microsoft YaHei UI").
inline constexpr char UI_FONT_FAMILY[] = "Microsoft YaHei UI";
// The installed CJK family that stands in for it (package fonts-noto-cjk).
inline constexpr char UI_FONT_SUBSTITUTE[] = "Noto Sans CJK SC";

// Makes the Windows UI font family (and plain "Microsoft YaHei") resolve to the installed
// CJK font through the toolkit's font substitution table. Safe to call more than once.
void register_ui_fonts();

// The running executable, absolute with links resolved (works before the application
// object exists).
QString executable_path();

// `path` made absolute against the working folder, with links resolved as far as the path
// exists (a missing tail is kept as given). "" stays "".
QString resolved_path(const QString& path);

// Puts `folder` in front of PATH with the platform's list separator; an unset or empty
// PATH becomes the folder followed by one separator.
void prepend_to_path(const QString& folder);

// Starts `program` with `arguments` (an argument list, never a shell line) in `workdir`,
// detached: this process neither waits for it nor exchanges data with it. On failure
// returns false and puts the reason into `error`.
bool start_detached(const QString& program, const QStringList& arguments, const QString& workdir,
                    QString* error);

// Replaces start_detached's process start (tests); an empty function restores it.
using DetachedStarter = std::function<bool(const QString&, const QStringList&, const QString&, QString*)>;
void set_detached_starter(DetachedStarter starter);

// The per-user settings store of the client (organisation "VantoroDesk", application
// "Desktop"), in the toolkit's native format for this platform.
std::unique_ptr<QSettings> settings_store();

}  // namespace vantoro::platform
