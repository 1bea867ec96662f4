/*
 * Builds the offscreen platform's screen setup from TEST_SCREENS and later finds a screen again by
 * the name given there.
 */
#include "tests/support/desktop/screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <charconv>

namespace vantoro::testing {

std::string offscreen_screens_config() {
    std::string screens;
    int x = 0;
    for (const TestScreen& screen : TEST_SCREENS) {
        // Written without the locale's decimal mark.
        char dpr[32];
        // to_chars adds no terminating zero, so the text ends at written.ptr; 1.25 becomes "1.25".
        const auto written = std::to_chars(dpr, dpr + sizeof dpr, screen.scale);
        if (!screens.empty()) screens += ",";
        screens += "{\"name\":\"" + std::string(screen.name) + "\",\"x\":" + std::to_string(x) +
                   ",\"y\":0,\"width\":" + std::to_string(screen.width) + ",\"height\":" + std::to_string(screen.height) +
                   ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":" + std::string(dpr, written.ptr) + "}";
        // The next screen starts at this one's right edge: x is 0, then 1920, then 3200.
        x += screen.width;
    }
    return "{\"screens\":[" + screens + "]}";
}

QScreen* test_screen(const char* name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QString::fromUtf8(name)) return screen;
    return nullptr;
}

}  // namespace vantoro::testing
