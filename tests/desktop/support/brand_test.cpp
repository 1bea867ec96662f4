/*
 * Checks the brand strings, the window title builder and the paths derived from the program root.
 * Two root tests steer brand::root() through the VANTORO_ROOT environment variable, which
 * ScopedRootEnv sets and later puts back. That variable and the working folder are shared by the
 * whole process, so each change has to be undone before the next test. The default-root test needs
 * the variable unset or empty and skips otherwise.
 */
#include "app/brand.h"
#include "app/text.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace vantoro;

namespace {

// Sets VANTORO_ROOT for the life of the object.
class ScopedRootEnv {
public:
    explicit ScopedRootEnv(const std::string& value) {
        // Copied into a string because the pointer from getenv may not survive the setenv that
        // follows. An unset variable leaves previous_ empty, so the destructor unsets it again,
        // while one set to "" comes back as "".
        if (const char* old = std::getenv("VANTORO_ROOT")) previous_ = old;
        ::setenv("VANTORO_ROOT", value.c_str(), 1);
    }
    ~ScopedRootEnv() {
        if (previous_) ::setenv("VANTORO_ROOT", previous_->c_str(), 1);
        else ::unsetenv("VANTORO_ROOT");
    }

private:
    std::optional<std::string> previous_;
};

}  // namespace

TEST(QtTestMain, RunsInsideAnApplicationOnAUsablePlatform) {
    ASSERT_NE(QApplication::instance(), nullptr);
    EXPECT_FALSE(QGuiApplication::platformName().isEmpty());
}

TEST(Brand, TextsAreExact) {
    EXPECT_STREQ(brand::APP_NAME, "Vantoro");
    EXPECT_STREQ(brand::APP_NAME_ALT, "Vantorin");
    EXPECT_STREQ(brand::APP_NAME_EN, "VANTORIX");
    const std::string tagline = brand::APP_TAGLINE;
    EXPECT_EQ(tagline, "智能创作 \u00B7 批量生成 \u00B7 连续性控制 \u00B7 一键成片");
    EXPECT_EQ(text::trim(tagline), tagline);
}

TEST(Brand, WindowTitleFillsAllThreeFields) {
    EXPECT_EQ(brand::window_title("Vantoro", "都市逆袭", ""), "Vantoro \u2014 都市逆袭");
    // The suffix follows the project title directly, with no added space.
    EXPECT_EQ(brand::window_title("Vantoro", "都市逆袭", "（生成中）"), "Vantoro \u2014 都市逆袭（生成中）");
    // Field values are inserted once, never filled again.
    EXPECT_EQ(brand::window_title("{project}", "{suffix}", "x"), "{project} \u2014 {suffix}x");
}

TEST(Brand, RootFollowsLinksAndIgnoresTheWorkingFolder) {
    vantoro::testing::TempDir tmp;
    const fs::path real = tmp / "program";
    fs::create_directories(real);
    const fs::path link = tmp / "link";
    fs::create_directory_symlink(real, link);
    const fs::path canonical_real = fs::canonical(real);

    ScopedRootEnv env(link.string());
    EXPECT_EQ(brand::root(), canonical_real);
    // brand/ is absent: the paths are still formed, nothing fails.
    EXPECT_EQ(brand::icon_png(), canonical_real / "brand" / "vantmark.png");
    EXPECT_EQ(brand::icon_ico(), canonical_real / "brand" / "vantmark.ico");
    EXPECT_EQ(brand::brand_dir(), canonical_real / "brand");

    // EXPECT, unlike ASSERT, does not leave the function on failure, so a mismatch below still
    // reaches the line that restores the folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    EXPECT_EQ(brand::root(), canonical_real);
    fs::current_path(cwd);
}

TEST(Brand, DefaultRootIsTheSourceFolderWithTheBrandMark) {
    const char* old = std::getenv("VANTORO_ROOT");
    if (old != nullptr && *old != '\0') GTEST_SKIP() << "VANTORO_ROOT is set for this run";
    EXPECT_TRUE(fs::is_regular_file(brand::icon_png()));
    EXPECT_TRUE(fs::is_regular_file(brand::icon_ico()));
    EXPECT_TRUE(brand::root().is_absolute());
}

TEST(Brand, RootKeepsAMissingTail) {
    vantoro::testing::TempDir tmp;
    const fs::path missing = tmp / "not" / "there";
    // The trailing slash matters: std::filesystem treats "there/" as having an extra empty
    // component, unequal to "there", so the comparison passes when root() drops it. The expected
    // value canonicalises just the temporary folder, as fs::canonical fails on a path that does
    // not exist.
    ScopedRootEnv env(missing.string() + "/");
    EXPECT_EQ(brand::root(), fs::canonical(tmp.path()) / "not" / "there");
}
