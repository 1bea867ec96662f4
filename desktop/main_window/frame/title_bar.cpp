/*
 * Lays out the title bar and lets it stand in for the system frame that the window does not have.
 * The buttons pass their clicks to the MainWindow, while dragging and maximising are handled here.
 * A left press stores the pointer's offset from the window's corner in _drag, moves place the
 * window by that offset, and the release clears it. Whatever changes the maximised state here also
 * has to set the icon of max_button.
 */
#include "desktop/main_window/frame/title_bar.h"

#include "app/brand.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/frame/main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace vantoro::main_window {

namespace {
// Colour and size equal those in _window_button, so a swapped glyph looks like the one it
// replaces.
QIcon window_glyph(const char* name) {
    return icons::icon(QString::fromLatin1(name), QStringLiteral("#e8ece9"), 18);
}
}  // namespace

TitleBar::TitleBar(MainWindow* window) : QFrame(nullptr), _window(window) {
    setObjectName(QStringLiteral("topbar"));
    setFixedHeight(58);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 8, 8, 8);

    auto* mark = new QLabel();
    mark->setPixmap(icons::app_icon(30, true).pixmap(30, 30));
    layout->addWidget(mark);

    auto* name = new QLabel(QString::fromUtf8(brand::APP_NAME));
    name->setObjectName(QStringLiteral("brand"));
    layout->addWidget(name);

    auto* tagline = new QLabel(QStringLiteral("│  ") + QString::fromUtf8(brand::APP_TAGLINE));
    tagline->setObjectName(QStringLiteral("muted"));
    layout->addWidget(tagline);
    // The stretch takes up the free width and pushes the buttons that follow to the right edge.
    layout->addStretch();

    overview_button = new PushButton(icons::icon(QStringLiteral("outline")), QStringLiteral(" 项目总览"));
    overview_button->setCheckable(true);
    connect(overview_button, &QPushButton::clicked, window, [window] { window->show_overview(); });
    layout->addWidget(overview_button);

    config_button = new PushButton(icons::icon(QStringLiteral("settings")), QStringLiteral(" 配置"));
    connect(config_button, &QPushButton::clicked, window, [window] { window->open_config(); });
    layout->addWidget(config_button);

    restart_button = _window_button(QStringLiteral("restart"), [window] { window->_restart_app(); });
    restart_button->setToolTip(QStringLiteral("重启软件并重新加载当前项目"));
    layout->addWidget(restart_button);

    min_button = _window_button(QStringLiteral("minimize"), [window] { window->showMinimized(); });
    layout->addWidget(min_button);

    max_button = _window_button(QStringLiteral("maximize"), [this] { toggle_max(); });
    layout->addWidget(max_button);

    auto* close = _window_button(QStringLiteral("close"), [window] { window->close(); });
    close->setStyleSheet(QStringLiteral("QPushButton:hover{background:#d93636;border-color:#d93636}"));
    layout->addWidget(close);
}

PushButton* TitleBar::_window_button(const QString& name, std::function<void()> callback) {
    auto* button = new PushButton(icons::icon(name, QStringLiteral("#e8ece9"), 18), QString());
    button->setFixedSize(40, 36);
    // The connection's lambda owns the callback, so it lives as long as the connection. The
    // checked flag of the click is dropped.
    connect(button, &QPushButton::clicked, this, [callback = std::move(callback)] { callback(); });
    return button;
}

void TitleBar::toggle_max() {
    // The window's own state decides, not the icon shown, so the click is right even if the window
    // was maximised by other means.
    if (_window->isMaximized()) {
        _window->showNormal();
        max_button->setIcon(window_glyph("maximize"));
    } else {
        _window->showMaximized();
        max_button->setIcon(window_glyph("restore"));
    }
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // With the window at (400, 300), a press at (500, 320) stores (100, 20). Moving the
        // pointer to (600, 350) then puts the window at (500, 330).
        _drag = event->globalPosition().toPoint() - _window->frameGeometry().topLeft();
        event->accept();
    }
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    // A move without a press taken here is ignored. The held buttons are in buttons(), as button()
    // is empty for move events.
    if (!_drag || !(event->buttons() & Qt::LeftButton)) return;
    if (_window->isMaximized()) {
        _window->showNormal();
        max_button->setIcon(window_glyph("maximize"));
        // The old offset was measured on the maximised window and may lie outside the restored
        // one. A width of 1200 gives (600, 24), which holds the bar by its middle.
        _drag = QPoint(_window->width() / 2, 24);
    }
    _window->move(event->globalPosition().toPoint() - *_drag);
    event->accept();
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    _drag.reset();
    event->accept();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so _drag
// stays empty and moving on does not drag the window.
void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    toggle_max();
    event->accept();
}

}  // namespace vantoro::main_window
