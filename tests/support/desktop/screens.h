// The screens of the desktop test programs. On Qt's offscreen platform (plain "offscreen",
// as the tests run) the test entry sets up these screens side by side, the first one the
// primary: a full-HD desktop, where windows open at their default size, and the laptop and
// scaled screens a window must fit (their logical size, as the window sees them).
#pragma once

#include <string>

class QScreen;

namespace vantoro::testing {

struct TestScreen {
    const char* name;  // the QScreen's name
    int width;         // logical pixels
    int height;
    double scale;      // device pixels per logical pixel
    const char* as_bought;  // the screen and scaling a user has for it
};

inline constexpr TestScreen TEST_SCREENS[] = {
    {"desktop-1920x1080", 1920, 1080, 1, "1920×1080 at 100 %"},
    {"laptop-1280x720", 1280, 720, 1, "1920×1080 laptop at 150 %"},
    {"laptop-1366x768", 1366, 768, 1, "1366×768 laptop"},
    {"screen-1600x1000", 1600, 1000, 1, "1600×1000"},
    {"scaled-1280x720", 1280, 720, 2, "2560×1440 at 200 %"},
    {"scaled-1536x864", 1536, 864, 1.25, "1920×1080 at 125 %"},
};

// The offscreen platform's configuration (JSON) that sets up TEST_SCREENS.
std::string offscreen_screens_config();

// The screen of that name; null when the platform has none (another platform was chosen).
QScreen* test_screen(const char* name);

}  // namespace vantoro::testing
