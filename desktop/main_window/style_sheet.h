// The application style sheet of the desktop client.
#pragma once

namespace vantoro::main_window {

// One text of 95 rules, one rule a line, in the order that decides the look.
extern const char* const QSS;

}  // namespace vantoro::main_window
