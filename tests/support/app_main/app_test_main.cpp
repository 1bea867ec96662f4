// Entry point of every engine test program: the GoogleTest cases with the per-user folders in
// a temporary home of the program's own (tests/support/user_folders.h).
#include "tests/support/user_folders.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const std::filesystem::path home = vantoro::testing::isolate_user_folders();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    vantoro::testing::remove_user_folders(home);
    return code;
}
