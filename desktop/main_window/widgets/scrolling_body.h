// The contents of a part of the window (the right bar, the step-1 page) that scroll when the
// window is too small for them, instead of being squeezed below the room their texts and
// controls need.
#pragma once

#include <QMargins>
#include <QString>

class QVBoxLayout;
class QWidget;

namespace vantoro::main_window {

// Fills `holder` with a frameless scroll area `<name>Scroll` that scrolls up and down only,
// showing `holder`'s own background, and returns the layout of its body `<name>Body`, with
// `margins`. A scroll bar, when there is one, stands in the right margin: the contents keep
// their width.
QVBoxLayout* scrolling_body(QWidget* holder, const QString& name, const QMargins& margins);

}  // namespace vantoro::main_window
