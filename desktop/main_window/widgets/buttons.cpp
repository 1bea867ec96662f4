/*
 * Provides the window's buttons with shortened captions and combo boxes that carry an icon in
 * their field, plus the wheel handling for controls inside scrolling pages. Button text passes
 * through _short_button_text both at construction and in PushButton::setText. IconComboBox
 * installs the shared wheel filter on itself, reserves width for its icon and paints it when the
 * chosen item brings none.
 */
#include "desktop/main_window/widgets/buttons.h"

#include "app/text.h"
#include "desktop/icons.h"
#include "desktop/main_window/frame/style_sheet.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace vantoro::main_window {

// Keys are compared with text already stripped of whitespace, "·" and "…", so a key containing one
// of these would never match.
const std::vector<std::pair<QString, QString>>& _BUTTON_TEXT_SHORTCUTS() {
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("重新选择小说"), QStringLiteral("重选小说")},
        {QStringLiteral("重新生成所选资产"), QStringLiteral("重新生成")},
        {QStringLiteral("重新生成所选人物"), QStringLiteral("重新生成")},
        {QStringLiteral("在文件夹查看"), QStringLiteral("查看目录")},
        {QStringLiteral("在新窗口打开"), QStringLiteral("新窗打开")},
        {QStringLiteral("在当前窗口打开"), QStringLiteral("本窗打开")},
        {QStringLiteral("选择导出的工作流JSON"), QStringLiteral("导入流程")},
        {QStringLiteral("拉取工作流列表"), QStringLiteral("拉取流程")},
        {QStringLiteral("用Token自动发现地址"), QStringLiteral("自动发现")},
        {QStringLiteral("选择配置目录"), QStringLiteral("选择目录")},
        {QStringLiteral("查看视频卡片"), QStringLiteral("查看视频")},
        {QStringLiteral("返回实时进度"), QStringLiteral("返回进度")},
        {QStringLiteral("正在生成"), QStringLiteral("生成中")},
        {QStringLiteral("已确认前2集，继续生成剩余集数"), QStringLiteral("确认续跑")},
    };
    return table;
}

// Tries the exact table first, then the confirm pattern for any episode number, then a percentage,
// and cuts what is left to BUTTON_TEXT_LIMIT. Blank text gives an empty caption.
QString _short_button_text(const QString& text) {
    static const text::Regex noise(R"([\s·…]+)");
    static const text::Regex pilot_confirm(R"(确认前\d+集)");
    static const text::Regex percent(R"((\d{1,3}%))");
    static const text::Regex non_digit(R"([^\d])");

    const std::string raw = text::trim(text.toStdString());
    if (raw.empty()) return {};
    const std::string cleaned = noise.sub("", raw);
    const QString cleaned_q = QString::fromStdString(cleaned);
    for (const auto& [key, short_form] : _BUTTON_TEXT_SHORTCUTS()) {
        if (key == cleaned_q) return short_form;
    }
    if (pilot_confirm.contains_match(cleaned)) return QStringLiteral("确认续跑");
    if (auto m = percent.search(cleaned)) {
        // Only a percentage behind some wording replaces the caption: "正在生成 45%" becomes "45%". In
        // "1234%" the match is "234%" with just the digit 1 before it, so the text goes on to the
        // plain cut.
        if (non_digit.contains_match(std::string_view(cleaned).substr(0, m->start()))) {
            return QString::fromStdString(m->str());
        }
    }
    return QString::fromStdString(text::cp_left(cleaned, BUTTON_TEXT_LIMIT));
}

PushButton::PushButton(QWidget* parent, Glyph options) : ::QPushButton(parent) { init(options); }

PushButton::PushButton(const QString& text, QWidget* parent, Glyph options) : ::QPushButton(text, parent) {
    init(options);
}

PushButton::PushButton(const QIcon& icon, const QString& text, QWidget* parent, Glyph options)
    : ::QPushButton(icon, text, parent) {
    init(options);
}

