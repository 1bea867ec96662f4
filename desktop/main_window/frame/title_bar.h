// The title bar of the frameless main window: brand mark, product name and tagline, the
// overview and settings buttons and the four window buttons. Dragging it moves the window,
// double-clicking it maximises or restores.
#pragma once

#include <QFrame>
#include <QPoint>

#include <functional>
#include <optional>

namespace vantoro::main_window {

class MainWindow;
class PushButton;

class TitleBar : public QFrame {
    Q_OBJECT
public:
    explicit TitleBar(MainWindow* window);

    MainWindow* main_window() const { return _window; }
    const std::optional<QPoint>& drag_offset() const { return _drag; }

    PushButton* overview_button = nullptr;
    PushButton* config_button = nullptr;
    PushButton* restart_button = nullptr;
    PushButton* min_button = nullptr;
    PushButton* max_button = nullptr;

    // Maximises a normal window or restores a maximised one, and shows on `max_button`
    // what its next click does.
    void toggle_max();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    PushButton* _window_button(const QString& name, std::function<void()> callback);

    MainWindow* _window;
    std::optional<QPoint> _drag;
};

}  // namespace vantoro::main_window
