// Checks that an area of a window shows each of its texts and controls whole: none given
// less room than it needs, none cut off by the edge of the widget it stands in, and no two
// lying over each other. GUI thread only; lay the window out (show it, resize it, let the
// events run) first.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace vantoro::testing {

// The visible labels, buttons, combo boxes and spin boxes under `area`.
std::vector<QWidget*> visible_controls(QWidget* area);

// One line (class, object name, text, sizes) for each visible control under `area` that has
// less room than it needs: a wrapping label or other height-for-width control less than the
// height it needs at its width; any other label, button, combo box or spin box less than the
// height of its minimum size hint, and a label or button less than its minimum size hint's
// width as well (its text shown in full); or a control that reaches past the edge of its parent
// or past the left or right side of `area` (an area may scroll up and down, never sideways).
std::vector<std::string> squeezed_controls(QWidget* area);

// One line for each two visible widgets under `area` (controls, frames, panels alike) that
// overlap, neither inside the other.
std::vector<std::string> overlapping_widgets(QWidget* area);

}  // namespace vantoro::testing