// The base constructors received the full caption, so it is shortened here. An icon passed by the
// caller wins over the glyph, and actionGlyph is set only when the glyph is used, giving a style
// sheet a property to select on.
void PushButton::init(const Glyph& options) {
    if (!text().isEmpty()) ::QPushButton::setText(_short_button_text(text()));
    if (!options.glyph.isEmpty() && icon().isNull()) {
        setIcon(icons::control_icon(options.glyph, 15, options.dark_glyph));
        setIconSize(QSize(15, 15));
        setProperty("actionGlyph", true);
    }
}

// Hides the base method, which is not virtual: a call through a QPushButton pointer sets the text
// uncut.
void PushButton::setText(const QString& text) { ::QPushButton::setText(_short_button_text(text)); }

namespace {

// Passes a wheel over an unfocused control on to the widgets that hold it: the event is left
// unaccepted, so the application hands it to the parent (a scroll area's viewport scrolls).
class WheelWhenFocused : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            auto* control = qobject_cast<QWidget*>(watched);
            if (control != nullptr && !control->hasFocus()) {
                // Both steps are needed: returning true keeps the control from changing its value,
                // and the ignored state lets the event travel on to the parent.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void wheel_only_when_focused(QWidget* control) {
    static WheelWhenFocused* filter = new WheelWhenFocused();  // never destroyed: shared by every control
    // StrongFocus takes focus by click and Tab but not by wheel. Under a combo box's default
    // policy, scrolling over it would focus it and so get past the filter.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(filter);
}

// Can be applied repeatedly, since a tip that already holds the hint comes back unchanged. A
// one-line tip gets the hint after "；", a tip of several lines gets it on a line of its own, and a
// blank tip becomes the hint.
QString with_wheel_hint(const QString& tip) {
    const QString hint = QString::fromUtf8(WHEEL_HINT);
    if (tip.contains(hint)) return tip;
    if (tip.trimmed().isEmpty()) return hint;
    return tip + (tip.contains(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("；")) + hint;
}

void set_wheel_tooltip(QWidget* control, const QString& tip) {
    if (control != nullptr) control->setToolTip(with_wheel_hint(tip));
}

IconComboBox::IconComboBox(const QString& glyph) : QComboBox() {
    wheel_only_when_focused(this);
    _field_icon = icons::control_icon(glyph, 15, false);
    setIconSize(QSize(15, 15));
    setProperty("fieldGlyph", true);
}

// The field icon is put in only while painting, so the base hint knows nothing of it. With the
// constructor's 15-pixel icon this adds 15 + 4 = 19 pixels.
QSize IconComboBox::sizeHint() const {
    QSize hint = QComboBox::sizeHint();
    hint.rwidth() += iconSize().width() + 4;
    return hint;
}

QSize IconComboBox::minimumSizeHint() const {
    QSize hint = QComboBox::minimumSizeHint();
    hint.rwidth() += iconSize().width() + 4;
    return hint;
}

void IconComboBox::showPopup() {
    QAbstractItemView* list = view();
    if (QWidget* frame = list->parentWidget()) {
        // Polishing applies the style to the list first, so that the Base colour read next is the
        // styled one. The frame's sheet is set before the popup shows, and only if it differs,
        // which spares a restyle on each opening.
        list->ensurePolished();
        const QString sheet = QString::fromLatin1(POPUP_FRAME_QSS).arg(list->palette().color(QPalette::Base).name());
        if (frame->styleSheet() != sheet) frame->setStyleSheet(sheet);
    }
    QComboBox::showPopup();
}

void IconComboBox::paintEvent(QPaintEvent*) {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Changes just this paint's option, never the items: an item's own icon takes precedence, and
    // an editable box gets no field icon.
    if (option.currentIcon.isNull() && !isEditable()) option.currentIcon = _field_icon;
    QStylePainter painter(this);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace vantoro::main_window
