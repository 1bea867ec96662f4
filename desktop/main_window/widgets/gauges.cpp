/*
 * Paints a percentage ring from one stored number, and turns a press or key on a sidebar row into
 * clicked(step). Donut derives arc and text from value_ while painting, so setting a value only
 * stores it and requests a repaint. In StepNavRow, available_ governs cursor, Tab stop, style
 * property and both input handlers.
 */
#include "desktop/main_window/widgets/gauges.h"

#include "app/values.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>

#include <algorithm>

namespace vantoro::main_window {

Donut::Donut(double value) : QWidget(nullptr), value_(value) { setFixedSize(170, 170); }

void Donut::set_value(double value) {
    value_ = value;
    update();
}

int Donut::arc_span(double value) {
    // Written as a negation so that NaN gives 0 too. A full circle is 5760 sixteenths: 25 gives
    // -1440, and 150 is held at -5760.
    if (!(value > 0)) return 0;
    return -static_cast<int>(values::round_to_int(5760.0 * std::min(value, 100.0) / 100.0));
}

QString Donut::label_text(double value) { return QString::fromStdString(values::g_format(value)) + QStringLiteral("%"); }

void Donut::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(18, 18, 134, 134);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#303532"));
    painter.drawEllipse(ring);
    painter.setBrush(QColor("#151a17"));
    painter.drawEllipse(ring.adjusted(15, 15, -15, -15));
    if (value_ > 0) {
        painter.setBrush(Qt::NoBrush);
        QPen pen(QColor("#c8ff24"));
        pen.setWidth(7);
        pen.setStyle(Qt::SolidLine);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // 1440 sixteenths are 90 degrees, twelve o'clock. The 7 px pen on radius 60 covers 56.5 to
        // 63.5, inside the grey band from 52 to 67.
        painter.drawArc(QRectF(25, 25, 120, 120), 1440, arc_span(value_));
    }
    painter.setPen(QColor("#c8ff24"));
    QFont font(QStringLiteral("Microsoft YaHei UI"), 24);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(ring, Qt::AlignCenter, label_text(value_));
}

StepNavRow::StepNavRow(int step, QWidget* parent) : QFrame(parent), step_(step) {
    setObjectName(QStringLiteral("stepNav"));
}

// The first call goes through even with false: available_ already starts as false, but the
// property, cursor and focus policy have not been set yet.
void StepNavRow::set_available(bool value) {
    // Called on every poll tick: the row is re-polished only when its state changed.
    if (available_ == value && property("available").isValid()) return;
    available_ = value;
    setProperty("available", available_);
    setCursor(available_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Reached by Tab as a button is; a press of the mouse leaves the focus where it was.
    setFocusPolicy(available_ ? Qt::TabFocus : Qt::NoFocus);
    // Style sheet rules that select on a dynamic property are not evaluated again by themselves;
    // polishing anew applies them.
    style()->unpolish(this);
    style()->polish(this);
}

void StepNavRow::mousePressEvent(QMouseEvent* event) {
    if (available_ && event->button() == Qt::LeftButton) {
        emit clicked(step_);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void StepNavRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier, so that one is ignored; Ctrl+Enter and the like
    // go to the base class.
    if (available_ && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit clicked(step_);
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace vantoro::main_window
