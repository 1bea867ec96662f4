#include "tests/support/desktop/layout_checks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QRect>
#include <QSpinBox>
#include <QWidget>

namespace vantoro::testing {

namespace {

bool is_text(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) != nullptr || qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

bool is_control(const QWidget* widget) {
    return is_text(widget) || qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

QString text_of(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    return {};
}

QString size_text(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

QString describe(const QWidget* widget) {
    return QStringLiteral("%1 %2 \"%3\" %4")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text_of(widget),
             size_text(widget->size()));
}

QRect in_area(QWidget* widget, QWidget* area) { return {widget->mapTo(area, QPoint(0, 0)), widget->size()}; }

}  // namespace

std::vector<QWidget*> visible_controls(QWidget* area) {
    std::vector<QWidget*> controls;
    for (QWidget* widget : area->findChildren<QWidget*>()) {
        if (widget->isVisible() && is_control(widget)) controls.push_back(widget);
    }
    return controls;
}

std::vector<std::string> squeezed_controls(QWidget* area) {
    std::vector<std::string> squeezed;
    for (QWidget* widget : visible_controls(area)) {
        const QSize hint = widget->minimumSizeHint();
        const bool wraps = widget->hasHeightForWidth();
        const int height = wraps ? widget->heightForWidth(widget->width()) : hint.height();
        const int width = is_text(widget) && !wraps ? hint.width() : 0;
        if (widget->height() < height || widget->width() < width)
            squeezed.push_back((describe(widget) + QStringLiteral(" needs ") + size_text(QSize(width, height))).toStdString());
        const QRect placed = in_area(widget, area);
        if (placed.left() < 0 || placed.right() >= area->width())
            squeezed.push_back((describe(widget) + QStringLiteral(" reaches past the side of the area, at %1 to %2 of %3")
                                                       .arg(placed.left())
                                                       .arg(placed.right())
                                                       .arg(area->width()))
                                   .toStdString());
        const QWidget* parent = widget->parentWidget();
        if (parent != nullptr && !parent->rect().contains(widget->geometry()))
            squeezed.push_back(
                (describe(widget) + QStringLiteral(" reaches past its parent ") + size_text(parent->size())).toStdString());
    }
    return squeezed;
}

std::vector<std::string> overlapping_widgets(QWidget* area) {
    std::vector<QWidget*> widgets;
    for (QWidget* widget : area->findChildren<QWidget*>()) {
        if (widget->isVisible() && !widget->isWindow()) widgets.push_back(widget);
    }
    std::vector<std::string> overlapping;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        for (std::size_t j = i + 1; j < widgets.size(); ++j) {
            QWidget* a = widgets[i];
            QWidget* b = widgets[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            if (in_area(a, area).intersects(in_area(b, area)))
                overlapping.push_back((describe(a) + QStringLiteral(" overlaps ") + describe(b)).toStdString());
        }
    }
    return overlapping;
}

}  // namespace vantoro::testing
