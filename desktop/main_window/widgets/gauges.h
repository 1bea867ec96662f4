// The ring gauge of the overview page and one clickable row of the sidebar's step list.
#pragma once

#include <QFrame>
#include <QWidget>

namespace vantoro::main_window {

// A painted ring that shows a percentage as a clockwise arc from twelve o'clock, with the
// number in the middle. The arc is clamped to 0..100 %, the text is not. 170 x 170 px.
class Donut : public QWidget {
    Q_OBJECT
public:
    explicit Donut(double value = 0);

    void set_value(double value);
    double value() const { return value_; }

    // The arc's span in sixteenths of a degree for `value` (negative: clockwise on screen).
    static int arc_span(double value);
    // The centre text: `value` in %g form followed by "%".
    static QString label_text(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_;
};

// One row of the sidebar's list of the seven production steps. It knows only its step
// and whether it can be chosen; the sidebar fills it with its own labels and icon.
class StepNavRow : public QFrame {
    Q_OBJECT
public:
    explicit StepNavRow(int step, QWidget* parent = nullptr);

    void set_available(bool value);
    int step() const { return step_; }
    bool available() const { return available_; }

signals:
    // Emitted with the row's step when an available row is pressed with the left button, or
    // given Enter or Space while it has the focus (an available row is a stop of Tab).
    void clicked(int step);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Enter or Space on an available row opens its step, as a press does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int step_;
    bool available_ = false;
};

}  // namespace vantoro::main_window
