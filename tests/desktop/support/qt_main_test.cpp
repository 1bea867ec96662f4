#include <QApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

// The shared test main must have created a QApplication on a usable platform.
TEST(QtTestMain, ApplicationExists) {
    ASSERT_NE(QApplication::instance(), nullptr);
    EXPECT_FALSE(QGuiApplication::platformName().isEmpty());
}
