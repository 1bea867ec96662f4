// The client's push button (texts of at most four characters, optional control glyph)
// and the combo box that paints a field glyph beside its current text.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QPushButton>
#include <QString>

#include <utility>
#include <vector>

namespace vantoro::main_window {

// The most characters a button text keeps.
inline constexpr int BUTTON_TEXT_LIMIT = 4;

// Whole cleaned texts with a fixed short form, looked up by exact equality.
const std::vector<std::pair<QString, QString>>& _BUTTON_TEXT_SHORTCUTS();

// The short text of at most BUTTON_TEXT_LIMIT characters that a button shows for `text`.
QString _short_button_text(const QString& text);

// The toolkit's own push button, for the one button that keeps a longer text.
using _QtPushButton = ::QPushButton;

// The optional control glyph of a PushButton.
struct Glyph {
    QString glyph;            // control icon name; empty for none
    bool dark_glyph = false;  // dark variant, for glyphs on the light accent buttons
};

// The client's push button: every text it receives, at construction and through setText,
// is shortened by the button text rule; the long text is not kept anywhere (the page that
// owns the button puts it into the tooltip). A glyph names a control icon shown at 15 px.
class PushButton : public ::QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr, Glyph options = {});
    explicit PushButton(const QString& text, QWidget* parent = nullptr, Glyph options = {});
    PushButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr, Glyph options = {});

    // Stores the short form of `text`. Hides the toolkit's setter: every text set on a
    // PushButton (through a PushButton pointer) passes the rule.
    void setText(const QString& text);

private:
    void init(const Glyph& options);
};

// Makes `control` (a drop-down or a spin box) change by the mouse wheel only once the user has
// focused it (clicked, tabbed to or opened it): over an unfocused one the wheel goes on to what
// holds it (a scrolling bar or page scrolls). The wheel never gives it the focus.
void wheel_only_when_focused(QWidget* control);

// What the tooltip of every such drop-down and number box says about the wheel.
inline constexpr char WHEEL_HINT[] = "点选后滚动鼠标滚轮调整";
// `tip` with the wheel hint: on a line of its own after a tip of several lines, after "；"
// otherwise; a tip that says it already is kept as it is.
QString with_wheel_hint(const QString& tip);
// Gives `control` (a drop-down or number box of the wheel rule) `tip` with the wheel hint.
void set_wheel_tooltip(QWidget* control, const QString& tip);

// A drop-down list that shows a control glyph left of its current text in the closed box;
// the popup list stays plain. 19 px wider than a plain combo box. Changed by the wheel only
// when focused (wheel_only_when_focused).
class IconComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit IconComboBox(const QString& glyph);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Gives the popup's frame the ground of the list it holds before it opens, so the popup
    // is dark from edge to edge.
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon _field_icon;
};

}  // namespace vantoro::main_window
