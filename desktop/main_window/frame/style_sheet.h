// The application style sheet of the desktop client.
#pragma once

namespace vantoro::main_window {

// One text of 95 rules, one rule a line, in the order that decides the look.
extern const char* const QSS;

// The sheet of a drop-down list's popup frame, a window of its own that QSS does not paint
// (the platform's light panel would show above and below the list). "%1" stands for the
// ground of the list inside it, so the frame matches it wherever the list stands.
extern const char* const POPUP_FRAME_QSS;

}  // namespace vantoro::main_window
