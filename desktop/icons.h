// Interface icons of the desktop client:
//  - `icon`: 24 single-colour pictures painted in code (never cached);
//  - `control_icon`: the small packaged glyphs of buttons and combo boxes
//    (desktop/control_icons/<name>.png), optionally tinted dark for light buttons;
//  - `app_icon`: the brand mark (brand/vantmark.png), optionally inverted for dark bars.
// GUI thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace vantoro::icons {

// The names `icon` knows, in drawing-table order ("bible" ... "edit").
const QStringList& icon_names();

// Paints the picture `name` (exact, case-sensitive) in `color` on a transparent
// `size` x `size` pixmap (device pixel ratio 1). An unknown name gives a fully
// transparent icon. Every call paints anew.
QIcon icon(const QString& name, const QString& color = QStringLiteral("#eef2ef"), int size = 22);

// The control glyph `name` fitted into `size` x `size` logical pixels, with pixmaps for
// device pixel ratios 1, 2 and 3; `dark` tints it with #122517 at alpha 192 (alpha kept).
// A missing or unreadable file gives a null icon. Results are memoised (64 most recent).
QIcon control_icon(const QString& name, int size = 15, bool dark = false);

// The brand mark fitted into `size` x `size` logical pixels (ratios 1, 2, 3); `light`
// inverts its colours, keeping alpha. Missing file: null icon. Memoised (16 most recent).
QIcon app_icon(int size = 64, bool light = false);

// The folder the control glyphs are read from: <application folder>/desktop/control_icons.
QString control_icon_dir();
// The glyph names the client's windows use; each has a file in control_icon_dir().
const QStringList& control_icon_names();

// The uncached builders behind control_icon / app_icon, for one image file.
QIcon build_control_icon(const QString& file, int size, bool dark);
QIcon build_app_icon(const QString& file, int size, bool light);

namespace testing {
// Points the glyph folder and the brand mark at other files and empties both memo
// tables; empty texts restore the defaults. Tests only.
void set_icon_paths(const QString& control_dir, const QString& brand_png);
}  // namespace testing

}  // namespace vantoro::icons
