// Where the keyboard focus is: one ring in the accent colour drawn around the control that a
// key moved the focus to (Tab, Shift+Tab, a shortcut, or any key pressed while it holds the
// focus), in every window of the program. A press of the mouse hides it until the keyboard is
// used again, so a clicked button keeps its look. Text fields, which show their focus with
// their own border, and pop-up lists, which mark their current item, get no ring.
//
// The ring is a small child of the focused control's window, above its other children, that
// takes no input and paints only its outline; it follows the control as it moves, is resized
// or is scrolled, and is cut where a scroll area hides the control.
#pragma once

#include <QWidget>

namespace vantoro::main_window {

// Installs the ring for the application (once; later calls do nothing).
void show_keyboard_focus();

// The ring's widget while it is shown (tests); nullptr when hidden.
QWidget* keyboard_focus_ring();

}  // namespace vantoro::main_window
